// The attachment browser's rules that do not depend on the page: which
// attachments a kind lists, the links of a message text and their titles,
// the audio rows' time text, which row plays on, and the pacing of retries.
import type { MessageAttachment } from '../connection/protocol';
import { parseServerTime } from '../shell/time';
import { isVoiceFileName } from './media';

export type BrowserKind = 'image' | 'video' | 'audio' | 'voice' | 'file' | 'link';

export function matchesBrowserKind(
  attachment: Pick<MessageAttachment, 'mime' | 'filename'>,
  kind: BrowserKind,
): boolean {
  const mime = attachment.mime ?? '';
  const voice = isVoiceFileName(attachment.filename);
  switch (kind) {
    case 'image':
      return mime.startsWith('image/');
    case 'video':
      return mime.startsWith('video/') && !voice;
    case 'audio':
      return mime.startsWith('audio/') && !voice;
    case 'voice':
      return (mime.startsWith('audio/') || mime === 'video/webm') && voice;
    case 'file':
      return !mime.startsWith('image/') && !mime.startsWith('video/') && !mime.startsWith('audio/');
    case 'link':
      return false;
  }
}

/** Every http(s) URL of a message text. */
export function linkUrls(content: string): string[] {
  return content.match(/https?:\/\/[^\s<>"]+/g) ?? [];
}

/** The host name, then the first 40 characters of a path longer than "/"; the text itself when it is no URL. */
export function linkTitle(url: string): string {
  try {
    const parsed = new URL(url);
    return parsed.pathname.length > 1 ? parsed.hostname + parsed.pathname.slice(0, 40) : parsed.hostname;
  } catch {
    return url;
  }
}

const RU_DAY_MONTH = new Intl.DateTimeFormat('ru', { day: 'numeric', month: 'long' });

/** "16 декабря в 09:05" in local time; empty for an unreadable time. */
export function audioRowTime(serverTime: string): string {
  const date = parseServerTime(serverTime);
  if (Number.isNaN(date.getTime())) return '';
  const two = (n: number) => String(n).padStart(2, '0');
  return `${RU_DAY_MONTH.format(date)} в ${two(date.getHours())}:${two(date.getMinutes())}`;
}

/** The row that plays on when the row of `endedUrl` ends: the one before it (a newer message), or none. */
export function playOnIndex(rowUrls: readonly string[], endedUrl: string): number | null {
  const index = rowUrls.indexOf(endedUrl);
  return index > 0 ? index - 1 : null;
}

export const RETRY_FIRST_MS = 3_000;
export const RETRY_MAX_MS = 30_000;

/** The wait before asking again after `failures` failed pages in a row: 3 s, doubling, at most 30 s. */
export function retryDelayMs(failures: number): number {
  if (failures <= 0) return 0;
  return Math.min(RETRY_MAX_MS, RETRY_FIRST_MS * 2 ** Math.min(failures - 1, 10));
}

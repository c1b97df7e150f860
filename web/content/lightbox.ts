// PLACEHOLDER, replaced at merge by the lightbox's own module: the openers'
// signatures only. The lightbox is not available yet; an opener logs that
// once and, for a video, hands control straight back through the close
// callback, so that an inline video paused for it plays on.
import { createLogger } from '../shell/logger';

const log = createLogger('lightbox');
let told = false;

function notAvailableYet(): void {
  if (told) return;
  told = true;
  log.info('The lightbox is not available yet');
}

/** A page of a channel's history: messages newest first. */
export interface HistoryPage {
  messages: unknown[];
  has_more: boolean;
}

export type HistoryFetcher = (
  channelId: number,
  options: { before?: number; after?: number; limit?: number },
  signal: AbortSignal,
) => Promise<HistoryPage | null>;

export function openImageLightbox(
  _src: string,
  _filename: string,
  _lookupUrl?: string,
  _messageId?: number,
  _imagesOnly?: boolean,
): void {
  notAvailableYet();
}

export function openVideoLightbox(
  _src: string,
  _filename: string,
  onClose?: () => void,
  _lookupUrl?: string,
  _needsProxy?: boolean,
  _mime?: string,
  _messageId?: number,
  _videosOnly?: boolean,
): void {
  notAvailableYet();
  onClose?.();
}

export function setHistoryFetcher(_fetcher: HistoryFetcher | null): void {
  notAvailableYet();
}

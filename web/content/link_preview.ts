// Link previews: which links of a message text get an embed, which hosts are
// never asked, and the Open Graph metadata of a page, fetched through the
// host and kept for the life of the page.
//
// Names are never resolved here: a link to a name that points into the
// user's own network is stopped by the host, which connects only to public
// addresses for every request without the server's trust check. The checks
// below stop what the written address already shows, and every hop of a
// redirect goes through them again.
import { createLogger } from '../shell/logger';
import { hasNativeBridge, hostFetch } from '../shell/native';
import { decodeCharacterReferences } from './char_refs';
import { discardBody, isOwnServerUrl } from './media';

const log = createLogger('embeds');

export interface LinkMeta {
  title: string | null;
  description: string | null;
  image: string | null;
  siteName: string | null;
}

export const EMPTY_META: Readonly<LinkMeta> = Object.freeze({
  title: null,
  description: null,
  image: null,
  siteName: null,
});

function emptyMeta(): LinkMeta {
  return { ...EMPTY_META };
}

/** The crawler identification that pages answer with their Open Graph tags. */
export const PREVIEW_USER_AGENT = 'facebookexternalhit/1.1 (+http://www.facebook.com/externalhit_uatext.php)';
export const PREVIEW_TIMEOUT_MS = 5_000;
/** Characters of a page that are read and parsed. */
export const PREVIEW_MAX_CHARS = 50_000;
export const PREVIEW_MAX_REDIRECTS = 3;
export const PREVIEW_MAX_CONCURRENT = 4;
export const PREVIEW_CACHE_MAX = 1_000;
/** Code points kept per cached text. */
export const PREVIEW_TITLE_MAX = 300;
export const PREVIEW_DESCRIPTION_MAX = 1_000;
export const PREVIEW_SITE_NAME_MAX = 100;
/** Bytes looked at for a <meta charset> when the Content-Type names none. */
const CHARSET_PRESCAN_BYTES = 1_024;

// ---------------------------------------------------------------------------
// Links in a text

/** The http(s) links of a message text, in order, outside code blocks and code spans. */
export function extractUrls(text: string): string[] {
  const plain = text.replace(/```[\s\S]*?```/g, '').replace(/`[^`]+`/g, '');
  return plain.match(/https?:\/\/[^\s<>"']+/g) ?? [];
}

// ---------------------------------------------------------------------------
// Private hosts

function ipv4Parts(host: string): number[] | null {
  const parts = host.split('.');
  if (parts.length !== 4) return null;
  const numbers: number[] = [];
  for (const part of parts) {
    if (!/^\d{1,3}$/.test(part)) return null;
    const n = Number(part);
    if (n > 255) return null;
    numbers.push(n);
  }
  return numbers;
}

/** Whether the written host (a name or an address) points into a private or special network. */
export function isPrivateHost(hostName: string): boolean {
  let host = hostName.trim().toLowerCase();
  if (host.startsWith('[') && host.endsWith(']')) host = host.slice(1, -1);
  if (host === 'localhost') return true;
  if (host.includes(':')) {
    if (host === '::' || host === '::1') return true;
    return (
      host.startsWith('fc') ||
      host.startsWith('fd') ||
      /^fe[89ab]/.test(host) ||
      host.startsWith('ff') ||
      host.startsWith('2001:db8') ||
      host.startsWith('::ffff:')
    );
  }
  const ip = ipv4Parts(host);
  if (ip === null) return false;
  const [a, b, c] = ip as [number, number, number, number];
  return (
    a === 0 ||
    a === 10 ||
    a === 127 ||
    a >= 224 ||
    (a === 169 && b === 254) ||
    (a === 172 && b >= 16 && b <= 31) ||
    (a === 192 && b === 168) ||
    (a === 192 && b === 0) ||
    (a === 100 && b >= 64 && b <= 127) ||
    (a === 198 && (b === 18 || b === 19)) ||
    (a === 198 && b === 51 && c === 100) ||
    (a === 203 && b === 0 && c === 113)
  );
}

/** Whether a link may not be fetched or shown: not absolute, or a private host other than the own server. */
export function isBlockedPreviewUrl(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return true;
  }
  if (isOwnServerUrl(url)) return false;
  return isPrivateHost(parsed.hostname);
}

// ---------------------------------------------------------------------------
// YouTube links

export const YOUTUBE_HOST = 'www.youtube.com';
const YOUTUBE_MAIN_HOSTS = new Set(['youtube.com', 'www.youtube.com']);
const YOUTUBE_SHORT_HOST = 'youtu.be';
const VIDEO_ID = /^[A-Za-z0-9_-]{1,20}$/;

/** The video id a YouTube link names, or null (any id text; see isVideoId for its form). */
export function youtubeVideoId(url: string): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  const host = parsed.hostname.toLowerCase();
  const path = parsed.pathname;
  if (YOUTUBE_MAIN_HOSTS.has(host)) {
    if (path === '/watch') return parsed.searchParams.get('v');
    for (const prefix of ['/embed/', '/shorts/']) {
      if (path.startsWith(prefix)) {
        const rest = path.slice(prefix.length);
        return rest === '' ? null : rest;
      }
    }
    return null;
  }
  if (host === YOUTUBE_SHORT_HOST) {
    const rest = path.slice(1);
    return rest === '' ? null : rest;
  }
  return null;
}

export function isVideoId(id: string): boolean {
  return VIDEO_ID.test(id);
}

// ---------------------------------------------------------------------------
// Page metadata

/** The text cut to its first `max` code points. */
export function cutCodePoints(text: string, max: number): string {
  let count = 0;
  let end = 0;
  for (const ch of text) {
    if (count === max) return text.slice(0, end);
    count++;
    end += ch.length;
  }
  return text;
}

export function codePointLength(text: string): number {
  let count = 0;
  for (const _ of text) count++;
  return count;
}

function metaContent(html: string, name: string): string | null {
  const key = name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const quoted = `(?:"([^"]*)"|'([^']*)')`;
  const keyValue = `(?:"${key}"|'${key}')`;
  const before = new RegExp(
    `<meta\\b[^>]*?\\s(?:property|name)\\s*=\\s*${keyValue}[^>]*?\\scontent\\s*=\\s*${quoted}`,
    'i',
  );
  const after = new RegExp(
    `<meta\\b[^>]*?\\scontent\\s*=\\s*${quoted}[^>]*?\\s(?:property|name)\\s*=\\s*${keyValue}`,
    'i',
  );
  // The first element that matches either way, by its position in the text.
  const candidates = [before.exec(html), after.exec(html)].filter((m): m is RegExpExecArray => m !== null);
  if (candidates.length === 0) return null;
  candidates.sort((x, y) => x.index - y.index);
  const m = candidates[0]!;
  return m[1] ?? m[2] ?? '';
}

function decoded(text: string | null): string | null {
  return text === null ? null : decodeCharacterReferences(text);
}

/** The Open Graph metadata of an HTML text; every value has its character references decoded. */
export function parseOgMeta(html: string): LinkMeta {
  let title = metaContent(html, 'og:title');
  if (title === null) {
    const element = /<title[^>]*>([\s\S]*?)<\/title>/i.exec(html);
    title = element ? element[1]!.trim() : null;
  }
  const description = metaContent(html, 'og:description') ?? metaContent(html, 'description');
  return {
    title: decoded(title),
    description: decoded(description),
    image: decoded(metaContent(html, 'og:image')),
    siteName: decoded(metaContent(html, 'og:site_name')),
  };
}

/** The metadata as the cache keeps it: each text cut to its bound. */
function bounded(meta: LinkMeta): LinkMeta {
  const cut = (text: string | null, max: number) => (text === null ? null : cutCodePoints(text, max));
  return {
    title: cut(meta.title, PREVIEW_TITLE_MAX),
    description: cut(meta.description, PREVIEW_DESCRIPTION_MAX),
    image: meta.image,
    siteName: cut(meta.siteName, PREVIEW_SITE_NAME_MAX),
  };
}

// ---------------------------------------------------------------------------
// Reading a page

/** The charset a Content-Type names, or null. */
function contentTypeCharset(contentType: string): string | null {
  const m = /;\s*charset\s*=\s*"?([^";\s]+)"?/i.exec(contentType);
  return m ? m[1]! : null;
}

/** The charset a <meta> in the page's first bytes names, or null. */
function metaCharset(head: Uint8Array): string | null {
  const text = new TextDecoder('windows-1252').decode(head);
  const m = /<meta[^>]*?charset\s*=\s*["']?\s*([A-Za-z0-9._:-]+)/i.exec(text);
  if (!m) return null;
  // A page cannot declare itself UTF-16 in its own bytes: it reads as UTF-8.
  return /^utf-16/i.test(m[1]!) ? 'utf-8' : m[1]!;
}

function decoderFor(label: string | null): TextDecoder {
  if (label !== null) {
    try {
      return new TextDecoder(label);
    } catch {
      /* an unknown label reads as UTF-8 */
    }
  }
  return new TextDecoder('utf-8');
}

function concat(chunks: Uint8Array[]): Uint8Array {
  const size = chunks.reduce((n, c) => n + c.byteLength, 0);
  const out = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.byteLength;
  }
  return out;
}

/**
 * The first `maxChars` characters of the body, read as it streams and
 * cancelled as soon as they are there; the charset from the Content-Type,
 * else from a <meta> in the first bytes, else UTF-8.
 */
export async function readPageText(response: Response, maxChars: number, stop: AbortSignal): Promise<string> {
  const body = response.body;
  if (body === null) return '';
  const reader = body.getReader();
  const onStop = () => void reader.cancel().catch(() => undefined);
  stop.addEventListener('abort', onStop, { once: true });
  try {
    let label = contentTypeCharset(response.headers.get('content-type') ?? '');
    let decoder: TextDecoder | null = label === null ? null : decoderFor(label);
    const head: Uint8Array[] = [];
    let headSize = 0;
    let text = '';
    for (;;) {
      if (stop.aborted) throw new Error('preview timed out');
      const { done, value } = await reader.read();
      if (stop.aborted) throw new Error('preview timed out');
      if (done) break;
      if (decoder === null) {
        head.push(value);
        headSize += value.byteLength;
        if (headSize < CHARSET_PRESCAN_BYTES) continue;
        const bytes = concat(head.splice(0));
        label = metaCharset(bytes.subarray(0, CHARSET_PRESCAN_BYTES));
        decoder = decoderFor(label);
        text += decoder.decode(bytes, { stream: true });
      } else {
        text += decoder.decode(value, { stream: true });
      }
      if (text.length >= maxChars) {
        await reader.cancel().catch(() => undefined);
        return text.slice(0, maxChars);
      }
    }
    if (decoder === null) {
      const bytes = concat(head);
      decoder = decoderFor(metaCharset(bytes));
      text += decoder.decode(bytes);
    } else {
      text += decoder.decode();
    }
    return text.slice(0, maxChars);
  } catch (err) {
    await reader.cancel().catch(() => undefined);
    throw err;
  } finally {
    stop.removeEventListener('abort', onStop);
    reader.releaseLock();
  }
}

// ---------------------------------------------------------------------------
// The transport

export interface PreviewRequestInit {
  headers: Record<string, string>;
  signal: AbortSignal;
  serverTrust: boolean;
}

/** How a preview request goes out; the host's fetch on the desktop. */
export type PreviewTransport = (url: string, init: PreviewRequestInit) => Promise<Response>;

const hostTransport: PreviewTransport = (url, init) => {
  if (!hasNativeBridge()) return Promise.reject(new Error('no host HTTP in the plain web page'));
  return hostFetch(url, { method: 'GET', ...init });
};

let transport: PreviewTransport = hostTransport;

/** Replaces the transport (tests); null restores the host's. */
export function setPreviewTransport(next: PreviewTransport | null): void {
  transport = next ?? hostTransport;
}

// ---------------------------------------------------------------------------
// At most PREVIEW_MAX_CONCURRENT fetches at once

let running = 0;
const waiting: Array<() => void> = [];

async function withSlot<T>(task: () => Promise<T>): Promise<T> {
  if (running >= PREVIEW_MAX_CONCURRENT) await new Promise<void>((resolve) => waiting.push(resolve));
  else running++;
  try {
    return await task();
  } finally {
    const next = waiting.shift();
    if (next) next();
    else running--;
  }
}

// ---------------------------------------------------------------------------
// fetchOgMeta and its cache

const cache = new Map<string, LinkMeta>();
const inFlight = new Map<string, Promise<LinkMeta>>();
let generation = 0;

function remember(url: string, meta: LinkMeta): void {
  cache.delete(url);
  while (cache.size >= PREVIEW_CACHE_MAX) cache.delete(cache.keys().next().value!);
  cache.set(url, meta);
}

/** The cached metadata of a URL, or undefined when it was never fetched. */
export function cachedOgMeta(url: string): LinkMeta | undefined {
  return cache.get(url);
}

export function clearLinkPreviewCache(): void {
  generation++;
  cache.clear();
  inFlight.clear();
}

const REDIRECTS = new Set([301, 302, 303, 307, 308]);

type PageOutcome = { kind: 'page'; meta: LinkMeta } | { kind: 'empty' };

/** One page fetch within one time limit: redirects followed and checked, the body read as it streams. */
async function fetchPage(url: string): Promise<PageOutcome> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), PREVIEW_TIMEOUT_MS);
  try {
    let current = url;
    for (let hop = 0; ; hop++) {
      const response = await transport(current, {
        headers: { 'User-Agent': PREVIEW_USER_AGENT },
        signal: controller.signal,
        serverTrust: isOwnServerUrl(current),
      });
      if (REDIRECTS.has(response.status)) {
        discardBody(response);
        const location = response.headers.get('location');
        let next: URL;
        try {
          next = new URL(location ?? '', current);
        } catch {
          return { kind: 'empty' };
        }
        if (location === null || hop >= PREVIEW_MAX_REDIRECTS || next.protocol !== 'https:') {
          log.debug('fetchOgMeta redirect not followed', { url: current.slice(0, 100), hop });
          return { kind: 'empty' };
        }
        if (isBlockedPreviewUrl(next.href)) {
          log.debug('fetchOgMeta blocked (private host)', { url: next.href.slice(0, 100) });
          return { kind: 'empty' };
        }
        current = next.href;
        continue;
      }
      const contentType = response.headers.get('content-type') ?? '';
      if (!response.ok || !contentType.toLowerCase().includes('text/html')) {
        discardBody(response);
        return { kind: 'empty' };
      }
      const text = await readPageText(response, PREVIEW_MAX_CHARS, controller.signal);
      return { kind: 'page', meta: parseOgMeta(text) };
    }
  } finally {
    clearTimeout(timer);
  }
}

/** The metadata of a page; never fails (empty metadata for blocked, refused and failed pages). */
export function fetchOgMeta(url: string): Promise<LinkMeta> {
  const cached = cache.get(url);
  if (cached) return Promise.resolve(cached);
  const pending = inFlight.get(url);
  if (pending) return pending;
  const started = generation;
  if (isBlockedPreviewUrl(url)) {
    log.debug('fetchOgMeta blocked (private host)', { url: url.slice(0, 100) });
    const meta = emptyMeta();
    remember(url, meta);
    return Promise.resolve(meta);
  }
  const promise = withSlot(async () => {
    if (generation !== started) return emptyMeta();
    log.debug('fetchOgMeta START', { url: url.slice(0, 100) });
    let outcome: PageOutcome;
    try {
      outcome = await fetchPage(url);
    } catch (err) {
      log.debug('fetchOgMeta failed', { url: url.slice(0, 100), error: String(err) });
      outcome = { kind: 'empty' };
    }
    if (generation !== started) return emptyMeta();
    const meta = outcome.kind === 'page' ? bounded(outcome.meta) : emptyMeta();
    remember(url, meta);
    return meta;
  });
  inFlight.set(url, promise);
  void promise.finally(() => {
    if (inFlight.get(url) === promise) inFlight.delete(url);
  });
  return promise;
}

// ---------------------------------------------------------------------------
// YouTube titles

export const YOUTUBE_FALLBACK_TITLE = 'YouTube Video';
const YOUTUBE_TITLE_CACHE_MAX = 200;
const youtubeTitles = new Map<string, string>();
let youtubeGeneration = 0;

export function cachedYoutubeTitle(id: string): string | undefined {
  return youtubeTitles.get(id);
}

/** Empties the YouTube title cache; a title fetched meanwhile is not kept. */
export function clearYoutubeTitles(): void {
  youtubeGeneration++;
  youtubeTitles.clear();
}

/** The video's title from YouTube's oEmbed endpoint; "YouTube Video" when there is none. */
export async function fetchYoutubeTitle(id: string): Promise<string> {
  const cached = youtubeTitles.get(id);
  if (cached !== undefined) return cached;
  const started = youtubeGeneration;
  const watch = `https://${YOUTUBE_HOST}/watch?v=${encodeURIComponent(id)}`;
  const endpoint = `https://${YOUTUBE_HOST}/oembed?url=${encodeURIComponent(watch)}&format=json`;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), PREVIEW_TIMEOUT_MS);
  let title = YOUTUBE_FALLBACK_TITLE;
  try {
    const response = await transport(endpoint, { headers: {}, signal: controller.signal, serverTrust: false });
    if (response.ok) {
      const value: unknown = await response.json();
      const given = (value as { title?: unknown } | null)?.title;
      if (typeof given === 'string' && given !== '') title = given;
    } else {
      discardBody(response);
    }
  } catch (err) {
    log.debug('YouTube title failed', { id, error: String(err) });
  } finally {
    clearTimeout(timer);
  }
  if (youtubeGeneration !== started) return YOUTUBE_FALLBACK_TITLE;
  youtubeTitles.delete(id);
  while (youtubeTitles.size >= YOUTUBE_TITLE_CACHE_MAX) youtubeTitles.delete(youtubeTitles.keys().next().value!);
  youtubeTitles.set(id, title);
  return title;
}

// Images as data URLs, kept in memory and in IndexedDB, so that a view drawn
// again and a restarted page do not fetch them again; and the byte cache of
// videos, which play from object URLs of their Blobs.
import { createLogger } from '../shell/logger';
import { allowedMediaType, discardBody, isOwnServerUrl, mediaFetch, getServerHost } from './media';

const log = createLogger('attachments');

export const IMAGE_DB_NAME = 'halvo-image-cache';
const IMAGE_DB_VERSION = 1;
const IMAGE_STORE = 'images';

/** Entries of the memory map, at most. */
export const MEMORY_MAX_ENTRIES = 200;
/** Characters of data-URL text the memory map holds, at most. */
export const MEMORY_MAX_CHARS = 64 * 1024 * 1024;
/** An image body larger than this gives no image. */
export const IMAGE_MAX_BYTES = 32 * 1024 * 1024;
/** Bytes of video Blobs kept, at most; the oldest go first. */
export const VIDEO_CACHE_MAX_BYTES = 512 * 1024 * 1024;

/** Reads the whole body as a Blob, or null when it passes `limit` (the rest is cancelled unread). */
export async function readBodyUpTo(response: Response, limit: number): Promise<Blob | null> {
  const declared = Number(response.headers.get('content-length'));
  if (Number.isFinite(declared) && declared > limit) {
    discardBody(response);
    return null;
  }
  const body = response.body;
  if (body === null) return new Blob([]);
  const reader = body.getReader();
  const pieces: Uint8Array<ArrayBuffer>[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > limit) {
      reader.cancel().catch(() => {
        /* already ended */
      });
      return null;
    }
    pieces.push(value as Uint8Array<ArrayBuffer>);
  }
  return new Blob(pieces);
}

/**
 * The first `max` bytes of the body (the rest is cancelled unread), and
 * whether the body ended within them.
 */
export async function readBodyPrefix(response: Response, max: number): Promise<{ blob: Blob; complete: boolean }> {
  const body = response.body;
  if (body === null) return { blob: new Blob([]), complete: true };
  const reader = body.getReader();
  const pieces: Uint8Array<ArrayBuffer>[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return { blob: new Blob(pieces), complete: true };
    const room = max - total;
    if (value.byteLength > room) {
      if (room > 0) pieces.push(value.subarray(0, room) as Uint8Array<ArrayBuffer>);
      reader.cancel().catch(() => {
        /* already ended */
      });
      return { blob: new Blob(pieces), complete: false };
    }
    pieces.push(value as Uint8Array<ArrayBuffer>);
    total += value.byteLength;
  }
}

/** The Base64 text of the bytes, through a FileReader data URL (far quicker than encoding in script). */
function blobBase64(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = typeof reader.result === 'string' ? reader.result : '';
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error('cannot read the image'));
    reader.readAsDataURL(blob);
  });
}

export interface ImageCacheOptions {
  /** The IndexedDB factory; the page's own by default. */
  indexedDB?: () => IDBFactory | undefined;
}

export class ImageCache {
  private readonly memory = new Map<string, string>();
  private memoryChars = 0;
  private readonly inFlight = new Map<string, Promise<string | null>>();
  private readonly failed = new Set<string>();
  private generation = 0;
  private readonly idb: () => IDBFactory | undefined;

  constructor(opts: ImageCacheOptions = {}) {
    this.idb = opts.indexedDB ?? (() => (typeof indexedDB === 'undefined' ? undefined : indexedDB));
  }

  /** The data URL of the image, or null when there is none. */
  fetchImageAsDataUrl(url: string): Promise<string | null> {
    const generation = this.generation;
    const hit = this.memory.get(url);
    if (hit !== undefined) return Promise.resolve(hit);
    if (this.failed.has(url)) return Promise.resolve(null);
    const pending = this.inFlight.get(url);
    if (pending) return pending;
    const started = this.load(url, generation);
    this.inFlight.set(url, started);
    const settle = (): void => {
      if (this.inFlight.get(url) === started) this.inFlight.delete(url);
    };
    started.then(settle, settle);
    return started;
  }

  /** The data URL the memory map already holds for the URL, or null. */
  peek(url: string): string | null {
    return this.memory.get(url) ?? null;
  }

  /** Forgets what the memory holds and which images failed; fetches under way store nothing. */
  clear(): void {
    this.generation++;
    this.memory.clear();
    this.memoryChars = 0;
    this.inFlight.clear();
    this.failed.clear();
  }

  /** Entries and characters now in the memory map. */
  memoryUse(): { entries: number; chars: number } {
    return { entries: this.memory.size, chars: this.memoryChars };
  }

  private async load(url: string, generation: number): Promise<string | null> {
    const useInsecure = isOwnServerUrl(url);
    try {
      const stored = await this.readStored(url);
      if (stored !== null) {
        if (generation !== this.generation) return null;
        this.remember(url, stored);
        return stored;
      }
      const response = await mediaFetch(url);
      if (!response.ok) {
        discardBody(response);
        this.failed.add(url);
        log.warn('Avatar/image fetch failed', { url, status: response.status, useInsecure });
        console.warn('[halvo] fetchImageAsDataUrl failed', {
          url,
          status: response.status,
          useInsecure,
          serverHost: getServerHost(),
        });
        return null;
      }
      const type = allowedMediaType(response.headers.get('content-type') ?? '');
      const bytes = await readBodyUpTo(response, IMAGE_MAX_BYTES);
      if (bytes === null) {
        this.failed.add(url);
        log.warn('Image too large', { url, limit: IMAGE_MAX_BYTES });
        return null;
      }
      const dataUrl = `data:${type};base64,${await blobBase64(bytes)}`;
      if (generation !== this.generation) return null;
      this.remember(url, dataUrl);
      void this.writeStored(url, dataUrl);
      return dataUrl;
    } catch (error) {
      log.error('Failed to fetch attachment image', { url, error: String(error) });
      return null;
    }
  }

  /** First in, first out, within both the entry and the character bound. */
  private remember(url: string, dataUrl: string): void {
    if (dataUrl.length > MEMORY_MAX_CHARS) return;
    const old = this.memory.get(url);
    if (old !== undefined) {
      this.memory.delete(url);
      this.memoryChars -= old.length;
    }
    while (
      this.memory.size > 0 &&
      (this.memory.size >= MEMORY_MAX_ENTRIES || this.memoryChars + dataUrl.length > MEMORY_MAX_CHARS)
    ) {
      const [oldestUrl, oldest] = this.memory.entries().next().value as [string, string];
      this.memory.delete(oldestUrl);
      this.memoryChars -= oldest.length;
    }
    this.memory.set(url, dataUrl);
    this.memoryChars += dataUrl.length;
  }

  private open(): Promise<IDBDatabase | null> {
    return new Promise((resolve) => {
      let factory: IDBFactory | undefined;
      try {
        factory = this.idb();
      } catch {
        factory = undefined;
      }
      if (!factory) {
        resolve(null);
        return;
      }
      try {
        const req = factory.open(IMAGE_DB_NAME, IMAGE_DB_VERSION);
        req.onupgradeneeded = () => {
          if (!req.result.objectStoreNames.contains(IMAGE_STORE)) req.result.createObjectStore(IMAGE_STORE);
        };
        req.onsuccess = () => resolve(req.result);
        req.onerror = () => resolve(null);
        req.onblocked = () => resolve(null);
      } catch {
        resolve(null);
      }
    });
  }

  private async readStored(url: string): Promise<string | null> {
    const db = await this.open();
    if (!db) return null;
    return new Promise((resolve) => {
      try {
        const tx = db.transaction(IMAGE_STORE, 'readonly');
        const req = tx.objectStore(IMAGE_STORE).get(url);
        let value: string | null = null;
        req.onsuccess = () => {
          value = typeof req.result === 'string' ? req.result : null;
        };
        const end = (): void => {
          db.close();
          resolve(value);
        };
        tx.oncomplete = end;
        tx.onabort = end;
        tx.onerror = end;
      } catch {
        db.close();
        resolve(null);
      }
    });
  }

  private async writeStored(url: string, dataUrl: string): Promise<void> {
    const db = await this.open();
    if (!db) return;
    await new Promise<void>((resolve) => {
      try {
        const tx = db.transaction(IMAGE_STORE, 'readwrite');
        tx.objectStore(IMAGE_STORE).put(dataUrl, url);
        const end = (): void => {
          db.close();
          resolve();
        };
        tx.oncomplete = end;
        tx.onabort = end;
        tx.onerror = end;
      } catch {
        db.close();
        resolve();
      }
    });
  }
}

/** Video bytes as Blobs, the oldest going first beyond the byte bound. */
export class VideoByteCache {
  private readonly blobs = new Map<string, Blob>();
  private bytes = 0;

  constructor(private readonly maxBytes = VIDEO_CACHE_MAX_BYTES) {}

  get(url: string): Blob | undefined {
    return this.blobs.get(url);
  }

  /** Keeps the Blob unless it alone passes the bound. */
  put(url: string, blob: Blob): void {
    const old = this.blobs.get(url);
    if (old) {
      this.blobs.delete(url);
      this.bytes -= old.size;
    }
    if (blob.size > this.maxBytes) return;
    while (this.blobs.size > 0 && this.bytes + blob.size > this.maxBytes) {
      const [oldestUrl, oldest] = this.blobs.entries().next().value as [string, Blob];
      this.blobs.delete(oldestUrl);
      this.bytes -= oldest.size;
    }
    this.blobs.set(url, blob);
    this.bytes += blob.size;
  }

  use(): { entries: number; bytes: number } {
    return { entries: this.blobs.size, bytes: this.bytes };
  }

  clear(): void {
    this.blobs.clear();
    this.bytes = 0;
  }
}

const imageCache = new ImageCache();
const videoCache = new VideoByteCache();

export function fetchImageAsDataUrl(url: string): Promise<string | null> {
  return imageCache.fetchImageAsDataUrl(url);
}

/** The data URL the memory map holds for the URL now, without fetching; null when it holds none. */
export function cachedImageDataUrl(url: string): string | null {
  return imageCache.peek(url);
}

/** Entries and characters the page's image memory map holds now. */
export function imageCacheUse(): { entries: number; chars: number } {
  return imageCache.memoryUse();
}

export function clearImageCache(): void {
  imageCache.clear();
}

/** A Blob of the video (from the cache or fetched), or null. */
export async function fetchVideoBlob(
  url: string,
  mimeType: string,
  cache: VideoByteCache = videoCache,
): Promise<Blob | null> {
  const type = mimeType.startsWith('video/') ? mimeType : 'video/mp4';
  const kept = cache.get(url);
  if (kept) return kept.type === type ? kept : kept.slice(0, kept.size, type);
  try {
    const response = await mediaFetch(url);
    if (!response.ok) {
      discardBody(response);
      return null;
    }
    const body = await response.blob();
    const blob = body.slice(0, body.size, type);
    cache.put(url, blob);
    return blob;
  } catch (error) {
    log.warn('Video fetch failed', { url, error: String(error) });
    return null;
  }
}

/** An object URL of the video, or null; the caller revokes it when it no longer shows it. */
export async function fetchVideoBlobUrl(url: string, mimeType: string): Promise<string | null> {
  const blob = await fetchVideoBlob(url, mimeType);
  return blob ? URL.createObjectURL(blob) : null;
}

/** What an inline video's fetch gave: its bytes, a body above the limit (cancelled unread), or a failure. */
export type LimitedVideo =
  { kind: 'blob'; blob: Blob } | { kind: 'too-large' } | { kind: 'failed'; status: number | null; error?: string };

/**
 * The video's Blob from the cache, or fetched when its body (by
 * Content-Length, or counted while read) is at most `limit` bytes; a larger
 * one is cancelled and kept nowhere.
 */
export async function fetchVideoBlobUpTo(
  url: string,
  mimeType: string,
  limit: number,
  signal?: AbortSignal,
  cache: VideoByteCache = videoCache,
): Promise<LimitedVideo> {
  const type = mimeType.startsWith('video/') ? mimeType : 'video/mp4';
  const kept = cache.get(url);
  if (kept && kept.size <= limit)
    return { kind: 'blob', blob: kept.type === type ? kept : kept.slice(0, kept.size, type) };
  try {
    const response = await mediaFetch(url, { signal });
    if (!response.ok) {
      discardBody(response);
      return { kind: 'failed', status: response.status };
    }
    const body = await readBodyUpTo(response, limit);
    if (body === null) return { kind: 'too-large' };
    const blob = body.slice(0, body.size, type);
    cache.put(url, blob);
    return { kind: 'blob', blob };
  } catch (error) {
    return { kind: 'failed', status: null, error: String(error) };
  }
}

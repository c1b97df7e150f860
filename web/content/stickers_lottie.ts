// Animated stickers: gzip-compressed Lottie files. The file is read up to a
// bound, inflated through the web view's DecompressionStream up to a second
// bound, parsed, and freed of every reference to a file outside it before
// the player sees it. The player (lottie-web's light SVG build, which has no
// expression engine and so needs no eval) is its own chunk, loaded on first
// use. Animations play only while in view and while the window is shown.
import type { AnimationItem, LottiePlayer } from 'lottie-web';
import { createLogger } from '../shell/logger';
import { readBodyUpTo } from './image_cache';
import { discardBody, mediaFetch } from './media';

const log = createLogger('stickers');

/** A compressed sticker file larger than this is not read. */
export const MAX_COMPRESSED_BYTES = 4 * 1024 * 1024;
/** Inflated animation data larger than this fails the sticker. */
export const MAX_INFLATED_BYTES = 16 * 1024 * 1024;

/** A 1 × 1 transparent PNG, in place of every image the file does not carry itself. */
export const TRANSPARENT_IMAGE =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';

export type AnimationData = Record<string, unknown>;

/** Inflates gzip bytes, failing once more than `limit` bytes came out (the rest is cancelled). */
export async function gunzipUpTo(bytes: Blob, limit: number = MAX_INFLATED_BYTES): Promise<Uint8Array> {
  const reader = bytes.stream().pipeThrough(new DecompressionStream('gzip')).getReader();
  const pieces: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > limit) {
      reader.cancel().catch(() => {
        /* already ended */
      });
      throw new RangeError(`the animation inflates to more than ${limit} bytes`);
    }
    pieces.push(value);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const piece of pieces) {
    out.set(piece, at);
    at += piece.byteLength;
  }
  return out;
}

/**
 * Replaces every image asset that is not embedded as a data URL by a
 * transparent image, and drops font files named by path: the player would
 * otherwise load them from wherever the file says. Counts what it replaced.
 */
export function withoutOutsideFiles(data: AnimationData): number {
  let replaced = 0;
  const assets = data.assets;
  if (Array.isArray(assets)) {
    for (const asset of assets) {
      if (typeof asset !== 'object' || asset === null || !('p' in asset)) continue;
      const a = asset as Record<string, unknown>;
      if (Array.isArray(a.layers)) continue; // a precomposition, not a file
      if (!(typeof a.p === 'string' && a.p.startsWith('data:'))) {
        a.p = TRANSPARENT_IMAGE;
        replaced++;
      }
      // Embedded: the player takes the data URL as it stands, with no folder before it.
      a.u = '';
      a.e = 1;
    }
  }
  const fonts = data.fonts as { list?: unknown } | undefined;
  if (fonts && Array.isArray(fonts.list)) {
    for (const font of fonts.list) {
      if (typeof font === 'object' && font !== null && 'fPath' in font) {
        const f = font as Record<string, unknown>;
        if (typeof f.fPath === 'string' && f.fPath !== '') replaced++;
        f.fPath = '';
      }
    }
  }
  return replaced;
}

/** Parses inflated bytes as UTF-8 JSON animation data. */
export function parseAnimation(bytes: Uint8Array): AnimationData {
  const value: unknown = JSON.parse(new TextDecoder().decode(bytes));
  if (typeof value !== 'object' || value === null || Array.isArray(value))
    throw new TypeError('the animation is not a JSON object');
  return value as AnimationData;
}

const dataCache = new Map<string, Promise<AnimationData | null>>();

/** The animation data of a sticker file, fetched once per URL and shared; null when it cannot be had. */
export function fetchAnimationData(url: string): Promise<AnimationData | null> {
  let pending = dataCache.get(url);
  if (!pending) {
    pending = loadAnimationData(url);
    dataCache.set(url, pending);
  }
  return pending;
}

async function loadAnimationData(url: string): Promise<AnimationData | null> {
  try {
    const response = await mediaFetch(url);
    if (!response.ok) {
      discardBody(response);
      log.debug('Failed to load animated sticker', { url, err: `status ${response.status}` });
      return null;
    }
    const compressed = await readBodyUpTo(response, MAX_COMPRESSED_BYTES);
    if (compressed === null) throw new RangeError(`the file is larger than ${MAX_COMPRESSED_BYTES} bytes`);
    const data = parseAnimation(await gunzipUpTo(compressed));
    const replaced = withoutOutsideFiles(data);
    if (replaced > 0) log.debug('Outside files of an animated sticker replaced', { url, replaced });
    return data;
  } catch (err) {
    log.debug('Failed to load animated sticker', { url, err: err instanceof Error ? err.message : String(err) });
    return null;
  }
}

/** For tests: forget the fetched animations. */
export function clearAnimationCache(): void {
  dataCache.clear();
}

let player: Promise<LottiePlayer> | null = null;

/** The Lottie player, loaded on first use. */
export function loadLottiePlayer(): Promise<LottiePlayer> {
  if (!player) {
    player = import('lottie-web/build/player/esm/lottie_light.min.js').then((m) => m.default);
    player.catch(() => (player = null));
  }
  return player;
}

// ---------------------------------------------------------------------------
// Playing only what can be seen

interface Playing {
  anim: AnimationItem;
  inView: boolean;
}

const playing = new Map<Element, Playing>();
let observer: IntersectionObserver | null = null;
let visibilityWatch = false;

function shouldPlay(p: Playing): boolean {
  return p.inView && !document.hidden;
}

function apply(box: Element, p: Playing): void {
  if (!box.isConnected) {
    stopAnimation(box);
    return;
  }
  if (shouldPlay(p)) p.anim.play();
  else p.anim.pause();
}

function onVisibility(): void {
  for (const [box, p] of [...playing]) apply(box, p);
}

function ensureWatchers(): IntersectionObserver | null {
  if (!visibilityWatch) {
    document.addEventListener('visibilitychange', onVisibility);
    visibilityWatch = true;
  }
  if (!observer && typeof IntersectionObserver !== 'undefined') {
    observer = new IntersectionObserver((entries) => {
      for (const entry of entries) {
        const p = playing.get(entry.target);
        if (!p) continue;
        p.inView = entry.isIntersecting;
        apply(entry.target, p);
      }
    });
  }
  return observer;
}

/**
 * Keeps the animation of the box playing only while the box is in view and
 * the window shown; a box that left the document has its animation ended.
 */
export function watchAnimation(box: Element, anim: AnimationItem): void {
  const io = ensureWatchers();
  // Without an observer there is no way to know: the box counts as in view.
  const entry: Playing = { anim, inView: io === null };
  playing.set(box, entry);
  if (io) io.observe(box);
  apply(box, entry);
}

/** Ends the box's animation and forgets it. */
export function stopAnimation(box: Element): void {
  const p = playing.get(box);
  if (!p) return;
  playing.delete(box);
  observer?.unobserve(box);
  try {
    p.anim.destroy();
  } catch {
    /* already gone */
  }
}

/** Animations alive and how many of them play (for tests and the benchmark). */
export function animationCounts(): { alive: number; playing: number } {
  let n = 0;
  for (const p of playing.values()) if (!p.anim.isPaused) n++;
  return { alive: playing.size, playing: n };
}

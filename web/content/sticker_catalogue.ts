// The server's sticker catalogue, loaded once per sign-in, and the user's
// favourite stickers. A sticker message is a message whose whole content is
// a sticker's URL; the catalogue answers which URLs are stickers.
import { AuthStore } from '../connection/auth_store';
import { createLogger } from '../shell/logger';
import { hasNativeBridge, hostFetch } from '../shell/native';
import { discardBody, getServerHost } from './media';

const log = createLogger('stickers');

export interface Sticker {
  id: number;
  pack: string;
  name: string;
  /** "https://" + server address + the server's path of the file. */
  url: string;
  isAnimated: boolean;
  mimeType: string;
}

export interface StickerPack {
  pack: string;
  stickers: Sticker[];
}

export const FAVORITES_KEY = 'halvo_favorite_stickers';
export const FAVORITES_CHANGED_EVENT = 'halvo:favorite-stickers-changed';
/** Sent on the window when a catalogue has been loaded: what was drawn as text may be a sticker now. */
export const STICKERS_LOADED_EVENT = 'halvo:stickers-loaded';

interface Catalogue {
  byUrl: Map<string, Sticker>;
  packs: StickerPack[];
  loaded: boolean;
}

let catalogue: Catalogue = { byUrl: new Map(), packs: [], loaded: false };
/** The address of the last load, so that a later load without one asks the same server. */
let lastAddress: string | null = null;

const STICKER_PATH = /\/api\/v1\/stickers\/\d+\/file$/;
/** A server path: one leading slash, no white space, nothing that would change the URL's host. */
const SERVER_PATH = /^\/(?!\/)[^\s\\?#@]*$/;

/** The trimmed text is one token ending in "/api/v1/stickers/<digits>/file". */
export function isStickerPath(text: string): boolean {
  if (typeof text !== 'string') return false;
  const token = text.trim();
  return token !== '' && !/\s/.test(token) && STICKER_PATH.test(token);
}

function serverAddress(given?: string): string | null {
  if (typeof given === 'string' && given !== '') return given;
  if (lastAddress !== null) return lastAddress;
  const host = getServerHost();
  if (host !== null) return host;
  if (!hasNativeBridge() && typeof location !== 'undefined' && location.host !== '') return location.host;
  return null;
}

/**
 * The URL as the page requests it: in the plain web page a URL of the
 * catalogue's server loses "https://" and the address, so that the request
 * goes to the page's own server; with the host it stays as it is.
 */
export function pageRelativeUrl(url: string): string {
  if (hasNativeBridge()) return url;
  const address = serverAddress();
  if (address === null) return url;
  const prefix = `https://${address}`;
  return url.startsWith(prefix + '/') ? url.slice(prefix.length) : url;
}

function recordOf(raw: unknown, address: string): Sticker | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.id !== 'number' || !Number.isFinite(r.id)) return null;
  if (typeof r.url !== 'string' || !SERVER_PATH.test(r.url) || !STICKER_PATH.test(r.url)) return null;
  return {
    id: r.id,
    pack: typeof r.pack === 'string' ? r.pack : '',
    name: typeof r.name === 'string' ? r.name : '',
    url: `https://${address}${r.url}`,
    isAnimated: r.is_animated === true,
    mimeType: typeof r.mime_type === 'string' ? r.mime_type : '',
  };
}

/**
 * Loads the catalogue from the server; never fails. Without a token nothing
 * happens; a failed answer keeps the catalogue there is. The address is the
 * session's server (the last one given, else the media's server, else the
 * page's own in the plain web page).
 */
export async function loadStickers(address?: string): Promise<void> {
  const token = AuthStore.getState().token;
  if (!token) return;
  const server = serverAddress(address);
  if (server === null) {
    log.debug('loadStickers failed', { err: 'no server address' });
    return;
  }
  lastAddress = server;
  try {
    const url = pageRelativeUrl(`https://${server}/api/v1/stickers`);
    const headers = { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` };
    // The session's own server, by its address: checked against the trust store.
    const response = hasNativeBridge()
      ? await hostFetch(url, { headers, serverTrust: true })
      : await fetch(url, { headers });
    if (!response.ok) {
      discardBody(response);
      log.debug('loadStickers non-OK response', { status: response.status });
      return;
    }
    const body: unknown = await response.json();
    if (!Array.isArray(body)) throw new Error('the catalogue is not a JSON array');
    const byUrl = new Map<string, Sticker>();
    const packs: StickerPack[] = [];
    const packIndex = new Map<string, StickerPack>();
    let skipped = 0;
    for (const raw of body) {
      const sticker = recordOf(raw, server);
      if (sticker === null) {
        skipped++;
        continue;
      }
      byUrl.set(sticker.url, sticker);
      let pack = packIndex.get(sticker.pack);
      if (!pack) {
        pack = { pack: sticker.pack, stickers: [] };
        packIndex.set(sticker.pack, pack);
        packs.push(pack);
      }
      pack.stickers.push(sticker);
    }
    if (skipped > 0) log.debug('Skipped sticker records that are not well formed', { skipped });
    catalogue = { byUrl, packs, loaded: true };
    log.info('Loaded stickers', { count: byUrl.size, packs: packs.length });
    window.dispatchEvent(new Event(STICKERS_LOADED_EVENT));
  } catch (err) {
    log.debug('loadStickers failed', { err: err instanceof Error ? err.message : String(err) });
  }
}

export function stickersLoaded(): boolean {
  return catalogue.loaded;
}

export function stickerPacks(): readonly StickerPack[] {
  return catalogue.packs;
}

export function stickerByUrl(url: string): Sticker | null {
  if (typeof url !== 'string') return null;
  return catalogue.byUrl.get(url.trim()) ?? null;
}

/** Whether a sticker catalogue is loaded. */
export function isStickerCatalogueLoaded(): boolean {
  return catalogue.loaded;
}

/** The catalogue's identity: it changes with every load, so views drawn from an older one can tell. */
export function stickerCatalogueVersion(): object {
  return catalogue;
}

/** Whether the token names a sticker of the loaded catalogue. */
export function isKnownSticker(token: string): boolean {
  return stickerByUrl(token) !== null;
}

/** For tests: back to no catalogue. */
export function resetStickerCatalogue(): void {
  catalogue = { byUrl: new Map(), packs: [], loaded: false };
  lastAddress = null;
}

// ---------------------------------------------------------------------------
// Favourites

function readFavorites(): string[] {
  try {
    const raw = localStorage.getItem(FAVORITES_KEY);
    if (raw === null) return [];
    const value: unknown = JSON.parse(raw);
    if (!Array.isArray(value)) return [];
    return [...new Set(value.filter((v): v is string => typeof v === 'string'))];
  } catch {
    return [];
  }
}

function writeFavorites(list: string[]): void {
  try {
    localStorage.setItem(FAVORITES_KEY, JSON.stringify(list));
  } catch (err) {
    log.warn('Could not store the favourite stickers', { err: String(err) });
  }
  window.dispatchEvent(new Event(FAVORITES_CHANGED_EVENT));
}

/** The favourite sticker URLs, oldest first. */
export function favoriteStickers(): string[] {
  return readFavorites();
}

export function isFavoriteSticker(url: string): boolean {
  return readFavorites().includes(url);
}

export function addFavoriteSticker(url: string): void {
  const list = readFavorites();
  if (list.includes(url)) return;
  list.push(url);
  writeFavorites(list);
}

export function removeFavoriteSticker(url: string): void {
  const list = readFavorites();
  if (!list.includes(url)) return;
  writeFavorites(list.filter((u) => u !== url));
}

export const FAVORITES_PACK = '__favorites__';

/** The picker's packs: the favourites first (when one names a loaded sticker), then the catalogue's. */
export function pickerPacks(): StickerPack[] {
  const favorites = readFavorites()
    .map((url) => catalogue.byUrl.get(url))
    .filter((s): s is Sticker => s !== undefined);
  const packs: StickerPack[] = [];
  if (favorites.length > 0) packs.push({ pack: FAVORITES_PACK, stickers: favorites });
  return packs.concat(catalogue.packs);
}

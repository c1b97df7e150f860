// Media references and how the page fetches them.
//
// A reference is a full URL, a server path or a bare file id. On the desktop
// the web view cannot load anything from a server whose certificate no
// authority signed, so server media come through the host's HTTP facility;
// only the connected server's own URLs are checked against the trust store,
// every other host gets the system's validation.
import { hasNativeBridge, hostFetch, type HostFetchInit } from '../shell/native';

let serverHost: string | null = null;

/** Host names compare without case, and port 443 is the https default. */
function normalHost(host: string): string {
  const lower = host.trim().toLowerCase();
  return lower.endsWith(':443') ? lower.slice(0, -4) : lower;
}

/** The connected server's address ("host" or "host:port"), or null for none. */
export function setServerHost(host: string | null | undefined): void {
  const value = typeof host === 'string' ? normalHost(host) : '';
  serverHost = value === '' ? null : value;
}

export function getServerHost(): string | null {
  return serverHost;
}

function isHttpText(ref: string): boolean {
  return ref.startsWith('http://') || ref.startsWith('https://');
}

/** A server path as a URL the page can fetch. */
export function serverPathUrl(ref: string): string {
  if (isHttpText(ref)) return ref;
  if (!hasNativeBridge()) return ref;
  if (serverHost === null) return ref;
  return `https://${serverHost}${ref}`;
}

/** A media reference as a URL, or null when there is nothing to fetch. */
export function resolveMediaUrl(ref: string | null | undefined): string | null {
  if (typeof ref !== 'string' || ref.trim() === '') return null;
  if (isHttpText(ref)) return ref;
  if (ref.startsWith('/')) return serverPathUrl(ref);
  const id = encodeURIComponent(ref);
  if (!hasNativeBridge()) return `/api/v1/files/${id}`;
  if (serverHost === null) return null;
  return `https://${serverHost}/api/v1/files/${id}`;
}

/** Whether the absolute URL points at the connected server. */
export function isOwnServerUrl(url: string): boolean {
  if (serverHost === null) return false;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.hostname === '') return false;
  return normalHost(parsed.host) === serverHost;
}

/** Whether the text, read against the page's address, is an http(s) URL. */
export function isWebUrl(url: string): boolean {
  try {
    const base = typeof location !== 'undefined' ? location.href : undefined;
    const parsed = new URL(url, base);
    return parsed.protocol === 'http:' || parsed.protocol === 'https:';
  } catch {
    return false;
  }
}

const IMAGE_PATH = /\.(gif|png|jpe?g|webp)$/;

/** Whether the absolute URL's path names an image file (gif, png, jpg, jpeg, webp). */
export function isImageUrl(url: string): boolean {
  try {
    return IMAGE_PATH.test(new URL(url).pathname.toLowerCase());
  } catch {
    return false;
  }
}

/** Whether the URL's path (a relative one read against a fixed base) names a GIF. */
export function isGifUrl(url: string): boolean {
  try {
    return new URL(url, 'https://localhost/').pathname.toLowerCase().endsWith('.gif');
  } catch {
    return false;
  }
}

export type MediaFetchInit = Omit<HostFetchInit, 'serverTrust'> & { serverTrust?: boolean };

/**
 * Fetches a medium: through the host on the desktop, the trust check asked
 * for exactly when the URL is the server's own (whatever the caller passes:
 * an outside host must never enter the trust store); the web view's fetch
 * in the plain web page. A caller that stops before the end of the body
 * cancels it with `discardBody`.
 */
export function mediaFetch(url: string, init: MediaFetchInit = {}): Promise<Response> {
  if (hasNativeBridge()) {
    const { serverTrust: _ignored, ...rest } = init;
    return hostFetch(url, { ...rest, serverTrust: isOwnServerUrl(url) });
  }
  const { method, headers, signal } = init;
  return fetch(url, { method, headers, signal });
}

/** Cancels a body the caller will not read, so that no connection stays held. */
export function discardBody(response: Response): void {
  const body = response.body;
  if (body === null || body.locked) return;
  body.cancel().catch(() => {
    /* already ended */
  });
}

const ALLOWED_MEDIA_TYPES = new Set([
  'image/png',
  'image/jpeg',
  'image/gif',
  'image/webp',
  'image/svg+xml',
  'image/avif',
  'image/bmp',
  'video/mp4',
  'video/webm',
  'audio/mpeg',
  'audio/ogg',
  'audio/wav',
  'audio/webm',
  'application/pdf',
]);

/** The content type a data URL or Blob may carry: an allowed one as given, else octet-stream. */
export function allowedMediaType(contentType: string): string {
  const essence = contentType.split(';')[0]!.trim().toLowerCase();
  return ALLOWED_MEDIA_TYPES.has(essence) ? contentType : 'application/octet-stream';
}

/** A recorded voice message: "voice-", digits and a dot. */
export function isVoiceFileName(name: string | null | undefined): boolean {
  return typeof name === 'string' && /^voice-\d+\./.test(name);
}

/** The size as "n B", "n.n KB" or "n.n MB"; nothing for an absent or unusable size. */
export function formatFileSize(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0) return '';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

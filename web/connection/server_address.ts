// The server address the user signs in to ("host" or "host:port"): one text
// that names the REST and WebSocket host, the credential's key and the trust
// store's key. It is written in one form only, so that one server has one
// credential and one trust entry, and only names a host: anything that could
// turn "https://{address}/api/v1" into another place (a scheme, a path, user
// information, a query or a fragment) is refused.
import { readStorageJson, writeStorage } from '../community/store_base';

export const PROFILES_KEY = 'halvo:profiles';

export type AddressResult = { ok: true; address: string } | { ok: false; error: 'required' | 'invalid' };

const LABEL = /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/;
const DIGITS = /^[0-9]+$/;
const IPV6_CHARS = /^\[[0-9a-f:.]+\]$/;

function validIpv4(host: string): boolean {
  const parts = host.split('.');
  return (
    parts.length === 4 && parts.every((p) => DIGITS.test(p) && (p === '0' || !p.startsWith('0')) && Number(p) <= 255)
  );
}

function validIpv6(bracketed: string): boolean {
  if (!IPV6_CHARS.test(bracketed)) return false;
  try {
    return new URL(`https://${bracketed}/`).hostname.startsWith('[');
  } catch {
    return false;
  }
}

function validHostName(host: string): boolean {
  if (host.length > 253) return false;
  const labels = host.split('.');
  if (!labels.every((l) => LABEL.test(l))) return false;
  // A name whose last label is all digits is an IPv4 address or nothing.
  return DIGITS.test(labels[labels.length - 1]!) ? validIpv4(host) : true;
}

/**
 * The address in its one written form: trimmed, host lower-cased, the port
 * decimal without leading zeros and ":443" left out. Accepts a host name of
 * letter-digit-hyphen labels, a dotted IPv4 address or a bracketed IPv6
 * address without a zone, each with an optional port from 1 to 65535.
 */
export function normalizeServerAddress(input: unknown): AddressResult {
  if (typeof input !== 'string') return { ok: false, error: 'invalid' };
  const text = input.trim().toLowerCase();
  if (text === '') return { ok: false, error: 'required' };
  let host = text;
  let port: string | null = null;
  if (text.startsWith('[')) {
    const close = text.indexOf(']');
    if (close < 0) return { ok: false, error: 'invalid' };
    host = text.slice(0, close + 1);
    const rest = text.slice(close + 1);
    if (rest !== '') {
      if (!rest.startsWith(':')) return { ok: false, error: 'invalid' };
      port = rest.slice(1);
    }
    if (!validIpv6(host)) return { ok: false, error: 'invalid' };
  } else {
    const colon = text.indexOf(':');
    if (colon >= 0) {
      host = text.slice(0, colon);
      port = text.slice(colon + 1);
    }
    if (!validHostName(host)) return { ok: false, error: 'invalid' };
  }
  if (port !== null) {
    if (!DIGITS.test(port) || port.length > 5) return { ok: false, error: 'invalid' };
    const n = Number(port);
    if (n < 1 || n > 65535) return { ok: false, error: 'invalid' };
    if (n !== 443) return { ok: true, address: `${host}:${n}` };
  }
  return { ok: true, address: host };
}

/** The address kept from the last sign-in, or null when none is kept or it is not a valid address. */
export function loadStoredAddress(): string | null {
  const value = readStorageJson(PROFILES_KEY);
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const result = normalizeServerAddress((value as { server?: unknown }).server);
  return result.ok ? result.address : null;
}

export function saveStoredAddress(address: string): void {
  writeStorage(PROFILES_KEY, JSON.stringify({ server: address }));
}

/** Local caches keyed by ids of one server; another server's ids mean something else. */
export const SERVER_CACHE_KEYS = ['halvo_room_avatars', 'halvo_last_active_room', 'halvo:dm-receipts'] as const;
export const SERVER_CACHE_PREFIXES = ['halvo-dm-preview-'] as const;

/** Removes the id-keyed caches of the previous server; storage failures are ignored. */
export function clearServerCaches(): void {
  try {
    const doomed: string[] = [...SERVER_CACHE_KEYS];
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (key !== null && SERVER_CACHE_PREFIXES.some((p) => key.startsWith(p))) doomed.push(key);
    }
    for (const key of doomed) localStorage.removeItem(key);
  } catch {
    /* no storage: nothing kept to remove */
  }
}

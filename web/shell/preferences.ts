// User preferences: one JSON value per key in local storage under
// "halvo:settings:", shared by every window of the application. There is no
// in-memory copy; every read goes to storage.

export const PREF_PREFIX = 'halvo:settings:';
export const PREF_CHANGE_EVENT = 'halvo:pref-change';

export interface PrefChangeDetail {
  key: string;
}

/** number, string, boolean or object; null and arrays count as object. */
function basicType(value: unknown): string {
  return value === null ? 'object' : typeof value;
}

/**
 * The stored value when there is one, it parses as JSON and its basic type is
 * that of the default; otherwise the default. Never throws.
 */
export function readPref<T>(key: string, fallback: T): T {
  try {
    const raw = localStorage.getItem(PREF_PREFIX + key);
    if (raw === null) return fallback;
    const value: unknown = JSON.parse(raw);
    return basicType(value) === basicType(fallback) ? (value as T) : fallback;
  } catch {
    return fallback;
  }
}

/**
 * Stores the value and tells this window's listeners through "halvo:pref-change".
 * A storage failure (quota) reaches the caller and sends no event.
 */
export function writePref(key: string, value: unknown): void {
  localStorage.setItem(PREF_PREFIX + key, JSON.stringify(value));
  window.dispatchEvent(new CustomEvent<PrefChangeDetail>(PREF_CHANGE_EVENT, { detail: { key } }));
}

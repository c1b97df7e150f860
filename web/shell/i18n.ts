// Texts of the web application in Russian (the default) and English. Every
// window holds its own current language; texts are looked up when a view is
// built and are never redrawn afterwards.
import { en } from './locales/en';
import { ru } from './locales/ru';
import type { Dictionary, DottedKeys, Locale, TranslateParams } from './i18n_types';

export type { Dictionary, Locale, TranslateParams } from './i18n_types';

/**
 * A key of the table. The two groups that mirror the server's codes are
 * also reached with keys built from a code the server sent; for those the
 * caller compares the answer with the key to learn whether the table has a
 * text.
 */
export type TranslationKey = DottedKeys<typeof en> | `music.errors.${string}` | `music.uploadErrors.${string}`;

export const TranslationTable: Readonly<Record<Locale, Dictionary>> = { ru, en };

let currentLocale: Locale = 'ru';

/** Sets this window's language; anything but "ru" or "en" means "ru". */
export function setLocale(code: unknown): void {
  currentLocale = code === 'en' ? 'en' : 'ru';
}

export function getLocale(): Locale {
  return currentLocale;
}

const hasOwn = (obj: object, key: string): boolean => Object.prototype.hasOwnProperty.call(obj, key);

/** The text under a dotted key, or undefined when the key names no text (a section, a group or nothing). */
function lookup(dict: Dictionary, key: string): string | undefined {
  let node: unknown = dict;
  for (const part of key.split('.')) {
    if (typeof node !== 'object' || node === null || !hasOwn(node, part)) return undefined;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === 'string' ? node : undefined;
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/**
 * Replaces the placeholders of the text in one pass over the text itself, so
 * that a value which happens to contain "{name2}" is inserted literally and
 * never substituted again. Each parameter fills the first occurrence of its
 * placeholder; placeholders without a parameter stay as written.
 */
function substitute(text: string, params: TranslateParams): string {
  const used = new Set<string>();
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    if (used.has(name) || !hasOwn(params, name)) return whole;
    const value = params[name];
    if (value === undefined || value === null) return whole;
    used.add(name);
    return String(value);
  });
}

/**
 * The text of a dotted key in the current language; English when the current
 * language lacks it; the key itself when neither has it. Never throws.
 */
export function translate(key: TranslationKey, params?: TranslateParams): string {
  const text = lookup(TranslationTable[currentLocale], key) ?? lookup(TranslationTable.en, key) ?? key;
  return params ? substitute(text, params) : text;
}

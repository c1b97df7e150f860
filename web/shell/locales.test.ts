import { describe, expect, it } from 'vitest';
import { en } from './locales/en';
import { ru } from './locales/ru';
import type { Dictionary } from './i18n_types';

function flatten(dict: Dictionary): Map<string, string> {
  const out = new Map<string, string>();
  for (const [section, entries] of Object.entries(dict)) {
    for (const [key, value] of Object.entries(entries)) {
      if (typeof value === 'string') out.set(`${section}.${key}`, value);
      else for (const [inner, text] of Object.entries(value)) out.set(`${section}.${key}.${inner}`, text);
    }
  }
  return out;
}

const placeholders = (text: string): string[] => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]!).sort();

describe('the two dictionaries', () => {
  const enKeys = flatten(en);
  const ruKeys = flatten(ru);

  it('hold the same 845 keys in the same 68 sections and order', () => {
    expect(Object.keys(ru)).toEqual(Object.keys(en));
    expect(Object.keys(en)).toHaveLength(68);
    expect([...ruKeys.keys()]).toEqual([...enKeys.keys()]);
    expect(enKeys.size).toBe(845);
  });

  it('use the same placeholders for every key, never one twice', () => {
    const mismatched = [...enKeys].filter(
      ([key, text]) => placeholders(text).join() !== placeholders(ruKeys.get(key) ?? '').join(),
    );
    expect(mismatched).toEqual([]);
    const doubled = [...enKeys, ...ruKeys].filter(
      ([, text]) => new Set(placeholders(text)).size !== placeholders(text).length,
    );
    expect(doubled).toEqual([]);
    expect([...enKeys.values()].filter((t) => placeholders(t).length > 0)).toHaveLength(64);
  });

  it('have the four groups and a text for every key', () => {
    expect(Object.keys(en.login!.errors as object)).toHaveLength(15);
    expect(Object.keys(en.settings!.tabs as object)).toHaveLength(12);
    expect(Object.keys(en.music!.errors as object)).toContain('not_in_voice');
    expect(Object.keys(en.music!.uploadErrors as object)).toContain('LIBRARY_FULL');
    const empty = [...enKeys, ...ruKeys].filter(([, t]) => t === '').map(([k]) => k);
    expect(empty).toEqual(['account.statusOnlineDesc', 'account.statusOnlineDesc']);
  });
});

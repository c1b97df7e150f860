import { afterEach, describe, expect, it, vi } from 'vitest';
import { PREF_CHANGE_EVENT, readPref, writePref } from './preferences';

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

const store = (key: string, raw: string) => localStorage.setItem(`halvo:settings:${key}`, raw);

describe('readPref', () => {
  it.each([
    ['missing', null, 14, 14],
    ['a number', '16', 14, 16],
    ['a quoted number for a number default', '"16"', 14, 14],
    ['unparseable text', 'memb', 'members', 'members'],
    ['a number for a text default', '5', 'members', 'members'],
    ['a text', '"friends"', 'members', 'friends'],
    ['false for a bool default', 'false', true, false],
    ['an object for a null default', '{"a":1}', null, { a: 1 }],
    ['an array for a null default', '[1,2]', null, [1, 2]],
    ['an array for an object default', '[1]', {}, [1]],
    ['null for an object default', 'null', { x: 1 }, null],
    ['a bool for an object default', 'true', {}, {}],
  ])('%s', (_label, raw, fallback, expected) => {
    if (raw !== null) store('k', raw);
    expect(readPref('k', fallback)).toEqual(expected);
  });

  it('gives the default when storage itself fails', () => {
    store('uiScale', '150');
    expect(readPref('uiScale', 100)).toBe(150);
    vi.stubGlobal('localStorage', {
      getItem: () => {
        throw new Error('denied');
      },
    });
    expect(readPref('uiScale', 100)).toBe(100);
  });
});

describe('writePref', () => {
  it('stores JSON under the prefix and tells this window which key changed', () => {
    const heard: unknown[] = [];
    const listener = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener(PREF_CHANGE_EVENT, listener);
    writePref('roleColors', false);
    window.removeEventListener(PREF_CHANGE_EVENT, listener);
    expect(localStorage.getItem('halvo:settings:roleColors')).toBe('false');
    expect(heard).toEqual([{ key: 'roleColors' }]);
    expect(readPref('roleColors', true)).toBe(false);
  });

  it('throws a storage failure to the caller and sends no event', () => {
    vi.stubGlobal('localStorage', {
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
    });
    const listener = vi.fn();
    window.addEventListener(PREF_CHANGE_EVENT, listener);
    expect(() => writePref('x', 1)).toThrow('QuotaExceededError');
    window.removeEventListener(PREF_CHANGE_EVENT, listener);
    expect(listener).not.toHaveBeenCalled();
  });
});

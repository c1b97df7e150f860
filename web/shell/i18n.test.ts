import { afterEach, describe, expect, it } from 'vitest';
import { getLocale, setLocale, translate, type TranslationKey } from './i18n';

afterEach(() => setLocale('ru'));

describe('translate', () => {
  it('is Russian by default and follows setLocale; other codes mean Russian', () => {
    expect(getLocale()).toBe('ru');
    expect(translate('language.title')).toBe('Язык');
    setLocale('en');
    expect(translate('language.title')).toBe('Language');
    setLocale('de');
    expect(getLocale()).toBe('ru');
  });

  it.each([
    ['login', 'login'],
    ['login.errors', 'login.errors'],
    ['no.such.key', 'no.such.key'],
    ['', ''],
    ['login.title.deeper', 'login.title.deeper'],
    ['toString', 'toString'],
    ['login.constructor', 'login.constructor'],
  ])('a key that names no text (%s) comes back as itself', (key, expected) => {
    expect(translate(key as TranslationKey)).toBe(expected);
  });

  it('takes only keys of the table, and keys built from server codes in their groups', () => {
    setLocale('en');
    // @ts-expect-error a mistyped key does not compile
    expect(translate('login.titel')).toBe('login.titel');
    // @ts-expect-error nor does a section
    expect(translate('login')).toBe('login');
    const code: string = 'TOO_LARGE';
    expect(translate(`music.uploadErrors.${code}`)).not.toBe(`music.uploadErrors.${code}`);
    expect(translate(`music.uploadErrors.${'NO_SUCH_CODE'}`)).toBe('music.uploadErrors.NO_SUCH_CODE');
  });

  it('gives the empty text where the table holds it', () => {
    setLocale('en');
    expect(translate('account.statusOnlineDesc')).toBe('');
    setLocale('ru');
    expect(translate('account.statusOnlineDesc')).toBe('');
  });

  it('leaves placeholders without a parameter and fills the given ones', () => {
    setLocale('en');
    expect(translate('search.minChars')).toBe('Type at least {n} characters');
    expect(translate('search.minChars', { n: 3 })).toBe('Type at least 3 characters');
    expect(translate('typing.two', { name1: 'Ann' })).toBe('Ann and {name2} are typing...');
    expect(translate('sidebar.onlineCount', { count: 12, unused: 'x' })).toBe('12 online');
  });

  it('substitutes in one pass: a value holding another placeholder is inserted literally', () => {
    setLocale('en');
    expect(translate('typing.two', { name1: '{name2}', name2: 'Bob' })).toBe('{name2} and Bob are typing...');
    expect(translate('typing.one', { name: '{name}' })).toBe('{name} is typing...');
  });

  it('substitutes into an echoed key too', () => {
    expect(translate('missing.{n}' as TranslationKey, { n: 2 })).toBe('missing.2');
  });
});

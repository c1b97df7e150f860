import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../shell/i18n';
import { EmojiPicker, emojiImagePath, recentEmoji, rememberEmoji, type EmojiPickerHandle } from './emoji_picker';

const RECENT_KEY = 'halvo:recent-emoji';

describe('the recent emoji', () => {
  beforeEach(() => localStorage.clear());

  it('keeps an emoji once, in front, and at most 24', () => {
    rememberEmoji('😀');
    rememberEmoji('👍');
    rememberEmoji('😀');
    expect(recentEmoji()).toEqual(['😀', '👍']);
    const many = Array.from({ length: 25 }, (_, i) => String.fromCodePoint(0x1f400 + i));
    for (const e of many) rememberEmoji(e);
    const list = recentEmoji();
    expect(list).toHaveLength(24);
    expect(list[0]).toBe(many[24]);
    expect(list).not.toContain(many[0]);
    expect(JSON.parse(localStorage.getItem(RECENT_KEY)!)).toEqual(list);
  });

  it.each([
    ['not JSON', '[oops'],
    ['not an array', '{"0":"😀"}'],
    ['null', 'null'],
  ])('reads %s as an empty list', (_, raw) => {
    localStorage.setItem(RECENT_KEY, raw);
    expect(recentEmoji()).toEqual([]);
  });

  it('keeps only the texts of a stored list, and no more than 24', () => {
    localStorage.setItem(RECENT_KEY, JSON.stringify(['😀', 3, null, '👍', ...Array(30).fill('🐱')]));
    const list = recentEmoji();
    expect(list.slice(0, 3)).toEqual(['😀', '👍', '🐱']);
    expect(list).toHaveLength(24);
  });

  it('ignores a failed write', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    expect(() => rememberEmoji('😀')).not.toThrow();
  });
});

describe('the artwork path', () => {
  it.each([
    ['\u{1F44D}', '/emoji/1f44d.svg'],
    ['\u{1F3F3}\uFE0F\u200D\u{1F308}', '/emoji/1f3f3_fe0f_200d_1f308.svg'],
    ['#\uFE0F\u20E3', '/emoji/23_fe0f_20e3.svg'],
  ])('of %s is %s', (emoji, path) => {
    expect(emojiImagePath(emoji)).toBe(path);
  });
});

// Every observed cell counts as in view at once.
class InViewObserver {
  constructor(private readonly callback: IntersectionObserverCallback) {}
  observe(target: Element): void {
    this.callback([{ target, isIntersecting: true } as IntersectionObserverEntry], this as never);
  }
  unobserve(): void {}
  disconnect(): void {}
}

describe('the emoji picker', () => {
  let picker: EmojiPickerHandle;
  const onSelect = vi.fn();
  const onClose = vi.fn();

  beforeEach(() => {
    localStorage.clear();
    setLocale('en');
    onSelect.mockReset();
    onClose.mockReset();
    vi.stubGlobal('IntersectionObserver', InViewObserver);
    picker = EmojiPicker({ onSelect, onClose });
    document.body.appendChild(picker.element);
  });
  afterEach(() => {
    picker.destroy();
    vi.unstubAllGlobals();
  });

  const search = (q: string): void => {
    const input = picker.element.querySelector<HTMLInputElement>('.ep-search')!;
    input.value = q;
    input.dispatchEvent(new Event('input'));
  };
  const sections = (): Array<[string, string[]]> =>
    [...picker.element.querySelectorAll('.ep-section')].map((s) => [
      s.querySelector('.ep-category-label')!.textContent!,
      [...s.querySelectorAll<HTMLElement>('.ep-emoji')].map((c) => c.title),
    ]);
  const cell = (emoji: string): HTMLElement =>
    [...picker.element.querySelectorAll<HTMLElement>('.ep-emoji')].find((c) => c.title === emoji)!;

  it('lists the 1,914 emoji in nine categories, without an empty recent section', () => {
    const all = sections();
    expect(all.map(([label]) => label)).toEqual([
      'Smileys',
      'People',
      'Nature',
      'Food & Drink',
      'Travel & Places',
      'Activities',
      'Objects',
      'Symbols',
      'Flags',
    ]);
    expect(all.reduce((n, [, cells]) => n + cells.length, 0)).toBe(1914);
    expect(picker.element.querySelector('.ep-search')!.getAttribute('placeholder')).toBe('Search emoji...');
  });

  it('finds the OK hand by "ok" through its slug', () => {
    search('  OK ');
    const found = sections().flatMap(([, cells]) => cells);
    expect(found).toContain('\u{1F44C}');
    expect(found.length).toBeLessThan(40);
  });

  it('finds the country flags by the Russian word for flag, and a country by its Russian name', () => {
    search('флаг');
    const flags = sections().find(([label]) => label === 'Flags')![1];
    expect(flags.length).toBeGreaterThanOrEqual(258);
    expect(flags).toEqual(expect.arrayContaining(['\u{1F1E6}\u{1F1F9}', '\u{1F1FA}\u{1F1E6}', '\u{1F1EF}\u{1F1F5}']));
    search('австрия');
    expect(sections()).toEqual([['Flags', ['\u{1F1E6}\u{1F1F9}']]]);
  });

  it('shows the empty line when nothing matches, and every emoji again after the query is cleared', () => {
    search('zzzqqq');
    expect(sections()).toEqual([]);
    expect(picker.element.querySelector('.ep-empty')!.textContent).toBe('No emoji found');
    search('');
    expect(sections().reduce((n, [, cells]) => n + cells.length, 0)).toBe(1914);
  });

  it('reuses the same cells across searches', () => {
    const thumbs = cell('\u{1F44D}');
    search('thumbs');
    expect(cell('\u{1F44D}')).toBe(thumbs);
    search('');
    expect(cell('\u{1F44D}')).toBe(thumbs);
  });

  it('inserts 👍 as U+1F44D alone, remembers it and lists it under Recent on the next render', () => {
    const thumbs = cell('\u{1F44D}');
    expect(thumbs.querySelector('img')!.getAttribute('src')).toBe('/emoji/1f44d.svg');
    thumbs.click();
    expect(onSelect).toHaveBeenCalledWith('\u{1F44D}');
    expect([...(onSelect.mock.calls[0]![0] as string)]).toHaveLength(1);
    expect(recentEmoji()).toEqual(['\u{1F44D}']);
    search('');
    expect(sections()[0]).toEqual(['Recent', ['\u{1F44D}']]);
  });

  it('shows a keycap as text once its drawing fails to load', () => {
    const keycap = cell('#\uFE0F\u20E3');
    const img = keycap.querySelector('img')!;
    expect(img.getAttribute('src')).toBe('/emoji/23_fe0f_20e3.svg');
    expect(img.getAttribute('alt')).toBe('#\uFE0F\u20E3');
    img.dispatchEvent(new Event('error'));
    expect(keycap.querySelector('img')).toBeNull();
    expect(keycap.textContent).toBe('#\uFE0F\u20E3');
    keycap.click();
    expect(onSelect).toHaveBeenCalledWith('#\uFE0F\u20E3');
  });

  it('shows the text of an emoji whose drawing failed while a search held it out of the list', () => {
    const newer = cell('\u{1FAE9}');
    const img = newer.querySelector('img')!;
    search('флаг');
    expect(newer.isConnected).toBe(false);
    img.dispatchEvent(new Event('error'));
    search('');
    expect(cell('\u{1FAE9}')).toBe(newer);
    expect(newer.textContent).toBe('\u{1FAE9}');
    expect(newer.querySelector('img')).toBeNull();
  });

  it('draws a single search at once, and fast keystrokes once typing pauses', () => {
    // Observers that report their targets in view only when told to.
    const observers: ManualObserver[] = [];
    class ManualObserver {
      readonly targets = new Set<Element>();
      constructor(private readonly callback: IntersectionObserverCallback) {
        observers.push(this);
      }
      observe(target: Element): void {
        this.targets.add(target);
      }
      unobserve(target: Element): void {
        this.targets.delete(target);
      }
      disconnect(): void {
        this.targets.clear();
      }
      report(): void {
        const entries = [...this.targets].map((target) => ({ target, isIntersecting: true }));
        this.callback(entries as IntersectionObserverEntry[], this as never);
      }
    }
    const inView = (): void => observers.forEach((o) => o.report());

    picker.destroy();
    vi.stubGlobal('IntersectionObserver', ManualObserver);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    try {
      vi.advanceTimersByTime(1000);
      picker = EmojiPicker({ onSelect, onClose });
      document.body.appendChild(picker.element);
      const src = (emoji: string) => cell(emoji).querySelector('img')!.getAttribute('src');
      vi.advanceTimersByTime(1000);
      search('австрия');
      inView();
      expect(src('\u{1F1E6}\u{1F1F9}')).toBe('/emoji/1f1e6_1f1f9.svg');
      vi.advanceTimersByTime(60);
      search('япония');
      inView();
      expect(src('\u{1F1EF}\u{1F1F5}')).toBeNull();
      vi.advanceTimersByTime(100);
      expect(src('\u{1F1EF}\u{1F1F5}')).toBeNull();
      vi.advanceTimersByTime(100);
      expect(src('\u{1F1EF}\u{1F1F5}')).toBe('/emoji/1f1ef_1f1f5.svg');
    } finally {
      vi.useRealTimers();
    }
  });

  it('closes on Escape, and listens to nothing once destroyed', () => {
    picker.element
      .querySelector('.ep-search')!
      .dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(onClose).toHaveBeenCalledTimes(1);
    const thumbs = cell('\u{1F44D}');
    picker.destroy();
    thumbs.click();
    search('ok');
    expect(onSelect).not.toHaveBeenCalled();
    expect(picker.element.isConnected).toBe(false);
  });
});

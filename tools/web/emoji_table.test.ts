import { describe, expect, it } from 'vitest';
import { buildEmojiTable, emojiSlug, russianKeywords } from './emoji_table';
import { emojiListNames } from './static_assets';
import { emojiAssetName } from '../../web/content/emoji_names';

describe('the emoji table', () => {
  const table = buildEmojiTable();
  const rows = table.flatMap((c) => c.emoji);
  const row = (text: string) => rows.find(([t]) => t === text)!;

  it('holds 1,914 emoji in the nine categories of the list, without the components', () => {
    expect(table.map((c) => c.key)).toEqual([
      'smileys-emotion',
      'people-body',
      'animals-nature',
      'food-drink',
      'travel-places',
      'activities',
      'objects',
      'symbols',
      'flags',
    ]);
    expect(rows).toHaveLength(1914);
    expect(new Set(rows.map(([t]) => t)).size).toBe(1914);
  });

  it('writes the texts by the rule the drawings are named by', () => {
    expect(row('\u{1F44D}')).toBeDefined();
    expect(rows.some(([t]) => t === '\u{1F44D}\uFE0F')).toBe(false);
    const named = new Set(emojiListNames());
    const unnamed = rows.filter(([t]) => !named.has(emojiAssetName(t))).map(([t]) => t);
    // The twelve keycaps, © and ®.
    expect(unnamed).toHaveLength(14);
    expect(unnamed).toEqual(expect.arrayContaining(['#\uFE0F\u20E3', '\u00A9\uFE0F', '\u00AE\uFE0F']));
  });

  it('gives each emoji its label, slug and Russian keywords', () => {
    expect(row('\u{1F44C}').slice(1, 3)).toEqual(['OK hand', 'ok_hand']);
    expect(row('\u{1F1E6}\u{1F1F9}')).toEqual([
      '\u{1F1E6}\u{1F1F9}',
      'flag: Austria',
      'flag_austria',
      'at флаг австрия',
    ]);
    expect(rows.every(([, name, slug]) => name !== '' && /^[\p{Ll}\p{Lo}\p{N}_]+$/u.test(slug))).toBe(true);
  });

  it.each([
    ['upside-down face', 'upside_down_face'],
    ['A button (blood type)', 'a_button_blood_type'],
    ['piñata', 'piñata'],
  ])('slugs %s as %s', (label, slug) => {
    expect(emojiSlug(label)).toBe(slug);
  });

  it('takes the first five tags lower-cased, then the words of the label, each once', () => {
    expect(russianKeywords({ label: 'Флаг: Япония', tags: ['JP', 'Флаг', 'b', 'c', 'd', 'e'] })).toBe(
      'jp флаг b c d япония',
    );
    expect(russianKeywords(undefined)).toBe('');
  });
});

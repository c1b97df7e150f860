import { describe, expect, it } from 'vitest';
import { collectEmojiFiles, emojiAssetName, emojiListNames } from './static_assets';

describe('emoji asset names', () => {
  it.each([
    ['\u{1F425}', '1f425'],
    ['\u{1F6E2}\uFE0F', '1f6e2_fe0f'],
    ['\u{1F1FA}\u{1F1E6}', '1f1fa_1f1e6'],
    ['\u{1F3F4}\u{E0067}\u{E0062}\u{E0077}\u{E006C}\u{E0073}\u{E007F}', '1f3f4_e0067_e0062_e0077_e006c_e0073_e007f'],
    ['\u{1F468}\u200D\u{1F469}\u200D\u{1F467}', '1f468_200d_1f469_200d_1f467'],
    ['#\uFE0F\u20E3', '23_fe0f_20e3'],
  ])('%s is named %s', (text, name) => {
    expect(emojiAssetName(text)).toBe(name);
  });
});

describe('the packed emoji drawings', () => {
  const listed = emojiListNames();
  const packed = new Set(collectEmojiFiles().map((f) => f.name));

  it('name each emoji by its fully qualified text', () => {
    expect(listed).toHaveLength(1900);
    expect(new Set(listed).size).toBe(1900);
    expect(listed.filter((n) => n.includes('fe0f'))).toHaveLength(351);
    expect(listed.filter((n) => n.includes('200d'))).toHaveLength(249);
  });

  it.each([
    // Default look emoji: the text as keyboards type it, without fe0f.
    ['\u{1F44D}', true],
    ['\u{1F44D}\uFE0F', false],
    // Default look text: fe0f asks for the emoji look and is part of the name.
    ['\u{1F6E2}\uFE0F', true],
    ['\u{1F6E2}', false],
    ['\u2764\uFE0F', true],
    ['\u{1F3F3}\uFE0F\u200D\u{1F308}', true],
    ['\u{1F1FA}\u{1F1E6}', true],
    // Keycaps, © and ® stay text.
    ['#\uFE0F\u20E3', false],
    ['1\uFE0F\u20E3', false],
    ['\u00A9\uFE0F', false],
    ['\u00AE\uFE0F', false],
    // No skin-tone variants.
    ['\u{1F44D}\u{1F3FD}', false],
  ])('%s has a drawing: %s', (text, has) => {
    expect(packed.has(emojiAssetName(text))).toBe(has);
  });

  it('packs every listed emoji that the artwork set draws', () => {
    // The artwork set predates the list's 44 newest emoji, which show as text.
    expect(packed.size).toBe(1856);
    expect([...packed].every((n) => listed.includes(n))).toBe(true);
  });
});

import { describe, expect, it } from 'vitest';
import { collectEmojiFiles, emojiAssetName } from './static_assets';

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

  it('packs each drawing under the name of its fully qualified text, without skin tones', () => {
    const names = new Set(collectEmojiFiles().map((f) => f.name));
    expect(names.has('1f6e2_fe0f')).toBe(true);
    expect(names.has('1f6e2')).toBe(false);
    expect(names.has('1f425')).toBe(true);
    expect([...names].some((n) => /1f3f[b-f]/.test(n))).toBe(false);
    expect(names.size).toBeGreaterThan(1800);
  });
});

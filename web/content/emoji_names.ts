// How an emoji's text is written and how its drawing is named. The build
// names the packed artwork by these rules and the views find it by them, so
// the two can never drift apart.

/** An emoji of the list as the data set gives it. */
export interface EmojiListEntry {
  /** The emoji's text with U+FE0F after every code point that can take it. */
  emoji: string;
  /** 1 where the emoji's default look is emoji, 0 where it is text. */
  type: number;
}

const VS16 = 0xfe0f;
const EMOJI_PRESENTATION = 1;

/**
 * The asset name of an emoji: its code points in lower-case hex without
 * leading zeros, joined by "_", with every fe0f and 200d kept exactly where
 * the text has them.
 */
export function emojiAssetName(text: string): string {
  return [...text].map((ch) => ch.codePointAt(0)!.toString(16)).join('_');
}

/**
 * The fully qualified text of a list entry: a single code point whose
 * default look is already emoji stands without U+FE0F ("👍" as keyboards
 * type it); every other U+FE0F of the list's text stays.
 */
export function qualifiedEmojiText(entry: EmojiListEntry): string {
  const cps = [...entry.emoji].map((ch) => ch.codePointAt(0)!);
  if (cps.length === 2 && cps[1] === VS16 && entry.type === EMOJI_PRESENTATION) {
    return String.fromCodePoint(cps[0]!);
  }
  return entry.emoji;
}

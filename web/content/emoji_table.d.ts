// The emoji table that the build makes from the emoji data set (tools/web/emoji_table.ts).
declare module 'virtual:halvo-emoji-table' {
  /** Per category, in list order: its key and its emoji as [text, English name, slug, Russian keywords]. */
  export const EMOJI_CATEGORIES: ReadonlyArray<{
    key: string;
    emoji: ReadonlyArray<readonly [string, string, string, string]>;
  }>;
}

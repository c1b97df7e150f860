// The emoji picker's table, made from the emoji data set when the web
// application is built: categories in the list's order, each emoji with its
// fully qualified text, English name, slug and Russian keywords. The page
// imports it as "virtual:halvo-emoji-table".
import { createRequire } from 'node:module';
import type { Plugin } from 'vite';
import { COMPONENT_GROUP, qualifiedEmojiText, type EmojibaseEntry } from './static_assets.ts';

const require = createRequire(import.meta.url);

export const EMOJI_TABLE_ID = 'virtual:halvo-emoji-table';
const RESOLVED_ID = `\0${EMOJI_TABLE_ID}`;

/** Russian keywords: the first tags of an emoji's Russian entry. */
const RU_TAGS = 5;

interface DataEntry extends EmojibaseEntry {
  label: string;
  hexcode: string;
  order?: number;
  tags?: string[];
}

interface GroupMessages {
  groups: Array<{ key: string; order: number }>;
}

/** [text, English name, slug, Russian keywords] */
export type EmojiRow = [string, string, string, string];

export interface EmojiCategory {
  /** The list's category key ("smileys-emotion", "flags", ...). */
  key: string;
  emoji: EmojiRow[];
}

/** The words of a label, lower-cased: runs of letters and digits. */
function labelWords(label: string): string[] {
  return label.toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? [];
}

/** "OK hand" → "ok_hand", "flag: Austria" → "flag_austria". */
export function emojiSlug(label: string): string {
  return labelWords(label).join('_');
}

/**
 * The first five Russian tags lower-cased, then the words of the Russian
 * label, each word once ("at флаг австрия" for the flag of Austria).
 */
export function russianKeywords(entry: { label?: string; tags?: string[] } | undefined): string {
  if (!entry) return '';
  const words: string[] = [];
  const seen = new Set<string>();
  const add = (word: string): void => {
    if (word === '' || seen.has(word)) return;
    seen.add(word);
    words.push(word);
  };
  for (const tag of (entry.tags ?? []).slice(0, RU_TAGS)) add(tag.toLowerCase().trim());
  for (const word of labelWords(entry.label ?? '')) add(word);
  return words.join(' ');
}

export function buildEmojiTable(): EmojiCategory[] {
  const en = require('emojibase-data/en/data.json') as DataEntry[];
  const ru = require('emojibase-data/ru/data.json') as DataEntry[];
  const messages = require('emojibase-data/en/messages.json') as GroupMessages;
  const ruByCode = new Map(ru.map((e) => [e.hexcode, e]));
  const groupKey = new Map(messages.groups.map((g) => [g.order, g.key]));

  const listed = en
    .filter((e) => e.group !== undefined && e.group !== COMPONENT_GROUP)
    .sort((a, b) => (a.order ?? 0) - (b.order ?? 0));
  const byGroup = new Map<number, EmojiRow[]>();
  for (const e of listed) {
    const rows = byGroup.get(e.group!) ?? [];
    rows.push([qualifiedEmojiText(e), e.label, emojiSlug(e.label), russianKeywords(ruByCode.get(e.hexcode))]);
    byGroup.set(e.group!, rows);
  }
  return [...byGroup.keys()]
    .sort((a, b) => a - b)
    .map((g) => ({ key: groupKey.get(g) ?? `group-${g}`, emoji: byGroup.get(g)! }));
}

/** The module text: the table as one JSON text, which the engine parses faster than a literal. */
export function emojiTableModule(): string {
  return `export const EMOJI_CATEGORIES = JSON.parse(${JSON.stringify(JSON.stringify(buildEmojiTable()))});\n`;
}

/** Serves "virtual:halvo-emoji-table" to the build, the development server and the tests. */
export function halvoEmojiTable(): Plugin {
  let cached: string | undefined;
  return {
    name: 'halvo-emoji-table',
    resolveId: (id) => (id === EMOJI_TABLE_ID ? RESOLVED_ID : null),
    load(id) {
      if (id !== RESOLVED_ID) return null;
      cached ??= emojiTableModule();
      return cached;
    },
  };
}

import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import type { Plugin } from 'vite';
import { emojiAssetName, qualifiedEmojiText, type EmojiListEntry } from '../../web/content/emoji_names.ts';

const require = createRequire(import.meta.url);

export { emojiAssetName, qualifiedEmojiText };

export interface EmojibaseEntry extends EmojiListEntry {
  group?: number;
}

/** Group 2 holds the skin-tone and hair components, which have no drawing of their own. */
export const COMPONENT_GROUP = 2;
const KEYCAP = 0x20e3;

/**
 * Keycaps, © and ® are ordinary text characters with an emoji form; they
 * stay text, so they get no drawing.
 */
function staysText(text: string): boolean {
  const cps = [...text].map((ch) => ch.codePointAt(0)!);
  return cps.includes(KEYCAP) || cps[0]! < 0x100;
}

/** The names of every emoji of the list that gets a drawing, in list order. */
export function emojiListNames(): string[] {
  const data = require('emojibase-data/en/data.json') as EmojibaseEntry[];
  const names: string[] = [];
  const seen = new Set<string>();
  for (const entry of data) {
    if (entry.group === undefined || entry.group === COMPONENT_GROUP) continue;
    const text = qualifiedEmojiText(entry);
    if (staysText(text)) continue;
    const name = emojiAssetName(text);
    if (seen.has(name)) continue;
    seen.add(name);
    names.push(name);
  }
  return names;
}

/** The artwork set names files by code points joined by "-", dropping fe0f outside joined sequences. */
function artworkCandidates(name: string): string[] {
  const cps = name.split('_');
  const full = cps.join('-');
  const bare = cps.filter((cp) => cp !== 'fe0f').join('-');
  return full === bare ? [full] : [full, bare];
}

export interface EmojiFile {
  name: string;
  source: string;
}

/**
 * The drawings to pack: one per listed emoji that the artwork set draws.
 * Emoji newer than the artwork set have no file and show as text.
 */
export function collectEmojiFiles(): EmojiFile[] {
  const artDir = dirname(require.resolve('@twemoji/svg/package.json'));
  const drawn = new Set(readdirSync(artDir).filter((f) => f.endsWith('.svg')));
  const files: EmojiFile[] = [];
  for (const name of emojiListNames()) {
    const file = artworkCandidates(name)
      .map((c) => `${c}.svg`)
      .find((f) => drawn.has(f));
    if (file) files.push({ name, source: join(artDir, file) });
  }
  return files;
}

/** Adds the library media to the build: emoji artwork and the noise-suppression module. */
export function halvoStaticAssets(): Plugin {
  return {
    name: 'halvo-static-assets',
    apply: 'build',
    generateBundle() {
      for (const file of collectEmojiFiles()) {
        this.emitFile({ type: 'asset', fileName: `emoji/${file.name}.svg`, source: readFileSync(file.source) });
      }
      const wasm = require.resolve('@jitsi/rnnoise-wasm/dist/rnnoise.wasm');
      this.emitFile({ type: 'asset', fileName: 'rnnoise.wasm', source: readFileSync(wasm) });
    },
  };
}

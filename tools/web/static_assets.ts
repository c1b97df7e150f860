import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import type { Plugin } from 'vite';

const require = createRequire(import.meta.url);

interface EmojibaseEntry {
  emoji: string;
  group?: number;
}

/** Group 2 holds the skin-tone and hair components, which have no drawing of their own. */
const COMPONENT_GROUP = 2;

/**
 * The asset name of an emoji: its code points in lower-case hex without
 * leading zeros, joined by "_", with every fe0f and 200d kept exactly where
 * the text has them. The web application forms names by the same rule.
 */
export function emojiAssetName(text: string): string {
  return [...text].map((ch) => ch.codePointAt(0)!.toString(16)).join('_');
}

/** The artwork set names files by code points joined by "-", dropping fe0f outside joined sequences. */
function artworkCandidates(text: string): string[] {
  const cps = [...text].map((ch) => ch.codePointAt(0)!.toString(16));
  const full = cps.join('-');
  const bare = cps.filter((cp) => cp !== 'fe0f').join('-');
  return full === bare ? [full] : [full, bare];
}

export interface EmojiFile {
  name: string;
  source: string;
}

export function collectEmojiFiles(): EmojiFile[] {
  const data = require('emojibase-data/en/data.json') as EmojibaseEntry[];
  const artDir = dirname(require.resolve('@twemoji/svg/package.json'));
  const files: EmojiFile[] = [];
  const seen = new Set<string>();
  for (const entry of data) {
    if (entry.group === undefined || entry.group === COMPONENT_GROUP) continue;
    const name = emojiAssetName(entry.emoji);
    if (seen.has(name)) continue;
    const source = artworkCandidates(entry.emoji)
      .map((c) => join(artDir, `${c}.svg`))
      .find((p) => existsSync(p));
    if (!source) continue;
    seen.add(name);
    files.push({ name, source });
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

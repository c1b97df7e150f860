// Builds a small page script from web/ modules for the end-to-end tests: one
// classic script (the pages load it with a script tag, or the tests evaluate
// it in the real program's page) and the style sheets its modules import.
import { resolve } from 'node:path';
import { build, type Plugin } from 'vite';
import { halvoEmojiTable } from '../../tools/web/emoji_table.ts';

/** web/shell, for imports in entry code. */
export const SHELL = resolve(import.meta.dirname, '../../web/shell');

const ENTRY_ID = '\0e2e-entry';

export async function bundleEntry(code: string): Promise<{ js: string; css: string }> {
  const entry: Plugin = {
    name: 'e2e-entry',
    resolveId: (id) => (id === ENTRY_ID ? ENTRY_ID : null),
    load: (id) => (id === ENTRY_ID ? code : null),
  };
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    plugins: [entry, halvoEmojiTable()],
    build: {
      write: false,
      target: 'chrome102',
      minify: false,
      cssCodeSplit: false,
      rollupOptions: {
        input: ENTRY_ID,
        output: { format: 'iife', entryFileNames: 'entry.js', assetFileNames: 'entry[extname]' },
      },
    },
  });
  const result = Array.isArray(out) ? out[0]! : out;
  if (!('output' in result)) throw new Error('unexpected build result');
  const chunk = result.output.find((o) => o.type === 'chunk');
  if (!chunk || chunk.type !== 'chunk') throw new Error('no script chunk');
  const css = result.output
    .filter((o) => o.type === 'asset' && o.fileName.endsWith('.css'))
    .map((o) => (o.type === 'asset' ? String(o.source) : ''))
    .join('\n');
  return { js: chunk.code, css };
}

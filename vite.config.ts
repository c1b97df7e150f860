import { defineConfig } from 'vite';
import { resolve } from 'node:path';
import { halvoStaticAssets } from './tools/web/static_assets.ts';

// The page, style sheet and static files live in assets/, the code in web/.
// The build output goes where HALVO_WEB_OUT says (the CMake build passes its
// own folder), so that a source tree stays clean.
const outDir = process.env.HALVO_WEB_OUT ?? resolve(import.meta.dirname, 'build/web-dist');

export default defineConfig({
  root: resolve(import.meta.dirname, 'assets'),
  publicDir: resolve(import.meta.dirname, 'assets/public'),
  base: '/',
  plugins: [halvoStaticAssets()],
  build: {
    outDir,
    emptyOutDir: true,
    target: 'chrome102',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        // The one style sheet is "style-<hash>.css"; everything else keeps its own name.
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith('.css'))
            ? 'assets/style-[hash][extname]'
            : 'assets/[name]-[hash][extname]',
      },
    },
  },
});

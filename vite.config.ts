import { defineConfig, type Plugin } from 'vite';
import { resolve } from 'node:path';
import { halvoEmojiTable } from './tools/web/emoji_table.ts';
import { halvoStaticAssets } from './tools/web/static_assets.ts';

// The page, style sheet and static files live in assets/, the code in web/.
// The build output goes where HALVO_WEB_OUT says (the CMake build passes its
// own folder), so that a source tree stays clean.
const outDir = process.env.HALVO_WEB_OUT ?? resolve(import.meta.dirname, 'build/web-dist');

// `npm run dev`: the application in Vite's development server, its REST and
// WebSocket passed on to a running test server (tests/server) at
// HALVO_DEV_SERVER. The test server's certificate is a throwaway one made at
// its start, so the development proxy does not check it; this applies to the
// development server only, never to the program.
const DEV_PORT = 1420;
const devServer = process.env.HALVO_DEV_SERVER ?? 'https://127.0.0.1:8443';
const toTestServer = { target: devServer, changeOrigin: true, secure: false };

// The boot page loads "../web/main.ts", which the build resolves as a file;
// the development server would resolve it against the page's address, outside
// the served folder, so there it names the file itself.
function devEntry(): Plugin {
  const web = resolve(import.meta.dirname, 'web');
  return {
    name: 'halvo-dev-entry',
    apply: 'serve',
    transformIndexHtml: (html) => html.replaceAll('src="../web/', `src="/@fs${web}/`),
  };
}

export default defineConfig({
  root: resolve(import.meta.dirname, 'assets'),
  publicDir: resolve(import.meta.dirname, 'assets/public'),
  base: '/',
  plugins: [halvoStaticAssets(), halvoEmojiTable(), devEntry()],
  server: {
    port: DEV_PORT,
    strictPort: true,
    proxy: {
      '/api': { ...toTestServer, ws: true },
      '/admin/api': toTestServer,
    },
  },
  build: {
    outDir,
    emptyOutDir: true,
    target: 'chrome102',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
    reportCompressedSize: false,
    rollupOptions: {
      // The media picker's module is also an entry of its own, so that its
      // exports stay whole: the real-program sticker test loads it into the
      // page by itself. The Lottie player stays its own lazily loaded chunk.
      input: {
        index: resolve(import.meta.dirname, 'assets/index.html'),
        media_picker: resolve(import.meta.dirname, 'web/content/media_picker.ts'),
      },
      preserveEntrySignatures: 'exports-only',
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

import { defineConfig } from 'vitest/config';
import { halvoEmojiTable } from './tools/web/emoji_table.ts';

// End-to-end tests: the pages in Debian's Chromium and the real program
// under Xvfb. They share one display and one machine, so they run one file
// at a time.
export default defineConfig({
  // Node tests that start the page's own modules need the emoji table the build makes.
  plugins: [halvoEmojiTable()],
  test: {
    root: import.meta.dirname,
    include: ['tests/e2e/**/*.e2e.ts'],
    environment: 'node',
    pool: 'forks',
    fileParallelism: false,
    execArgv: ['--experimental-websocket'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});

import { defineConfig } from 'vitest/config';
import { halvoEmojiTable } from './tools/web/emoji_table.ts';

export default defineConfig({
  plugins: [halvoEmojiTable()],
  test: {
    root: import.meta.dirname,
    include: ['web/**/*.test.ts', 'tools/**/*.test.ts'],
    environment: 'happy-dom',
    restoreMocks: true,
  },
});

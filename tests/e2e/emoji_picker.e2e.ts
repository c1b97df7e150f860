// The emoji picker in the real program's web view, window shown, against the
// artwork the program ships: a search by the Russian word for flag lists the
// flags, a click on 👍 inserts U+1F44D alone and its drawing loads, and the
// emoji without a drawing (a keycap, an emoji newer than the artwork) show
// their text. Ends in a screenshot (tests/e2e/out/emoji_picker.png).
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { ipc, launchHost, type HostProcess } from './host';
import { bundleEntry, SHELL } from './web_bundle';

const CONTENT = resolve(import.meta.dirname, '../../web/content');
const OUT = resolve(import.meta.dirname, 'out');

const ENTRY = `
import { setLocale } from '${SHELL}/i18n.ts';
import { EmojiPicker } from '${CONTENT}/emoji_picker.ts';

window.emojiProbe = {
  open() {
    setLocale('ru');
    document.getElementById('app').hidden = true;
    const box = document.createElement('div');
    box.id = 'emoji-box';
    box.style.setProperty('position', 'fixed');
    box.style.setProperty('left', '40px');
    box.style.setProperty('top', '40px');
    box.style.setProperty('z-index', '10');
    document.body.appendChild(box);
    window.emojiChosen = [];
    const picker = EmojiPicker({ onSelect: (e) => window.emojiChosen.push(e), onClose: () => {} });
    box.appendChild(picker.element);
    window.emojiPicker = picker;
  },
  search(q) {
    const input = document.querySelector('.ep-search');
    input.value = q;
    input.dispatchEvent(new Event('input'));
  },
  sections() {
    return [...document.querySelectorAll('.ep-section')].map((s) => ({
      label: s.querySelector('.ep-category-label').textContent,
      cells: [...s.querySelectorAll('.ep-emoji')].map((c) => c.title),
    }));
  },
  cell(emoji) {
    return [...document.querySelectorAll('.ep-emoji')].find((c) => c.title === emoji);
  },
};
`;

/** Waits in the page until the expression is true. */
const until = (expr: string, ms = 5000) => `new Promise((resolve, reject) => {
  const end = Date.now() + ${ms};
  const poll = () => { if (${expr}) resolve(true); else if (Date.now() > end) reject(new Error('timed out: ' + ${JSON.stringify(expr)})); else setTimeout(poll, 20); };
  poll();
})`;

describe('the emoji picker in the real program', () => {
  let host: HostProcess;
  let page: CdpSession;

  beforeAll(async () => {
    const bundle = await bundleEntry(ENTRY);
    host = await launchHost();
    page = await host.mainPage();
    // Hidden, the window draws no frames, and lazy artwork waits for frames.
    await page.evaluate(ipc(`await ipc.invoke('plugin:window|show', {});`));
    await page.evaluate(bundle.js);
    await page.evaluate(`(() => {
      const sheet = document.createElement('style');
      sheet.textContent = ${JSON.stringify(bundle.css)};
      document.head.appendChild(sheet);
    })()`);
    await page.evaluate('window.emojiProbe.open()');
  });
  afterAll(async () => {
    page?.close();
    await host?.stop();
  });

  it('lists the flags for "флаг" and one flag for "австрия"', async () => {
    await page.evaluate(`window.emojiProbe.search('флаг')`);
    const sections = await page.evaluate<Array<{ label: string; cells: string[] }>>('window.emojiProbe.sections()');
    const flags = sections.find((s) => s.label === 'Флаги');
    expect(flags?.cells.length).toBeGreaterThanOrEqual(258);
    expect(flags?.cells).toEqual(expect.arrayContaining(['\u{1F1E6}\u{1F1F9}', '\u{1F1F7}\u{1F1FA}']));
    // The flags' drawings load from the program's own artwork.
    await page.evaluate(
      until(
        `[...document.querySelectorAll('.ep-emoji-img')].slice(0, 8).every((i) => i.complete && i.naturalWidth > 0)`,
      ),
    );
    mkdirSync(OUT, { recursive: true });
    const shot = await page.send<{ data: string }>('Page.captureScreenshot', { format: 'png' });
    writeFileSync(resolve(OUT, 'emoji_picker.png'), Buffer.from(shot.data, 'base64'));

    await page.evaluate(`window.emojiProbe.search('австрия')`);
    expect(await page.evaluate('window.emojiProbe.sections()')).toEqual([
      { label: 'Флаги', cells: ['\u{1F1E6}\u{1F1F9}'] },
    ]);
  });

  it('inserts 👍 as U+1F44D alone, with its drawing loaded', async () => {
    await page.evaluate(`window.emojiProbe.search('thumbs up')`);
    await page.evaluate(
      until(
        `(() => { const i = window.emojiProbe.cell('\u{1F44D}')?.querySelector('img'); return i && i.complete && i.naturalWidth > 0; })()`,
      ),
    );
    const at = await page.evaluate<{ x: number; y: number }>(`(() => {
      const r = window.emojiProbe.cell('\u{1F44D}').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`);
    for (const type of ['mousePressed', 'mouseReleased']) {
      await page.send('Input.dispatchMouseEvent', { type, ...at, button: 'left', clickCount: 1 });
    }
    const chosen = await page.evaluate<string[]>('window.emojiChosen');
    expect(chosen).toEqual(['\u{1F44D}']);
    expect([...chosen[0]!].map((c) => c.codePointAt(0)!.toString(16))).toEqual(['1f44d']);
  });

  it('shows a keycap and an emoji newer than the artwork as text', async () => {
    for (const [query, emoji] of [
      ['keycap: #', '#\uFE0F\u20E3'],
      ['bags under eyes', '\u{1FAE9}'],
    ] as const) {
      await page.evaluate(`window.emojiProbe.search(${JSON.stringify(query)})`);
      await page.evaluate(
        until(`window.emojiProbe.cell(${JSON.stringify(emoji)})?.classList.contains('ep-emoji-text')`),
      );
      const cell = await page.evaluate(`(() => {
        const c = window.emojiProbe.cell(${JSON.stringify(emoji)});
        return { text: c.textContent, images: c.querySelectorAll('img').length };
      })()`);
      expect(cell).toEqual({ text: emoji, images: 0 });
    }
  });
});

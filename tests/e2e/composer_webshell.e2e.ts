// The composer in Debian's Chromium under a page policy with a style nonce:
// typed keys and Enter send, an Enter that ends an input-method composition
// (through the browser's own composition) sends nothing; "@" with 5,000
// members draws only the rows in view above the field and loads avatars for
// those rows alone; two pasted images are previewed one after another from
// object URLs that are revoked when each preview closes. Ends in a screenshot
// (tests/e2e/out/composer.png).
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { chromium, type Browser, type CDPSession, type Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { bundleEntry, SHELL } from './web_bundle';

const ORIGIN = 'http://halvo.test';
const NONCE = 'e2eComposerNonce1';
const POLICY = `default-src 'self'; img-src 'self' blob: data:; script-src 'self'; style-src 'self' 'nonce-${NONCE}'`;
const WEB = resolve(import.meta.dirname, '../../web');
const OUT = resolve(import.meta.dirname, 'out');

const PAGE = `<!doctype html>
<html lang="en"><head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="${POLICY}">
<link rel="stylesheet" href="/style.css">
<link rel="stylesheet" href="/composer.css">
</head><body><div id="app"></div><script src="/composer.js"></script></body></html>`;

const ENTRY = `
import { installStyleNonceSupport } from '${SHELL}/dom.ts';
import { setLocale } from '${SHELL}/i18n.ts';
import { memberStore } from '${WEB}/community/member_store.ts';
import { Composer } from '${WEB}/content/composer.ts';

installStyleNonceSupport();
setLocale('en');

window.probe = {
  sent: [],
  start(members) {
    memberStore.setMembers(
      Array.from({ length: members }, (_, i) => ({
        id: i + 10,
        username: 'user' + String(i).padStart(4, '0'),
        avatar: '/a/' + i + '.png',
        role: 'member',
        status: 'online',
      })),
    );
    const app = document.getElementById('app');
    app.className = 'probe-app';
    const composer = new Composer({
      channelId: 1,
      channelName: 'general',
      isDm: false,
      onSend: (content, replyTo, ids) => {
        window.probe.sent.push([content, replyTo, ids]);
        return 'accepted';
      },
      onEditMessage: () => 'accepted',
      onUploadFile: () => new Promise(() => {}),
      onTyping: () => {},
    });
    composer.mount(app);
    window.composer = composer;
  },
  async paste(names) {
    const dt = new DataTransfer();
    for (const [i, name] of names.entries()) {
      const c = new OffscreenCanvas(40 + i * 10, 30);
      c.getContext('2d').fillRect(0, 0, 10, 10);
      dt.items.add(new File([await c.convertToBlob({ type: 'image/png' })], name, { type: 'image/png' }));
    }
    document.querySelector('.msg-textarea').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  },
};
`;

// The composer sits at the bottom of the page, as under a message list.
const LAYOUT = `#app.probe-app { position: fixed; top: auto; left: 200px; right: 100px; bottom: 0; }`;

describe('the composer in Chromium', () => {
  let browser: Browser;
  let page: Page;
  let cdp: CDPSession;
  let avatarRequests: string[];

  beforeAll(async () => {
    const bundle = await bundleEntry(ENTRY);
    const fs = await import('node:fs');
    const theme = fs.readFileSync(resolve(import.meta.dirname, '../../assets/style.css'), 'utf8');
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
    });
    page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
    cdp = await page.context().newCDPSession(page);
    await page.route(`${ORIGIN}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path.startsWith('/a/')) {
        avatarRequests.push(path);
        return route.fulfill({ status: 404, body: '' });
      }
      const body: Record<string, [string, string]> = {
        '/': [PAGE, 'text/html'],
        '/composer.js': [bundle.js, 'text/javascript'],
        '/composer.css': [`${bundle.css}\n${LAYOUT}`, 'text/css'],
        '/style.css': [theme, 'text/css'],
      };
      const hit = body[path];
      return hit ? route.fulfill({ body: hit[0], contentType: hit[1] }) : route.fulfill({ status: 404, body: '' });
    });
  });
  afterAll(async () => {
    await browser?.close();
  });
  beforeEach(async () => {
    avatarRequests = [];
    await page.goto(`${ORIGIN}/`);
  });

  const sent = () => page.evaluate(() => (window as any).probe.sent as unknown[]);
  const fieldValue = () => page.evaluate(() => document.querySelector<HTMLTextAreaElement>('.msg-textarea')!.value);

  it('sends typed text on Enter, and an Enter that ends a composition sends nothing', async () => {
    await page.evaluate(() => (window as any).probe.start(3));
    await page.click('.msg-textarea');
    await page.keyboard.type('hello');
    await page.keyboard.press('Enter');
    expect(await sent()).toEqual([['hello', null, []]]);
    expect(await fieldValue()).toBe('');

    await page.waitForTimeout(250); // sends closer than 200 ms to the last are ignored
    await cdp.send('Input.imeSetComposition', { text: 'にほん', selectionStart: 3, selectionEnd: 3 });
    expect(await fieldValue()).toBe('にほん');
    // The Enter an input method takes to commit its word: a key press without a character of its own.
    await cdp.send('Input.dispatchKeyEvent', {
      type: 'rawKeyDown',
      key: 'Enter',
      code: 'Enter',
      windowsVirtualKeyCode: 13,
    });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13 });
    expect(await sent()).toHaveLength(1);
    await cdp.send('Input.insertText', { text: '日本' });
    expect(await fieldValue()).toBe('日本');
    await page.keyboard.press('Enter');
    expect(await sent()).toEqual([
      ['hello', null, []],
      ['日本', null, []],
    ]);
  });

  it('"@" among 5,000 members draws only the rows in view above the field, with avatars for those rows', async () => {
    await page.evaluate(() => {
      (window as any).probe.start(5000);
      const composer = (window as any).composer;
      composer.setReplyTo(1, 'ann', 'The message being answered, shown as one line');
      composer.handleFile(new File(['%PDF'], 'report <b>draft</b>.pdf', { type: 'application/pdf' }));
    });
    await page.click('.msg-textarea');
    await page.keyboard.type('@');
    await page.waitForSelector('.mention-popup .mention-item');
    const geometry = () =>
      page.evaluate(() => {
        const field = document.querySelector('.msg-textarea')!.getBoundingClientRect();
        const popup = document.querySelector('.mention-popup')!.getBoundingClientRect();
        const rows = [...document.querySelectorAll('.mention-item')];
        const visible = rows
          .filter((r) => {
            const b = r.getBoundingClientRect();
            return b.bottom > popup.top + 1 && b.top < popup.bottom - 1;
          })
          .map((r) => r.querySelector('.mention-name')!.textContent);
        const selected = document.querySelector('.mention-item.selected');
        const sb = selected?.getBoundingClientRect();
        return {
          gap: field.top - popup.bottom,
          left: popup.left - field.left,
          width: popup.width - field.width,
          drawn: rows.length,
          visible,
          selected: selected?.querySelector('.mention-name')!.textContent ?? null,
          selectedInView: sb ? sb.top >= popup.top - 0.5 && sb.bottom <= popup.bottom + 0.5 : false,
        };
      });
    const first = await geometry();
    expect(first).toMatchObject({ gap: 4, left: 0, width: 0, selected: '@everyone', selectedInView: true });
    expect(first.drawn).toBeLessThanOrEqual(16);
    expect(first.visible.slice(0, 3)).toEqual(['@everyone', '@here', 'user0000']);
    mkdirSync(OUT, { recursive: true });
    await page.screenshot({ path: resolve(OUT, 'composer.png') });
    await page.waitForTimeout(100);
    expect(new Set(avatarRequests).size).toBeLessThanOrEqual(first.drawn);

    // A scroll to the middle draws the rows there.
    await page.evaluate(() => {
      const popup = document.querySelector('.mention-popup')!;
      popup.scrollTop = 2500 * 40;
      popup.dispatchEvent(new Event('scroll'));
    });
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.mention-name')].some((n) => n.textContent === 'user2498'),
    );
    const middle = await geometry();
    expect(middle.drawn).toBeLessThanOrEqual(16);
    expect(middle.visible[0]).toBe('user2498');

    // Arrow Up wraps to the last member and brings it into view.
    await page.keyboard.press('ArrowUp');
    const last = await geometry();
    expect(last).toMatchObject({ selected: 'user4999', selectedInView: true });
    expect(last.drawn).toBeLessThanOrEqual(16);
    await page.waitForTimeout(100);
    expect(new Set(avatarRequests).size).toBeLessThanOrEqual(48);
    expect(avatarRequests).toContain('/a/4999.png');
    await page.keyboard.press('Enter');
    expect(await fieldValue()).toBe('@user4999 ');
    expect(await page.$('.mention-popup')).toBeNull();
  });

  it('previews two pasted images one after another from object URLs revoked on close', async () => {
    await page.evaluate(() => (window as any).probe.start(3));
    await page.evaluate(() => (window as any).probe.paste(['one.png', 'two.png']));
    const shown = async () => {
      await page.waitForFunction(() => document.querySelector<HTMLImageElement>('.attachment-preview-image')?.complete);
      return page.evaluate(() => {
        const img = document.querySelector<HTMLImageElement>('.attachment-preview-image')!;
        return { src: img.src, width: img.naturalWidth };
      });
    };
    const loads = (url: string) =>
      page.evaluate(
        (u) =>
          new Promise<boolean>((done) => {
            const img = new Image();
            img.onload = () => done(true);
            img.onerror = () => done(false);
            img.src = u;
          }),
        url,
      );
    const first = await shown();
    expect(first.src.startsWith('blob:')).toBe(true);
    expect(first.width).toBe(40);
    expect(
      await page.evaluate(
        () => getComputedStyle(document.querySelector('.attachment-preview-modal-container')!).zIndex,
      ),
    ).toBe('850');
    await page.click('.attachment-preview-cancel');
    const second = await shown();
    expect(second.width).toBe(50);
    expect(await loads(first.src)).toBe(false);
    expect(await loads(second.src)).toBe(true);
    await page.click('.attachment-preview-cancel');
    expect(await page.$('.attachment-preview-modal-container')).toBeNull();
    expect(await loads(second.src)).toBe(false);
  });
});

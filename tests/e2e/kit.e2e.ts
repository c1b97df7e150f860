// The interface kit in Debian's Chromium, under a page policy with a style
// nonce: the desktop title bar (with a stubbed host bridge), the text-field
// menu, a dialog and toasts, ending in a screenshot of what users see
// (tests/e2e/out/kit.png).
import { mkdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { bundleEntry, SHELL } from './web_bundle';

const ORIGIN = 'http://halvo.test';
const NONCE = 'e2eKitNonce7';
const POLICY = `default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-${NONCE}'`;
const OUT = resolve(import.meta.dirname, 'out');
const VIEWPORT = { width: 1100, height: 700 };

// The look of the page behind the kit: a bare sidebar and chat column, and
// the dialog's content. The kit's own styles come from its bundle.
const PAGE_STYLE = `
  .demo { position: absolute; inset: var(--titlebar-h, 0px) 0 0 0; display: flex; }
  .demo-side { width: 240px; background: var(--bg-secondary); padding: 12px 8px; box-sizing: border-box; }
  .demo-side h3 { margin: 4px 8px 12px; color: var(--header-primary); font-size: 15px; }
  .demo-row { padding: 6px 8px; border-radius: 6px; color: var(--text-muted); }
  .demo-row.on { background: var(--bg-modifier-selected); color: var(--text-normal); }
  .demo-chat { flex: 1; padding: 20px 24px; }
  .demo-msg { margin: 0 0 14px; line-height: 1.45; }
  .demo-msg b { color: var(--header-primary); margin-right: 8px; }
  .dlg h2 { margin: 0 0 6px; color: var(--header-primary); font-size: 20px; }
  .dlg p { margin: 0 0 16px; color: var(--text-muted); font-size: 13px; }
  .dlg label { display: block; margin-bottom: 6px; color: var(--text-muted); font-size: 12px; font-weight: 700; text-transform: uppercase; }
  .dlg input { width: 100%; box-sizing: border-box; padding: 10px; border: 0; border-radius: 6px; background: var(--bg-input); color: var(--text-normal); font: inherit; }
  .dlg input:focus { outline: 2px solid var(--accent); outline-offset: -2px; }
  .dlg-actions { display: flex; justify-content: flex-end; gap: 8px; margin-top: 20px; }
  .dlg-actions button { padding: 8px 16px; border: 0; border-radius: 6px; font: inherit; cursor: pointer; }
  .dlg-cancel { background: transparent; color: var(--text-normal); }
  .dlg-save { background: var(--accent); color: #fff; }
`;

const PAGE = `<!doctype html>
<html lang="ru"><head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="${POLICY}">
<style nonce="${NONCE}">${PAGE_STYLE}</style>
<link rel="stylesheet" href="/style.css">
<link rel="stylesheet" href="/kit.css">
<script src="/bridge.js"></script>
</head><body><div id="app"></div><script src="/kit.js"></script></body></html>`;

// A host bridge that records every call and answers the clipboard.
const BRIDGE = `
window.__kitCalls = [];
window.__clipboard = 'новый';
window.__HALVO_IPC__ = {
  label: 'main',
  invoke(cmd, args) {
    window.__kitCalls.push([cmd, args]);
    if (cmd === 'read_clipboard_text') return Promise.resolve(window.__clipboard);
    if (cmd === 'plugin:window|is_maximized') return Promise.resolve(false);
    return Promise.resolve(null);
  },
  listen() { return 1; },
  unlisten() {},
  emit() { return Promise.resolve(); },
  channel() { return { id: 1 }; },
};`;

// The demo page: what the main page does with the kit, by hand.
const ENTRY = `
import '${SHELL}/dom.ts';
import { makeElement, appendChildren } from '${SHELL}/dom.ts';
import { translate, setLocale } from '${SHELL}/i18n.ts';
import { TitleBar } from '${SHELL}/kit/titlebar.ts';
import { createToastStack, setToastStack, showToast } from '${SHELL}/kit/toast.ts';
import { openModal } from '${SHELL}/kit/modal.ts';
import { showContextMenu } from '${SHELL}/kit/context_menu.ts';
import { fieldMenuTarget, openFieldMenu } from '${SHELL}/kit/field_menu.ts';
import { platformName } from '${SHELL}/platform.ts';

setLocale('ru');
const app = document.getElementById('app');
if (platformName() === 'desktop') app.appendChild(TitleBar());

const demo = makeElement('div', { class: 'demo' });
const side = makeElement('div', { class: 'demo-side' });
side.appendChild(makeElement('h3', {}, 'Halvo'));
for (const [name, on] of [['# общий', true], ['# новости', false], ['# музыка', false], ['🔊 Голосовой', false]]) {
  side.appendChild(makeElement('div', { class: on ? 'demo-row on' : 'demo-row' }, name));
}
const chat = makeElement('div', { class: 'demo-chat' });
for (const [who, text] of [['Аня', 'Всем привет! Кто сегодня в голосовом?'], ['Борис', 'Я зайду после восьми 🎧'], ['Вера', 'Отлично, тогда начнём в 20:15.']]) {
  const msg = makeElement('p', { class: 'demo-msg' });
  appendChildren(msg, makeElement('b', {}, who), text);
  chat.appendChild(msg);
}
appendChildren(demo, side, chat);
app.appendChild(demo);

const toasts = createToastStack();
toasts.mount(app);
setToastStack(toasts);

// As the main window's start-up does on the desktop: the own field menu.
const never = new AbortController().signal;
document.addEventListener('contextmenu', (e) => {
  e.preventDefault();
  const field = fieldMenuTarget(e.target);
  if (field) openFieldMenu(e, field, never);
});

window.kitDemo = {
  openDialog(closeOnEscape = true) {
    const box = makeElement('div', { class: 'dlg' });
    const input = makeElement('input', { type: 'text', 'data-testid': 'channel-name' });
    input.value = 'общий-чат';
    const cancel = makeElement('button', { class: 'dlg-cancel', type: 'button' }, translate('modal.cancel'));
    const save = makeElement('button', { class: 'dlg-save', type: 'button' }, translate('editChannel.submit'));
    const actions = makeElement('div', { class: 'dlg-actions' });
    appendChildren(actions, cancel, save);
    appendChildren(box, makeElement('h2', {}, translate('editChannel.title')),
      makeElement('p', {}, '# общий'), makeElement('label', {}, translate('createChannel.name')), input, actions);
    const dialog = openModal({ content: box, closeOnEscape, onClose: () => { window.__closed = (window.__closed || 0) + 1; } });
    cancel.addEventListener('click', dialog.close);
    return true;
  },
  toasts() {
    showToast(translate('members.kickSuccess', { username: 'Борис' }), 'info');
    showToast(translate('common.copied'), 'success');
    showToast(translate('members.banFailed'), 'error');
  },
  menuAt(x, y) {
    showContextMenu({ x, y, signal: never, items: [
      { label: translate('contextMenu.openDm'), icon: 'message-circle', onClick() {} },
      { label: translate('contextMenu.kick'), icon: 'user-minus', danger: true, onClick() {} },
    ] });
  },
};
`;

const bundleKit = () => bundleEntry(ENTRY);

describe('the interface kit in the desktop shell', () => {
  let browser: Browser;
  let page: Page;
  let kit: { js: string; css: string };
  const theme = readFileSync(resolve(import.meta.dirname, '../../assets/style.css'), 'utf8');

  beforeAll(async () => {
    kit = await bundleKit();
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--no-first-run',
      ],
    });
    page = await browser.newPage({ viewport: VIEWPORT });
    await page.route(`${ORIGIN}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path === '/kit.js') return route.fulfill({ contentType: 'text/javascript', body: kit.js });
      if (path === '/bridge.js') return route.fulfill({ contentType: 'text/javascript', body: BRIDGE });
      if (path === '/kit.css') return route.fulfill({ contentType: 'text/css', body: kit.css });
      if (path === '/style.css') return route.fulfill({ contentType: 'text/css', body: theme });
      return route.fulfill({ contentType: 'text/html', body: PAGE });
    });
  });
  afterAll(async () => {
    await browser?.close();
  });

  const violations: string[] = [];
  beforeEach(async () => {
    violations.length = 0;
    page.removeAllListeners('console');
    page.on('console', (m) => {
      if (m.type() === 'error') violations.push(m.text());
    });
    await page.goto(`${ORIGIN}/index.html`);
    await page.waitForFunction(() => 'kitDemo' in window);
  });

  const calls = () => page.evaluate(() => (window as unknown as { __kitCalls: Array<[string, unknown]> }).__kitCalls);
  const settled = () =>
    page.waitForFunction(
      () =>
        document.getAnimations().every((a) => a.playState === 'finished') &&
        Array.from(document.querySelectorAll('.toast')).every((t) => t.classList.contains('show')),
    );

  it('shows the title bar above everything and drives the window through the host', async () => {
    const bar = await page.evaluate(() => {
      const el = document.querySelector('.titlebar')!;
      const r = el.getBoundingClientRect();
      return {
        box: [r.top, r.left, r.width, r.height],
        z: getComputedStyle(el).zIndex,
        titlebarH: getComputedStyle(document.body).getPropertyValue('--titlebar-h').trim(),
        buttons: Array.from(el.querySelectorAll('.titlebar-btn'), (b) => [
          b.getAttribute('aria-label'),
          b.getBoundingClientRect().width,
        ]),
      };
    });
    expect(bar).toEqual({
      box: [0, 0, VIEWPORT.width, 32],
      z: '20000',
      titlebarH: '32px',
      buttons: [
        ['Minimize', 58],
        ['Maximize', 58],
        ['Close', 58],
      ],
    });

    await page.mouse.move(400, 16);
    await page.mouse.down();
    await page.mouse.up();
    for (const name of ['Minimize', 'Maximize', 'Close']) await page.click(`[aria-label="${name}"]`);
    await expect.poll(calls).toEqual([
      ['plugin:window|start_dragging', { label: 'main' }],
      ['plugin:window|minimize', { label: 'main' }],
      ['plugin:window|toggle_maximize', { label: 'main' }],
      ['plugin:window|close', { label: 'main' }],
    ]);
  });

  it('keeps dialogs below the title bar and closes them with Escape unless told not to', async () => {
    await page.evaluate(() => (window as any).kitDemo.openDialog(true));
    await page.evaluate(() => (window as any).kitDemo.openDialog(false));
    const top = await page.evaluate(() =>
      Array.from(document.querySelectorAll('.modal-overlay'), (o) => o.getBoundingClientRect().top),
    );
    expect(top).toEqual([32, 32]);
    // The title bar stays clickable over an open dialog.
    await page.click('[aria-label="Minimize"]');
    await expect.poll(calls).toContainEqual(['plugin:window|minimize', { label: 'main' }]);
    await page.keyboard.press('Escape');
    expect(await page.locator('.modal-overlay').count()).toBe(1);
    expect(await page.evaluate(() => (window as any).__closed)).toBe(1);
  });

  it('hides the title bar while the document is in full screen', async () => {
    await page.evaluate(() => (window as any).kitDemo.openDialog());
    const look = () =>
      page.evaluate(() => ({
        bar: getComputedStyle(document.querySelector('.titlebar')!).display,
        overlayTop: document.querySelector('.modal-overlay')!.getBoundingClientRect().top,
      }));
    expect(await look()).toEqual({ bar: 'flex', overlayTop: 32 });
    await page.evaluate(() => document.documentElement.requestFullscreen());
    await expect.poll(look).toEqual({ bar: 'none', overlayTop: 0 });
    await page.evaluate(() => document.exitFullscreen());
    await expect.poll(look).toEqual({ bar: 'flex', overlayTop: 32 });
  });

  it('keeps a context menu inside the window at its edges', async () => {
    await page.evaluate(({ w, h }) => (window as any).kitDemo.menuAt(w - 3, h - 3), {
      w: VIEWPORT.width,
      h: VIEWPORT.height,
    });
    await settled();
    const box = await page.evaluate(() => document.querySelector('.context-menu')!.getBoundingClientRect().toJSON());
    expect(box.right).toBeLessThanOrEqual(VIEWPORT.width);
    expect(box.bottom).toBeLessThanOrEqual(VIEWPORT.height);
    expect(box.right).toBeGreaterThan(VIEWPORT.width - 2);
    expect(box.bottom).toBeGreaterThan(VIEWPORT.height - 2);
  });

  it('pastes through the field menu with the web view editing command', async () => {
    await page.evaluate(() => (window as any).kitDemo.openDialog());
    const field = page.getByTestId('channel-name');
    await field.evaluate((el: HTMLInputElement) => {
      el.focus();
      el.setSelectionRange(0, 5);
    });
    // A right click on the selected text keeps the selection.
    await field.click({ button: 'right', position: { x: 25, y: 12 } });
    const items = await page.locator('.context-menu-item').allTextContents();
    expect(items).toEqual(['Вырезать', 'Копировать', 'Вставить', 'Выделить всё']);
    await page.locator('.context-menu-item', { hasText: 'Вставить' }).click();
    await expect.poll(() => field.inputValue()).toBe('новый-чат');
    expect(await calls()).toContainEqual(['read_clipboard_text', {}]);
  });

  it('draws the title bar, a dialog with its field menu and three toasts', async () => {
    await page.evaluate(() => (window as any).kitDemo.openDialog());
    const field = page.getByTestId('channel-name');
    await field.evaluate((el: HTMLInputElement) => {
      el.focus();
      el.setSelectionRange(0, 5);
    });
    await field.click({ button: 'right', position: { x: 25, y: 12 } });
    await page.evaluate(() => (window as any).kitDemo.toasts());
    await settled();

    const state = await page.evaluate(() => ({
      menus: document.querySelectorAll('.context-menu').length,
      dialogs: document.querySelectorAll('.modal').length,
      toasts: Array.from(document.querySelectorAll('.toast'), (t) => t.className),
      bar: !!document.querySelector('.titlebar'),
    }));
    expect(state).toEqual({
      menus: 1,
      dialogs: 1,
      toasts: ['toast toast-info show', 'toast toast-success show', 'toast toast-error show'],
      bar: true,
    });
    expect(violations).toEqual([]);
    mkdirSync(OUT, { recursive: true });
    await page.screenshot({ path: resolve(OUT, 'kit.png') });
  });
});

// The message list in Debian's Chromium, where sizes are real: a small page
// built from the list's modules holds one channel of the in-memory history
// and answers the list's page requests only when a test releases them, so
// nothing here passes by timing. Checked: the reader's place kept within
// 1 px when older pages come above (also at the window's cap), when newer
// pages come below a detached window, when a live message arrives up in the
// history, and when an image above finishes loading; sticking at the newest
// end, also when the viewport shrinks just after a live message or the
// browser clamped the position in a moment of a taller viewport; only the
// visible items and 20 on each side drawn; up through 2,000
// messages and back with contiguous ids; a 200-frame burst and a scrollbar
// drag all drawn without a loop guard tripping.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { chromium, type Browser, type Page, type Route } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { bundleEntry } from './web_bundle';

const WEB = resolve(import.meta.dirname, '../../web');
const ORIGIN = 'http://halvo.test';
const IMAGE_URL = 'https://img.halvo.test/tall.png';
const at = (path: string) => JSON.stringify(`${WEB}/${path}`);

const ENTRY = `
import { MessageList } from ${at('messages/message_list.ts')};
import { buildTimelineItems, itemKey } from ${at('messages/message_list_layout.ts')};
import { messageStore } from ${at('messages/model.ts')};
import { HistorySource, liveMessage } from ${at('messages/testing/history_source.ts')};
import { memberStore } from ${at('community/member_store.ts')};
import { setLocale } from ${at('shell/i18n.ts')};
import { setMinLogLevel } from ${at('shell/logger.ts')};

setMinLogLevel('warn');
setLocale('en');
const CH = 7;
const host = document.getElementById('host');
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
const t = { requests: [], list: null, source: null };

const container = () => host.querySelector('.messages-container');
const elementOf = (id) => host.querySelector('[data-testid="message-' + id + '"]');
const windowIds = () => messageStore.selectChannelMessages(CH).map((m) => m.id);

t.setup = ({ count, open = 50, imageAt = null, channelType = 'text' }) => {
  t.list?.destroy();
  t.requests = [];
  messageStore.reset();
  memberStore.setMembers([1, 2, 3, 4, 5, 6, 7].map((id) => ({ id, username: 'user' + (id - 1), avatar: null, role: 'member', status: 'online' })));
  t.source = new HistorySource(CH, count);
  if (imageAt !== null) t.source.items[imageAt - 1].content = ${JSON.stringify(IMAGE_URL)};
  const page = t.source.page({ limit: open });
  messageStore.replaceChannelHistory(CH, page.messages, page.has_more);
  const ask = (kind) => () => t.requests.push(kind);
  t.list = new MessageList({
    channelId: CH, channelName: 'general', channelType, isSaved: false,
    currentUserId: 1, getCurrentUserPerms: () => 0,
    onReplyClick() {}, onEditClick() {}, onDeleteClick() {}, onPinClick() {}, onReactionClick() {}, onJumpToMessage() {},
    onScrollTop: ask('before'), onScrollBottom: ask('after'),
    onJumpToLatest: ask('latest'), onSelectToggle() {},
  });
  t.list.mount(host);
};

// Answers the oldest request against the window as it is now.
t.release = () => {
  const kind = t.requests.shift();
  const ids = windowIds();
  if (kind === 'before') {
    const p = t.source.page({ before: ids[0], limit: 50 });
    messageStore.prependOlderPage(CH, p.messages, p.has_more);
  } else if (kind === 'after') {
    const p = t.source.page({ after: ids[ids.length - 1], limit: 50 });
    messageStore.appendNewerPage(CH, p.messages, p.has_more_after ?? false);
  } else if (kind === 'latest') {
    messageStore.unloadChannel(CH);
    const p = t.source.page({ limit: 50 });
    messageStore.replaceChannelHistory(CH, p.messages, p.has_more);
  }
  return kind ?? null;
};

t.frames = async (n = 2) => { for (let i = 0; i < n; i++) await frame(); };
// The reader's scrolling: a wheel turn, then the position it gives.
const wheel = () => container().dispatchEvent(new WheelEvent('wheel', { bubbles: true }));
t.scrollTo = (top) => { wheel(); container().scrollTop = top; };
t.scrollBy = (dy) => { wheel(); container().scrollTop += dy; };
t.live = (id) => { t.source.add(id); messageStore.appendLiveMessage(liveMessage(CH, id)); };

t.state = () => {
  const c = container();
  const drawn = [...c.querySelectorAll('.virtual-content > .message')].map((e) => Number(e.dataset.testid.slice(8)));
  return {
    ids: windowIds(),
    drawn,
    hasMore: messageStore.selectHasMore(CH),
    detached: messageStore.selectHasMoreNewer(CH),
    scrollTop: c.scrollTop,
    fromBottom: c.scrollHeight - c.scrollTop - c.clientHeight,
    pending: t.requests.slice(),
    nodes: document.getElementsByTagName('*').length,
  };
};

/** The first message whose box reaches into the viewport, with its top relative to the viewport's. */
t.anchor = () => {
  const c = container().getBoundingClientRect();
  for (const el of container().querySelectorAll('.virtual-content > .message')) {
    const r = el.getBoundingClientRect();
    if (r.bottom > c.top + 1) return { id: Number(el.dataset.testid.slice(8)), top: r.top - c.top };
  }
  return null;
};
t.topOf = (id) => {
  const el = elementOf(id);
  return el ? el.getBoundingClientRect().top - container().getBoundingClientRect().top : null;
};

/** Drawn items against the timeline: how many lie before and after the visible ones, and the spacers' sum. */
t.virtual = () => {
  const c = container();
  const box = c.getBoundingClientRect();
  const keys = buildTimelineItems(messageStore.selectChannelMessages(CH)).map(itemKey);
  const children = [...c.querySelector('.virtual-content').children];
  const keyOf = (el) => el.classList.contains('message') ? 'msg-' + el.dataset.testid.slice(8) : null;
  const firstMessage = children.findIndex((el) => keyOf(el) !== null);
  const base = keys.indexOf(keyOf(children[firstMessage])) - firstMessage;
  const visible = children.map((el, i) => [el.getBoundingClientRect(), i]).filter(([r]) => r.bottom > box.top && r.top < box.bottom).map(([, i]) => i);
  const height = (s) => c.querySelector(s).getBoundingClientRect().height;
  return {
    count: keys.length,
    firstDrawn: base,
    drawn: children.length,
    firstVisible: base + visible[0],
    lastVisible: base + visible[visible.length - 1],
    contiguous: children.every((el, i) => keyOf(el) === null || keys.indexOf(keyOf(el)) === base + i),
    sum: height('.virtual-spacer-top') + height('.virtual-content') + height('.virtual-spacer-bottom'),
    scrollHeight: c.scrollHeight,
  };
};

/** One live message per animation frame. */
t.burst = async (firstId, n) => {
  for (let i = 0; i < n; i++) { t.live(firstId + i); await frame(); }
};
/** A scrollbar drag: one position per frame. */
t.drag = async (positions) => {
  for (const p of positions) { container().dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })); container().scrollTop = p; await frame(); }
};
/** The box below the list grows (the composer takes a line more) just after a live message was drawn. */
t.growBelow = async (id, px) => {
  t.live(id);
  await frame();
  host.style.height = (600 - px) + 'px';
  await frame();
  await frame();
};
/** The viewport taller for one forced layout, then back (a box below measured by collapsing it): what the browser clamped. */
t.tallForAMoment = async (px) => {
  const before = container().scrollTop;
  host.style.height = (600 + px) + 'px';
  const during = container().scrollTop;
  host.style.height = '600px';
  await frame();
  await frame();
  return { before, during };
};
window.__t = t;
`;

const PAGE = `<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/style.css"><link rel="stylesheet" href="/list.css">
<style>body { margin: 0; } #host { position: relative; display: flex; flex-direction: column; width: 800px; height: 600px; }</style>
</head><body><div id="host"></div><script src="/list.js"></script></body></html>`;

// A tall picture, said to be a PNG: the browser draws the SVG it is.
const TALL_IMAGE =
  '<svg xmlns="http://www.w3.org/2000/svg" width="300" height="450"><rect width="300" height="450" fill="#58f"/></svg>';

describe('the message list in Chromium', () => {
  let browser: Browser;
  let page: Page;
  let bundle: { js: string; css: string };
  const errors: string[] = [];
  let heldImage: Route | null = null;
  const theme = readFileSync(resolve(import.meta.dirname, '../../assets/style.css'), 'utf8');

  beforeAll(async () => {
    bundle = await bundleEntry(ENTRY);
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
    });
    page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
    page.on('console', (m) => {
      if (m.type() === 'error') errors.push(m.text());
    });
    await page.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.href === IMAGE_URL) {
        heldImage = route;
        return;
      }
      if (url.origin !== ORIGIN) return route.fulfill({ status: 404, body: '' });
      if (url.pathname === '/list.js') return route.fulfill({ contentType: 'text/javascript', body: bundle.js });
      if (url.pathname === '/list.css') return route.fulfill({ contentType: 'text/css', body: bundle.css });
      if (url.pathname === '/style.css') return route.fulfill({ contentType: 'text/css', body: theme });
      return route.fulfill({ contentType: 'text/html', body: PAGE });
    });
  });
  afterAll(async () => {
    await browser?.close();
  });
  beforeEach(async () => {
    errors.length = 0;
    heldImage = null;
    await page.goto(`${ORIGIN}/index.html`);
    await page.waitForFunction(() => '__t' in window);
  });

  const t = <T>(fn: string, ...args: unknown[]): Promise<T> =>
    page.evaluate(([f, a]) => (window as any).__t[f as string](...(a as unknown[])), [fn, args] as const);
  type State = {
    ids: number[];
    drawn: number[];
    hasMore: boolean;
    detached: boolean;
    scrollTop: number;
    fromBottom: number;
    pending: string[];
    nodes: number;
  };
  const state = () => t<State>('state');
  const anchor = () => t<{ id: number; top: number }>('anchor');
  const contiguous = (ids: number[]) => ids.every((id, i) => i === 0 || id === ids[i - 1]! + 1);
  /** Releases the one pending request of `kind` and checks that the first visible message kept its place. */
  const releaseKeepingPlace = async (kind: string) => {
    await t('frames', 2);
    expect((await state()).pending).toEqual([kind]);
    const before = await anchor();
    expect(await t('release')).toBe(kind);
    await t('frames', 3);
    const after = await t<number | null>('topOf', before.id);
    expect(after).not.toBeNull();
    expect(Math.abs(after! - before.top)).toBeLessThanOrEqual(1);
  };

  it('opens stuck at the newest message, drawing only the visible items and 20 on each side', async () => {
    await t('setup', { count: 2_000, open: 50 });
    await t('frames', 3);
    let s = await state();
    expect(s.fromBottom).toBeLessThanOrEqual(1);
    expect(s.drawn.at(-1)).toBe(2_000);

    // A full window, read in its middle.
    for (let i = 0; i < 9; i++) {
      await t('scrollTo', 0);
      await releaseKeepingPlace('before');
    }
    s = await state();
    expect(s.ids.length).toBe(500);
    const v0 = await t<{ count: number; firstDrawn: number }>('virtual');
    await t('scrollTo', (await page.evaluate(() => document.querySelector('.messages-container')!.scrollHeight)) / 2);
    await t('frames', 3);
    const v = await t<{
      count: number;
      firstDrawn: number;
      drawn: number;
      firstVisible: number;
      lastVisible: number;
      contiguous: boolean;
      sum: number;
      scrollHeight: number;
    }>('virtual');
    expect(v.count).toBe(v0.count);
    expect(v.contiguous).toBe(true);
    expect(v.firstVisible - v.firstDrawn).toBe(20);
    expect(v.firstDrawn + v.drawn - 1 - v.lastVisible).toBe(20);
    expect(v.drawn).toBeLessThan(80);
    expect(Math.abs(v.sum - v.scrollHeight)).toBeLessThanOrEqual(1);
  });

  it.each(['text', 'dm'])(
    'keeps the reader up in the history in place when a live message comes, and follows it at the bottom (%s)',
    async (channelType) => {
      await t('setup', { count: 200, open: 50, channelType });
      await t('frames', 3);
      await t('scrollBy', -800);
      await t('frames', 2);
      const before = await anchor();
      await t('live', 201);
      await t('frames', 3);
      expect(Math.abs((await t<number>('topOf', before.id)) - before.top)).toBeLessThanOrEqual(1);
      expect((await state()).fromBottom).toBeGreaterThan(500);

      await t('scrollTo', 1e9);
      await t('frames', 2);
      await t('live', 202);
      await t('frames', 3);
      const s = await state();
      expect(s.fromBottom).toBeLessThanOrEqual(1);
      expect(s.drawn.at(-1)).toBe(202);
    },
  );

  it('goes up through 2,000 messages and back, the place kept at every page and the ids contiguous', async () => {
    await t('setup', { count: 2_000, open: 50 });
    await t('frames', 3);
    let s = await state();
    let pages = 0;
    while (s.hasMore) {
      await t('scrollTo', 0);
      await releaseKeepingPlace('before');
      s = await state();
      expect(contiguous(s.ids)).toBe(true);
      expect(contiguous(s.drawn)).toBe(true);
      expect(s.ids.length).toBeLessThanOrEqual(500);
      pages++;
    }
    expect(pages).toBe(39);
    expect(s.ids[0]).toBe(1);
    expect(s.detached).toBe(true);
    const nodesAtTop = s.nodes;

    // A live message at the newest end is not in this window.
    await t('live', 2_001);
    // Back down: each newer page below keeps the place, also the one that ends the detachment.
    while (s.detached) {
      await t('scrollTo', 1e9);
      await releaseKeepingPlace('after');
      s = await state();
      expect(contiguous(s.ids)).toBe(true);
      expect(contiguous(s.drawn)).toBe(true);
      // Not carried to the end: the page below waits to be read.
      if (s.detached) expect(s.fromBottom).toBeGreaterThan(100);
    }
    expect(s.ids.at(-1)).toBe(2_001);
    expect(Math.abs(s.nodes - nodesAtTop)).toBeLessThan(400);

    // At the newest end, read to the bottom, the list sticks again.
    await t('scrollTo', 1e9);
    await t('frames', 2);
    await t('live', 2_002);
    await t('frames', 3);
    s = await state();
    expect(s.fromBottom).toBeLessThanOrEqual(1);
    expect(s.drawn.at(-1)).toBe(2_002);
    expect(errors).toEqual([]);
  });

  it.each(['text', 'dm'])(
    'keeps the place as older pages come and after "Jump to latest" sticks to the newest end (%s)',
    async (channelType) => {
      await t('setup', { count: 2_000, open: 50, channelType });
      await t('frames', 3);
      for (let i = 0; i < 10; i++) {
        await t('scrollTo', 0);
        await releaseKeepingPlace('before');
      }
      expect((await state()).detached).toBe(true);
      await page.click('.scroll-to-bottom-btn.has-newer');
      expect((await state()).pending).toEqual(['latest']);
      await t('release');
      await t('frames', 3);
      const s = await state();
      expect([s.detached, s.fromBottom <= 1, s.drawn.at(-1)]).toEqual([false, true, 2_000]);
    },
  );

  it('keeps the place when the message at the top leaves a full window for a live one', async () => {
    await t('setup', { count: 500, open: 50 });
    await t('frames', 3);
    for (let i = 0; i < 9; i++) {
      await t('scrollTo', 0);
      await releaseKeepingPlace('before');
    }
    let s = await state();
    expect([s.ids.length, s.ids[0], s.hasMore, s.detached]).toEqual([500, 1, false, false]);
    // The oldest message's last few pixels at the top, the next one just below.
    await t('scrollTo', 0);
    await t('frames', 2);
    await t('scrollBy', (await t<number>('topOf', 2)) - 20);
    await t('frames', 2);
    expect((await anchor()).id).toBe(1);
    const second = await t<number>('topOf', 2);
    await t('live', 501);
    await t('frames', 3);
    s = await state();
    expect([s.ids[0], s.ids.at(-1)]).toEqual([2, 501]);
    expect(Math.abs((await t<number>('topOf', 2)) - second)).toBeLessThanOrEqual(1);
  });

  it('stays at the newest message when the viewport shrinks just after a live message, and follows the next ones', async () => {
    await t('setup', { count: 200, open: 50 });
    await t('frames', 3);
    await t('growBelow', 201, 200);
    for (const id of [202, 203]) {
      await t('live', id);
      await t('frames', 3);
    }
    const s = await state();
    expect(s.drawn.at(-1)).toBe(203);
    expect(s.fromBottom).toBeLessThanOrEqual(1);
  });

  it('stays at the newest message when the browser clamped its position while the viewport was taller for a moment', async () => {
    await t('setup', { count: 200, open: 50 });
    await t('frames', 3);
    const moved = await t<{ before: number; during: number }>('tallForAMoment', 150);
    expect(moved.during).toBeLessThan(moved.before);
    await t('live', 201);
    await t('frames', 3);
    const s = await state();
    expect(s.drawn.at(-1)).toBe(201);
    expect(s.fromBottom).toBeLessThanOrEqual(1);
  });

  it('keeps the place when an image above the viewport finishes loading', async () => {
    await t('setup', { count: 50, open: 50, imageAt: 35 });
    await t('frames', 3);
    await expect.poll(() => heldImage !== null).toBe(true);
    const imageTop = await t<number>('topOf', 35);
    // The image's message above the viewport, the reader not at the bottom.
    await t('scrollTo', (await state()).scrollTop + imageTop + 350);
    await t('frames', 3);
    expect((await state()).fromBottom).toBeGreaterThan(100);
    expect(await t<number>('topOf', 35)).toBeLessThan(-250);
    const before = await anchor();
    expect(before.id).toBeGreaterThan(35);
    const boxBefore = await page.evaluate(
      () => document.querySelector('[data-testid="message-35"]')!.getBoundingClientRect().height,
    );
    await heldImage!.fulfill({ contentType: 'image/svg+xml', body: TALL_IMAGE });
    await page.waitForFunction(
      (h) => document.querySelector('[data-testid="message-35"]')!.getBoundingClientRect().height !== h,
      boxBefore,
    );
    await t('frames', 3);
    const grew = await page.evaluate(
      () => document.querySelector('[data-testid="message-35"]')!.getBoundingClientRect().height,
    );
    expect(Math.abs(grew - boxBefore)).toBeGreaterThan(100);
    expect(Math.abs((await t<number>('topOf', before.id)) - before.top)).toBeLessThanOrEqual(1);
  });

  it('draws a 200-frame burst to its last message and follows a scrollbar drag, no guard tripping', async () => {
    await t('setup', { count: 500, open: 50 });
    await t('frames', 3);
    await t('burst', 501, 200);
    await t('frames', 3);
    let s = await state();
    expect(s.drawn.at(-1)).toBe(700);
    expect(s.fromBottom).toBeLessThanOrEqual(1);
    const height = await page.evaluate(() => document.querySelector('.messages-container')!.scrollHeight);
    // Down from the top to the bottom and up again, one position per frame.
    const positions = Array.from({ length: 120 }, (_, i) => Math.round((height * (i < 60 ? i : 119 - i)) / 60));
    await t('drag', positions);
    await t('frames', 3);
    s = await state();
    const v = await t<{ firstVisible: number; firstDrawn: number; contiguous: boolean }>('virtual');
    expect(v.contiguous).toBe(true);
    expect(v.firstVisible - v.firstDrawn).toBe(Math.min(20, v.firstVisible));
    expect(errors).toEqual([]);
  });
});

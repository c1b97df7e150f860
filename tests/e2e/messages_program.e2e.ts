// Reading a channel in the real program under Xvfb, signed in through its
// connect page against the test server, with a second account on a raw
// socket: "general" opens at its newest messages; the wheel loads older
// pages with the reader's place kept; the other account's messages arrive
// live, hostile texts show literally and run nothing, a link goes to the
// desktop's handler once; its typing shows for five seconds; a reply to a
// message outside the window jumps there and highlights it; a receipt turns
// read when the partner focuses the conversation; Copy Text reaches the
// system clipboard. A screenshot shows the channel.
import { randomUUID } from 'node:crypto';
import { rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { fakeOpener, type FakeOpener } from './fake_opener';
import { ipc, loaded, type HostProcess } from './host';
import {
  launchOnBus,
  programHome,
  startPrivateBus,
  submitConnectPage,
  waitForMainPage,
  waitForPage,
  type PrivateBus,
} from './sign_in';
import { signedInSocket } from './server_rest.ts';
import { TestServer, type ClientConnection } from '../server/server.ts';
import type { RawClient } from '../server/test_client.ts';

export const MESSAGES_SHOT = join(process.env.HALVO_E2E_SHOTS ?? tmpdir(), 'messages_program.png');
const WIDE = { width: 1280, height: 800, deviceScaleFactor: 1, mobile: false };
const GENERAL = 1;
const LINK = 'https://example.org/halvo/docs?page=2';

interface Box {
  x: number;
  y: number;
  top: number;
  bottom: number;
  left: number;
  right: number;
}

describe('reading messages in the real program', () => {
  let server: TestServer;
  let bus: PrivateBus;
  let home: string;
  let host: HostProcess;
  let page: CdpSession;
  let opener: FakeOpener;
  const clients: RawClient[] = [];
  let friend: RawClient;
  /** The message the other account sends first: an answer to one far outside the window. */
  let replyId: number;
  let repliedId: number;
  /** The oldest message of the first page. */
  let firstOldest: number;

  const until = <T>(expr: string, check: (v: T) => boolean, what: string, timeoutMs?: number) =>
    waitForPage<T>(page, expr, check, what, timeoutMs);
  const tester = (): ClientConnection =>
    server.connections.filter((c) => !c.closed && c.session?.user.username === 'tester').at(-1)!;
  const q = (selector: string) => `document.querySelector(${JSON.stringify(selector)})`;
  const msg = (id: number) => `[data-testid="message-${id}"]`;
  /** The element's box in CSS pixels, with its centre; null when it is not in the document. */
  const box = (selector: string) =>
    page.evaluate<Box | null>(`(() => {
      const e = ${q(selector)};
      if (!e) return null;
      const r = e.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, top: r.top, bottom: r.bottom, left: r.left, right: r.right };
    })()`);
  const mouse = async (x: number, y: number, button: 'left' | 'middle' | 'right' = 'left') => {
    await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
    for (const type of ['mousePressed', 'mouseReleased'])
      await page.send('Input.dispatchMouseEvent', { type, x, y, button, clickCount: 1 });
  };
  const clickOn = async (selector: string, button: 'left' | 'middle' | 'right' = 'left') => {
    const b = await box(selector);
    if (!b) throw new Error(`nothing to click at ${selector}`);
    await mouse(b.x, b.y, button);
  };
  /** The list's scroll position once it has not moved for ten animation frames. */
  const settledScroll = () =>
    page.evaluate<number>(`new Promise((resolve) => {
      const c = document.querySelector('.messages-container');
      let last = c.scrollTop, same = 0;
      const tick = () => {
        if (c.scrollTop === last) { if (++same >= 10) return resolve(last); }
        else { same = 0; last = c.scrollTop; }
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    })`);
  /** The message at the list's top edge and its offset from that edge. */
  const topMessage = () =>
    page.evaluate<{ id: string; offset: number }>(`(() => {
      const c = document.querySelector('.messages-container');
      const top = c.getBoundingClientRect().top;
      for (const e of c.querySelectorAll('.message[data-testid^="message-"]')) {
        const r = e.getBoundingClientRect();
        if (r.bottom > top + 1) return { id: e.dataset.testid, offset: r.top - top };
      }
      return null;
    })()`);
  const offsetOf = (testid: string) =>
    page.evaluate<number | null>(`(() => {
      const c = document.querySelector('.messages-container');
      const e = c.querySelector('[data-testid="${testid}"]');
      return e ? e.getBoundingClientRect().top - c.getBoundingClientRect().top : null;
    })()`);
  const atBottom = () =>
    page.evaluate<boolean>(`(() => {
      const c = document.querySelector('.messages-container');
      return c.scrollHeight - c.scrollTop - c.clientHeight < 2;
    })()`);
  /** A message of the other account; answers its id once the server stored it. */
  const friendSends = async (channelId: number, content: string, replyTo: number | null = null) => {
    const id = randomUUID();
    friend.sendJson({
      type: 'chat_send',
      id,
      payload: { channel_id: channelId, content, reply_to: replyTo, attachments: [] },
    });
    await friend.until(() => friend.frames().some((f) => f.type === 'chat_send_ok' && f.id === id), 'chat_send_ok');
    return friend.frames().find((f) => f.type === 'chat_send_ok' && f.id === id)!.payload.message_id as number;
  };
  /** The visible text of a message's text blocks. */
  const textOf = (id: number) =>
    page.evaluate<string>(
      `[...document.querySelectorAll('${msg(id)} .msg-text')].map((e) => e.textContent).join('\\n')`,
    );

  beforeAll(async () => {
    server = await TestServer.start();
    opener = fakeOpener();
    bus = await startPrivateBus();
    home = programHome();
    ({ host, page } = await launchOnBus(bus, home, { env: { PATH: `${opener.bin}:${process.env.PATH}` } }));
    // The texts in English, as a user who picked it has them.
    await page.evaluate(
      `(localStorage.setItem('halvo:settings:locale', '"en"'), (window.__beforeReload = true), location.reload(), true)`,
    );
    await until<boolean>(`window.__beforeReload === undefined`, (v) => v, 'the reloaded page');
    await loaded(page);
    await submitConnectPage(page, { address: server.host, username: 'tester', password: server.password });
    await waitForMainPage(page);
    await page.evaluate(
      ipc(
        `await ipc.invoke('plugin:window|show', { label: 'main' }); await ipc.invoke('plugin:window|set_focus', {}); return true;`,
      ),
    );
    await page.send('Emulation.setDeviceMetricsOverride', WIDE);
    ({ c: friend } = await signedInSocket(server, clients, 'friend'));
    await until<boolean>(`!!${q('[data-testid="channel-1"]')}`, (v) => v, 'the channel list');
  }, 120_000);
  afterAll(async () => {
    for (const c of clients) c.socket.destroy();
    page?.close();
    await host?.stop();
    await bus?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
    opener?.cleanup();
    await server?.stop();
  });

  it('opens "general" at its newest 50 messages, stuck to the bottom; the server hears channel_focus', async () => {
    const stored = server.world.channelMessages(GENERAL);
    expect(stored).toHaveLength(1_200);
    await page.evaluate(`${q('[data-testid="channel-1"]')}.click()`);
    await server.until(() => tester().focusedChannel === GENERAL, 'channel_focus 1');
    const newest = stored.at(-1)!.id;
    await until<boolean>(`!!${q(msg(newest))}`, (v) => v, 'the newest message');
    await settledScroll();
    expect(await atBottom()).toBe(true);
    const drawn = await page.evaluate<number[]>(
      `[...document.querySelectorAll('.messages-container .message[data-testid^="message-"]')].map((e) => Number(e.dataset.testid.slice(8)))`,
    );
    // Only the newest page is in the window (and drawn as far as it is near the view).
    const page1 = stored.slice(-50).map((m) => m.id);
    firstOldest = page1[0]!;
    expect(drawn.length).toBeGreaterThan(5);
    expect(drawn.every((id) => page1.includes(id))).toBe(true);
    expect(drawn.at(-1)).toBe(newest);
    const history = server.requests.filter((r) => r.path === '/api/v1/channels/1/messages');
    expect(history.map((r) => r.query)).toEqual(['limit=50']);
  });

  it("shows the other account's messages live at the bottom", async () => {
    repliedId = server.world.channelMessages(GENERAL)[100]!.id;
    replyId = await friendSends(GENERAL, 'answering an old one', repliedId);
    await until<boolean>(`!!${q(msg(replyId))}`, (v) => v, 'the live message');
    await settledScroll();
    expect(await atBottom()).toBe(true);
    expect(await textOf(replyId)).toBe('answering an old one');
    // The replied message is far outside the window.
    expect(await page.evaluate(`${q(msg(replyId) + ' .msg-reply-ref')}?.textContent.trim()`)).toContain(
      'Reply to unknown message',
    );
  });

  it('shows hostile texts literally and runs nothing; a link click goes to the desktop handler once', async () => {
    const texts = [
      '<img src=x onerror=window.__halvoInjected=1>',
      `<img src="${server.probeUrl}">`,
      '**x** and [docs](javascript:window.__halvoInjected=1)',
      `see ${LINK} now`,
    ];
    const ids: number[] = [];
    for (const t of texts) ids.push(await friendSends(GENERAL, t));
    await until<boolean>(`!!${q(msg(ids.at(-1)!))}`, (v) => v, 'the hostile messages');
    for (const [i, id] of ids.entries()) expect(await textOf(id), texts[i]).toBe(texts[i]);
    const inside = await page.evaluate<{ imgs: number; on: string[]; hrefs: string[]; injected: string }>(`(() => {
      const els = [${ids.map((id) => `'${msg(id)}'`).join(',')}].map((s) => document.querySelector(s));
      const all = els.flatMap((e) => [e, ...e.querySelectorAll('*')]);
      return {
        imgs: els.reduce((n, e) => n + e.querySelectorAll('.msg-text img, .msg-text script, .msg-text svg').length, 0),
        on: all.flatMap((e) => [...e.attributes].map((a) => a.name)).filter((n) => n.startsWith('on')),
        hrefs: els.flatMap((e) => [...e.querySelectorAll('a')].map((a) => a.href)),
        injected: typeof window.__halvoInjected,
      };
    })()`);
    // Links only from addresses in the text (the link and its card; the probe's address as a link, never an image).
    expect(inside).toEqual({ imgs: 0, on: [], hrefs: [server.probeUrl, LINK, LINK], injected: 'undefined' });

    const before = await page.evaluate<string>('location.href');
    await clickOn(`${msg(ids.at(-1)!)} a.msg-link`);
    for (let i = 0; i < 100 && opener.calls().length === 0; i++) await new Promise((r) => setTimeout(r, 100));
    expect(opener.calls()).toEqual([LINK]);
    // A middle click opens nothing; the page never navigates.
    await clickOn(`${msg(ids.at(-1)!)} a.msg-link`, 'middle');
    await new Promise((r) => setTimeout(r, 1_000));
    expect(opener.calls()).toEqual([LINK]);
    expect(await page.evaluate<string>('location.href')).toBe(before);
    expect(server.probeHits).toEqual({ connections: 0, requests: [] });
  });

  it('shows "friend is typing..." for five seconds after a typing frame (with the screenshot)', async () => {
    await page.evaluate(`(() => {
      const bar = document.querySelector('[data-testid="typing-bar"]');
      const seen = (window.__typingSeen = []);
      const note = () => seen.push([performance.now(), bar.textContent.trim()]);
      new MutationObserver(note).observe(bar, { childList: true, subtree: true, characterData: true });
      return true;
    })()`);
    friend.sendJson({ type: 'typing_start', id: randomUUID(), payload: { channel_id: GENERAL } });
    await until<string>(
      `document.querySelector('[data-testid="typing-bar"]').textContent.trim()`,
      (t) => t === 'friend is typing...',
      'the typing text',
    );
    const shot = await page.send<{ data: string }>('Page.captureScreenshot', { format: 'png' });
    writeFileSync(MESSAGES_SHOT, Buffer.from(shot.data, 'base64'));
    await until<string>(
      `document.querySelector('[data-testid="typing-bar"]').textContent.trim()`,
      (t) => t === '',
      'the typing text to go',
      15_000,
    );
    const seen = await page.evaluate<[number, string][]>('window.__typingSeen');
    const shown = seen.find((s) => s[1] === 'friend is typing...')![0];
    const gone = seen.find((s) => s[0] > shown && s[1] === '')![0];
    expect(gone - shown).toBeGreaterThan(4_500);
  });

  it('loads older pages on the mouse wheel, the reader kept in place', async () => {
    const list = await box('.messages-container');
    let expectedBefore = firstOldest;
    for (let round = 0; round < 2; round++) {
      const held = server.hold('messages:before');
      let arrived = false;
      void held.arrived.then(() => (arrived = true));
      for (let i = 0; i < 200 && !arrived; i++) {
        await page.send('Input.dispatchMouseEvent', {
          type: 'mouseWheel',
          x: list!.x,
          y: list!.y,
          deltaX: 0,
          deltaY: -240,
        });
        await new Promise((r) => setTimeout(r, 30));
      }
      expect(arrived, 'a before page asked for').toBe(true);
      const asked = server.requests.filter((r) => r.query.startsWith('before=')).at(-1)!;
      expect(asked.query).toBe(`before=${expectedBefore}&limit=50`);
      await settledScroll();
      const place = await topMessage();
      const height = await page.evaluate<number>(`document.querySelector('.messages-container').scrollHeight`);
      held.release();
      await until<number>(
        `document.querySelector('.messages-container').scrollHeight`,
        (h) => h > height,
        'the older page drawn',
      );
      await settledScroll();
      const offset = await offsetOf(place.id);
      expect(offset, `${place.id} after page ${round + 1}`).not.toBeNull();
      expect(Math.abs(offset! - place.offset)).toBeLessThanOrEqual(1);
      const all = server.world.channelMessages(GENERAL);
      expectedBefore = all[all.findIndex((m) => m.id === expectedBefore) - 50]!.id;
    }
  });

  it('a reply to a message outside the window jumps there and highlights it', async () => {
    await page.evaluate(
      `(() => { const c = document.querySelector('.messages-container'); c.scrollTop = c.scrollHeight; return true; })()`,
    );
    await until<boolean>(`!!${q(msg(replyId) + ' .msg-reply-ref')}`, (v) => v, 'the reply in view');
    await settledScroll();
    await clickOn(`${msg(replyId)} .msg-reply-ref`);
    await until<boolean>(
      `!!document.querySelector('${msg(repliedId)}.highlight-flash')`,
      (v) => v,
      'the replied message highlighted',
    );
    expect(server.requests.some((r) => r.query === `around=${repliedId}&limit=50`)).toBe(true);
    await settledScroll();
    const [target, list] = [await box(msg(repliedId)), await box('.messages-container')];
    expect(target!.top).toBeGreaterThanOrEqual(list!.top - 1);
    expect(target!.bottom).toBeLessThanOrEqual(list!.bottom + 1);
  });

  it("turns the own messages' receipts read when the partner focuses the conversation; Copy Text reaches the clipboard", async () => {
    const dm = server.world.dmBetween(server.world.user(1)!, server.world.user(2)!).id;
    await page.evaluate(`${q('[data-testid="user-bar-dm-btn"]')}.click()`);
    await until<boolean>(`!!${q(`.dm-item[data-channel-id="${dm}"]`)}`, (v) => v, 'the conversation row');
    await page.evaluate(`${q(`.dm-item[data-channel-id="${dm}"]`)}.click()`);
    await server.until(() => tester().focusedChannel === dm, 'channel_focus of the conversation');
    const stored = server.world.channelMessages(dm);
    const ownNewest = stored.filter((m) => m.user_id === 1).at(-1)!;
    await until<boolean>(`!!${q(msg(ownNewest.id) + ' .msg-receipt')}`, (v) => v, 'the own messages');
    const receipts = `[...document.querySelectorAll('.messages-container .msg-receipt')].map((r) => r.classList.contains('read'))`;
    const unread = await page.evaluate<boolean[]>(receipts);
    expect(unread.length).toBeGreaterThan(0);
    expect(unread.every((r) => !r)).toBe(true);

    friend.sendJson({ type: 'channel_focus', id: randomUUID(), payload: { channel_id: dm } });
    await until<boolean[]>(receipts, (r) => r.length > 0 && r.every(Boolean), 'every receipt read');

    await page.evaluate(ipc(`await ipc.invoke('plugin:window|set_focus', {}); return true;`));
    await until<boolean>('document.hasFocus()', (v) => v, 'the focused window');
    await clickOn(`${msg(ownNewest.id)} .msg-text`, 'right');
    await until<string[]>(
      `[...document.querySelectorAll('.msg-context-menu .context-menu-item')].map((e) => e.textContent)`,
      (items) => items.includes('Copy Text'),
      'the message menu',
    );
    await page.evaluate(
      `([...document.querySelectorAll('.msg-context-menu .context-menu-item')].find((e) => e.textContent === 'Copy Text').dataset.e2eCopy = '1', true)`,
    );
    await clickOn('.msg-context-menu [data-e2e-copy]');
    await until<string | null>(
      ipc(`return await ipc.invoke('read_clipboard_text', {});`),
      (t) => t === ownNewest.content,
      'the copied text',
    );
  });
});

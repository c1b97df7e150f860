// Writing in the real program under Xvfb, signed in as "tester" through its
// connect page against the test server, with "friend" on a raw socket: keys
// typed into the composer reach the other account as typing and, on Enter,
// as the message; Arrow Up edits it; a double click replies; the menu's quick
// reaction, pin, delete and forward reach the server and show here; Ctrl+F
// finds a message of another channel and opens it there. While the socket
// is down, Enter keeps the text and says so; once it is back the kept text
// sends. A screenshot shows the channel.
import { randomUUID } from 'node:crypto';
import { rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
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
import { framesOf, serverCall, signedInSocket } from './server_rest.ts';
import { TestServer, type ClientConnection } from '../server/server.ts';
import type { RawClient } from '../server/test_client.ts';

export const WRITING_SHOT = join(process.env.HALVO_E2E_SHOTS ?? tmpdir(), 'writing_program.png');
const WIDE = { width: 1280, height: 800, deviceScaleFactor: 1, mobile: false };
const GENERAL = 1;
/** "random" of the lobby, where "tester" is the owner: pinning is allowed. */
const RANDOM = 4;
const CTRL = 2;

/** One key press as the keyboard makes it: keyDown (with its text) and keyUp. */
export async function pressKey(
  page: CdpSession,
  key: string,
  options: { code?: string; keyCode?: number; text?: string; modifiers?: number } = {},
): Promise<void> {
  const base = {
    key,
    code: options.code ?? key,
    windowsVirtualKeyCode: options.keyCode ?? 0,
    nativeVirtualKeyCode: options.keyCode ?? 0,
    modifiers: options.modifiers ?? 0,
  };
  await page.send('Input.dispatchKeyEvent', {
    ...base,
    type: options.text === undefined ? 'rawKeyDown' : 'keyDown',
    ...(options.text === undefined ? {} : { text: options.text, unmodifiedText: options.text }),
  });
  await page.send('Input.dispatchKeyEvent', { ...base, type: 'keyUp' });
}

/** The key that types `ch` (letters, digits, space and a few signs) on a US layout. */
export function keyOf(ch: string): { key: string; code: string; keyCode: number; text: string } {
  if (/^[a-z]$/i.test(ch))
    return { key: ch, code: `Key${ch.toUpperCase()}`, keyCode: ch.toUpperCase().charCodeAt(0), text: ch };
  if (/^[0-9]$/.test(ch)) return { key: ch, code: `Digit${ch}`, keyCode: ch.charCodeAt(0), text: ch };
  if (ch === ' ') return { key: ' ', code: 'Space', keyCode: 32, text: ' ' };
  const signs: Record<string, [string, number]> = { '@': ['Digit2', 50], '.': ['Period', 190], ',': ['Comma', 188] };
  const sign = signs[ch];
  if (!sign) throw new Error(`no key for ${JSON.stringify(ch)}`);
  return { key: ch, code: sign[0], keyCode: sign[1], text: ch };
}

export async function typeKeys(page: CdpSession, text: string): Promise<void> {
  for (const ch of text) {
    const k = keyOf(ch);
    await pressKey(page, k.key, { code: k.code, keyCode: k.keyCode, text: k.text, modifiers: ch === '@' ? 8 : 0 });
  }
}

export const enter = (page: CdpSession) => pressKey(page, 'Enter', { keyCode: 13, text: '\r' });

describe('writing messages in the real program', () => {
  let server: TestServer;
  let bus: PrivateBus;
  let home: string;
  let host: HostProcess;
  let page: CdpSession;
  const clients: RawClient[] = [];
  let friend: RawClient;
  let friendToken: string;
  let dm: number;
  /** The message typed first, then edited, reacted to and pinned. */
  let sentId: number;

  const until = <T>(expr: string, check: (v: T) => boolean, what: string, timeoutMs?: number) =>
    waitForPage<T>(page, expr, check, what, timeoutMs);
  const tester = (): ClientConnection =>
    server.connections.filter((c) => !c.closed && c.session?.user.username === 'tester').at(-1)!;
  const q = (selector: string) => `document.querySelector(${JSON.stringify(selector)})`;
  const msg = (id: number) => `[data-testid="message-${id}"]`;
  const field = '[data-testid="input-slot"] .msg-textarea';
  const fieldValue = () => page.evaluate<string>(`${q(field)}.value`);
  /** The texts of the toasts on screen (an expression for `until`). */
  const toasts = `[...document.querySelectorAll('.toast')].map((t) => t.textContent.trim())`;
  const centre = (selector: string) =>
    page.evaluate<{ x: number; y: number } | null>(`(() => {
      const e = ${q(selector)};
      if (!e) return null;
      const r = e.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`);
  const clickOn = async (selector: string, button: 'left' | 'right' = 'left', clicks = 1) => {
    await until<boolean>(`!!${q(selector)}`, (v) => v, selector);
    const at = (await centre(selector))!;
    await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: at.x, y: at.y });
    for (let n = 1; n <= clicks; n++)
      for (const type of ['mousePressed', 'mouseReleased'])
        await page.send('Input.dispatchMouseEvent', { type, x: at.x, y: at.y, button, clickCount: n });
  };
  /** Marks the first element of `selector` whose text is `text`, so that the mouse can find it. */
  const clickText = async (selector: string, text: string) => {
    const mark = `e2e-${randomUUID().slice(0, 8)}`;
    await until<boolean>(
      `(() => {
        const e = [...document.querySelectorAll(${JSON.stringify(selector)})].find((x) => x.textContent.trim() === ${JSON.stringify(text)});
        if (e) e.dataset.e2e = '${mark}';
        return !!e;
      })()`,
      (v) => v,
      `"${text}" in ${selector}`,
    );
    await clickOn(`[data-e2e="${mark}"]`);
  };
  /** The newest frame of `type` the friend got whose payload passes `match`, once it came. */
  const friendGets = async (type: string, match: (p: any) => boolean, what: string) => {
    await friend.until(() => framesOf(friend, type).some((f) => match(f.payload)), what);
    return framesOf(friend, type)
      .filter((f) => match(f.payload))
      .at(-1)!.payload;
  };
  const received = (c: ClientConnection, type: string) => c.received.filter((f) => f.type === type);

  beforeAll(async () => {
    server = await TestServer.start();
    bus = await startPrivateBus();
    home = programHome();
    ({ host, page } = await launchOnBus(bus, home));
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
    ({ c: friend, token: friendToken } = await signedInSocket(server, clients, 'friend'));
    dm = server.world.dmBetween(server.world.user(1)!, server.world.user(2)!).id;
    await until<boolean>(`!!${q(`[data-testid="channel-${RANDOM}"]`)}`, (v) => v, 'the channel list');
    await page.evaluate(`${q(`[data-testid="channel-${RANDOM}"]`)}.click()`);
    await server.until(() => tester().focusedChannel === RANDOM, 'channel_focus of random');
    const newest = server.world.channelMessages(RANDOM).at(-1)!.id;
    await until<boolean>(`!!${q(msg(newest))}`, (v) => v, 'the newest message of random');
  }, 120_000);
  afterAll(async () => {
    for (const c of clients) c.socket.destroy();
    page?.close();
    await host?.stop();
    await bus?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
    await server?.stop();
  });

  it('keys typed reach the other account as typing; Enter sends, the message shows and the field empties', async () => {
    await clickOn(field);
    await typeKeys(page, 'hello from the program');
    await friendGets('typing', (p) => p.channel_id === RANDOM && p.user_id === 1, 'typing');
    expect(await fieldValue()).toBe('hello from the program');
    await enter(page);
    const sent = await friendGets(
      'chat_message',
      (p) => p.channel_id === RANDOM && p.content === 'hello from the program',
      'the message',
    );
    sentId = sent.id;
    expect(sent.user.username).toBe('tester');
    await until<string>(
      `${q(msg(sentId) + ' .msg-text')}?.textContent ?? ''`,
      (t) => t === 'hello from the program',
      'the message shown',
    );
    expect(await fieldValue()).toBe('');
    expect(received(tester(), 'chat_send').map((f) => f.payload.content)).toEqual(['hello from the program']);
  });

  it('Arrow Up in the empty field edits the last own message; Enter sends chat_edited and "(edited)" shows', async () => {
    await pressKey(page, 'ArrowUp', { keyCode: 38 });
    await until<boolean>(`!!${q('.edit-bar')}`, (v) => v, 'the edit bar');
    expect(await fieldValue()).toBe('hello from the program');
    await pressKey(page, 'End', { keyCode: 35 });
    await typeKeys(page, ' again');
    await enter(page);
    const edited = await friendGets('chat_edited', (p) => p.message_id === sentId, 'chat_edited');
    expect(edited.content).toBe('hello from the program again');
    await until<boolean>(`!!${q(msg(sentId) + ' .msg-edited')}`, (v) => v, '"(edited)"');
    expect(await page.evaluate(`${q(msg(sentId) + ' .msg-edited')}.textContent`)).toBe('(edited)');
    const text = await page.evaluate<string>(`(() => {
      const t = ${q(msg(sentId) + ' .msg-text')}.cloneNode(true);
      t.querySelector('.msg-edited').remove();
      return t.textContent;
    })()`);
    expect(text).toBe('hello from the program again');
    expect(await page.evaluate(`!!${q('.edit-bar')}`)).toBe(false);
    expect(await fieldValue()).toBe('');
  });

  it('a double click answers the message: the reply carries reply_to and the bar goes', async () => {
    await clickOn(`${msg(sentId)} .msg-text`, 'left', 2);
    await until<string>(`${q('.reply-bar-author')}?.textContent ?? ''`, (t) => t === 'tester', 'the reply bar');
    await typeKeys(page, 'a reply');
    await enter(page);
    const reply = await friendGets('chat_message', (p) => p.content === 'a reply', 'the reply');
    expect(reply.reply_to).toBe(sentId);
    await until<boolean>(`!!${q(msg(reply.id) + ' .msg-reply-ref')}`, (v) => v, 'the reply drawn with its reference');
    expect(await page.evaluate(`!!${q('.reply-bar')}`)).toBe(false);
  });

  it('a quick reaction from the menu sends reaction_update and shows a chip "1"', async () => {
    await clickOn(`${msg(sentId)} .msg-text`, 'right');
    await until<boolean>(`!!${q('.msg-quick-reactions .quick-reaction')}`, (v) => v, 'the quick reactions');
    const emoji = await page.evaluate<string>(`${q('.msg-quick-reactions .quick-reaction')}.title`);
    await clickOn('.msg-quick-reactions .quick-reaction');
    const update = await friendGets('reaction_update', (p) => p.message_id === sentId, 'reaction_update');
    expect(update.emoji).toBe(emoji);
    await until<string>(
      `${q(msg(sentId) + ' .reaction-chip:not(.add-reaction) .rc-count')}?.textContent ?? ''`,
      (t) => t === '1',
      'the chip "1"',
    );
  });

  it("pinning from the menu: the pins panel and the other account's pin list have the message", async () => {
    await clickOn(`${msg(sentId)} .msg-text`, 'right');
    await clickText('.msg-context-menu .context-menu-item', 'Pin');
    await until<string[]>(toasts, (t) => t.includes('Message pinned'), 'the pinned toast');
    const pins = await serverCall(server, 'GET', `/api/v1/channels/${RANDOM}/pins`, friendToken);
    expect(pins.status).toBe(200);
    expect(pins.body.messages.map((m: { id: number }) => m.id)).toContain(sentId);
    await clickOn('.pin-btn');
    await until<string>(
      `${q(`[data-testid="pinned-panel"] .pinned-msg[data-msg-id="${sentId}"] .pinned-msg-content`)}?.textContent ?? ''`,
      (t) => t === 'hello from the program again',
      'the message in the pins panel',
    );
    await clickOn('.pin-btn');
    await until<boolean>(`!${q('[data-testid="pinned-panel"]')}`, (v) => v, 'the panel closed');
  });

  it('Delete and Confirm Delete send chat_deleted and show "[message deleted]" (with the screenshot)', async () => {
    const reply = framesOf(friend, 'chat_message').find((f) => f.payload.content === 'a reply')!.payload;
    await clickOn(`${msg(reply.id)} .msg-text`, 'right');
    await clickText('.msg-context-menu .context-menu-item', 'Delete');
    await clickText('.msg-context-menu .context-menu-item', 'Confirm Delete');
    await friendGets('chat_deleted', (p) => p.message_id === reply.id, 'chat_deleted');
    await until<string>(
      `${q(msg(reply.id))}?.textContent ?? ''`,
      (t) => t.includes('[message deleted]'),
      '"[message deleted]"',
    );
    await page.evaluate(`(document.activeElement?.blur?.(), true)`);
    const shot = await page.send<{ data: string }>('Page.captureScreenshot', { format: 'png' });
    writeFileSync(WRITING_SHOT, Buffer.from(shot.data, 'base64'));
  });

  it('Ctrl+F, a query and Enter open the other channel at the message, highlighted', async () => {
    const target = server.world
      .channelMessages(GENERAL)
      .find((m) => m.content === 'Release checklist: build, sign, upload, announce.')!;
    await clickOn(field);
    await pressKey(page, 'f', { code: 'KeyF', keyCode: 70, modifiers: CTRL });
    await until<boolean>(`document.activeElement === ${q('.search-overlay-input')}`, (v) => v, 'the search field');
    await typeKeys(page, 'release checklist');
    await until<number>(`document.querySelectorAll('.search-result-item').length`, (n) => n > 0, 'the results');
    const asked = server.requests.filter((r) => r.path === '/api/v1/search').at(-1)!;
    expect(new URLSearchParams(asked.query).get('q')).toBe('release checklist');
    await enter(page);
    await server.until(() => tester().focusedChannel === GENERAL, 'channel_focus of general');
    await until<boolean>(`!!${q(msg(target.id) + '.highlight-flash')}`, (v) => v, 'the found message highlighted');
    expect(await page.evaluate(`!!${q('[data-testid="search-overlay"]')}`)).toBe(false);
    expect(server.requests.some((r) => r.query === `around=${target.id}&limit=50`)).toBe(true);
  });

  it('Forward to the conversation with friend: the other account gets the copy with forwarded_from', async () => {
    const target = server.world
      .channelMessages(GENERAL)
      .find((m) => m.content === 'Release checklist: build, sign, upload, announce.')!;
    await clickOn(`${msg(target.id)} .msg-text`, 'right');
    await clickText('.msg-context-menu .context-menu-item', 'Forward');
    await clickText('[data-testid="forward-modal"] .forward-target', 'friend');
    await clickOn('[data-testid="forward-modal"] .forward-modal-confirm');
    const copy = await friendGets(
      'chat_message',
      (p) => p.channel_id === dm && !!p.forwarded_from,
      'the forwarded copy',
    );
    expect(copy.content).toBe(target.content);
    expect(copy.forwarded_from.username).toBe('friend');
    expect(received(tester(), 'chat_forward').at(-1)!.payload).toEqual({
      message_ids: [target.id],
      target_channel_ids: [dm],
    });
    await until<string[]>(toasts, (t) => t.includes('Forwarded'), 'the forwarded toast');
    expect(await page.evaluate(`!!${q('[data-testid="forward-modal"]')}`)).toBe(false);
  });

  it('with the socket down Enter keeps the text and says so; once it is back the kept text sends', async () => {
    server.refuseUpgrades = true;
    const gone = tester();
    gone.ws.drop();
    await until<boolean>(`!${q('[data-testid="reconnecting-banner"]')}.hidden`, (v) => v, 'the reconnecting banner');
    await clickOn(field);
    await typeKeys(page, 'kept while offline');
    const sendsBefore = server.connections.flatMap((c) => received(c, 'chat_send')).length;
    await enter(page);
    await until<string[]>(toasts, (t) => t.includes('Not connected — message not sent'), 'the not-connected toast');
    expect(await fieldValue()).toBe('kept while offline');

    server.refuseUpgrades = false;
    await until<boolean>(`${q('[data-testid="reconnecting-banner"]')}.hidden`, (v) => v, 'the connection back', 60_000);
    await server.until(() => tester() && tester() !== gone && tester().session, 'the new connection signed in');
    expect(server.connections.flatMap((c) => received(c, 'chat_send'))).toHaveLength(sendsBefore);
    await clickOn(field);
    await enter(page);
    const kept = await friendGets('chat_message', (p) => p.content === 'kept while offline', 'the kept text');
    expect(kept.channel_id).toBe(GENERAL);
    expect(await fieldValue()).toBe('');
  });
});

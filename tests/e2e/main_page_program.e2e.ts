// The main page in the real program under Xvfb, signed in through its
// connect page: what the room strip and sidebar show (with a screenshot),
// "general" opened in the chat area (with a screenshot), a room click, a
// channel click the server hears, the narrow layout at 700 px, and a
// sign-out and sign-in again that leaves no listener behind.
import { writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { ipc } from './host';
import { launchSignedIn, submitConnectPage, waitForMainPage, waitForPage } from './sign_in';
import { TestServer, type ClientConnection } from '../server/server.ts';

export const STRIP_SHOT = join(process.env.HALVO_E2E_SHOTS ?? tmpdir(), 'halvo-main-page-strip.png');
export const CHAT_SHOT = join(process.env.HALVO_E2E_SHOTS ?? tmpdir(), 'halvo-main-page-chat.png');
export const DM_SHOT = join(process.env.HALVO_E2E_SHOTS ?? tmpdir(), 'halvo-main-page-dm.png');
const WIDE = { width: 1280, height: 760, deviceScaleFactor: 1, mobile: false };

describe('the main page in the real program', () => {
  let server: TestServer;
  let program: Awaited<ReturnType<typeof launchSignedIn>>;
  let page: CdpSession;

  const conn = (): ClientConnection =>
    server.connections.filter((c) => !c.closed && c.session?.user.username === 'tester').at(-1)!;
  const sent = (c: ClientConnection, type: string) => c.received.filter((f) => f.type === type).map((f) => f.payload);
  const until = <T>(expr: string, check: (v: T) => boolean, what: string) => waitForPage<T>(page, expr, check, what);
  const click = (selector: string) => page.evaluate(`document.querySelector(${JSON.stringify(selector)}).click()`);
  /** Listeners on document and window, as the engine's own debugger counts them. */
  const listenerCounts = async () => {
    const count = async (expr: string) => {
      const { result } = await page.send<{ result: { objectId: string } }>('Runtime.evaluate', { expression: expr });
      const { listeners } = await page.send<{ listeners: { type: string }[] }>('DOMDebugger.getEventListeners', {
        objectId: result.objectId,
      });
      return listeners.map((l) => l.type).sort();
    };
    return { document: await count('document'), window: await count('window') };
  };
  const settled = () => new Promise((r) => setTimeout(r, 500));

  beforeAll(async () => {
    server = await TestServer.start();
    program = await launchSignedIn({ address: server.host, username: 'tester', password: server.password });
    page = program.page;
    await page.evaluate(ipc(`await ipc.invoke('plugin:window|show', { label: 'main' }); return true;`));
    await page.send('Emulation.setDeviceMetricsOverride', WIDE);
    await until<number>(
      `document.querySelectorAll('.channel-list .channel-item').length`,
      (n) => n > 0,
      'the channels',
    );
  }, 90_000);
  afterAll(async () => {
    await program?.stop();
    await server?.stop();
  });

  it("shows the strip left of the sidebar, one icon per room, the active one marked, the header's name", async () => {
    const shown = await page.evaluate<any>(`(() => {
      const strip = document.querySelector('.server-strip').getBoundingClientRect();
      const sidebar = document.querySelector('[data-testid="unified-sidebar"]').getBoundingClientRect();
      const items = [...document.querySelectorAll('.server-strip-item[data-room-id]')];
      return {
        stripLeftOfSidebar: strip.right <= sidebar.left + 1 && strip.width > 40 && sidebar.width > 150,
        icons: items.map((i) => {
          const icon = i.querySelector('.server-strip-icon');
          const img = icon.querySelector('img');
          return [i.title, img ? 'img:' + img.alt + ':' + img.src.slice(0, 11) : icon.textContent.trim(), i.classList.contains('active')];
        }),
        header: document.querySelector('[data-testid="server-name"]').textContent.trim(),
        channels: [...document.querySelectorAll('.channel-list .ch-name')].map((e) => e.textContent),
      };
    })()`);
    expect(shown.stripLeftOfSidebar).toBe(true);
    expect(shown.icons).toEqual([
      ['Halvo Lobby', 'H', true],
      // The room picture came through the host's fetch and the image cache, as a data URL.
      ['Design Guild', 'img:Design Guild:data:image/', false],
      ['Book Club', 'B', false],
    ]);
    expect(shown.header).toBe('Halvo Lobby');
    expect(shown.channels).toEqual(expect.arrayContaining(['general', 'news', 'Lounge', 'welcome']));
    const shot = await page.send<{ data: string }>('Page.captureScreenshot', {
      format: 'png',
      clip: { x: 0, y: 0, width: 320, height: 760, scale: 1 },
    });
    writeFileSync(STRIP_SHOT, Buffer.from(shot.data, 'base64'));
  });

  it('"general" opens in the chat area: its newest messages at the bottom, the typing bar, the composer', async () => {
    await click('[data-testid="channel-1"]');
    const newest = server.world.channelMessages(1).at(-1)!.id;
    await until<boolean>(
      `!!document.querySelector('.messages-slot [data-testid="message-${newest}"]')`,
      (v) => v,
      'the newest message of general',
    );
    await settled();
    const shown = await page.evaluate<any>(`(() => {
      const list = document.querySelector('.messages-slot .messages-container');
      const visible = (sel) => { const e = document.querySelector(sel); return !!e && !e.closest('[hidden]'); };
      return {
        header: document.querySelector('[data-testid="chat-header-name"]').textContent,
        placeholder: visible('[data-testid="no-channel-placeholder"]'),
        slots: ['messages-slot', 'typing-slot', 'input-slot'].map((s) => visible('.' + s)),
        belowView: list.scrollHeight - list.scrollTop - list.clientHeight,
        drawn: list.querySelectorAll('.message').length,
        typingBar: !!document.querySelector('.typing-slot .typing-bar'),
        input: document.querySelector('.input-slot .msg-textarea')?.placeholder ?? null,
      };
    })()`);
    expect(shown).toMatchObject({ header: 'general', placeholder: false, slots: [true, true, true], typingBar: true });
    expect(shown.belowView).toBeLessThan(2);
    expect(shown.drawn).toBeGreaterThan(5);
    expect(shown.input).toBe('Сообщение #general');
    expect(sent(conn(), 'channel_focus').at(-1)).toEqual({ channel_id: 1 });
    const shot = await page.send<{ data: string }>('Page.captureScreenshot', { format: 'png' });
    writeFileSync(CHAT_SHOT, Buffer.from(shot.data, 'base64'));
  });

  it('a direct message shows "@", the partner, the status and one dot in the header; back to channels', async () => {
    const world = server.world;
    const dmId = world.dmBetween(world.user(1)!, world.user(2)!).id;
    await click('[data-testid="user-bar-dm-btn"]');
    await until<boolean>(`!!document.querySelector('.dm-item[data-channel-id="${dmId}"]')`, (v) => v, 'the DM list');
    await click(`.dm-item[data-channel-id="${dmId}"]`);
    await until<boolean>(
      `document.querySelector('[data-testid="chat-header"]').classList.contains('dm-mode')`,
      (v) => v,
      'the DM header',
    );
    await settled();
    const header = await page.evaluate<any>(`(() => {
      const h = document.querySelector('[data-testid="chat-header"]');
      const dot = h.querySelector('.ch-avatar .status-dot');
      return {
        mark: h.querySelector('.ch-hash').textContent,
        name: h.querySelector('.ch-name').textContent,
        status: h.querySelector('.ch-dm-status').textContent,
        dots: h.querySelectorAll('.status-dot').length,
        dot: dot && getComputedStyle(dot).backgroundColor,
      };
    })()`);
    expect(header).toEqual({ mark: '@', name: 'friend', status: 'В сети', dots: 1, dot: 'rgb(35, 165, 90)' });
    expect(sent(conn(), 'channel_focus').at(-1)).toEqual({ channel_id: dmId });
    const shot = await page.send<{ data: string }>('Page.captureScreenshot', { format: 'png' });
    writeFileSync(DM_SHOT, Buffer.from(shot.data, 'base64'));
    await click('[data-testid="user-bar-dm-btn"]');
    await until<number>(`document.querySelectorAll('.channel-list .channel-item').length`, (n) => n > 0, 'channels');
  });

  it('a room click shows its channels; a text channel click selects it and the server gets channel_focus', async () => {
    await click('.server-strip-item[title="Design Guild"]');
    await until<string[]>(
      `[...document.querySelectorAll('.channel-list .ch-name')].map((e) => e.textContent)`,
      (names) => names.includes('critique'),
      "Design Guild's channels",
    );
    expect(sent(conn(), 'room_focus').at(-1)).toEqual({ room_id: 2 });
    await click('[data-testid="channel-13"]');
    try {
      await server.until(() => conn().focusedChannel === 13, 'channel_focus 13');
    } catch (e) {
      // Say what the server heard from each of tester's connections and what the page shows.
      const heard = server.connections
        .filter((c) => c.session?.user.username === 'tester')
        .map((c) => ({ closed: c.closed, focus: c.focusedChannel, frames: c.received.map((f) => f.type) }));
      const row = await page.evaluate(`document.querySelector('[data-testid="channel-13"]')?.className`);
      throw new Error(`${(e as Error).message}; server heard ${JSON.stringify(heard)}; row ${JSON.stringify(row)}`);
    }
    expect(
      await page.evaluate(`document.querySelector('[data-testid="channel-13"]').classList.contains('active')`),
    ).toBe(true);
  });

  it('at 700 px: the list, then the channel on its own screen, then Back to the list', async () => {
    await page.send('Emulation.setDeviceMetricsOverride', { ...WIDE, width: 700 });
    const screen = `document.querySelector('[data-testid="app-layout"]').dataset.mobileScreen`;
    await click('[data-testid="chat-back-btn"]').catch(() => undefined);
    await until<string>(screen, (s) => s === '1', 'screen 1');
    await click('[data-testid="channel-10"]');
    await until<string>(screen, (s) => s === '2', 'screen 2');
    const header = await page.evaluate<string>(
      `document.querySelector('[data-testid="chat-header-name"]').textContent`,
    );
    expect(header).toBe('critique');
    expect(
      await page.evaluate(`getComputedStyle(document.querySelector('[data-testid="chat-back-btn"]')).display`),
    ).not.toBe('none');
    await click('[data-testid="chat-back-btn"]');
    await until<string>(screen, (s) => s === '1', 'screen 1 again');
    await page.send('Emulation.setDeviceMetricsOverride', WIDE);
  });

  it('after signing out and in again: the same listeners on document and window, one switcher per Ctrl+K', async () => {
    await settled();
    const first = await listenerCounts();
    // The server ends the session: the program is back on its connect page.
    const token = conn().session!.token;
    server.expireSession(token);
    await until<boolean>(`!!document.querySelector('[data-field="username"]')`, (v) => v, 'the connect page');
    await submitConnectPage(page, { address: server.host, username: 'tester', password: server.password });
    await waitForMainPage(page);
    await until<number>(`document.querySelectorAll('.channel-list .channel-item').length`, (n) => n > 0, 'channels');
    await settled();
    expect(await listenerCounts()).toEqual(first);

    await page.send('Input.dispatchKeyEvent', {
      type: 'keyDown',
      key: 'k',
      code: 'KeyK',
      modifiers: 2,
      windowsVirtualKeyCode: 75,
    });
    await page.send('Input.dispatchKeyEvent', {
      type: 'keyUp',
      key: 'k',
      code: 'KeyK',
      modifiers: 2,
      windowsVirtualKeyCode: 75,
    });
    await until<number>(`document.querySelectorAll('.qs-overlay').length`, (n) => n > 0, 'the switcher');
    await settled();
    expect(await page.evaluate(`document.querySelectorAll('.qs-overlay').length`)).toBe(1);
  });
});

// The main page in the web shell as the test server serves it, in Debian's
// Chromium, signed in: a room click focuses the room and shows its channels
// once it is ready, a channel click tells the server, the narrow layout's
// screens follow the browser history, and a real mouse drag reorders
// channels for staff, seen by a second account without reload.
import { rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { type Browser, type BrowserContext, type Page } from 'playwright-core';
import { buildWebShell, launchTrustingChromium } from './web_shell_served.ts';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { ClientConnection } from '../server/server.ts';
import { TestServer } from '../server/server.ts';

describe('the main page in the web shell', () => {
  let webDir: string;
  let server: TestServer;
  let browser: Browser;
  const contexts: BrowserContext[] = [];

  /** A signed-in page of `user` at the given width; answers it and its server connection. */
  const signIn = async (user: string, width = 1280): Promise<{ page: Page; conn: ClientConnection }> => {
    const context = await browser.newContext({ viewport: { width, height: 800 } });
    contexts.push(context);
    const page = await context.newPage();
    await page.addInitScript(() => localStorage.setItem('halvo:settings:locale', '"en"'));
    await page.goto(server.webUrl, { waitUntil: 'load' });
    await page.waitForSelector('[data-testid="connect-page"]');
    const before = server.connections.length;
    await page.fill('[data-field="username"]', user);
    await page.fill('[data-field="password"]', server.password);
    await page.click('[data-testid="submit"]');
    await page.waitForSelector('[data-testid="unified-sidebar"]');
    const conn = server.connections.slice(before).find((c) => c.session?.user.username === user)!;
    return { page, conn };
  };
  const sentOf = (conn: ClientConnection, type: string) =>
    conn.received.filter((f) => f.type === type).map((f) => f.payload);
  const channelNames = (page: Page) => page.locator('.channel-list .ch-name').allTextContents();

  beforeAll(async () => {
    webDir = await buildWebShell();
    server = await TestServer.start({ webRoot: webDir });
    browser = await launchTrustingChromium(server.certificate.cert);
  }, 120_000);
  afterAll(async () => {
    for (const c of contexts) await c.close().catch(() => undefined);
    await browser?.close();
    await server?.stop();
    rmSync(webDir, { recursive: true, force: true });
  });

  it('a room click sends room_focus and shows its channels after room_ready; a channel click sends channel_focus', async () => {
    const { page, conn } = await signIn('tester');
    await page.waitForFunction(() => document.querySelectorAll('.channel-list .channel-item').length > 0);
    expect(await channelNames(page)).toContain('general');
    expect(
      await page
        .locator('.server-strip-item[data-room-id]')
        .evaluateAll((els) => els.map((e) => e.getAttribute('title'))),
    ).toEqual(['Halvo Lobby', 'Design Guild', 'Book Club']);
    const focusesBefore = sentOf(conn, 'room_focus').length;
    const held = server.hold('room_ready');
    await page.click('.server-strip-item[title="Design Guild"]');
    await held.arrived;
    await server.until(() => sentOf(conn, 'room_focus').length > focusesBefore, 'room_focus');
    expect(sentOf(conn, 'room_focus').at(-1)).toEqual({ room_id: 2 });
    // Until its room_ready the list still holds the lobby's channels.
    expect(await channelNames(page)).not.toContain('critique');
    held.release();
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.channel-list .ch-name')].some((e) => e.textContent === 'critique'),
    );
    expect(await page.locator('[data-testid="server-name"]').textContent()).toContain('Design Guild');

    await page.click('[data-testid="channel-10"]');
    await server.until(() => conn.focusedChannel === 10, 'channel_focus 10');
    expect(sentOf(conn, 'channel_focus').at(-1)).toEqual({ channel_id: 10 });
    expect(await page.locator('[data-testid="channel-10"]').getAttribute('class')).toContain('active');
    expect(await page.locator('[data-testid="chat-header-name"]').textContent()).toBe('critique');
  });

  it('at 390 px a channel click shows screen 2 and history back screen 1', async () => {
    const { page, conn } = await signIn('tester', 390);
    const layout = page.locator('[data-testid="app-layout"]');
    // The narrow start is the direct-message mode; the active room's icon leads back to its channels.
    await page.waitForFunction(() => document.querySelector('.unified-sidebar--dm') !== null);
    expect(await page.locator('.channel-list').count()).toBe(0);
    await page.locator('.server-strip-item[data-room-id]').first().click();
    await page.waitForSelector('[data-testid="channel-1"]');
    expect(await layout.getAttribute('data-mobile-screen')).toBe('1');
    await page.click('[data-testid="channel-1"]');
    await page.waitForFunction(
      () => document.querySelector('[data-testid="app-layout"]')!.getAttribute('data-mobile-screen') === '2',
    );
    await server.until(() => conn.focusedChannel === 1, 'channel_focus 1');
    await page.goBack();
    await page.waitForFunction(
      () => document.querySelector('[data-testid="app-layout"]')!.getAttribute('data-mobile-screen') === '1',
    );
    await server.until(() => conn.focusedChannel === 0, 'channel_focus 0');
  });

  it('a real mouse drag sends PATCHes only for the channels that moved; the second account sees the order', async () => {
    const owner = await signIn('tester');
    const other = await signIn('friend');
    const order = ['general', 'random', 'news'];
    const textGroup = (page: Page) =>
      page.locator('.category-group:has([data-category="Text Channels"]) .ch-name').allTextContents();
    await owner.page.waitForFunction(() => !!document.querySelector('[data-category="Text Channels"]'));
    expect(await textGroup(owner.page)).toEqual(order);
    await other.page.waitForFunction(() => !!document.querySelector('[data-category="Text Channels"]'));
    const from = server.requests.length;
    const general = await owner.page.locator('[data-testid="channel-1"]').boundingBox();
    const news = await owner.page.locator('[data-testid="channel-2"]').boundingBox();
    const mouse = owner.page.mouse;
    await mouse.move(general!.x + 20, general!.y + general!.height / 2);
    await mouse.down();
    await mouse.move(general!.x + 20, general!.y + general!.height / 2 + 8, { steps: 2 });
    await mouse.move(news!.x + 20, news!.y + news!.height * 0.75, { steps: 5 });
    await mouse.up();
    // general goes after news: random 1 -> 0 and general 0 -> 2; news keeps 1.
    await server.until(
      () => server.requests.slice(from).filter((r) => r.method === 'PATCH' && r.status === 200).length === 2,
      'two PATCHes',
    );
    expect(
      server.requests
        .slice(from)
        .filter((r) => r.path.startsWith('/admin/api/'))
        .map((r) => `${r.method} ${r.path}`)
        .sort(),
    ).toEqual(['PATCH /admin/api/channels/1', 'PATCH /admin/api/channels/4']);
    expect(await textGroup(owner.page)).toEqual(['random', 'news', 'general']);
    await other.page.waitForFunction(() => {
      const names = [...document.querySelectorAll('.category-group')]
        .find((g) => g.querySelector('[data-category="Text Channels"]'))
        ?.querySelectorAll('.ch-name');
      return names && [...names].map((n) => n.textContent).join() === 'random,news,general';
    });
  });
});

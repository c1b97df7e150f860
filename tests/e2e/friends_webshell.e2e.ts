// Friends in the web shell as the test server serves it, in Debian's
// Chromium, with two accounts in two browser contexts: a request sent by name
// from the friends page reaches the other as a toast and a badge, and
// accepting it puts each in the other's list; a status picked in the card
// shows as the other's dot.
import { createHash, createPublicKey } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { ClientConnection } from '../server/server.ts';
import { TestServer } from '../server/server.ts';

const ROOT = resolve(import.meta.dirname, '../..');

describe('friends in the web shell', () => {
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

  beforeAll(async () => {
    webDir = mkdtempSync(join(tmpdir(), 'halvo-web-'));
    await build({
      configFile: join(ROOT, 'vite.config.ts'),
      base: '/web/',
      logLevel: 'silent',
      build: { outDir: webDir, emptyOutDir: true },
    });
    server = await TestServer.start({ webRoot: webDir });
    const spki = createPublicKey(server.certificate.cert).export({ type: 'spki', format: 'der' });
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--no-first-run',
        `--ignore-certificate-errors-spki-list=${createHash('sha256').update(spki).digest('base64')}`,
      ],
    });
  }, 120_000);
  afterAll(async () => {
    for (const c of contexts) await c.close().catch(() => undefined);
    await browser?.close();
    await server?.stop();
    rmSync(webDir, { recursive: true, force: true });
  });

  it('a request by name reaches the other as toast and badge; accepting puts each in the other list', async () => {
    const { page: olga } = await signIn('olga');
    // At 390 px the page starts in the direct-message list, whose header carries the requests badge.
    const { page: ren } = await signIn('ren', 390);
    await ren.waitForSelector('.dm-sidebar-header');
    expect(await ren.locator('.dm-friends-badge').count()).toBe(0);

    await olga.click('.right-panel-tab:has-text("Friends")');
    await olga.click('.friends-list-add');
    await olga.waitForSelector('.friends-modal');
    await olga.click('.friends-header-btn[data-tab="add"]');
    await olga.fill('.friends-add-input', '  ');
    await olga.click('.friends-add-btn');
    await olga.fill('.friends-add-input', 'ren');
    await olga.press('.friends-add-input', 'Enter');
    await olga.waitForSelector('[data-testid="toast"]:has-text("Friend request sent")');
    expect(
      server.world.friendRequests.filter((r) => r.to === server.world.users.find((u) => u.username === 'ren')!.id),
    ).toHaveLength(1);

    await ren.waitForSelector('[data-testid="toast"]:has-text("olga sent you a friend request")');
    expect(await ren.locator('.dm-friends-badge').textContent()).toBe('1');

    await ren.click('.dm-friends-btn');
    await ren.waitForSelector('.friends-modal');
    expect(await ren.locator('.friends-header-badge').textContent()).toBe('1');
    await ren.click('.friends-header-btn[data-tab="requests"]');
    await ren.click('.friend-action-btn[aria-label="Accept"]');
    await ren.click('.friends-title');
    await ren.waitForSelector('.friend-row:has-text("olga")');
    await ren.waitForFunction(() => document.querySelector('.dm-friends-badge') === null);

    await olga.waitForSelector('[data-testid="toast"]:has-text("ren accepted your friend request")');
    await olga.keyboard.press('Escape');
    await olga.waitForSelector('[data-testid="friends-list"] .mi-name:has-text("ren")');
    expect(await olga.locator('[data-testid="friends-list"] .member-role-group').allTextContents()).toEqual([
      'Online — 1',
    ]);
  });
  it("a status picked in the card shows as the other's dot in the member and friends lists", async () => {
    const { page: tester } = await signIn('tester');
    const { page: friend } = await signIn('friend');
    const memberDot = friend.locator('[data-testid="member-list"] [data-testid="member-1"] .mi-status');
    await memberDot.waitFor();
    expect(await memberDot.getAttribute('data-status')).toBe('online');

    await tester.click('.ub-user-area');
    await tester.click('[data-testid="status-card-change-status"]');
    await tester.click('.spp-status-item[data-status="dnd"]');
    await expect.poll(() => memberDot.getAttribute('data-status')).toBe('dnd');
    // Painted in the theme's red, as the other account's own bar paints it.
    const [dot, red] = await memberDot.evaluate((e) => {
      const probe = document.createElement('span');
      probe.style.setProperty('background', 'var(--red)');
      document.body.appendChild(probe);
      const colours = [getComputedStyle(e).backgroundColor, getComputedStyle(probe).backgroundColor];
      probe.remove();
      return colours;
    });
    expect([dot, red === 'rgba(0, 0, 0, 0)']).toEqual([red, false]);

    await friend.click('.right-panel-tab:has-text("Friends")');
    const friendDot = friend.locator('[data-testid="friends-list"] [data-testid="friend-1"] .mi-status');
    await expect.poll(() => friendDot.getAttribute('data-status')).toBe('dnd');
  });
});

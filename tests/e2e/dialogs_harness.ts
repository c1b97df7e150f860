// The web shell as the test server serves it, in Debian's Chromium, for the
// dialog tests: one build and one server per file, a browser context per
// signed-in account.
import { rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { type Browser, type BrowserContext, type Page } from 'playwright-core';
import { buildWebShell, launchTrustingChromium } from './web_shell_served.ts';
import { afterAll, beforeAll } from 'vitest';
import { TestServer, type TestServerOptions } from '../server/server.ts';

export interface WebShellHarness {
  server(): TestServer;
  /** A signed-in page of the shell in English for `username`, wide enough for the desktop layout. */
  signedIn(username: string): Promise<Page>;
  /** Frames the server read from `username`'s connections, of one type. */
  sent(username: string, type: string): Array<{ type: string; payload: any }>;
  channelNames(page: Page): Promise<string[]>;
  activeRoomTitle(page: Page): Promise<string | null>;
}

/** Registers the file's setup and teardown; the helpers work inside its tests. `options` go to the server's start. */
export function webShellHarness(options: Omit<TestServerOptions, 'webRoot'> = {}): WebShellHarness {
  let webDir: string;
  let server: TestServer;
  let browser: Browser;
  const contexts: BrowserContext[] = [];

  beforeAll(async () => {
    webDir = await buildWebShell();
    server = await TestServer.start({ ...options, webRoot: webDir });
    browser = await launchTrustingChromium(server.certificate.cert);
  });
  afterAll(async () => {
    for (const c of contexts) await c.close().catch(() => undefined);
    await browser?.close();
    await server?.stop();
    if (webDir) rmSync(webDir, { recursive: true, force: true });
  });

  return {
    server: () => server,
    async signedIn(username) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      contexts.push(context);
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
      const page = await context.newPage();
      await page.addInitScript(() => localStorage.setItem('halvo:settings:locale', '"en"'));
      await page.goto(server.webUrl, { waitUntil: 'load' });
      await page.fill('[data-field="username"]', username);
      await page.fill('[data-field="password"]', server.password);
      await page.click('[data-testid="submit"]');
      await page.waitForSelector('[data-testid="main-page"]');
      await page.waitForSelector('[data-testid="channel-sidebar"] .channel-item');
      return page;
    },
    sent: (username, type) =>
      server.connections
        .filter((c) => c.session?.user.username === username)
        .flatMap((c) => c.received)
        .filter((f) => f.type === type),
    channelNames: (page) => page.locator('.channel-item .ch-name').allTextContents(),
    activeRoomTitle: (page) => page.locator('.server-strip-item.active').getAttribute('title'),
  };
}

// Signing in through the web shell as the test server serves it, in
// Debian's Chromium: the connect page without an address field (the page's
// own origin is the server), the error text of a real refusal, and the way
// to the main page's shell.
import { createHash, createPublicKey } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type Browser } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { TestServer } from '../server/server.ts';

const ROOT = resolve(import.meta.dirname, '../..');

describe('the web shell signs in', () => {
  let webDir: string;
  let server: TestServer;
  let browser: Browser;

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
  });
  afterAll(async () => {
    await browser?.close();
    await server?.stop();
    if (webDir) rmSync(webDir, { recursive: true, force: true });
  });

  it('refuses a wrong password with its text, then signs in to the shell without a bearer on the login', async () => {
    const page = await browser.newPage();
    await page.addInitScript(() => localStorage.setItem('halvo:settings:locale', '"en"'));
    const logins: Array<string | undefined> = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/api/v1/auth/login')) logins.push(r.headers()['authorization']);
    });
    await page.goto(server.webUrl, { waitUntil: 'load' });
    await page.waitForSelector('[data-testid="connect-page"]');
    expect(await page.locator('[data-field="address"]').count()).toBe(0);

    await page.fill('[data-field="username"]', 'tester');
    await page.fill('[data-field="password"]', 'wrong-password');
    await page.click('[data-testid="submit"]');
    await expect
      .poll(() => page.locator('[data-testid="login-error"]').textContent())
      .toBe('Invalid username or password.');

    await page.fill('[data-field="password"]', server.password);
    await page.click('[data-testid="submit"]');
    await page.waitForSelector('[data-testid="connected-overlay"]');
    expect(await page.locator('[data-testid="connected-user"]').textContent()).toBe('Logged in as tester');
    await page.waitForSelector('[data-testid="main-page"]');
    expect(logins).toEqual([undefined, undefined]);
    const conn = server.connections.at(-1)!;
    expect(conn.platform).toBe('web');
    expect(conn.received[0]).toMatchObject({ type: 'auth', payload: { platform: 'web' } });
    await page.close();
  });
});

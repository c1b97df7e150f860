// Signing in through the web shell as the test server serves it, in
// Debian's Chromium: the connect page without an address field (the page's
// own origin is the server), the error text of a real refusal, and the way
// to the main page's shell.
import { rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { type Browser, type Page } from 'playwright-core';
import { buildWebShell, launchTrustingChromium } from './web_shell_served.ts';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { TestServer } from '../server/server.ts';

describe('the web shell signs in', () => {
  let webDir: string;
  let server: TestServer;
  let browser: Browser;
  let stopped = false;

  /** A page of the shell in English, on the connect page. */
  const openShell = async (): Promise<Page> => {
    const page = await browser.newPage();
    await page.addInitScript(() => localStorage.setItem('halvo:settings:locale', '"en"'));
    await page.goto(server.webUrl, { waitUntil: 'load' });
    await page.waitForSelector('[data-testid="connect-page"]');
    return page;
  };
  const signedIn = async (page: Page, user: string) => {
    await page.waitForSelector('[data-testid="connected-overlay"]');
    expect(await page.locator('[data-testid="connected-user"]').textContent()).toBe(`Logged in as ${user}`);
    await page.waitForSelector('[data-testid="main-page"]');
  };
  /** The sign-in routes asked since `from`, each with the kind of bearer it carried. */
  const authRequests = (from: number) =>
    server.requests
      .slice(from)
      .filter((r) => r.path.startsWith('/api/v1/auth/'))
      .map((r) => `${r.path.slice('/api/v1/auth/'.length)} ${r.bearerKind ?? 'none'}`);
  const login = async (page: Page, username: string, password: string) => {
    await page.fill('[data-field="username"]', username);
    await page.fill('[data-field="password"]', password);
    await page.click('[data-testid="submit"]');
  };
  const register = async (page: Page, username: string, email: string) => {
    await page.click('[data-testid="mode"]');
    await page.fill('[data-field="email"]', email);
    await login(page, username, 'a-new-password');
  };
  const forgot = async (page: Page, email: string) => {
    await page.click('[data-testid="forgot"]');
    await page.fill('[data-field="forgot-email"]', email);
    await page.click('[data-overlay="forgot-password-request"] button[type="submit"]');
  };

  beforeAll(async () => {
    webDir = await buildWebShell();
    server = await TestServer.start({ webRoot: webDir });
    browser = await launchTrustingChromium(server.certificate.cert);
  });
  afterAll(async () => {
    await browser?.close();
    if (!stopped) await server?.stop();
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
  it('registers with the mailed code', async () => {
    const page = await openShell();
    const from = server.requests.length;
    await register(page, 'newcomer', 'newcomer@halvo.test');
    await page.waitForSelector('[data-overlay="email-verify"]:not([hidden])');
    const code = server.lastMail('newcomer@halvo.test')!.code;
    await page.fill('[data-field="verify-code"]', code);
    await page.click('[data-overlay="email-verify"] button[type="submit"]');
    await signedIn(page, 'newcomer');
    expect(authRequests(from)).toEqual(['register none', 'verify-email step']);
    await page.close();
  });

  it('signs in with the two-factor code', async () => {
    const page = await openShell();
    const from = server.requests.length;
    await login(page, 'totp', server.password);
    await page.waitForSelector('[data-overlay="totp"]:not([hidden])');
    await page.fill('[data-field="totp-code"]', server.totpCode);
    await page.click('[data-testid="totp-verify"]');
    await signedIn(page, 'totp');
    expect(authRequests(from)).toEqual(['login none', 'verify-totp step']);
    await page.close();
  });

  it('resets the password with the mailed code and is signed in; the new password then signs in', async () => {
    const page = await openShell();
    const from = server.requests.length;
    await forgot(page, 'friend@halvo.test');
    await page.waitForSelector('[data-overlay="forgot-password-reset"]:not([hidden])');
    const mail = server.lastMail('friend@halvo.test')!;
    expect(mail.purpose).toBe('reset-password');
    await page.fill('[data-field="reset-code"]', mail.code);
    await page.fill('[data-field="reset-password"]', 'friend-new-password');
    await page.click('[data-overlay="forgot-password-reset"] button[type="submit"]');
    await signedIn(page, 'friend');
    expect(authRequests(from)).toEqual(['forgot-password none', 'reset-password step']);
    await page.close();

    const again = await openShell();
    await login(again, 'friend', 'friend-new-password');
    await signedIn(again, 'friend');
    await again.close();
  });

  // Each row: the scenario, what the user does, and the text the form shows for the real answer.
  const errorRows: Array<[string, (page: Page) => Promise<void>, string]> = [
    ['401', (page) => login(page, 'tester', 'wrong-password'), 'Invalid username or password.'],
    ['404', (page) => forgot(page, 'nobody@halvo.test'), 'User not found.'],
    ['409 USERNAME_TAKEN', (page) => register(page, 'tester', 'other@halvo.test'), 'This username is already taken.'],
    [
      '409 EMAIL_TAKEN',
      (page) => register(page, 'someone-new', 'tester@halvo.test'),
      'An account with this email already exists.',
    ],
    [
      '429',
      async (page) => {
        server.scenario = { loginFailureLimit: 1 };
        await login(page, 'pavel', 'wrong-password');
        await page.waitForSelector('[data-testid="login-error"]');
        await login(page, 'pavel', server.password);
      },
      'Too many attempts. Please slow down.',
    ],
    [
      '503',
      async (page) => {
        server.scenario = { emailUnavailable: true };
        await forgot(page, 'tester@halvo.test');
      },
      'Email delivery is not configured on this server.',
    ],
    [
      '500',
      async (page) => {
        server.scenario = { failRoutes: ['login'] };
        await login(page, 'tester', server.password);
      },
      'Server error. Please try again later.',
    ],
    [
      'a stopped server',
      async (page) => {
        stopped = true;
        await server.stop();
        await login(page, 'tester', server.password);
      },
      'Could not connect to the server.',
    ],
  ];

  it('shows the text of each real refusal', async () => {
    const shown: Record<string, string | null> = {};
    for (const [name, act] of errorRows) {
      server.scenario = {};
      const page = await openShell();
      await act(page);
      const error = page.locator('[data-testid="login-error"]:visible, [data-testid="overlay-error"]:visible');
      await error.first().waitFor();
      shown[name] = await error.first().textContent();
      await page.close();
    }
    expect(shown).toEqual(Object.fromEntries(errorRows.map(([name, , text]) => [name, text])));
  });
});

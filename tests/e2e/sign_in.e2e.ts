// The real program signing in through its connect page against the
// protocol test server, on a private session bus with a throwaway keyring
// (one bus for every launch, so the remembered password survives restarts).
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import type { HostProcess } from './host';
import {
  launchOnBus,
  logFile,
  quitProgram,
  programHome,
  readCerts,
  startPrivateBus,
  submitConnectPage,
  waitForMainPage,
  waitForPage,
  type PrivateBus,
} from './sign_in';
import { TestServer } from '../server/server.ts';

const SHOT = join(process.env.HALVO_E2E_SHOTS ?? tmpdir(), 'halvo-signed-in-shell.png');

/** The "auth" tokens of the server's connections from the given index on. */
const authTokens = (server: TestServer, from = 0): string[] =>
  server.connections
    .slice(from)
    .flatMap((c) => c.received.filter((f) => f.type === 'auth').map((f) => String((f.payload as any).token)));

describe('signing in with the real program', () => {
  let server: TestServer;
  let bus: PrivateBus;
  let home: string;
  let host: HostProcess | null = null;
  let page: CdpSession;
  let firstToken = '';

  const launch = async () => {
    ({ host, page } = await launchOnBus(bus, home));
  };
  const stopProgram = async () => {
    if (host) await quitProgram(host, page);
    await host?.stop();
    host = null;
  };
  const text = (testid: string) =>
    page.evaluate<string | null>(`document.querySelector('[data-testid="${testid}"]')?.textContent ?? null`);

  beforeAll(async () => {
    server = await TestServer.start();
    bus = await startPrivateBus();
    home = programHome();
    await launch();
  });
  afterAll(async () => {
    await stopProgram();
    await bus?.stop();
    await server?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  it('shows the connect page, signs in with Remember, trusts the certificate and shows the shell', async () => {
    expect(await page.evaluate('document.visibilityState')).toBe('visible');
    // The texts below are the English ones.
    await page.evaluate(`localStorage.setItem('halvo:settings:locale', '"en"'); location.reload()`);
    await waitForPage<string>(
      page,
      `document.querySelector('.login-title')?.textContent ?? ''`,
      (t) => t === 'Login',
      'the English form',
    );
    await submitConnectPage(page, {
      address: server.host,
      username: 'tester',
      password: server.password,
      remember: true,
    });
    const overlay = await waitForPage<{ server: string; user: string } | null>(
      page,
      `(() => { const o = document.querySelector('[data-testid="connected-overlay"]');
        return o && { server: o.querySelector('[data-testid="connected-server"]').textContent,
                      user: o.querySelector('[data-testid="connected-user"]').textContent }; })()`,
      (v) => v !== null,
      'the connected overlay',
    );
    expect(overlay).toEqual({ server: 'Halvo Test Server', user: 'Logged in as tester' });
    await waitForMainPage(page);
    expect(readCerts(home)).toEqual({ [server.host]: server.fingerprint });
    await waitForPage<string>(
      page,
      `document.querySelector('[data-testid="unified-sidebar"] [data-testid="server-name"]')?.textContent.trim() ?? ''`,
      (name) => name === 'Halvo Lobby',
      "the main page's sidebar with the lobby",
    );
    const stored = await page.evaluate<Record<string, string | null>>(`({
      lastRoom: localStorage.getItem('halvo_last_active_room'),
      avatars: localStorage.getItem('halvo_room_avatars'),
      profile: localStorage.getItem('halvo:profiles'),
    })`);
    expect(stored.lastRoom).toBe('1');
    expect(JSON.parse(stored.avatars!)).toEqual({ '2': expect.stringMatching(/./) });
    expect(JSON.parse(stored.profile!)).toEqual({ server: server.host });
    [firstToken] = authTokens(server);
    expect(firstToken).toMatch(/./);

    // The day's log file has the ready line with the seeded counts.
    const line = await waitForPage<string | null>(
      page,
      'null',
      () => existsSync(logFile(home)) && readFileSync(logFile(home), 'utf8').includes('Ready payload applied'),
      'the log line',
    ).then(() =>
      readFileSync(logFile(home), 'utf8')
        .split('\n')
        .find((l) => l.includes('Ready payload applied'))!,
    );
    expect(JSON.parse(line).data).toEqual({ channels: 8, members: 10, voiceStates: 0, dmChannels: 4 });

    const shot = await page.send<{ data: string }>('Page.captureScreenshot', { format: 'png' });
    writeFileSync(SHOT, Buffer.from(shot.data, 'base64'));
  });

  it('signs in by itself after a restart, with a new token and never the old one', async () => {
    await stopProgram();
    const before = server.connections.length;
    await launch();
    await waitForMainPage(page);
    const tokens = authTokens(server, before);
    expect(tokens.length).toBeGreaterThan(0);
    expect(tokens).not.toContain(firstToken);
    expect(new Set(tokens).size).toBe(1);
  });

  /** A probe that tells whether a REST answer of the kind was asked for. */
  const probe = (kind: string) => {
    const hold = server.hold(kind);
    let arrived = false;
    void hold.arrived.then(() => (arrived = true));
    hold.release();
    return () => arrived;
  };
  const dialog = () =>
    waitForPage<Record<string, string> | null>(
      page,
      `(() => { const m = document.querySelector('[data-testid="cert-modal"]');
        return m && Object.fromEntries(['cert-host', 'cert-previous', 'cert-current'].map(
          (id) => [id, m.querySelector('[data-testid="' + id + '"]').textContent])); })()`,
      (v) => v !== null,
      'the certificate dialog',
    );
  const click = (testid: string) => page.evaluate(`document.querySelector('[data-testid="${testid}"]').click()`);
  const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

  it('on the shell, a restart with a new certificate stops at the dialog; Accept resumes with last_seq', async () => {
    const old = server.fingerprint;
    const before = server.connections.length;
    const friends = probe('friends');
    await server.restart();
    expect(await dialog()).toEqual({
      'cert-host': server.host,
      'cert-previous': old,
      'cert-current': server.fingerprint,
    });
    // No retry while the dialog is open: the refused handshake never became a connection.
    await pause(1500);
    expect(server.connections.length - before).toBeLessThanOrEqual(1);
    expect(authTokens(server, before)).toEqual([]);
    expect(friends()).toBe(false);
    expect(await page.evaluate(`document.querySelectorAll('[data-testid="cert-modal"]').length`)).toBe(1);

    const token = authTokens(server).at(-1)!;
    await click('cert-accept');
    await server.until(
      () => server.connections.slice(before).some((c) => c.received.some((f) => f.type === 'auth')),
      'the resumed sign-in',
    );
    const auth = server.connections
      .slice(before)
      .flatMap((c) => c.received)
      .find((f) => f.type === 'auth')!;
    expect(auth.payload).toMatchObject({ token, platform: 'desktop' });
    expect((auth.payload as { last_seq: number }).last_seq).toBeGreaterThan(0);
    expect(readCerts(home)).toEqual({ [server.host]: server.fingerprint });
    await waitForPage<string>(
      page,
      `document.querySelector('[data-testid="unified-sidebar"] [data-testid="server-name"]')?.textContent.trim() ?? ''`,
      (name) => name === 'Halvo Lobby',
      "the main page's sidebar with the lobby",
    );
  });

  it('after a switch while stopped: the dialog at start, Disconnect sends nothing, Accept at the next start signs in', async () => {
    await stopProgram();
    const old = server.fingerprint;
    server.switchCertificate();
    const before = server.connections.length;
    const login = probe('login');
    await launch();
    expect(await dialog()).toEqual({
      'cert-host': server.host,
      'cert-previous': old,
      'cert-current': server.fingerprint,
    });
    await click('cert-disconnect');
    await waitForPage<boolean>(
      page,
      `!document.querySelector('[data-testid="cert-modal"]') && !document.querySelector('[data-testid="submit"]').disabled`,
      (v) => v,
      'the idle form',
    );
    await pause(1000);
    expect(await text('login-error')).toBeNull();
    expect(login()).toBe(false);
    expect(server.connections.length).toBe(before);
    expect(readCerts(home)).toEqual({ [server.host]: old });

    await stopProgram();
    await launch();
    await dialog();
    await click('cert-accept');
    await waitForMainPage(page);
    expect(readCerts(home)).toEqual({ [server.host]: server.fingerprint });
    expect(login()).toBe(true);
    expect(authTokens(server, before)).toHaveLength(1);
  });
  it('when the server expires the session: the connect page with its text, the password kept without a token', async () => {
    await waitForMainPage(page);
    const login = probe('login');
    expect(server.expireSession(authTokens(server).at(-1)!)).toBe(true);
    await waitForPage<string | null>(
      page,
      `document.querySelector('[data-testid="login-error"]')?.textContent ?? null`,
      (t) => t !== null,
      'the connect page with the reason',
    );
    expect(await text('login-error')).toBe('Invalid or expired token');
    expect(await text('main-page')).toBeNull();
    // A sign-out does not sign in again by itself, though the password is kept.
    await pause(1000);
    expect(login()).toBe(false);
    const credential = await page.evaluate(
      `window.__HALVO_IPC__.invoke('load_credential', { host: ${JSON.stringify(server.host)} })`,
    );
    expect(credential).toEqual({ username: 'tester', token: '', password: server.password });
  });
});

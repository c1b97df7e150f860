// @vitest-environment happy-dom
/// <reference lib="dom.iterable" />
// The main window's log-out against the real test server, in Node with a
// page document: the window's own start, sign-in through its form, then
// `logOut()`. The server must end that session, so that its token is
// refused from then on.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startMainWindow, type MainWindow } from '../../web/app/start.ts';
import { AuthStore } from '../../web/connection/auth_store.ts';
import { WsClient } from '../../web/connection/ws_client.ts';
import { TestServer } from '../server/server.ts';
import { trustingFetch, trustingWebSocket } from './trusting_transport.ts';

let server: TestServer;
let win: MainWindow | null = null;

const until = async (check: () => boolean, what: string) => {
  await vi.waitFor(
    () => {
      if (!check()) throw new Error(`still waiting for ${what}`);
    },
    { timeout: 15_000, interval: 10 },
  );
};

beforeEach(async () => {
  server = await TestServer.start();
  vi.stubGlobal('fetch', trustingFetch(server));
  vi.stubGlobal('WebSocket', trustingWebSocket(server));
  vi.stubGlobal('location', { protocol: 'https:', host: server.host, origin: server.url });
  localStorage.setItem('halvo:settings:locale', '"en"');
  document.body.innerHTML = '<div id="app"></div>';
});

afterEach(async () => {
  win?.ws.disconnect();
  win?.dispose();
  win = null;
  vi.unstubAllGlobals();
  localStorage.clear();
  await server.stop();
});

describe('logging out of the main window', () => {
  it('ends the session at the server: the old token gets auth_error', async () => {
    win = startMainWindow();
    const field = (name: string) => document.querySelector<HTMLInputElement>(`[data-field="${name}"]`)!;
    await until(() => field('username') !== null, 'the connect page');
    field('username').value = 'tester';
    field('password').value = server.password;
    document.querySelector<HTMLButtonElement>('[data-testid="submit"]')!.click();
    await until(() => document.querySelector('[data-testid="main-page"]') !== null, 'the main page');
    const token = AuthStore.getState().token!;
    expect(token).toMatch(/./);

    win.session.logOut();
    await until(() => document.querySelector('[data-testid="connect-page"]') !== null, 'the connect page again');
    await until(() => server.requests.some((r) => r.path === '/api/v1/auth/logout'), 'the logout request');
    expect(server.requests.find((r) => r.path === '/api/v1/auth/logout')).toMatchObject({
      method: 'POST',
      status: 204,
      bearer: token,
    });

    const refused = vi.fn();
    const again = new WsClient();
    again.on('auth_error', refused);
    again.connect({ host: server.host, token });
    try {
      await until(() => refused.mock.calls.length === 1, 'the refusal');
    } finally {
      again.disconnect();
    }
    expect(refused.mock.calls[0]![0]).toMatchObject({ message: 'Invalid or expired token' });
  });
});

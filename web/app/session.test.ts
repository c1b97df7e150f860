// The main window's start and session against a fake host that plays the
// chat server: REST through "plugin:http|fetch", the WebSocket through the
// proxy's commands and events, the credential vault in memory.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AuthStore } from '../connection/auth_store';
import { PROFILES_KEY } from '../connection/server_address';
import { channelStore } from '../community/channel_store';
import { dmStore } from '../community/dm_store';
import { friendStore } from '../community/friend_store';
import { memberStore } from '../community/member_store';
import { roleStore } from '../community/role_store';
import { roomStore } from '../community/room_store';
import { messageStore } from '../messages/model';
import { addLogListener, type LogEntry } from '../shell/logger';
import { FakeHost } from '../shell/testing/fake_host';
import { UiStore, setTransientError } from '../shell/ui_store';
import { startMainWindow, type MainWindow } from './start';

const ADDRESS = '127.0.0.1:8443';
const FP_OLD = 'aa:'.repeat(31) + 'aa';
const FP_NEW = 'bb:'.repeat(31) + 'bb';

interface Answer {
  status: number;
  body?: unknown;
}
type Route = (req: { path: string; bearer: string | undefined; body: any }) => Answer | Promise<Answer>;

class FakeServer {
  readonly host = new FakeHost('main').install();
  readonly vault = new Map<string, { username: string; token: string; password?: string }>();
  readonly requests: Array<{ url: string; path: string; bearer: string | undefined }> = [];
  routes: Record<string, Route> = {};
  tokens = 0;
  saveFails = false;

  constructor() {
    const h = this.host;
    h.handle('save_credential', (a) => {
      if (this.saveFails) throw 'vault locked';
      const rec: { username: string; token: string; password?: string } = {
        username: a.username as string,
        token: a.token as string,
      };
      if (typeof a.password === 'string') rec.password = a.password;
      this.vault.set(a.host as string, rec);
      return null;
    });
    h.handle('load_credential', (a) => this.vault.get(a.host as string) ?? null);
    h.handle('delete_credential', (a) => (this.vault.delete(a.host as string), null));
    h.handle('plugin:http|fetch', async (a) => {
      const url = new URL(a.url as string);
      const headers = Object.fromEntries((a.headers as Array<[string, string]>).map(([n, v]) => [n.toLowerCase(), v]));
      const bearer = headers.authorization?.replace(/^Bearer /, '');
      const path = url.pathname.replace('/api/v1', '');
      this.requests.push({ url: a.url as string, path, bearer });
      const route = this.routes[path];
      const body = typeof a.body === 'string' ? JSON.parse(a.body) : null;
      const answer = route ? await route({ path, bearer, body }) : { status: 404, body: { error: 'NOT_FOUND' } };
      return {
        status: answer.status,
        statusText: '',
        headers: [],
        bodyBase64: btoa(JSON.stringify(answer.body ?? {})),
      };
    });
    this.routes['/auth/login'] = ({ body }) =>
      body.password === 'password1'
        ? { status: 200, body: { token: `tok-${body.username}-${++this.tokens}` } }
        : { status: 401, body: { error: 'INVALID_CREDENTIALS', message: 'bad' } };
    this.routes['/friends'] = () => ({ status: 200, body: { friends: [], incoming: [], outgoing: [] } });
    this.routes['/auth/logout'] = () => ({ status: 204 });
  }

  /** Frames the page sent on the WebSocket. */
  sent(): Array<{ type: string; payload: any }> {
    return this.host.callsOf('ws_send').map((a) => JSON.parse(a.message as string));
  }
  frame(type: string, payload: unknown): void {
    this.host.fire('ws-message', JSON.stringify({ type, payload }));
  }
  open(): void {
    this.host.fire('ws-state', 'open');
  }
  authOk(username: string, motd = 'hello'): void {
    this.frame('auth_ok', {
      user: { id: username === 'tester' ? 1 : 2, username },
      server_name: 'Halvo Test Server',
      motd,
    });
  }
  ready(username: string): void {
    const id = username === 'tester' ? 1 : 2;
    this.frame('ready', {
      rooms: [{ id: id * 10, name: `${username}'s room`, avatar: null, is_default: true, description: '' }],
      active_room_id: id * 10,
      roles: [],
      voice_states: [],
      channels: [{ id: id * 100, name: 'general', type: 'text', category: null, position: 0 }],
      members: [{ id, username, avatar: null, role: 'owner', status: 'online' }],
      dm_channels: [{ channel_id: id * 1000, recipient: { id: 9, username: 'pal', avatar: null } }],
    });
  }
  mismatch(host = ADDRESS): void {
    this.host.fire('cert-tofu', {
      host,
      fingerprint: FP_NEW,
      status: 'mismatch',
      message: `Certificate fingerprint changed for ${host}!\nStored:   ${FP_OLD}\nReceived: ${FP_NEW}`,
    });
  }
}

let server: FakeServer;
let app: MainWindow;
let logs: LogEntry[];
let stopLogs: () => void;
const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);
const $ = <T extends Element = HTMLInputElement>(sel: string): T | null => document.querySelector<T>(sel);
const field = (name: string) => $(`[data-field="${name}"]`)!;

function start(): MainWindow {
  document.body.replaceChildren();
  const root = document.createElement('div');
  root.id = 'app';
  document.body.append(root);
  app = startMainWindow();
  return app;
}

async function submit(username: string, password = 'password1', remember = true, address = ADDRESS): Promise<void> {
  field('address').value = address;
  field('username').value = username;
  field('password').value = password;
  field('remember').checked = remember;
  $<HTMLButtonElement>('[data-testid="submit"]')!.click();
  await settle();
}

/** From a token to the main page: open, auth_ok, ready and the overlay's delay. */
async function finishSignIn(username: string, motd = 'hello'): Promise<void> {
  server.open();
  server.authOk(username, motd);
  await settle();
  server.ready(username);
  await settle(800);
}

const listenerCounts = (): Record<string, number> =>
  Object.fromEntries(
    [...((app.ws as any).messageListeners as Map<string, Set<unknown>>)].map(([type, s]) => [type, s.size]),
  );

beforeEach(() => {
  vi.useFakeTimers();
  for (const level of ['debug', 'info', 'warn', 'error'] as const)
    vi.spyOn(console, level).mockImplementation(() => {});
  localStorage.clear();
  localStorage.setItem('halvo:settings:locale', '"en"');
  for (const s of [roomStore, channelStore, memberStore, roleStore, dmStore, friendStore, messageStore]) s.reset();
  setTransientError(null);
  server = new FakeServer();
  logs = [];
  stopLogs = addLogListener((e) => logs.push(e));
});
afterEach(() => {
  app?.dispose();
  stopLogs();
  FakeHost.uninstall();
  vi.useRealTimers();
});

describe('signing in from the connect page', () => {
  it('signs in with Remember: no bearer on login, the token in auth, the overlay, then the main page', async () => {
    start();
    await settle();
    expect($('[data-testid="connect-page"]')).not.toBeNull();
    await submit('tester');
    const login = server.requests.find((r) => r.path === '/auth/login')!;
    expect(login).toMatchObject({ url: `https://${ADDRESS}/api/v1/auth/login`, bearer: undefined });
    expect(server.host.callsOf('ws_connect')).toEqual([{ url: `wss://${ADDRESS}/api/v1/ws` }]);
    server.open();
    await settle();
    expect(server.sent()[0]).toMatchObject({ type: 'auth', payload: { token: 'tok-tester-1', last_seq: 0 } });
    server.authOk('tester', '<img src=x onerror="window.__pwned=1">');
    await settle();
    const overlay = $('[data-testid="connected-overlay"]')!;
    expect(overlay.querySelector('[data-testid="connected-server"]')!.textContent).toBe('Halvo Test Server');
    expect(overlay.querySelector('[data-testid="connected-user"]')!.textContent).toBe('Logged in as tester');
    // A server text enters as text.
    expect(overlay.querySelector('[data-testid="connected-motd"]')!.textContent).toBe(
      '<img src=x onerror="window.__pwned=1">',
    );
    expect(overlay.querySelector('img')).toBeNull();
    server.ready('tester');
    await settle(799);
    expect(app.router.getCurrentPage()).toBe('connect');
    await settle(1);
    expect(app.router.getCurrentPage()).toBe('main');
    expect($('[data-testid="main-page"] [data-testid="unified-sidebar"]')).not.toBeNull();
    expect($('[data-testid="connected-overlay"]')).toBeNull();
    expect(server.vault.get(ADDRESS)).toEqual({ username: 'tester', token: 'tok-tester-1', password: 'password1' });
    expect(JSON.parse(localStorage.getItem(PROFILES_KEY)!)).toEqual({ server: ADDRESS });
    expect(logs.find((e) => e.message === 'Ready payload applied')).toBeDefined();
    // No password or token in any log entry.
    const logged = JSON.stringify(logs);
    expect(logged).not.toContain('password1');
    expect(logged).not.toContain('tok-tester-1');
  });

  it('without Remember keeps no password; the next start fills the user name and does not sign in', async () => {
    start();
    await submit('tester', 'password1', false);
    await finishSignIn('tester');
    expect(server.vault.get(ADDRESS)).toEqual({ username: 'tester', token: 'tok-tester-1' });
    app.dispose();
    server.requests.length = 0;
    start();
    await settle();
    expect(field('username').value).toBe('tester');
    expect(field('password').value).toBe('');
    expect(server.requests).toEqual([]);
  });

  it('skips automatic sign-in with no stored address', async () => {
    server.vault.set(ADDRESS, { username: 'tester', token: '', password: 'password1' });
    start();
    await settle();
    expect(field('address').value).toBe('');
    expect(server.host.callsOf('load_credential')).toEqual([]);
    expect(server.requests).toEqual([]);
  });

  it('signs in automatically with the stored password and never sends the stored token', async () => {
    localStorage.setItem(PROFILES_KEY, JSON.stringify({ server: ADDRESS }));
    server.vault.set(ADDRESS, { username: 'tester', token: 'OLD-TOKEN', password: 'password1' });
    start();
    await settle();
    expect(server.requests.map((r) => [r.path, r.bearer])).toContainEqual(['/auth/login', undefined]);
    await finishSignIn('tester');
    expect(app.router.getCurrentPage()).toBe('main');
    expect(server.sent().find((f) => f.type === 'auth')!.payload.token).toBe('tok-tester-1');
    expect(server.requests.some((r) => r.bearer === 'OLD-TOKEN')).toBe(false);
  });

  it('cancelling automatic sign-in leaves the form idle, also when the answer comes later', async () => {
    localStorage.setItem(PROFILES_KEY, JSON.stringify({ server: ADDRESS }));
    server.vault.set(ADDRESS, { username: 'tester', token: '', password: 'password1' });
    let release: () => void = () => undefined;
    const base = server.routes['/auth/login']!;
    server.routes['/auth/login'] = (req) => new Promise((res) => (release = () => res(base(req) as Answer)));
    start();
    await settle();
    expect($('[data-testid="auto-user"]')!.textContent).toBe('tester');
    $<HTMLButtonElement>('[data-testid="auto-cancel"]')!.click();
    release();
    await settle();
    expect(server.host.callsOf('ws_connect')).toEqual([]);
    expect($<HTMLButtonElement>('[data-testid="submit"]')!.disabled).toBe(false);
    expect(app.router.getCurrentPage()).toBe('connect');
  });

  it('a failed credential save shows as an error toast on the main page', async () => {
    server.saveFails = true;
    start();
    await submit('tester');
    await finishSignIn('tester');
    expect(app.router.getCurrentPage()).toBe('main');
    const toasts = [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent);
    expect(toasts).toEqual(["Could not save credentials — auto-login won't work"]);
  });

  it.each([
    ['a token that is not a text', { token: 5 }],
    ['an empty token', { token: '' }],
    ['neither a token nor a step', {}],
    ['a two-factor step without its token', { requires_2fa: true }],
  ])('an answer with %s gives the server-error text and connects nothing', async (_n, body) => {
    server.routes['/auth/login'] = () => ({ status: 200, body });
    start();
    await submit('tester');
    expect($('[data-testid="login-error"]')!.textContent).toBe('Server error. Please try again later.');
    expect(server.host.callsOf('ws_connect')).toEqual([]);
  });

  it('a new address removes the previous server caches before signing in', async () => {
    localStorage.setItem(PROFILES_KEY, JSON.stringify({ server: 'old.example' }));
    localStorage.setItem('halvo_last_active_room', '3');
    localStorage.setItem('halvo-dm-preview-4', '{}');
    start();
    await settle();
    expect(field('address').value).toBe('old.example');
    await submit('tester', 'password1', true, ' 127.0.0.1:8443 ');
    expect(localStorage.getItem('halvo-dm-preview-4')).toBeNull();
    expect(server.requests[0]!.url).toBe(`https://${ADDRESS}/api/v1/auth/login`);
  });
});

describe('early ends and sign-out', () => {
  const early: Array<[string, () => Promise<void>, string | null]> = [
    [
      'auth_error before auth_ok',
      async () => {
        server.open();
        server.frame('auth_error', { message: 'Token revoked' });
        await settle();
      },
      'Token revoked',
    ],
    [
      'BANNED after auth_ok with the overlay up',
      async () => {
        server.open();
        server.authOk('tester');
        await settle();
        expect($('[data-testid="connected-overlay"]')).not.toBeNull();
        server.frame('error', { code: 'BANNED', message: '' });
        await settle();
      },
      'You have been banned',
    ],
    [
      'a refused certificate',
      async () => {
        server.mismatch();
        await settle();
        $<HTMLButtonElement>('[data-testid="cert-disconnect"]')!.click();
        await settle();
      },
      null,
    ],
  ];

  it.each(early)(
    '%s: no overlay, the form shows the cause, one listener per type after a new sign-in',
    async (_n, end, cause) => {
      start();
      await submit('tester');
      const counts = listenerCounts();
      await end();
      expect($('[data-testid="connected-overlay"]')).toBeNull();
      expect($('[data-testid="cert-modal"]')).toBeNull();
      expect(app.router.getCurrentPage()).toBe('connect');
      if (cause === null) expect($('[data-testid="login-error"]')).toBeNull();
      else expect($('[data-testid="login-error"]')!.textContent).toBe(cause);
      expect($<HTMLButtonElement>('[data-testid="submit"]')!.disabled).toBe(false);
      expect(AuthStore.getState().token).toBeNull();
      expect(server.vault.get(ADDRESS)).toEqual({ username: 'tester', token: '', password: 'password1' });
      await submit('tester');
      await finishSignIn('tester');
      expect(app.router.getCurrentPage()).toBe('main');
      // One listener per type, beside the session's own "auth_error", the banner's "server_restart"
      // and the channel controller's "chat_send_ok" and "error" (the answers to its sends).
      const ones = Object.fromEntries(Object.keys(counts).map((k) => [k, 1]));
      expect(listenerCounts()).toEqual({ ...ones, auth_error: 2, server_restart: 2, chat_send_ok: 2, error: 2 });
    },
  );

  it('a 401 from getFriends before auth_ok ends the session', async () => {
    server.routes['/friends'] = () => ({ status: 401, body: { error: 'UNAUTHORIZED' } });
    start();
    await submit('tester');
    await settle();
    expect(server.host.callsOf('ws_disconnect').length).toBeGreaterThan(0);
    expect($<HTMLButtonElement>('[data-testid="submit"]')!.disabled).toBe(false);
    expect(app.session.sessionToken()).toBe('');
  });

  it("signing out tester and in as friend leaves nothing of tester's, also when getFriends answers late", async () => {
    let releaseFriends: () => void = () => undefined;
    server.routes['/friends'] = () =>
      new Promise(
        (res) =>
          (releaseFriends = () =>
            res({
              status: 200,
              body: {
                friends: [{ id: 7, username: 'tester-pal', avatar: null, status: 'online' }],
                incoming: [],
                outgoing: [],
              },
            })),
      );
    start();
    await submit('tester');
    await finishSignIn('tester');
    server.frame('chat_message', {
      id: 1,
      channel_id: 100,
      user: { id: 9, username: 'pal', avatar: null },
      content: 'for tester',
      attachments: [],
      reply_to: null,
      timestamp: 't',
    });
    await settle();
    expect(messageStore.selectChannelMessages(100)).toHaveLength(1);
    const firstRelease = releaseFriends;
    app.session.logOut();
    await settle();
    const logout = server.requests.find((r) => r.path === '/auth/logout')!;
    expect(logout.bearer).toBe('tok-tester-1');
    expect(app.router.getCurrentPage()).toBe('connect');
    // Right after a sign-out the connect page does not sign in again by itself.
    expect(server.requests.filter((r) => r.path === '/auth/login')).toHaveLength(1);
    firstRelease();
    await settle();
    expect(friendStore.getState().friends).toEqual([]);
    await submit('friend');
    expect(server.requests.at(-1)).toMatchObject({ path: '/friends', bearer: 'tok-friend-2' });
    await finishSignIn('friend');
    expect(roomStore.getState().rooms.map((r) => r.id)).toEqual([20]);
    expect(dmStore.getState().channels.map((c) => c.channelId)).toEqual([2000]);
    expect(messageStore.selectChannelMessages(100)).toEqual([]);
    // The session's start loads the sticker catalogue with its token; the main
    // page asked for tester's room list once, when it chose the first room.
    expect(server.requests.filter((r) => r.bearer === 'tok-tester-1').map((r) => r.path)).toEqual([
      '/stickers',
      '/friends',
      '/rooms',
      '/auth/logout',
    ]);
    expect(UiStore.getState().settingsOpen).toBe(false);
  });

  it('sign-out keeps a remembered password with an empty token and deletes a credential without one', async () => {
    start();
    await submit('tester', 'password1', false);
    await finishSignIn('tester');
    app.session.logOut();
    await settle();
    expect(server.vault.has(ADDRESS)).toBe(false);
  });
});

describe('a changed certificate', () => {
  it('opens one dialog for the captured address only, and Accept on the connect page gives the form back with a hint', async () => {
    start();
    server.routes['/auth/login'] = () => {
      server.mismatch();
      throw `Certificate fingerprint changed for ${ADDRESS}!`;
    };
    server.mismatch('other.example:8443');
    await settle();
    expect($('[data-testid="cert-modal"]')).toBeNull();
    await submit('tester');
    server.mismatch();
    await settle();
    expect(document.querySelectorAll('[data-testid="cert-modal"]')).toHaveLength(1);
    expect($('[data-testid="cert-host"]')!.textContent).toBe(ADDRESS);
    expect($('[data-testid="cert-previous"]')!.textContent).toBe(FP_OLD);
    expect($('[data-testid="cert-current"]')!.textContent).toBe(FP_NEW);
    expect($('[data-testid="login-error"]')).toBeNull();
    $<HTMLButtonElement>('[data-testid="cert-accept"]')!.click();
    await settle();
    expect(server.host.callsOf('accept_cert_fingerprint')).toEqual([{ host: ADDRESS, fingerprint: FP_NEW }]);
    expect($('[data-testid="login-hint"]')!.textContent).toBe('The new certificate is trusted. Sign in again.');
    expect(field('username').value).toBe('tester');
    expect(server.host.callsOf('ws_connect')).toEqual([]);
  });

  it('in a session, a fingerprint that cannot be stored leaves the client disconnected and signed in', async () => {
    start();
    await submit('tester');
    await finishSignIn('tester');
    server.host.handle('accept_cert_fingerprint', () => {
      throw 'trust store: cannot write';
    });
    server.mismatch();
    await settle();
    $<HTMLButtonElement>('[data-testid="cert-accept"]')!.click();
    await settle(5000);
    expect(server.host.callsOf('ws_connect')).toHaveLength(1);
    expect(app.ws.getState()).toBe('disconnected');
    expect(app.router.getCurrentPage()).toBe('main');
    expect(logs.some((e) => e.message === 'Failed to accept cert fingerprint')).toBe(true);
  });

  it('in a session, Accept reconnects with the session token and last_seq', async () => {
    start();
    await submit('tester');
    await finishSignIn('tester');
    server.host.fire(
      'ws-message',
      JSON.stringify({ type: 'typing', payload: { channel_id: 100, user_id: 1 }, seq: 42 }),
    );
    server.mismatch();
    await settle();
    $<HTMLButtonElement>('[data-testid="cert-accept"]')!.click();
    await settle();
    expect(server.host.callsOf('ws_connect')).toHaveLength(2);
    server.open();
    await settle();
    expect(
      server
        .sent()
        .filter((f) => f.type === 'auth')
        .at(-1)!.payload,
    ).toMatchObject({
      token: 'tok-tester-1',
      last_seq: 42,
    });
    expect(app.router.getCurrentPage()).toBe('main');
  });
});

// The test server's sign-in over TLS: the login with its steps, sign-up and
// password reset with mailed codes, step tokens kept apart from sessions,
// the switches that make the routes fail, logout, the session controls
// (expire, ban, kick), the request log, the relayed frames, and a
// certificate kept in a file across starts.
import { randomUUID } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { accountLines, parseArgs } from '../server/main.ts';
import { makeCertificate, TestServer } from '../server/server.ts';
import { openWs, restJson, tlsConnect, type RawClient } from '../server/test_client.ts';

function io(server: () => TestServer) {
  const clients: RawClient[] = [];
  const call = (method: string, path: string, body?: unknown, token?: string) =>
    restJson(
      server().port,
      server().certificate.cert,
      method,
      path,
      body === undefined ? undefined : JSON.stringify(body),
      token ? { authorization: `Bearer ${token}` } : {},
    );
  const api = {
    post: (route: string, body?: unknown, token?: string) => call('POST', `/api/v1/auth/${route}`, body, token),
    get: (path: string, token?: string) => call('GET', path, undefined, token),
    async login(username: string, password = server().password) {
      return api.post('login', { username, password });
    },
    /** A raw WebSocket that has sent "auth" with `token`. */
    async auth(token: string, platform = 'desktop') {
      const c = await openWs(server().port, server().certificate.cert);
      clients.push(c);
      c.sendJson({ type: 'auth', id: randomUUID(), payload: { token, last_seq: 0, platform } });
      return c;
    },
    /** A signed-in raw WebSocket of `username`, once its "ready" has come. */
    async signedIn(username: string) {
      const token = server().world.signIn(username, server().password)!.token;
      const c = await api.auth(token);
      await c.until(() => c.frames().some((f) => f.type === 'ready'), `ready of ${username}`);
      return { c, token };
    },
    /** Sends a ping and waits for its pong: every frame the server wrote before it has arrived. */
    async settle(c: RawClient) {
      const pongs = c.frames().filter((f) => f.type === 'pong').length;
      c.sendJson({ type: 'ping', payload: {} });
      await c.until(() => c.frames().filter((f) => f.type === 'pong').length > pongs, 'a pong');
    },
    /** Frame types after "ready", pongs and the other users' connections coming and going left out. */
    live: (c: RawClient) =>
      c
        .frames()
        .slice(2)
        .filter((f) => f.type !== 'pong' && !(f.type === 'presence' && 'platforms' in f.payload)),
    /** The presence frames a client got, seq left out. */
    presences: (c: RawClient) =>
      c
        .frames()
        .filter((f) => f.type === 'presence')
        .map((f) => f.payload),
    close() {
      for (const c of clients.splice(0)) c.socket.destroy();
    },
  };
  return api;
}

describe('sign-in routes', () => {
  let server: TestServer;
  const api = io(() => server);
  beforeEach(async () => {
    server = await TestServer.start();
  });
  afterEach(async () => {
    api.close();
    await server.stop();
  });

  it('answers each seeded account with its first step', async () => {
    const cases: [string, Record<string, unknown>][] = [
      ['tester', { token: expect.any(String), user: { id: 1, username: 'tester', avatar: null } }],
      ['friend', { token: expect.any(String), user: { id: 2, username: 'friend', avatar: expect.any(String) } }],
      ['totp', { requires_2fa: true, partial_token: expect.any(String) }],
      ['newmail', { requires_email_setup: true, partial_token: expect.any(String) }],
      ['unverified', { requires_email_verification: true, partial_token: expect.any(String) }],
    ];
    for (const [username, expected] of cases) {
      const answer = await api.login(username);
      expect([username, answer.status, answer.body]).toEqual([username, 200, expected]);
    }
    // Only the account that must verify its address was mailed a code.
    expect(server.mailbox.map((m) => [m.to, m.username, m.purpose])).toEqual([
      ['unverified@halvo.test', 'unverified', 'verify-email'],
    ]);
    expect(server.mailbox[0]!.code).toMatch(/^\d{6}$/);
    expect((await api.login('tester', 'wrong')).body).toEqual({
      error: 'INVALID_CREDENTIALS',
      message: 'Invalid username or password',
    });
    expect((await api.login('nobody')).status).toBe(401);
    expect(accountLines(server).map(([name]) => name)).toEqual(['tester', 'friend', 'totp', 'newmail', 'unverified']);
    expect(accountLines(server)[2]![1]).toContain(server.totpCode);
  });

  it('takes "totp" through its code to a session token that signs in', async () => {
    const step = (await api.login('totp')).body.partial_token;
    const wrong = server.totpCode === '000000' ? '000001' : '000000';
    expect(await api.post('verify-totp', { code: wrong }, step)).toMatchObject({
      status: 400,
      body: { error: 'INVALID_CODE' },
    });
    expect((await api.post('verify-totp', { code: '12345' }, step)).status).toBe(400);
    const done = await api.post('verify-totp', { code: server.totpCode }, step);
    expect(done).toMatchObject({ status: 200, body: { token: expect.any(String), user: { username: 'totp' } } });
    // The step is spent.
    expect((await api.post('verify-totp', { code: server.totpCode }, step)).status).toBe(401);
    const c = await api.auth(done.body.token);
    await c.until(() => c.frames().length >= 2, 'the sign-in');
    expect(c.frames().map((f) => f.type)).toEqual(['auth_ok', 'ready']);
    expect(c.frames()[1].payload.rooms.map((r: any) => r.name)).toEqual(['Book Club']);
  });

  it('takes "newmail" through adding and verifying an address; later logins need neither', async () => {
    const step = (await api.login('newmail')).body.partial_token;
    expect((await api.post('verify-email', { code: '123456' }, step)).status).toBe(400);
    expect((await api.post('resend-email-code', undefined, step)).status).toBe(400);
    const cases: [unknown, number, string][] = [
      [{ email: 'tester@halvo.test' }, 409, 'EMAIL_TAKEN'],
      [{ email: 'TESTER@halvo.test' }, 409, 'EMAIL_TAKEN'],
      [{ email: 'no-dot@halvo' }, 400, 'BAD_REQUEST'],
      [{}, 400, 'BAD_REQUEST'],
    ];
    for (const [body, status, code] of cases) {
      const answer = await api.post('set-email', body, step);
      expect([body, answer.status, answer.body.error]).toEqual([body, status, code]);
    }
    expect(await api.post('set-email', { email: 'new@halvo.test' }, step)).toEqual({ status: 200, body: {} });
    const first = server.lastMail('new@halvo.test')!;
    expect(first).toMatchObject({ username: 'newmail', purpose: 'verify-email' });
    expect(await api.post('resend-email-code', undefined, step)).toEqual({ status: 200, body: {} });
    const second = server.lastMail('new@halvo.test')!;
    expect(server.mailbox).toHaveLength(2);
    if (first.code !== second.code) {
      expect(await api.post('verify-email', { code: first.code }, step)).toMatchObject({
        status: 400,
        body: { error: 'INVALID_CODE' },
      });
    }
    const done = await api.post('verify-email', { code: second.code }, step);
    expect(done).toMatchObject({ status: 200, body: { token: expect.any(String), user: { username: 'newmail' } } });
    expect((await api.get('/api/v1/rooms', done.body.token)).status).toBe(200);
    expect((await api.login('newmail')).body).toEqual({ token: expect.any(String), user: expect.anything() });
    // The address is the account's now.
    expect((await api.post('forgot-password', { email: 'new@halvo.test' })).status).toBe(200);
  });

  it('registers an account that verifies its address with the mailed code', async () => {
    const form = { username: 'newcomer', password: 'long enough', email: 'newcomer@halvo.test', invite_code: '' };
    const cases: [string, Record<string, unknown>, number, string][] = [
      ['a taken name', { username: 'tester' }, 409, 'USERNAME_TAKEN'],
      ['a taken name in other letter case', { username: 'TESTER' }, 409, 'USERNAME_TAKEN'],
      ['a taken address', { email: 'friend@halvo.test' }, 409, 'EMAIL_TAKEN'],
      ['a malformed address', { email: 'newcomer.halvo.test' }, 400, 'BAD_REQUEST'],
      ['a 7-character password', { password: '1234567' }, 400, 'BAD_REQUEST'],
      ['a blank name', { username: '  ' }, 400, 'BAD_REQUEST'],
      ['a name that is not a text', { username: 7 }, 400, 'BAD_REQUEST'],
    ];
    for (const [name, change, status, code] of cases) {
      const answer = await api.post('register', { ...form, ...change });
      expect([name, answer.status, answer.body.error]).toEqual([name, status, code]);
    }
    expect(server.mailbox).toEqual([]);
    const answer = await api.post('register', form);
    expect(answer).toEqual({
      status: 200,
      body: { requires_email_verification: true, partial_token: expect.any(String) },
    });
    const mail = server.lastMail('newcomer@halvo.test')!;
    expect(mail).toMatchObject({ username: 'newcomer', purpose: 'verify-email' });
    expect((await api.post('register', form)).body.error).toBe('USERNAME_TAKEN');
    // Until the address is verified, the login asks for it again.
    expect((await api.login('newcomer', form.password)).body).toMatchObject({ requires_email_verification: true });
    const done = await api.post('verify-email', { code: mail.code }, answer.body.partial_token);
    expect(done).toMatchObject({ status: 200, body: { user: { username: 'newcomer' } } });
    expect((await api.login('newcomer', form.password)).body.token).toEqual(expect.any(String));
    expect((await api.get('/api/v1/rooms', done.body.token)).body.map((r: any) => r.name)).toEqual(['Book Club']);
  });

  it('resets a password with the mailed code', async () => {
    expect(await api.post('forgot-password', { email: 'nobody@halvo.test' })).toMatchObject({
      status: 404,
      body: { error: 'NOT_FOUND' },
    });
    const reset = await api.post('forgot-password', { email: 'Tester@halvo.test' });
    expect(reset).toEqual({ status: 200, body: { reset_token: expect.any(String) } });
    const token = reset.body.reset_token;
    const mail = server.lastMail('tester@halvo.test')!;
    expect(mail).toMatchObject({ username: 'tester', purpose: 'reset-password' });
    const wrong = mail.code === '000000' ? '000001' : '000000';
    expect((await api.post('reset-password', { code: wrong, new_password: 'a new password' }, token)).status).toBe(400);
    expect((await api.post('reset-password', { code: mail.code, new_password: 'short' }, token)).status).toBe(400);
    const done = await api.post('reset-password', { code: mail.code, new_password: 'a new password' }, token);
    expect(done).toEqual({
      status: 200,
      body: { token: expect.any(String), user: { id: 1, username: 'tester', avatar: null } },
    });
    expect((await api.login('tester')).status).toBe(401);
    expect((await api.login('tester', 'a new password')).status).toBe(200);
    expect((await api.post('reset-password', { code: mail.code, new_password: 'x'.repeat(9) }, token)).status).toBe(
      401,
    );
  });

  it('keeps step tokens to their own routes and never takes them as sessions', async () => {
    const totp = (await api.login('totp')).body.partial_token;
    const email = (await api.login('unverified')).body.partial_token;
    const reset = (await api.post('forgot-password', { email: 'friend@halvo.test' })).body.reset_token;
    const session = (await api.login('tester')).body.token;
    const steps = { totp, email, reset };
    const routes: [string, unknown, keyof typeof steps][] = [
      ['verify-totp', { code: '123456' }, 'totp'],
      ['set-email', { email: 'other@halvo.test' }, 'email'],
      ['verify-email', { code: '123456' }, 'email'],
      ['reset-password', { code: '123456', new_password: 'long enough' }, 'reset'],
    ];
    for (const [route, body, owner] of routes) {
      for (const [kind, token] of Object.entries(steps)) {
        if (kind === owner) continue;
        const answer = await api.post(route, body, token);
        expect([route, kind, answer.status]).toEqual([route, kind, 401]);
      }
      for (const [what, token] of [
        ['a session token', session],
        ['no token', undefined],
      ] as const) {
        expect([route, what, (await api.post(route, body, token)).status]).toEqual([route, what, 401]);
      }
    }
    // Resending takes the e-mail step and the reset, not the two-factor step.
    expect((await api.post('resend-email-code', undefined, totp)).status).toBe(401);
    expect((await api.post('resend-email-code', undefined, reset)).status).toBe(200);
    expect(server.lastMail('friend@halvo.test')).toMatchObject({ purpose: 'reset-password' });

    for (const [kind, token] of Object.entries(steps)) {
      expect([kind, (await api.get('/api/v1/rooms', token)).status]).toEqual([kind, 401]);
      expect([kind, (await api.post('logout', undefined, token)).status]).toEqual([kind, 401]);
      const c = await api.auth(token);
      await c.ended;
      expect([kind, c.frames().map((f) => f.type)]).toEqual([kind, ['auth_error']]);
    }
  });

  it('fails the routes the switches name', async () => {
    server.scenario = { emailUnavailable: true };
    const step = (await api.login('newmail')).body.partial_token;
    const cases: [string, unknown, string?][] = [
      ['register', { username: 'a-new-one', password: 'long enough', email: 'a@halvo.test', invite_code: '' }],
      ['forgot-password', { email: 'tester@halvo.test' }],
      ['set-email', { email: 'b@halvo.test' }, step],
    ];
    for (const [route, body, token] of cases) {
      const answer = await api.post(route, body, token);
      expect([route, answer.status, answer.body.error]).toEqual([route, 503, 'EMAIL_UNAVAILABLE']);
    }
    expect(server.mailbox).toEqual([]);
    expect(server.world.userNamed('a-new-one')).toBeUndefined();

    server.scenario = { loginFailureLimit: 2 };
    expect((await api.login('friend', 'wrong')).status).toBe(401);
    expect((await api.login('friend', 'wrong')).status).toBe(401);
    // From now on even the right password is refused for that name; other names are not touched.
    expect(await api.login('friend')).toMatchObject({ status: 429, body: { error: 'RATE_LIMITED' } });
    expect((await api.login('tester')).status).toBe(200);

    server.scenario = { failRoutes: ['login', 'rooms'] };
    const session = server.signIn();
    expect(await api.login('tester')).toMatchObject({ status: 500, body: { error: 'INTERNAL' } });
    expect((await api.get('/api/v1/rooms', session)).status).toBe(500);
    expect((await api.get('/api/v1/friends', session)).status).toBe(200);
  });

  it('logs out this session only: its token is refused, the other session of the user goes on', async () => {
    const mine = (await api.login('tester')).body.token;
    const other = (await api.login('tester')).body.token;
    const [a, b] = [await api.auth(mine), await api.auth(other)];
    for (const c of [a, b]) await c.until(() => c.frames().length >= 2, 'the sign-in');
    expect((await api.post('logout')).status).toBe(401);
    expect(await api.post('logout', undefined, mine)).toEqual({ status: 204, body: null });
    await a.ended;
    expect((await api.get('/api/v1/rooms', mine)).status).toBe(401);
    expect((await api.post('logout', undefined, mine)).status).toBe(401);
    const again = await api.auth(mine);
    await again.ended;
    expect(again.frames()).toMatchObject([{ type: 'auth_error', payload: { message: 'Invalid or expired token' } }]);

    expect((await api.get('/api/v1/rooms', other)).status).toBe(200);
    await api.settle(b);
    expect(server.connections[1]!.closed).toBe(false);
  });

  it('records each request with whose bearer it carried', async () => {
    const step = (await api.login('totp')).body.partial_token;
    const session = server.signIn();
    await api.get('/api/v1/rooms', session);
    await api.post('logout', undefined, session);
    await api.get('/api/v1/friends', session);
    await api.get('/api/v1/rooms', 'made-up');
    await api.post('verify-totp', { code: server.totpCode }, step);
    await api.post('verify-totp', { code: server.totpCode }, step);
    expect(server.requests.map((r) => [r.method, r.path, r.status, r.user, r.bearerKind])).toEqual([
      ['POST', '/api/v1/auth/login', 200, null, null],
      ['GET', '/api/v1/rooms', 200, 'tester', 'session'],
      ['POST', '/api/v1/auth/logout', 204, 'tester', 'session'],
      ['GET', '/api/v1/friends', 401, 'tester', 'ended'],
      ['GET', '/api/v1/rooms', 401, null, 'unknown'],
      ['POST', '/api/v1/auth/verify-totp', 200, 'totp', 'step'],
      ['POST', '/api/v1/auth/verify-totp', 401, 'totp', 'ended'],
    ]);
    expect(server.requests.map((r) => r.bearer)).toEqual([null, session, session, session, 'made-up', step, step]);
  });
});

describe('session controls and relayed frames', () => {
  let server: TestServer;
  const api = io(() => server);
  beforeEach(async () => {
    server = await TestServer.start();
  });
  afterEach(async () => {
    api.close();
    await server.stop();
  });

  it('expires a session: 401 over REST, its connections closed, auth_error at the next auth', async () => {
    const { c, token } = await api.signedIn('tester');
    const other = await api.signedIn('tester');
    expect(server.expireSession(token)).toBe(true);
    expect(server.expireSession(token)).toBe(false);
    await c.ended;
    expect(c.events.at(-1)).toEqual({ kind: 'close', close: { code: 4001, reason: 'session expired' } });
    expect((await api.get('/api/v1/rooms', token)).status).toBe(401);
    const again = await api.auth(token);
    await again.ended;
    expect(again.frames().map((f) => f.type)).toEqual(['auth_error']);
    await api.settle(other.c);
  });

  it('bans an account: BANNED on each of its connections, then closed, its logins refused', async () => {
    const [a, b] = [await api.signedIn('friend'), await api.signedIn('friend')];
    const tester = await api.signedIn('tester');
    const step = (await api.post('forgot-password', { email: 'friend@halvo.test' })).body.reset_token;
    server.ban('friend', 'Spamming');
    for (const { c } of [a, b]) {
      await c.ended;
      expect(api.live(c)).toMatchObject([{ type: 'error', payload: { code: 'BANNED', message: 'Spamming' } }]);
      expect(c.events.at(-1)).toMatchObject({ kind: 'close', close: { code: 4003 } });
    }
    expect(await api.login('friend')).toMatchObject({ status: 403, body: { error: 'BANNED' } });
    expect((await api.get('/api/v1/rooms', a.token)).status).toBe(401);
    expect((await api.post('reset-password', { code: '123456', new_password: 'long enough' }, step)).status).toBe(401);
    await api.settle(tester.c);
    expect(api.live(tester.c)).toEqual([]);
  });

  it('kicks an account from a room: room_kicked, and the room is no longer its', async () => {
    const { c, token } = await api.signedIn('tester');
    const friend = await api.signedIn('friend');
    server.kick('tester', 2, 'Be nice');
    await c.until(() => api.live(c).length > 0, 'room_kicked');
    // seq 3 is friend's coming online.
    expect(api.live(c)).toEqual([{ type: 'room_kicked', payload: { room_id: 2, reason: 'Be nice' }, seq: 4 }]);
    const focus = randomUUID();
    c.sendJson({ type: 'room_focus', id: focus, payload: { room_id: 2 } });
    await c.until(() => api.live(c).length > 1, 'the answer');
    expect(api.live(c)[1]).toMatchObject({ type: 'error', id: focus, payload: { code: 'FORBIDDEN' } });
    expect((await api.get('/api/v1/rooms', token)).body.map((r: any) => r.id)).toEqual([1, 3]);
    expect(() => server.kick('tester', 2)).toThrow(/not a member/);
    await api.settle(friend.c);
    expect(api.live(friend.c)).toEqual([]);
  });

  it('relays presence_update to every other session', async () => {
    const [a, b] = [await api.signedIn('tester'), await api.signedIn('tester')];
    const friend = await api.signedIn('friend');
    a.c.sendJson({ type: 'presence_update', id: randomUUID(), payload: { status: 'dnd' } });
    for (const { c } of [b, friend]) {
      await c.until(() => api.live(c).length > 0, 'presence');
      expect(api.live(c)).toEqual([
        { type: 'presence', payload: { user_id: 1, status: 'dnd' }, seq: expect.any(Number) },
      ]);
    }
    await api.settle(a.c);
    expect(api.live(a.c)).toEqual([]);
  });

  it('announces a user online with its platforms at its first connection and offline with last_seen_at after its last', async () => {
    const friend = await api.signedIn('friend');
    const testers = () => api.presences(friend.c).filter((p) => p.user_id === 1);
    const tester = await api.signedIn('tester');
    await api.settle(friend.c);
    expect(testers()).toEqual([{ user_id: 1, status: 'online', platforms: ['desktop'] }]);
    const web = await api.auth(tester.token, 'web');
    await web.until(() => web.frames().some((f) => f.type === 'ready'), 'ready on the web');
    const own = web.frames()[1].payload.members.find((m: any) => m.id === 1);
    expect(own).toMatchObject({ status: 'online', platforms: ['desktop', 'web'] });
    // Another user's lists carry the current status and platforms.
    const ready = (await api.signedIn('pavel')).c.frames()[1].payload;
    expect(ready.members.find((m: any) => m.id === 1)).toMatchObject({
      status: 'online',
      platforms: ['desktop', 'web'],
    });
    const friends = (await api.get('/api/v1/friends', friend.token)).body.friends;
    expect(friends.find((f: any) => f.id === 1).status).toBe('online');

    tester.c.socket.destroy();
    await friend.c.until(() => testers().length >= 3, 'the desktop leaving');
    expect(testers()[2]).toEqual({ user_id: 1, status: 'online', platforms: ['web'] });
    web.socket.destroy();
    await friend.c.until(() => testers().length >= 4, 'offline');
    const gone = testers()[3];
    expect(gone).toEqual({ user_id: 1, status: 'offline', last_seen_at: expect.any(String), platforms: [] });
    expect(Date.now() - Date.parse(gone.last_seen_at)).toBeLessThan(60_000);
    const after = (await api.get('/api/v1/friends', friend.token)).body.friends;
    expect(after.find((f: any) => f.id === 1).status).toBe('offline');
    friend.c.sendJson({ type: 'room_focus', id: randomUUID(), payload: { room_id: 1 } });
    await friend.c.until(() => api.live(friend.c).some((f) => f.type === 'room_ready'), 'room_ready');
    const member = api
      .live(friend.c)
      .find((f) => f.type === 'room_ready')
      .payload.members.find((m: any) => m.id === 1);
    expect(member).toMatchObject({ status: 'offline', platforms: [], last_seen_at: gone.last_seen_at });
  });

  it('keeps a picked status across reconnects; a picked "offline" stays hidden from the others', async () => {
    const friend = await api.signedIn('friend');
    const first = await api.signedIn('tester');
    first.c.sendJson({ type: 'presence_update', id: randomUUID(), payload: { status: 'dnd' } });
    await friend.c.until(() => api.presences(friend.c).some((p) => p.status === 'dnd'), 'dnd');
    first.c.socket.destroy();
    await friend.c.until(() => api.presences(friend.c).some((p) => p.status === 'offline'), 'offline');
    const again = await api.signedIn('tester');
    expect(again.c.frames()[1].payload.members.find((m: any) => m.id === 1).status).toBe('dnd');
    await api.settle(friend.c);
    expect(api.presences(friend.c).at(-1)).toEqual({ user_id: 1, status: 'dnd', platforms: ['desktop'] });

    again.c.sendJson({ type: 'presence_update', id: randomUUID(), payload: { status: 'offline' } });
    await friend.c.until(() => api.presences(friend.c).at(-1)?.status === 'offline', 'hidden');
    const count = api.presences(friend.c).length;
    again.c.socket.destroy();
    const back = await api.signedIn('tester');
    expect(back.c.frames()[1].payload.members.find((m: any) => m.id === 1).status).toBe('offline');
    await api.settle(friend.c);
    expect(api.presences(friend.c)).toHaveLength(count);
    const friends = (await api.get('/api/v1/friends', friend.token)).body.friends;
    expect(friends.find((f: any) => f.id === 1).status).toBe('offline');
  });

  it('relays typing_start to the other sessions of the channel, and refuses channels the user cannot write in', async () => {
    const tester = await api.signedIn('tester');
    const testerElsewhere = await api.signedIn('tester');
    const friend = await api.signedIn('friend');
    const nadia = await api.signedIn('nadia');
    const totp = await api.signedIn('totp');
    const dmWithFriend = tester.c.frames()[1].payload.dm_channels.find((d: any) => d.recipient.username === 'friend');
    // [channel, who gets "typing"]: "general" of the lobby, then the conversation with "friend".
    const cases: [number, RawClient[]][] = [
      [1, [testerElsewhere.c, friend.c, nadia.c]],
      [dmWithFriend.channel_id, [testerElsewhere.c, friend.c]],
    ];
    for (const [channel, reached] of cases) {
      const all = [tester.c, testerElsewhere.c, friend.c, nadia.c, totp.c];
      const before = new Map(all.map((c) => [c, api.live(c).length]));
      tester.c.sendJson({ type: 'typing_start', id: randomUUID(), payload: { channel_id: channel } });
      for (const c of all) await api.settle(c);
      const got = all.map((c) => api.live(c).slice(before.get(c)));
      expect([channel, got.map((frames) => frames.length)]).toEqual([channel, all.map((c) => +reached.includes(c))]);
      for (const frames of got.filter((f) => f.length))
        expect(frames[0]).toMatchObject({ type: 'typing', payload: { channel_id: channel, user_id: 1 } });
    }
    const refused: [string, number, string][] = [
      ['a voice channel', 3, 'NOT_FOUND'],
      ['an unknown channel', 777, 'NOT_FOUND'],
      ['a room the user is not in', 10, 'FORBIDDEN'],
    ];
    for (const [name, channel, code] of refused) {
      const id = randomUUID();
      nadia.c.sendJson({ type: 'typing_start', id, payload: { channel_id: channel } });
      await nadia.c.until(() => nadia.c.frames().some((f) => f.id === id), name);
      expect([name, nadia.c.frames().find((f) => f.id === id).payload.code]).toEqual([name, code]);
    }
  });

  it('accepts channel_focus without an answer, and room_focus for each of the user rooms', async () => {
    const { c } = await api.signedIn('tester');
    const conn = server.connections[0]!;
    for (const channel of [1, 3, 0]) {
      c.sendJson({ type: 'channel_focus', id: randomUUID(), payload: { channel_id: channel } });
      await api.settle(c);
      expect([channel, conn.focusedChannel]).toEqual([channel, channel]);
    }
    expect(api.live(c)).toEqual([]);
    const nadia = await api.signedIn('nadia');
    const id = randomUUID();
    nadia.c.sendJson({ type: 'channel_focus', id, payload: { channel_id: 10 } });
    await nadia.c.until(() => nadia.c.frames().some((f) => f.id === id), 'the refusal');
    expect(nadia.c.frames().find((f) => f.id === id).payload.code).toBe('FORBIDDEN');

    const rooms = c.frames()[1].payload.rooms.map((r: any) => r.id);
    expect(rooms).toEqual([1, 2, 3]);
    for (const roomId of rooms) {
      c.sendJson({ type: 'room_focus', id: randomUUID(), payload: { room_id: roomId } });
      await c.until(() => api.live(c).length >= rooms.indexOf(roomId) + 1, `room_ready of ${roomId}`);
      const ready = api.live(c).at(-1);
      const channels = server.world.roomState(roomId)!.channels.map((ch) => ch.id);
      expect([roomId, ready.type, ready.payload.room_id]).toEqual([roomId, 'room_ready', roomId]);
      expect(ready.payload.channels.map((ch: any) => ch.id)).toEqual(channels);
      expect(ready.payload.members.some((m: any) => m.username === 'tester')).toBe(true);
    }
  });
});

describe('a certificate kept in a file', () => {
  let dir: string;
  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), 'halvo-cert-file-'));
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it('is made on first use and presented again by the next start; without it each start has a new one', async () => {
    const file = join(dir, 'server.pem');
    const fingerprints: string[] = [];
    for (const certFile of [file, file, undefined]) {
      const server = await TestServer.start({ certFile });
      fingerprints.push(server.fingerprint);
      const c = await openWs(server.port, server.certificate.cert);
      expect(c.socket.getPeerCertificate().fingerprint256.toLowerCase()).toBe(server.fingerprint);
      c.socket.destroy();
      await server.stop();
    }
    expect(fingerprints[1]).toBe(fingerprints[0]);
    expect(fingerprints[2]).not.toBe(fingerprints[0]);
    expect(statSync(file).mode & 0o777).toBe(0o600);
    expect(readFileSync(file, 'utf8')).toMatch(/PRIVATE KEY[\s\S]*CERTIFICATE/);
    expect(parseArgs(['--cert', file])).toMatchObject({ certFile: file });
  });

  it('refuses a file that holds no matching key and certificate, and leaves it as it was', async () => {
    const [one, two] = [makeCertificate(), makeCertificate()];
    const cases: [string, string][] = [
      ['text', 'not a certificate'],
      ['a certificate without its key', one.cert],
      ['a key with the certificate of another key', one.key + two.cert],
      ['two certificates with a key', one.key + one.cert + two.cert],
    ];
    for (const [i, [name, text]] of cases.entries()) {
      const file = join(dir, `bad-${i}.pem`);
      writeFileSync(file, text);
      await expect(TestServer.start({ certFile: file }), name).rejects.toThrow(file);
      expect([name, readFileSync(file, 'utf8')]).toEqual([name, text]);
    }
    const good = join(dir, 'good.pem');
    writeFileSync(good, one.key + one.cert);
    const server = await TestServer.start({ certFile: good });
    expect(server.fingerprint).toBe(one.fingerprint);
    await server.stop();
  });
});

describe('the handshake log', () => {
  it('records each TLS handshake with the certificate presented, also one the client refuses', async () => {
    const server = await TestServer.start();
    try {
      const first = server.fingerprint;
      const socket = await tlsConnect(server.port, server.certificate.cert);
      await server.until(() => server.handshakes.length === 1, 'the handshake');
      socket.destroy();
      const old = server.certificate.cert;
      server.switchCertificate();
      await expect(tlsConnect(server.port, old)).rejects.toThrow();
      await server.until(() => server.handshakes.length === 2, 'both handshakes');
      expect(server.handshakes.map((h) => [h.ok, h.fingerprint])).toEqual([
        [true, first],
        [false, server.fingerprint],
      ]);
      expect(server.requests).toEqual([]);
    } finally {
      await server.stop();
    }
  });
});

describe('the switches in a scenario file', () => {
  let dir: string;
  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), 'halvo-scenario-'));
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it.each([
    [{ emailUnavailable: true, loginFailureLimit: 3, failRoutes: ['login', 'rooms'] }, undefined],
    [{ emailUnavailable: 'yes' }, /"emailUnavailable" .* must be true or false/],
    [{ loginFailureLimit: 0 }, /"loginFailureLimit" .* must be a positive integer/],
    [{ failRoutes: 'login' }, /"failRoutes" .* must be a list/],
  ])('reads %j', (scenario, error) => {
    const file = join(dir, 'scenario.json');
    writeFileSync(file, JSON.stringify(scenario));
    if (error) expect(() => parseArgs(['--scenario', file])).toThrow(error);
    else expect(parseArgs(['--scenario', file])).toMatchObject({ scenario });
  });
});

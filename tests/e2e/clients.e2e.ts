/// <reference lib="dom.iterable" />
// (The web modules imported here use DOM.Iterable types, which the node project leaves out.)
// The web page's REST and WebSocket clients against the real test server in
// Node, the page's fetch and WebSocket stood in for by versions that trust
// exactly the server's current certificate (trusting_transport.ts); the
// clients' own code is what runs.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClient, ApiClientError } from '../../web/connection/api_client.ts';
import { WsClient, type WsConnectionState } from '../../web/connection/ws_client.ts';
import { TestServer } from '../server/server.ts';
import { trustingFetch, trustingWebSocket } from './trusting_transport.ts';

let server: TestServer;

beforeEach(async () => {
  server = await TestServer.start();
  vi.stubGlobal('fetch', trustingFetch(server));
  vi.stubGlobal('WebSocket', trustingWebSocket(server));
  vi.stubGlobal('location', { protocol: 'https:', host: server.host });
});

afterEach(async () => {
  vi.unstubAllGlobals();
  await server.stop();
});

describe('ApiClient against the test server', () => {
  it('passes the health check of the server address', async () => {
    const api = new ApiClient({ host: server.host });
    expect(await api.getHealth()).toEqual({ status: 'ok' });
  });

  it('gives up the health check after its time limit when the server never answers', async () => {
    // Accepts the TCP connection and never starts TLS.
    const { createServer } = await import('node:net');
    const sockets: import('node:net').Socket[] = [];
    const silent = createServer((socket) => sockets.push(socket));
    await new Promise<void>((r) => silent.listen(0, '127.0.0.1', () => r()));
    const { port } = silent.address() as { port: number };
    try {
      const err = await new ApiClient({ host: server.host })
        .getHealth(`127.0.0.1:${port}`, 300)
        .catch((e: unknown) => e);
      expect(err).toBeInstanceOf(ApiClientError);
      expect(err).toMatchObject({ status: 0, code: 'HEALTH_CHECK_FAILED', message: 'Health check failed' });
    } finally {
      sockets.forEach((s) => s.destroy());
      await new Promise<void>((r) => silent.close(() => r()));
    }
  });

  it('signs in with the test account and makes an authenticated call', async () => {
    const signedOut = vi.fn();
    const api = new ApiClient({ host: server.host }, signedOut);
    const result = await api.login('tester', server.password);
    expect(result.token).toMatch(/^[0-9a-f]{48}$/);
    expect((result as Record<string, unknown>).user).toMatchObject({ username: 'tester' });

    // The admin area answers a signed-in caller past the token check: here, that there is no such channel.
    api.setConfig({ token: result.token });
    const err = await api.adminDeleteChannel(999).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiClientError);
    expect(err).toMatchObject({ status: 404, code: 'NOT_FOUND' });
    expect(signedOut).not.toHaveBeenCalled();
  });

  it.each([
    ['a wrong password', 'tester', 'wrong-password'],
    ['an unknown user', 'nobody', 'whatever'],
  ])('maps the 401 of %s to ApiClientError and signs out', async (_case, username, password) => {
    const signedOut = vi.fn();
    const api = new ApiClient({ host: server.host }, signedOut);
    const err = await api.login(username, password).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiClientError);
    expect(err).toMatchObject({ status: 401, code: 'INVALID_CREDENTIALS', message: 'Invalid username or password' });
    expect(signedOut).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['no token', undefined],
    ['an expired token', 'expired'],
  ])('answers an admin call with %s with 401 and signs out', async (_case, which) => {
    let token: string | undefined;
    if (which === 'expired') {
      token = server.signIn();
      server.world.expire(token);
    }
    const signedOut = vi.fn();
    const api = new ApiClient({ host: server.host, ...(token ? { token } : {}) }, signedOut);
    const err = await api.adminDeleteChannel(7).catch((e: unknown) => e);
    expect(err).toMatchObject({ status: 401, code: 'UNAUTHORIZED' });
    expect(signedOut).toHaveBeenCalledTimes(1);
  });

  it('does not sign out on a failure other than 401', async () => {
    const signedOut = vi.fn();
    const api = new ApiClient({ host: server.host, token: server.signIn() }, signedOut);
    const err = await api.getMessages(999_999).catch((e: unknown) => e);
    expect(err).toMatchObject({ status: 404, code: 'NOT_FOUND' });
    expect(signedOut).not.toHaveBeenCalled();
  });
});

describe('WsClient against the test server', () => {
  let client: WsClient;
  let states: WsConnectionState[];

  beforeEach(() => {
    client = new WsClient();
    states = [];
    client.onStateChange((s) => states.push(s));
  });
  afterEach(() => client.disconnect());

  const until = async (check: () => boolean, what: string) => {
    await vi.waitFor(
      () => {
        if (!check()) throw new Error(`still waiting for ${what}`);
      },
      { timeout: 15_000, interval: 10 },
    );
  };

  it('signs in with last_seq 0 and the web platform, gets ready, and exchanges a chat frame', async () => {
    const ready = vi.fn();
    const sent = vi.fn();
    const messages: any[] = [];
    client.on('ready', ready);
    client.on('chat_send_ok', sent);
    client.on('chat_message', (p) => messages.push(p));
    client.connect({ host: server.host, token: server.signIn() });
    await until(() => client.getState() === 'connected' && ready.mock.calls.length === 1, 'ready');
    expect(states).toEqual(['connecting', 'authenticating', 'connected']);
    expect(server.connections[0]!.received[0]).toMatchObject({
      type: 'auth',
      payload: { last_seq: 0, platform: 'web' },
    });
    expect(ready.mock.calls[0]![0].channels.length).toBeGreaterThan(0);

    const textChannel = ready.mock.calls[0]![0].channels.find((c: any) => c.type === 'text');
    const id = client.send({
      type: 'chat_send',
      payload: { channel_id: textChannel.id, content: 'hello there', reply_to: null, attachments: [] },
    });
    await until(() => sent.mock.calls.length === 1 && messages.length === 1, 'the sent message');
    expect(sent.mock.calls[0]![1]).toBe(id);
    expect(messages[0]).toMatchObject({ content: 'hello there' });
  });

  it('resumes after a dropped connection with last_seq and dispatches each replayed frame once', async () => {
    server.scenario = { duplicateInReplay: true };
    const token = server.signIn();
    const typing: number[] = [];
    client.on('typing', (p) => typing.push(p.user_id));
    client.connect({ host: server.host, token });
    await until(() => client.getState() === 'connected', 'the first sign-in');

    server.inject({ type: 'typing', payload: { channel_id: 1, user_id: 1 } });
    server.inject({ type: 'typing', payload: { channel_id: 1, user_id: 2 } });
    await until(() => typing.length === 2, 'the live frames');
    const seenSeq = server.world.session(token)!.seq;

    // Dropped without a close frame; the frames sent meanwhile are missed.
    server.dropConnections();
    await until(() => client.getState() === 'reconnecting', 'the drop');
    server.inject({ type: 'typing', payload: { channel_id: 1, user_id: 3 } });
    server.inject({ type: 'typing', payload: { channel_id: 1, user_id: 4 } });
    server.inject({ type: 'typing', payload: { channel_id: 1, user_id: 5 } });

    await until(() => server.connections.length === 2 && client.getState() === 'connected', 'the resumed sign-in');
    await until(() => typing.length >= 5, 'the replay');
    const resumed = server.connections[1]!;
    expect(resumed.received[0]).toMatchObject({ type: 'auth', payload: { token, last_seq: seenSeq, platform: 'web' } });
    // The server wrote exactly the later frames, the first of them twice.
    const replayed = resumed.sent.map((t) => JSON.parse(t)).filter((f) => f.type === 'typing');
    expect(replayed.map((f) => f.payload.user_id)).toEqual([3, 3, 4, 5]);
    expect(replayed.every((f) => f.seq > seenSeq)).toBe(true);
    // Give a wrongly dispatched duplicate the chance to show up behind a ping round trip.
    const pongs = resumed.sent.length;
    client.send({ type: 'ping', payload: {} });
    await until(() => resumed.sent.length > pongs, 'the pong');
    expect(typing).toEqual([1, 2, 3, 4, 5]);
    expect(client.isReplaying()).toBe(false);
  });

  it('closes the previous connection at the server when connect is called again', async () => {
    const token = server.signIn();
    client.connect({ host: server.host, token });
    await until(() => client.getState() === 'connected', 'the first sign-in');
    client.connect({ host: server.host, token });
    await until(
      () => server.connections.length === 2 && server.connections[0]!.closed && client.getState() === 'connected',
      'the second sign-in and the first connection closed',
    );
    const typing: number[] = [];
    client.on('typing', (p) => typing.push(p.user_id));
    server.inject({ type: 'typing', payload: { channel_id: 1, user_id: 7 } });
    await until(() => typing.length === 1, 'a live frame');
    expect(server.connections[1]!.closed).toBe(false);
    expect(server.connections).toHaveLength(2);
  });

  it('stops on auth_error for an expired token and does not reconnect', async () => {
    const token = server.signIn();
    server.world.expire(token);
    const refused = vi.fn();
    client.on('auth_error', refused);
    client.connect({ host: server.host, token });
    await until(() => refused.mock.calls.length === 1 && server.connections[0]!.closed, 'the refusal');
    expect(refused.mock.calls[0]![0]).toMatchObject({ message: 'Invalid or expired token' });
    expect(client.getState()).toBe('disconnected');
    await new Promise((r) => setTimeout(r, 700)); // longer than the first reconnection delay
    expect(server.connections).toHaveLength(1);
    expect(states).not.toContain('reconnecting');
  });
});

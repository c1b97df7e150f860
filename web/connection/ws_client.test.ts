import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { addLogListener, type LogEntry } from '../shell/logger';
import { FakeHost } from '../shell/testing/fake_host';
import {
  WsClient,
  reconnectDelay,
  sameServer,
  storedFingerprintFrom,
  type CertMismatchInfo,
  type WsConnectionState,
} from './ws_client';

const HOST = 'chat.example:8443';
const TOKEN = 'SESSION-TOKEN-7f3a';
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const STORED = 'aa:'.repeat(31) + 'aa';
const PRESENTED = 'bb:'.repeat(31) + 'bb';

let host: FakeHost;
let logs: LogEntry[];
let stopLogs: () => void;

beforeEach(() => {
  vi.useFakeTimers();
  for (const level of ['debug', 'info', 'warn', 'error'] as const)
    vi.spyOn(console, level).mockImplementation(() => {});
  host = new FakeHost('main').install();
  logs = [];
  stopLogs = addLogListener((e) => logs.push(e));
});

afterEach(() => {
  stopLogs();
  FakeHost.uninstall();
  vi.useRealTimers();
});

const settle = () => vi.advanceTimersByTimeAsync(0);

/** Frames the page wrote through "ws_send", parsed. */
function sentFrames(): Array<{ type: string; payload: Record<string, unknown>; id?: string }> {
  return host.callsOf('ws_send').map((a) => JSON.parse(a.message as string));
}

function frame(type: string, payload: object, extra: { seq?: number; id?: string } = {}): string {
  return JSON.stringify({ type, payload, ...extra });
}

async function openSession(client: WsClient): Promise<void> {
  host.fire('ws-state', 'open');
  host.fire('ws-message', frame('auth_ok', { user: { id: 1, username: 'u' }, server_name: 's', motd: '' }));
  await settle();
  expect(client.getState()).toBe('connected');
}

describe('connecting through the host proxy', () => {
  it('connects to the wss URL, authenticates with token, last_seq and platform, then is connected', async () => {
    const client = new WsClient();
    const states: WsConnectionState[] = [];
    client.onStateChange((s) => states.push(s));
    client.connect({ host: HOST, token: TOKEN });
    await settle();
    expect(host.callsOf('ws_connect')).toEqual([{ url: 'wss://chat.example:8443/api/v1/ws' }]);
    for (const ev of ['ws-message', 'ws-state', 'ws-error', 'cert-tofu']) expect(host.listenerCount(ev)).toBe(1);

    host.fire('ws-state', 'connecting');
    expect(client.getState()).toBe('connecting');
    host.fire('ws-state', 'open');
    await settle();
    const [auth] = sentFrames();
    expect(auth).toMatchObject({ type: 'auth', payload: { token: TOKEN, last_seq: 0, platform: 'desktop' } });
    expect(auth!.id).toMatch(UUID);
    await openSession(client);
    expect(states).toEqual(['connecting', 'authenticating', 'connected']);
  });

  it('pings every 30 s from auth_ok on, without an id', async () => {
    const client = new WsClient();
    client.connect({ host: HOST, token: TOKEN });
    await settle();
    host.fire('ws-state', 'open');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sentFrames().map((f) => f.type)).toEqual(['auth']);
    host.fire('ws-message', frame('auth_ok', { user: { id: 1, username: 'u' }, server_name: 's', motd: '' }));
    expect(client.getState()).toBe('connected');
    await vi.advanceTimersByTimeAsync(29_999);
    expect(host.callsOf('ws_send')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(30_000);
    const pings = host
      .callsOf('ws_send')
      .slice(1)
      .map((a) => a.message);
    expect(pings).toEqual(['{"type":"ping","payload":{}}', '{"type":"ping","payload":{}}']);
  });

  it('retries with the back-off sequence, capped, and starts over after auth_ok', async () => {
    const client = new WsClient();
    const times: number[] = [];
    host.handle('ws_connect', () => {
      times.push(Date.now());
      throw 'ws connect failed: connection refused';
    });
    client.connect({ host: HOST, token: TOKEN });
    await settle();
    for (let i = 0; i < 8; i++) await vi.advanceTimersToNextTimerAsync();
    const delays = times.slice(1).map((t, i) => t - times[i]!);
    expect(delays).toEqual([500, 1000, 2000, 4000, 8000, 16000, 30000, 30000]);
    expect(client.getState()).toBe('reconnecting');

    host.handle('ws_connect', () => {
      times.push(Date.now());
      return null;
    });
    await vi.advanceTimersToNextTimerAsync();
    await openSession(client);
    host.fire('ws-state', 'closed');
    expect(client.getState()).toBe('reconnecting');
    const before = times.length;
    await vi.advanceTimersByTimeAsync(499);
    expect(times.length).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(times.length).toBe(before + 1);
  });

  it('ends in disconnected, with a warning, when the bridge cannot register listeners', async () => {
    host.ipc.listen = () => {
      throw new Error('listen refused');
    };
    const client = new WsClient();
    client.connect({ host: HOST, token: TOKEN });
    await settle();
    expect(client.getState()).toBe('disconnected');
    expect(host.callsOf('ws_connect')).toEqual([]);
    expect(logs.some((e) => e.level === 'warn' && e.message.includes('WebSocket proxy will not work'))).toBe(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(host.callsOf('ws_connect')).toEqual([]);
  });

  it('honours a lower ceiling', () => {
    expect([0, 1, 2, 3, 10].map((n) => reconnectDelay(n, 3000))).toEqual([500, 1000, 2000, 3000, 3000]);
  });
});

describe('incoming frames', () => {
  async function connected(config: Partial<{ maxMessageSizeBytes: number }> = {}) {
    const client = new WsClient();
    client.connect({ host: HOST, token: TOKEN, ...config });
    await settle();
    await openSession(client);
    return client;
  }

  it('hands payload and id to the listeners of the type, in order, past a failing one', async () => {
    const client = await connected();
    const got: string[] = [];
    client.on('chat_send_ok', () => {
      throw new Error('boom');
    });
    client.on('chat_send_ok', (p, id) => got.push(`${p.message_id}/${id}`));
    const off = client.on('chat_send_ok', () => got.push('removed'));
    off();
    host.fire('ws-message', frame('chat_send_ok', { message_id: 9, timestamp: 't' }, { id: 'abc', seq: 1 }));
    expect(got).toEqual(['9/abc']);
    expect(logs.some((e) => e.level === 'error' && e.message === 'Listener error for chat_send_ok')).toBe(true);
  });

  it('drops frames over the size limit unread, and bad frames without ending the connection', async () => {
    const client = await connected({ maxMessageSizeBytes: 200 });
    const got: unknown[] = [];
    client.on('typing', (p) => got.push(p));
    const exact = frame('typing', { channel_id: 1, user_id: 2 }, { seq: 3 });
    const padded = exact.replace('{"type"', ' '.repeat(200 - exact.length) + '{"type"');
    expect(padded).toHaveLength(200);
    host.fire('ws-message', padded);
    host.fire('ws-message', ' ' + padded.replace('"seq":3', '"seq":99'));
    host.fire('ws-message', '{not json');
    host.fire('ws-message', frame('typing', null as unknown as object, { seq: 4 }));
    host.fire('ws-message', JSON.stringify({ payload: {}, seq: 5 }));
    expect(got).toEqual([{ channel_id: 1, user_id: 2 }]);
    expect(logs.map((e) => e.message)).toEqual(
      expect.arrayContaining([
        'Message exceeds size limit, dropping',
        'Failed to parse WS message',
        'Invalid WS message: missing type or payload',
      ]),
    );
    expect(client.getState()).toBe('connected');
    // The oversized frame's seq was never read; the invalid ones still counted.
    host.fire('ws-state', 'closed');
    await vi.advanceTimersByTimeAsync(500);
    host.fire('ws-state', 'open');
    expect(sentFrames().at(-1)).toMatchObject({ type: 'auth', payload: { last_seq: 5 } });
  });

  it('keeps frames of exactly 1,048,576 characters by default and drops longer ones', async () => {
    const client = await connected();
    const got: unknown[] = [];
    client.on('typing', (p) => got.push(p));
    const body = frame('typing', { channel_id: 1, user_id: 2 });
    const exact = ' '.repeat(1_048_576 - body.length) + body;
    host.fire('ws-message', exact);
    host.fire('ws-message', ' ' + exact);
    expect(got).toHaveLength(1);
  });

  it('counts the seq of a pong, which reaches no listener', async () => {
    const client = await connected();
    const got: unknown[] = [];
    client.on('pong', (p) => got.push(p));
    host.fire('ws-message', frame('pong', {}, { seq: 42 }));
    expect(got).toEqual([]);
    host.fire('ws-state', 'closed');
    await vi.advanceTimersByTimeAsync(500);
    host.fire('ws-state', 'open');
    expect(sentFrames().at(-1)).toMatchObject({ type: 'auth', payload: { last_seq: 42 } });
  });

  it('during a replay passes each frame once, keyed by id or type and seq; auth_ok, ready always pass', async () => {
    const client = await connected();
    const seen: string[] = [];
    for (const type of ['chat_message', 'typing', 'ready', 'auth_ok'] as const) {
      client.on(type, () => seen.push(type));
    }
    host.fire('ws-message', frame('typing', { channel_id: 1, user_id: 2 }, { seq: 5 }));
    seen.length = 0;
    host.fire('ws-state', 'closed');
    await vi.advanceTimersByTimeAsync(500);
    host.fire('ws-state', 'open');
    expect(client.isReplaying()).toBe(true);
    expect(sentFrames().at(-1)).toMatchObject({ type: 'auth', payload: { last_seq: 5 } });

    const replay = [
      frame('chat_message', { id: 10 }, { seq: 6, id: 'm-1' }),
      frame('chat_message', { id: 10 }, { seq: 7, id: 'm-1' }),
      frame('typing', { channel_id: 1, user_id: 2 }, { seq: 8 }),
      frame('typing', { channel_id: 1, user_id: 2 }, { seq: 8 }),
      frame('typing', { channel_id: 1, user_id: 2 }, { seq: 9 }),
      frame('ready', {}, { seq: 10 }),
      frame('ready', {}, { seq: 10 }),
    ];
    for (const text of replay) host.fire('ws-message', text);
    expect(seen).toEqual(['chat_message', 'typing', 'typing', 'ready', 'ready']);
    host.fire('ws-message', frame('auth_ok', { user: { id: 1 } }, { seq: 11 }));
    expect(client.isReplaying()).toBe(false);
    host.fire('ws-message', frame('chat_message', { id: 10 }, { seq: 12, id: 'm-1' }));
    expect(seen).toEqual(['chat_message', 'typing', 'typing', 'ready', 'ready', 'auth_ok', 'chat_message']);
  });

  it('starts no replay on a first connection with last_seq above 0, nor on a reconnection with last_seq 0', async () => {
    const client = await connected();
    host.fire('ws-message', frame('typing', { channel_id: 1, user_id: 2 }, { seq: 3 }));
    client.connect({ host: HOST, token: TOKEN });
    await settle();
    host.fire('ws-state', 'open');
    expect(sentFrames().at(-1)).toMatchObject({ type: 'auth', payload: { last_seq: 3 } });
    expect(client.isReplaying()).toBe(false);

    client.disconnect();
    client.connect({ host: HOST, token: TOKEN });
    await settle();
    host.fire('ws-state', 'open');
    expect(sentFrames().at(-1)).toMatchObject({ type: 'auth', payload: { last_seq: 0 } });
    host.fire('ws-state', 'closed');
    await vi.advanceTimersByTimeAsync(500);
    host.fire('ws-state', 'open');
    expect(client.isReplaying()).toBe(false);
  });

  it('stops for good after auth_error', async () => {
    const client = new WsClient();
    const messages: unknown[] = [];
    client.on('auth_error', (p) => messages.push(p));
    client.connect({ host: HOST, token: TOKEN });
    await settle();
    host.fire('ws-state', 'open');
    host.fire('ws-message', frame('auth_error', { message: 'token expired' }));
    await settle();
    expect(messages).toEqual([{ message: 'token expired' }]);
    expect(host.callsOf('ws_disconnect')).toHaveLength(1);
    expect(client.getState()).toBe('disconnected');
    host.fire('ws-state', 'closed');
    await vi.advanceTimersByTimeAsync(120_000);
    expect(host.callsOf('ws_connect')).toHaveLength(1);
    expect(client.getState()).toBe('disconnected');
  });
});

describe('sending', () => {
  it('returns a fresh id also when the frame cannot be written, and writes nothing then', async () => {
    const client = new WsClient();
    const id = client.send({ type: 'room_focus', payload: { room_id: 3 } });
    expect(id).toMatch(UUID);
    expect(host.callsOf('ws_send')).toEqual([]);
    expect(logs.some((e) => e.message === 'Cannot send, WebSocket not open')).toBe(true);

    client.connect({ host: HOST, token: TOKEN });
    await settle();
    host.fire('ws-state', 'open');
    const second = client.send({ type: 'room_focus', payload: { room_id: 3 } });
    expect(second).not.toBe(id);
    expect(sentFrames().at(-1)).toEqual({ type: 'room_focus', payload: { room_id: 3 }, id: second });
  });

  it('starts over with last_seq 0 after disconnect', async () => {
    const client = new WsClient();
    client.connect({ host: HOST, token: TOKEN });
    await settle();
    await openSession(client);
    host.fire('ws-message', frame('typing', { channel_id: 1, user_id: 2 }, { seq: 8 }));
    client.disconnect();
    expect(client.getState()).toBe('disconnected');
    expect(host.listenerCount('ws-message')).toBe(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(host.callsOf('ws_connect')).toHaveLength(1);
    client.connect({ host: HOST, token: TOKEN });
    await settle();
    host.fire('ws-state', 'open');
    expect(sentFrames().at(-1)).toMatchObject({ type: 'auth', payload: { last_seq: 0 } });
  });
});

describe('certificate mismatch', () => {
  const mismatch = {
    host: HOST,
    fingerprint: PRESENTED,
    status: 'mismatch',
    message:
      `Certificate fingerprint changed for ${HOST}.\nStored:  ${STORED}\nCurrent: ${PRESENTED}\n` +
      'This may indicate a man-in-the-middle attack or a server certificate rotation.\n' +
      'Use accept_cert_fingerprint to trust the new certificate.',
  };

  it('reads the stored fingerprint from the message', () => {
    expect(storedFingerprintFrom('x Stored:   ab:cd rest')).toBe('ab:cd');
    expect(storedFingerprintFrom('Stored:ab:cd')).toBeUndefined();
    expect(storedFingerprintFrom(undefined)).toBeUndefined();
  });

  it('blocks reconnection until the fingerprint is accepted and connect is called', async () => {
    host.handle('ws_connect', () => {
      host.fire('cert-tofu', mismatch);
      throw mismatch.message;
    });
    const client = new WsClient();
    const infos: CertMismatchInfo[] = [];
    client.onCertMismatch(() => {
      throw new Error('a failing listener');
    });
    client.onCertMismatch((i) => infos.push(i));
    client.connect({ host: HOST, token: TOKEN });
    await settle();
    expect(infos).toEqual([{ ...mismatch, storedFingerprint: STORED }]);
    expect(client.getState()).toBe('disconnected');
    await vi.advanceTimersByTimeAsync(120_000);
    expect(host.callsOf('ws_connect')).toHaveLength(1);
    expect(client.getState()).toBe('disconnected');

    host.handle('ws_connect', () => null);
    await client.acceptCertFingerprint(HOST, PRESENTED);
    expect(host.callsOf('accept_cert_fingerprint')).toEqual([{ host: HOST, fingerprint: PRESENTED }]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(host.callsOf('ws_connect')).toHaveLength(1);
    client.connect({ host: HOST, token: TOKEN });
    await settle();
    expect(host.callsOf('ws_connect')).toHaveLength(2);
    host.fire('ws-state', 'open');
    host.fire('ws-state', 'closed');
    await vi.advanceTimersByTimeAsync(500);
    expect(host.callsOf('ws_connect')).toHaveLength(3);
  });

  it.each([
    ['chat.example:8443', 'chat.example:8443', true],
    ['Chat.EXAMPLE:8443', 'chat.example:8443', true],
    ['chat.example:443', 'chat.example', true],
    ['chat.example', 'CHAT.example:443', true],
    ['[::1]:443', '[::1]', true],
    ['chat.example:8443', 'chat.example', false],
    ['chat.example:4430', 'chat.example:443', false],
    ['other.example:8443', 'chat.example:8443', false],
    ['chat.example.evil:8443', 'chat.example:8443', false],
  ])('%s and %s are the same server: %s', (a, b, same) => {
    expect(sameServer(a, b)).toBe(same);
    expect(sameServer(b, a)).toBe(same);
  });

  it.each([
    ['the own server, written in capitals', HOST.toUpperCase(), true],
    ['another server', 'media.example:8443', false],
    ['the own host on another port', 'chat.example', false],
    ['no host', undefined, false],
  ])('a mismatch reported for %s while connected blocks the connection: %s', async (_what, reported, blocks) => {
    const client = new WsClient();
    const infos: CertMismatchInfo[] = [];
    client.onCertMismatch((i) => infos.push(i));
    const typing: unknown[] = [];
    client.on('typing', (p) => typing.push(p));
    client.connect({ host: HOST, token: TOKEN });
    await settle();
    await openSession(client);
    host.fire('cert-tofu', { ...mismatch, host: reported });
    expect(infos).toHaveLength(blocks ? 1 : 0);
    expect(client.getState()).toBe(blocks ? 'disconnected' : 'connected');
    if (blocks) return;
    // Frames still count, and a lost connection is taken up again.
    host.fire('ws-message', frame('typing', { channel_id: 1, user_id: 2 }));
    expect(typing).toHaveLength(1);
    host.fire('ws-state', 'closed');
    await vi.advanceTimersByTimeAsync(500);
    expect(host.callsOf('ws_connect')).toHaveLength(2);
  });

  it('only logs the other statuses', async () => {
    const client = new WsClient();
    const infos: unknown[] = [];
    client.onCertMismatch((i) => infos.push(i));
    client.connect({ host: HOST, token: TOKEN });
    await settle();
    host.fire('cert-tofu', { host: HOST, fingerprint: PRESENTED, status: 'trusted_first_use' });
    expect(infos).toEqual([]);
    expect(client.getState()).toBe('connecting');
  });

  it('cannot accept a fingerprint without the native bridge', async () => {
    FakeHost.uninstall();
    await expect(new WsClient().acceptCertFingerprint(HOST, PRESENTED)).rejects.toThrow('native bridge unavailable');
  });
});

describe('the plain web page', () => {
  class FakeSocket {
    static last: FakeSocket | null = null;
    onopen: (() => void) | null = null;
    onclose: (() => void) | null = null;
    onerror: (() => void) | null = null;
    onmessage: ((e: { data: unknown }) => void) | null = null;
    sent: string[] = [];
    closed = false;
    constructor(readonly url: string) {
      FakeSocket.last = this;
    }
    send(text: string) {
      this.sent.push(text);
    }
    close() {
      this.closed = true;
    }
  }

  it("uses the page's own origin, not the configured host, and says it is the web", async () => {
    FakeHost.uninstall();
    vi.stubGlobal('WebSocket', FakeSocket);
    (window as unknown as { happyDOM: { setURL(url: string): void } }).happyDOM.setURL('https://web.example:9443/app/');
    const client = new WsClient();
    client.connect({ host: 'ignored.example', token: TOKEN });
    const socket = FakeSocket.last!;
    expect(socket.url).toBe('wss://web.example:9443/api/v1/ws');
    socket.onopen!();
    expect(JSON.parse(socket.sent[0]!)).toMatchObject({ type: 'auth', payload: { token: TOKEN, platform: 'web' } });
    const got: unknown[] = [];
    client.on('typing', (p) => got.push(p));
    socket.onmessage!({ data: frame('typing', { channel_id: 1, user_id: 1 }) });
    expect(got).toHaveLength(1);

    socket.onclose!();
    expect(client.getState()).toBe('reconnecting');
    await vi.advanceTimersByTimeAsync(500);
    expect(FakeSocket.last).not.toBe(socket);
    client.disconnect();
    expect(FakeSocket.last!.closed).toBe(true);
    vi.unstubAllGlobals();
  });

  it('closes the previous socket when connect is called again', () => {
    FakeHost.uninstall();
    vi.stubGlobal('WebSocket', FakeSocket);
    const client = new WsClient();
    client.connect({ host: 'h', token: TOKEN });
    const first = FakeSocket.last!;
    first.onopen!();
    client.connect({ host: 'h', token: TOKEN });
    const second = FakeSocket.last!;
    expect(second).not.toBe(first);
    expect(first.closed).toBe(true);
    expect(first.onclose).toBeNull();
    second.onopen!();
    expect(client.getState()).toBe('authenticating');
    vi.unstubAllGlobals();
  });
});

describe('logs', () => {
  it('never carry the session token', async () => {
    host.handle('ws_connect', () => {
      throw 'ws connect failed: refused';
    });
    const client = new WsClient();
    client.connect({ host: HOST, token: TOKEN });
    await settle();
    await vi.advanceTimersToNextTimerAsync();
    host.handle('ws_connect', () => null);
    await vi.advanceTimersToNextTimerAsync();
    host.fire('ws-state', 'open');
    host.fire('ws-message', frame('auth_error', { message: 'bad token' }));
    await settle();
    expect(logs.length).toBeGreaterThan(3);
    expect(JSON.stringify(logs)).not.toContain(TOKEN);
  });
});

// The protocol test server: its WebSocket frame codec against the wire
// examples of RFC 6455, and the server itself over TLS with a raw client.
import { randomUUID } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { CLIENT_MESSAGE_TYPES, type ClientMessageType, type ClientPayloads } from '../../web/connection/protocol.ts';
import { CLIENT_TYPES, payloadFault } from '../server/client_frames.ts';
import { TestServer } from '../server/server.ts';
import { openWs, restJson, tlsConnect, type RawClient } from '../server/test_client.ts';
import {
  acceptKey,
  encodeFrame,
  FrameDecoder,
  OP_BINARY,
  OP_CLOSE,
  OP_CONTINUATION,
  OP_PING,
  OP_TEXT,
  WsProtocolError,
  type WsEvent,
} from '../server/ws_frames.ts';

const hex = (s: string) => Buffer.from(s.replace(/\s+/g, ''), 'hex');
const MASK = hex('37fa213d');

describe('frame codec', () => {
  it('computes the handshake accept key', () => {
    expect(acceptKey('dGhlIHNhbXBsZSBub25jZQ==')).toBe('s3pPLMBiTxaQ9kYGzzhZRbK+xOo=');
  });

  it.each([
    ['unmasked text', encodeFrame(OP_TEXT, 'Hello'), '810548656c6c6f'],
    ['masked text', encodeFrame(OP_TEXT, 'Hello', { mask: MASK }), '818537fa213d7f9f4d5158'],
    ['unmasked ping', encodeFrame(OP_PING, 'Hello'), '890548656c6c6f'],
    ['first fragment', encodeFrame(OP_TEXT, 'Hel', { fin: false }), '010348656c'],
    ['last fragment', encodeFrame(OP_CONTINUATION, 'lo'), '80026c6f'],
  ])('encodes %s as on the wire', (_name, frame, wire) => {
    expect(frame.toString('hex')).toBe(wire);
  });

  it.each([
    [125, '827d'],
    [126, '827e007e'],
    [256, '827e0100'],
    [65535, '827effff'],
    [65536, '827f0000000000010000'],
  ])('writes the length %i in the right form', (len, head) => {
    const frame = encodeFrame(OP_BINARY, Buffer.alloc(len, 7));
    expect(frame.subarray(0, head.length / 2).toString('hex')).toBe(head);
    expect(frame.length).toBe(head.length / 2 + len);
    expect(new FrameDecoder({ expectMasked: false }).push(frame)).toEqual([
      { kind: 'binary', data: Buffer.alloc(len, 7) },
    ]);
  });

  it('decodes masked frames fed one byte at a time, with a ping inside a fragmented message', () => {
    const wire = Buffer.concat([
      encodeFrame(OP_TEXT, 'Hel', { fin: false, mask: MASK }),
      encodeFrame(OP_PING, 'p', { mask: true }),
      encodeFrame(OP_CONTINUATION, 'lo', { mask: MASK }),
      encodeFrame(OP_TEXT, 'x'.repeat(300), { mask: true }),
      encodeFrame(OP_CLOSE, hex('03e8') /* 1000 */, { mask: true }),
    ]);
    const decoder = new FrameDecoder({ expectMasked: true });
    const events: WsEvent[] = [];
    for (const byte of wire) events.push(...decoder.push(Buffer.from([byte])));
    expect(events).toEqual([
      { kind: 'ping', data: Buffer.from('p') },
      { kind: 'text', text: 'Hello' },
      { kind: 'text', text: 'x'.repeat(300) },
      { kind: 'close', close: { code: 1000, reason: '' } },
    ]);
  });

  it('joins a character split between two fragments', () => {
    const bytes = Buffer.from('é', 'utf8');
    const wire = Buffer.concat([
      encodeFrame(OP_TEXT, bytes.subarray(0, 1), { fin: false, mask: true }),
      encodeFrame(OP_CONTINUATION, bytes.subarray(1), { mask: true }),
    ]);
    expect(new FrameDecoder({ expectMasked: true }).push(wire)).toEqual([{ kind: 'text', text: 'é' }]);
  });

  it('reads a close frame with its reason', () => {
    const frame = encodeFrame(OP_CLOSE, Buffer.concat([hex('0fa1'), Buffer.from('bye')]), { mask: true });
    expect(new FrameDecoder({ expectMasked: true }).push(frame)).toEqual([
      { kind: 'close', close: { code: 4001, reason: 'bye' } },
    ]);
  });

  it.each([
    ['an unmasked frame from a client', encodeFrame(OP_TEXT, 'a'), 1002],
    ['a reserved bit', Buffer.from([0xc1, 0x80, 0, 0, 0, 0]), 1002],
    ['an unknown data opcode', encodeFrame(0x3, 'a', { mask: true }), 1002],
    ['an unknown control opcode', encodeFrame(0xb, 'a', { mask: true }), 1002],
    ['a fragmented ping', encodeFrame(OP_PING, 'a', { fin: false, mask: true }), 1002],
    ['a ping over 125 bytes', encodeFrame(OP_PING, Buffer.alloc(126), { mask: true }), 1002],
    ['a continuation without a message', encodeFrame(OP_CONTINUATION, 'a', { mask: true }), 1002],
    [
      'a new message inside a fragmented one',
      Buffer.concat([encodeFrame(OP_TEXT, 'a', { fin: false, mask: true }), encodeFrame(OP_TEXT, 'b', { mask: true })]),
      1002,
    ],
    ['a close frame with a 1-byte payload', encodeFrame(OP_CLOSE, Buffer.from([3]), { mask: true }), 1002],
    ['a close code reserved for local use', encodeFrame(OP_CLOSE, hex('03ed') /* 1005 */, { mask: true }), 1002],
    ['text that is not UTF-8', encodeFrame(OP_TEXT, hex('c328'), { mask: true }), 1007],
    ['a message over the limit', encodeFrame(OP_TEXT, 'x'.repeat(65), { mask: true }), 1009],
    [
      'fragments that together pass the limit',
      Buffer.concat([
        encodeFrame(OP_TEXT, 'x'.repeat(40), { fin: false, mask: true }),
        encodeFrame(OP_CONTINUATION, 'x'.repeat(40), { mask: true }),
      ]),
      1009,
    ],
    ['a 64-bit length with its top bit set', Buffer.concat([hex('81ff80000000000000000000'), MASK]), 1002],
  ])('refuses %s', (_name, wire, code) => {
    const decoder = new FrameDecoder({ expectMasked: true, maxMessageBytes: 64 });
    let error: unknown;
    try {
      decoder.push(wire);
    } catch (e) {
      error = e;
    }
    expect(error).toBeInstanceOf(WsProtocolError);
    expect((error as WsProtocolError).code).toBe(code);
  });

  it('refuses a masked frame from a server', () => {
    expect(() => new FrameDecoder({ expectMasked: false }).push(encodeFrame(OP_TEXT, 'a', { mask: true }))).toThrow(
      WsProtocolError,
    );
  });
});

/** One payload of every client message type, written against the client's own payload types. */
const WELL_FORMED: { [K in ClientMessageType]: ClientPayloads[K] } = {
  auth: { token: 'abc', last_seq: 0, platform: 'desktop' },
  ping: {},
  chat_send: { channel_id: 1, content: 'hi', reply_to: 7, attachments: ['upload-1'] },
  chat_edit: { message_id: 3, content: '' },
  chat_delete: { message_id: 3 },
  chat_forward: { message_ids: [3, 4], target_channel_ids: [1000] },
  reaction_add: { message_id: 3, emoji: 'p2' },
  reaction_remove: { message_id: 3, emoji: '👍' },
  typing_start: { channel_id: 1 },
  presence_update: { status: 'dnd' },
  room_focus: { room_id: 2 },
  channel_focus: { channel_id: 0 },
  voice_join: { channel_id: 3 },
  voice_leave: {},
  voice_mute: { muted: true },
  voice_deafen: { deafened: false },
  voice_camera: { enabled: true },
  voice_screenshare: { enabled: false },
  voice_token_refresh: {},
  call_ring: { channel_id: 1000 },
  call_ring_cancel: { channel_id: 1000 },
  music_play: { track_id: 5, track_ids: [5, 6], replace: true },
  music_pause: { paused: true },
  music_skip: {},
  music_stop: {},
  music_seek: { position_ms: 0 },
  music_shuffle: { enabled: true },
  music_repeat: { mode: 'off', enabled: false },
  music_remove: { position: 0 },
};

describe('client frame rules', () => {
  it('cover exactly the client message types of the protocol', () => {
    expect([...CLIENT_TYPES].sort()).toEqual([...CLIENT_MESSAGE_TYPES].sort());
  });

  it.each(Object.entries(WELL_FORMED))('accept a well-formed "%s"', (type, payload) => {
    expect(payloadFault(type, payload as Record<string, unknown>)).toBeUndefined();
  });

  it('accept music_play without its optional members', () => {
    expect(payloadFault('music_play', { track_id: 5 })).toBeUndefined();
  });
});

function httpsJson(
  server: TestServer,
  method: string,
  path: string,
  body?: string,
  headers: Record<string, string> = {},
) {
  return restJson(server.port, server.certificate.cert, method, path, body, headers);
}

const AUTH_ID = '6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b';
const auth = (token: string, lastSeq = 0, id = AUTH_ID) => ({
  type: 'auth',
  id,
  payload: { token, last_seq: lastSeq, platform: 'desktop' },
});
const textFrames = (c: RawClient) => c.frames();

describe('the test server', () => {
  let server: TestServer;
  const clients: RawClient[] = [];
  const open = async (path?: string) => {
    const c = await openWs(server.port, server.certificate.cert, path);
    clients.push(c);
    return c;
  };

  beforeEach(async () => {
    server = await TestServer.start();
  });
  afterEach(async () => {
    for (const c of clients.splice(0)) c.socket.destroy();
    await server.stop();
  });

  it('answers health and sign-in over TLS for 127.0.0.1', async () => {
    expect(await httpsJson(server, 'GET', '/api/v1/health')).toEqual({ status: 200, body: { status: 'ok' } });
    const ok = await httpsJson(
      server,
      'POST',
      '/api/v1/auth/login',
      JSON.stringify({ username: 'tester', password: server.password }),
    );
    expect(ok.status).toBe(200);
    expect(ok.body.token).toMatch(/^[0-9a-f]{48}$/);
    expect(
      await httpsJson(server, 'POST', '/api/v1/auth/login', JSON.stringify({ username: 'tester', password: 'wrong' })),
    ).toEqual({
      status: 401,
      body: { error: 'INVALID_CREDENTIALS', message: 'Invalid username or password' },
    });
    expect((await httpsJson(server, 'POST', '/api/v1/auth/login', '{"username":')).status).toBe(400);
    expect((await httpsJson(server, 'GET', '/api/v1/auth/login')).status).toBe(405);
    expect((await httpsJson(server, 'GET', '/api/v1/nothing-here')).body.error).toBe('NOT_FOUND');
  });

  it('refuses upgrades on other paths and without a proper key', async () => {
    await expect(open('/api/v1/other')).rejects.toThrow(/^HTTP\/1\.1 404/);
    await expect(openWs(server.port, server.certificate.cert, '/api/v1/ws', 'short')).rejects.toThrow(
      /^HTTP\/1\.1 400/,
    );
  });

  it('signs in, answers pings and echoes a chat message, seq growing', async () => {
    const token = server.signIn();
    const c = await open();
    c.sendJson(auth(token));
    c.sendJson({ type: 'ping', payload: {} });
    const sendId = randomUUID();
    c.sendJson({
      type: 'chat_send',
      id: sendId,
      payload: { channel_id: 1, content: 'hi', reply_to: null, attachments: [] },
    });
    await c.until(() => textFrames(c).length >= 5, 'five frames');
    const frames = textFrames(c);
    expect(frames.map((f) => f.type)).toEqual(['auth_ok', 'ready', 'pong', 'chat_send_ok', 'chat_message']);
    expect(frames.map((f) => f.seq)).toEqual([1, 2, 3, 4, 5]);
    expect(frames[0]).toMatchObject({ id: AUTH_ID, payload: { user: { id: 1, username: 'tester' } } });
    expect(frames[1].payload).toMatchObject({ active_room_id: 1, rooms: [{ id: 1 }, { id: 2 }, { id: 3 }] });
    // A new message takes an id above every stored one.
    const newest = Math.max(...frames[1].payload.channels.map((ch: any) => ch.last_message_id ?? 0));
    expect(frames[3]).toMatchObject({ id: sendId, payload: { message_id: expect.any(Number) } });
    expect(frames[3].payload.message_id).toBeGreaterThan(newest);
    expect(frames[4].payload).toEqual({
      id: frames[3].payload.message_id,
      channel_id: 1,
      room_id: 1,
      channel_name: 'general',
      content: 'hi',
      user: { id: 1, username: 'tester', avatar: null },
      attachments: [],
      reply_to: null,
      timestamp: frames[3].payload.timestamp,
    });
    expect(frames[4].payload.timestamp).toBe(frames[3].payload.timestamp);
    expect(server.connections[0].received.map((f) => f.type)).toEqual(['auth', 'ping', 'chat_send']);
  });

  it('answers room_focus with the room_ready of that room, and an unknown room with an error', async () => {
    const c = await open();
    c.sendJson(auth(server.signIn()));
    c.sendJson({ type: 'room_focus', id: randomUUID(), payload: { room_id: 2 } });
    const unknown = randomUUID();
    c.sendJson({ type: 'room_focus', id: unknown, payload: { room_id: 99 } });
    await c.until(() => textFrames(c).length >= 4, 'four frames');
    const frames = textFrames(c);
    expect(frames.map((f) => f.type)).toEqual(['auth_ok', 'ready', 'room_ready', 'error']);
    expect(frames[2].payload).toMatchObject({
      room_id: 2,
      members: expect.arrayContaining([expect.objectContaining({ username: 'tester', role: 'moderator' })]),
      category_positions: [{ name: 'Work', position: 0 }],
    });
    expect(frames[2].payload.channels.map((ch: any) => ch.name)).toEqual([
      'critique',
      'inspiration',
      'Studio',
      'off-topic',
    ]);
    expect(frames[3]).toMatchObject({ id: unknown, payload: { code: 'NOT_FOUND' } });

    // A room the user is not a member of.
    const nadia = await open();
    nadia.sendJson(auth(server.world.signIn('nadia', server.password)!.token));
    const other = randomUUID();
    nadia.sendJson({ type: 'room_focus', id: other, payload: { room_id: 2 } });
    await nadia.until(() => textFrames(nadia).length >= 3, 'the answer');
    expect(textFrames(nadia)[2]).toMatchObject({ type: 'error', id: other, payload: { code: 'FORBIDDEN' } });
  });

  it('opens a new direct conversation, before its first message, in every session that has not seen it', async () => {
    const login = (username: string) =>
      httpsJson(server, 'POST', '/api/v1/auth/login', JSON.stringify({ username, password: server.password })).then(
        (r) => r.body.token as string,
      );
    const [tester, testerElsewhere, omar] = [await login('tester'), await login('tester'), await login('omar')];
    const signedIn = async (token: string) => {
      const c = await open();
      c.sendJson(auth(token));
      await c.until(() => textFrames(c).some((f) => f.type === 'ready'), 'ready');
      return c;
    };
    const a = await signedIn(tester);
    const elsewhere = await signedIn(testerElsewhere);
    const b = await signedIn(omar);
    expect(textFrames(b)[1].payload.dm_channels).toEqual([]);

    const created = await httpsJson(server, 'POST', '/api/v1/dms', JSON.stringify({ recipient_id: 9 }), {
      authorization: `Bearer ${tester}`,
    });
    expect(created).toMatchObject({ status: 200, body: { recipient: { id: 9, username: 'omar' }, is_saved: false } });
    const channelId = created.body.channel_id;
    expect(server.world.channel(channelId)).toBeUndefined();
    expect((await httpsJson(server, 'POST', '/api/v1/dms', JSON.stringify({ recipient_id: 9 }))).status).toBe(401);

    for (const content of ['hello', 'again']) {
      a.sendJson({
        type: 'chat_send',
        id: randomUUID(),
        payload: { channel_id: channelId, content, reply_to: null, attachments: [] },
      });
    }
    // Frames after "ready", the other users' connections coming and going left out.
    const after = (c: RawClient) =>
      textFrames(c)
        .slice(2)
        .filter((f) => !(f.type === 'presence' && 'platforms' in f.payload));
    await b.until(() => after(b).length >= 3, 'three frames');
    await elsewhere.until(() => after(elsewhere).length >= 3, 'three frames');
    await a.until(() => after(a).length >= 4, 'four frames');
    // The session that created the conversation knows it; the others are told first.
    expect(after(a).map((f) => f.type)).toEqual(['chat_send_ok', 'chat_message', 'chat_send_ok', 'chat_message']);
    for (const [c, recipient] of [
      [b, 'tester'],
      [elsewhere, 'omar'],
    ] as const) {
      expect(after(c).map((f) => f.type)).toEqual(['dm_channel_open', 'chat_message', 'chat_message']);
      expect(after(c)[0].payload).toMatchObject({ channel_id: channelId, recipient: { username: recipient } });
      expect(after(c)[1].payload.content).toBe('hello');
    }
    // Messages of a direct conversation belong to no room.
    expect(Object.keys(after(b)[1].payload).sort()).toEqual(
      ['attachments', 'channel_id', 'content', 'id', 'reply_to', 'timestamp', 'user'].sort(),
    );

    // A session that signs in later finds the conversation in its ready and is not told again.
    const later = await signedIn(await login('omar'));
    expect(textFrames(later)[1].payload.dm_channels).toMatchObject([
      { channel_id: channelId, last_message: 'again', recipient: { id: 1 } },
    ]);
    a.sendJson({
      type: 'chat_send',
      id: randomUUID(),
      payload: { channel_id: channelId, content: 'third', reply_to: null, attachments: [] },
    });
    await later.until(() => textFrames(later).length >= 3, 'the message');
    expect(after(later).map((f) => f.type)).toEqual(['chat_message']);
  });

  it('refuses a bad token with auth_error and closes', async () => {
    const c = await open();
    c.sendJson(auth('not-a-token'));
    await c.ended;
    expect(c.events).toEqual([
      {
        kind: 'text',
        text: JSON.stringify({ type: 'auth_error', payload: { message: 'Invalid or expired token' }, id: AUTH_ID }),
      },
      { kind: 'close', close: { code: 4001, reason: 'authentication failed' } },
    ]);
  });

  it('keeps the connection through bad frames and answers each as the protocol says', async () => {
    const c = await open();
    const early = randomUUID();
    c.sendJson({
      type: 'chat_send',
      id: early,
      payload: { channel_id: 1, content: 'x', reply_to: null, attachments: [] },
    });
    c.sendText('not json');
    c.sendText('{"type":"ping"}');
    c.sendFrame(OP_BINARY, Buffer.from([1, 2, 3]));
    c.sendJson(auth(server.signIn()));
    const send = (payload: Record<string, unknown>) => ({
      type: 'chat_send',
      payload: { channel_id: 1, content: 'x', reply_to: null, attachments: [], ...payload },
    });
    // [case, frame (an id is added unless the frame says otherwise), error code, text in the message]
    const cases: Array<[string, { type: string; payload: Record<string, unknown>; id?: string }, string, RegExp?]> = [
      [
        'chat_send without reply_to and attachments',
        { type: 'chat_send', payload: { channel_id: 1, content: 'x' } },
        'BAD_REQUEST',
        /"reply_to"/,
      ],
      ['chat_send with the channel id as text', send({ channel_id: '1' }), 'BAD_REQUEST', /"channel_id"/],
      ['chat_send with a blank upload id', send({ attachments: [' '] }), 'BAD_REQUEST', /"attachments"/],
      ['chat_send with a member the protocol does not have', send({ channelId: 1 }), 'BAD_REQUEST', /"channelId"/],
      ['chat_send with a reply to id 0', send({ reply_to: 0 }), 'BAD_REQUEST', /"reply_to"/],
      ['chat_send to a voice channel', send({ channel_id: 3 }), 'NOT_FOUND'],
      ['chat_send to an unknown channel', send({ channel_id: 777 }), 'NOT_FOUND'],
      ['a blank chat_send', send({ content: '  ' }), 'BAD_REQUEST'],
      ['chat_send with a file never stored', send({ attachments: ['u1'] }), 'BAD_REQUEST', /no stored file "u1"/],
      [
        'a frame without an id',
        { type: 'typing_start', payload: { channel_id: 1 }, id: undefined },
        'BAD_REQUEST',
        /UUID/,
      ],
      [
        'an id that is not a UUID',
        { type: 'typing_start', payload: { channel_id: 1 }, id: 'c-1' },
        'BAD_REQUEST',
        /UUID/,
      ],
      ['a ping with an id', { type: 'ping', payload: {} }, 'BAD_REQUEST', /no id/],
      [
        'presence_update with an unknown status',
        { type: 'presence_update', payload: { status: 'away' } },
        'BAD_REQUEST',
      ],
      ['channel_focus with a negative id', { type: 'channel_focus', payload: { channel_id: -1 } }, 'BAD_REQUEST'],
      [
        'music_repeat "off" with enabled true',
        { type: 'music_repeat', payload: { mode: 'off', enabled: true } },
        'BAD_REQUEST',
        /enabled/,
      ],
      [
        'music_play whose list starts elsewhere',
        { type: 'music_play', payload: { track_id: 1, track_ids: [2, 1] } },
        'BAD_REQUEST',
      ],
      ['room_focus without a room', { type: 'room_focus', payload: {} }, 'BAD_REQUEST', /"room_id"/],
      [
        'a well-formed frame of a type served later',
        { type: 'music_repeat', payload: { mode: 'all', enabled: true } },
        'NOT_AVAILABLE',
      ],
      ['voice_leave', { type: 'voice_leave', payload: {} }, 'NOT_AVAILABLE'],
      ['an unknown type', { type: 'nonsense', payload: {} }, 'UNKNOWN_TYPE'],
    ];
    const frames = cases.map(([, frame]) => ('id' in frame ? frame : { ...frame, id: randomUUID() }));
    for (const frame of frames) c.sendJson(frame);
    c.sendFrame(OP_PING, 'are you there');
    await c.until((ev) => ev.some((e) => e.kind === 'pong'), 'a pong');
    await c.until(() => textFrames(c).filter((f) => f.type === 'error').length >= cases.length + 1, 'every answer');
    const errors = textFrames(c).filter((f) => f.type === 'error');
    expect(errors[0]).toMatchObject({ id: early, payload: { code: 'NOT_AUTHENTICATED' } });
    expect(errors.slice(1).map((f, i) => [cases[i]![0], f.payload.code, f.id])).toEqual(
      cases.map(([name, , code], i) => [name, code, frames[i]!.id]),
    );
    cases.forEach(([name, , , text], i) => {
      if (text) expect([name, errors[i + 1].payload.message]).toEqual([name, expect.stringMatching(text)]);
    });
    expect(textFrames(c)[0].seq).toBeUndefined();
    expect(c.events.find((e) => e.kind === 'pong')).toEqual({ kind: 'pong', data: Buffer.from('are you there') });
    expect(server.connections[0].invalidFrames).toBe(2);
    expect(server.connections[0].closed).toBe(false);
    // Nothing of the refused sends was stored.
    expect(server.world.channelMessages(1).filter((m) => m.user_id === 1 && m.content === 'x')).toEqual([]);
  });

  it('resends exactly the frames after last_seq on a reconnection, then signs in', async () => {
    const token = server.signIn();
    const first = await open();
    first.sendJson(auth(token));
    first.sendJson({
      type: 'chat_send',
      id: randomUUID(),
      payload: { channel_id: 1, content: 'one', reply_to: null, attachments: [] },
    });
    await first.until(() => textFrames(first).length >= 4, 'the first exchange');
    const lastSeq = Math.max(...textFrames(first).map((f) => f.seq));
    server.dropConnections();
    await first.ended;
    server.inject({ type: 'typing', payload: { channel_id: 1, user_id: 2 } });
    server.inject({ type: 'member_leave', payload: { user_id: 2 } });

    const second = await open();
    const secondId = randomUUID();
    second.sendJson(auth(token, lastSeq, secondId));
    await second.until(() => textFrames(second).some((f) => f.type === 'ready'), 'ready');
    const frames = textFrames(second);
    // seq 4 was the chat message, the last frame seen; 5 and 6 came while no connection was open.
    expect(lastSeq).toBe(4);
    expect(frames.map((f) => [f.type, f.seq])).toEqual([
      ['typing', 5],
      ['member_leave', 6],
      ['auth_ok', 7],
      ['ready', 8],
    ]);
    expect(frames[2].id).toBe(secondId);
  });

  it('plays a scenario: frames after sign-in, then a close after N frames', async () => {
    server.scenario = {
      afterAuth: [{ type: 'server_restart', payload: { reason: 'maintenance', delay_seconds: 30 } }],
      closeAfterFrames: 2,
      closeCode: 4000,
      closeReason: 'scripted',
    };
    const c = await open();
    c.sendJson(auth(server.signIn()));
    c.sendJson({ type: 'ping', payload: {} });
    c.sendJson({ type: 'ping', payload: {} });
    await c.ended;
    expect(textFrames(c).map((f) => f.type)).toEqual(['auth_ok', 'ready', 'server_restart', 'pong']);
    expect(c.events.at(-1)).toEqual({ kind: 'close', close: { code: 4000, reason: 'scripted' } });
    expect(server.connections[0].received).toHaveLength(2);
  });

  it('presents a new certificate after a restart and ends open connections', async () => {
    const before = server.certificate;
    const c = await open();
    c.sendJson(auth(server.signIn()));
    await c.until(() => textFrames(c).length >= 2, 'sign-in');
    server.restart({ reason: 'update' });
    await c.ended;
    expect(textFrames(c).at(-1)).toMatchObject({
      type: 'server_restart',
      payload: { reason: 'update', delay_seconds: 0 },
    });
    expect(server.fingerprint).not.toBe(before.fingerprint);
    expect(server.fingerprint).toMatch(/^[0-9a-f]{2}(:[0-9a-f]{2}){31}$/);
    await expect(tlsConnect(server.port, before.cert)).rejects.toThrow();
    const socket = await tlsConnect(server.port, server.certificate.cert);
    expect(socket.getPeerCertificate().fingerprint256.toLowerCase()).toBe(server.fingerprint);
    socket.destroy();
  });

  it('announces a restart with its delay and serves on until the delay has passed', async () => {
    const c = await open();
    c.sendJson(auth(server.signIn()));
    await c.until(() => textFrames(c).length >= 2, 'sign-in');
    const fingerprint = server.fingerprint;
    const restarted = server.restart({ delaySeconds: 1 });
    await c.until(() => textFrames(c).length >= 3, 'the notice');
    expect(textFrames(c)[2]).toMatchObject({ type: 'server_restart', payload: { delay_seconds: 1 } });
    expect('reason' in textFrames(c)[2].payload).toBe(false);
    c.sendJson({ type: 'ping', payload: {} });
    await c.until(() => textFrames(c).length >= 4, 'the pong');
    expect(textFrames(c)[3].type).toBe('pong');
    expect([server.connections[0].closed, server.fingerprint]).toEqual([false, fingerprint]);
    await restarted;
    await c.ended;
    expect(server.fingerprint).not.toBe(fingerprint);
  });

  it('answers a client close frame with its own and ends', async () => {
    const c = await open();
    c.close(1000, 'done');
    await c.ended;
    expect(c.events).toEqual([{ kind: 'close', close: { code: 1000, reason: '' } }]);
    await server.until(() => server.connections[0].closed, 'the server side to end');
  });
});

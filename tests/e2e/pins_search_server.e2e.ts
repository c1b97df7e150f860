// The test server's pins and search routes as a client meets them over TLS:
// who may read, pin and unpin, and what a search finds, in which order.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { StoredMessage } from '../server/model.ts';
import { TestServer } from '../server/server.ts';
import { serverCall } from './server_rest.ts';

let server: TestServer;

beforeEach(async () => {
  server = await TestServer.start();
});
afterEach(async () => {
  await server?.stop();
});

const tokenOf = (username: string): string => server.world.signIn(username, server.password)!.token;
const call = (method: string, path: string, token: string) => serverCall(server, method, path, token);

/** Stores a new message in a channel, written by the named user. */
function addMessage(channelId: number, username: string, content: string, extra: Partial<StoredMessage> = {}) {
  return server.world.addMessage({
    id: server.world.freshMessageId(),
    channel_id: channelId,
    user_id: server.world.userNamed(username)!.id,
    content,
    reply_to: null,
    attachments: [],
    reactions: [],
    pinned: false,
    edited_at: null,
    deleted: false,
    timestamp: new Date(Date.UTC(2026, 5, 1) + server.world.freshMessageId() * 1000).toISOString(),
    ...extra,
  });
}

describe('pins', () => {
  it('every member reads them; pinning needs MANAGE_MESSAGES outside DMs (403 for a plain member)', async () => {
    // Book Club (room 3): tester a plain member, user 5 its owner.
    const message = server.world.channelMessages(20)[0]!;
    const owner = tokenOf(server.world.user(5)!.username);
    const member = tokenOf('tester');
    const refused = await call('POST', `/api/v1/channels/20/pins/${message.id}`, member);
    expect(refused.status).toBe(403);
    expect(refused.body.error).toBe('FORBIDDEN');
    expect((await call('DELETE', `/api/v1/channels/20/pins/${message.id}`, member)).status).toBe(403);
    expect(message.pinned).toBe(false);

    expect(await call('POST', `/api/v1/channels/20/pins/${message.id}`, owner)).toEqual({ status: 200, body: {} });
    const pins = await call('GET', '/api/v1/channels/20/pins', member);
    expect(pins.status).toBe(200);
    expect(pins.body.messages.map((m: { id: number }) => m.id)).toEqual([message.id]);
    expect(pins.body.messages[0]).toMatchObject({
      content: message.content,
      pinned: true,
      user: { id: message.user_id },
    });

    expect((await call('DELETE', `/api/v1/channels/20/pins/${message.id}`, owner)).status).toBe(200);
    expect((await call('GET', '/api/v1/channels/20/pins', member)).body.messages).toEqual([]);
  });

  it('a moderator and both partners of a conversation may pin; strangers and unknown ids are refused', async () => {
    const tester = tokenOf('tester');
    // Design Guild (room 2): tester moderator.
    const critique = server.world.channelMessages(10).at(-1)!;
    expect((await call('POST', `/api/v1/channels/10/pins/${critique.id}`, tester)).status).toBe(200);
    const dmMessage = addMessage(1000, 'friend', 'pin me');
    expect((await call('POST', `/api/v1/channels/1000/pins/${dmMessage.id}`, tokenOf('friend'))).status).toBe(200);
    expect(
      (await call('GET', '/api/v1/channels/1000/pins', tester)).body.messages.map((m: { id: number }) => m.id),
    ).toEqual([dmMessage.id]);
    expect((await call('GET', '/api/v1/channels/1000/pins', tokenOf('olga'))).status).toBe(403);
    expect((await call('POST', `/api/v1/channels/1/pins/${critique.id}`, tester)).status).toBe(404);
    expect((await call('GET', '/api/v1/channels/3/pins', tester)).status).toBe(404);
    expect((await call('PUT', `/api/v1/channels/10/pins/${critique.id}`, tester)).status).toBe(405);
    expect((await call('GET', '/api/v1/channels/10/pins', '')).status).toBe(401);
  });

  it('leaves deleted messages out of the list', async () => {
    const tester = tokenOf('tester');
    const kept = addMessage(1, 'tester', 'kept', { pinned: true });
    addMessage(1, 'tester', '', { pinned: true, deleted: true });
    const ids = (await call('GET', '/api/v1/channels/1/pins', tester)).body.messages.map((m: { id: number }) => m.id);
    expect(ids[0]).toBe(kept.id);
    expect(ids.every((id: number) => !server.world.channelMessages(1).find((m) => m.id === id)!.deleted)).toBe(true);
  });
});

describe('search', () => {
  it('matches in any letter case over what the user sees, newest first, with room and channel names', async () => {
    const tester = tokenOf('tester');
    const lobby = addMessage(1, 'friend', 'The ZEBRA crossing');
    const guild = addMessage(10, 'kai', 'a zebra in the studio');
    const dm = addMessage(1000, 'friend', 'zebra stripes, privately');
    addMessage(1002, 'olga', 'ZeBrA on a deleted line', { deleted: true });
    // A conversation of two other users: not for tester.
    const other = server.world.dmBetween(server.world.userNamed('kai')!, server.world.userNamed('olga')!);
    addMessage(other.id, 'kai', 'zebra between others');
    const newest = addMessage(20, 'tester', 'last zebra');

    const answer = await call('GET', '/api/v1/search?q=zEbRa', tester);
    expect(answer.status).toBe(200);
    expect(answer.body.results.map((r: { message_id: number }) => r.message_id)).toEqual([
      newest.id,
      dm.id,
      guild.id,
      lobby.id,
    ]);
    expect(answer.body.results[1]).toEqual({
      message_id: dm.id,
      channel_id: 1000,
      channel_name: 'friend',
      room_id: 0,
      room_name: '',
      user: { id: 2, username: 'friend', avatar: server.world.user(2)!.avatar },
      content: 'zebra stripes, privately',
      timestamp: dm.timestamp,
    });
    expect(answer.body.results[2]).toMatchObject({
      channel_id: 10,
      channel_name: 'critique',
      room_id: 2,
      room_name: 'Design Guild',
    });
  });

  it('narrows to one channel, bounds by limit (25 by default) and refuses what it cannot read', async () => {
    const tester = tokenOf('tester');
    for (let i = 0; i < 30; i++) addMessage(4, 'tester', `needle ${i}`);
    addMessage(1, 'tester', 'needle in general');
    const all = await call('GET', '/api/v1/search?q=needle', tester);
    expect(all.body.results).toHaveLength(25);
    expect(all.body.results[0].content).toBe('needle in general');
    const narrowed = await call('GET', '/api/v1/search?q=needle&channel_id=4&limit=3', tester);
    expect(narrowed.body.results.map((r: { content: string }) => r.content)).toEqual([
      'needle 29',
      'needle 28',
      'needle 27',
    ]);
    for (const [query, status] of [
      ['q=', 400],
      ['q=%20%20', 400],
      ['q=a&q=b', 400],
      ['q=needle&limit=0', 400],
      ['q=needle&channel_id=3', 404],
      ['q=needle&channel_id=999', 404],
    ] as const)
      expect((await call('GET', `/api/v1/search?${query}`, tester)).status, query).toBe(status);
    const strangerDm = server.world.dmBetween(server.world.userNamed('kai')!, server.world.userNamed('olga')!);
    expect((await call('GET', `/api/v1/search?q=x&channel_id=${strangerDm.id}`, tester)).status).toBe(403);
  });

  it('holds its answer on request', async () => {
    const held = server.hold('search');
    const answer = call('GET', '/api/v1/search?q=morning', tokenOf('tester'));
    await held.arrived;
    expect(server.requests.at(-1)).toMatchObject({ path: '/api/v1/search', status: undefined });
    held.release();
    expect((await answer).status).toBe(200);
  });
});

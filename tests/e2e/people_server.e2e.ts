// The test server's people routes as a client meets them over TLS: friend
// requests and their frames, accepting, removing, closing a conversation,
// its media counts and an account that refuses direct messages.
import { randomUUID } from 'node:crypto';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { TestServer } from '../server/server.ts';
import type { RawClient } from '../server/test_client.ts';
import { HOSTILE_COLOUR, HOSTILE_ID, HOSTILE_TEXT } from '../server/worlds.ts';
import { framesOf, serverCall, signedInSocket, waitFrame } from './server_rest.ts';

let server: TestServer;
const clients: RawClient[] = [];

beforeAll(async () => {
  server = await TestServer.start();
});
afterAll(async () => {
  await server?.stop();
});
afterEach(() => {
  for (const c of clients.splice(0)) c.socket.destroy();
});

const call = (
  ...args: Parameters<typeof serverCall> extends [TestServer, ...infer R] ? R : never
): ReturnType<typeof serverCall> => serverCall(server, ...args);
const signedIn = (username: string) => signedInSocket(server, clients, username);

describe('friends', () => {
  it('a request by name reaches the other; accepting puts each in the other list', async () => {
    const a = await signedIn('olga');
    const b = await signedIn('ren');
    const sent = await call('POST', '/api/v1/friends/requests', a.token, { username: ' REN ' });
    expect(sent).toEqual({ status: 200, body: { accepted: false } });
    expect((await waitFrame(b.c, 'friend_request')).payload.user).toMatchObject({ username: 'olga' });
    expect((await call('POST', '/api/v1/friends/requests', a.token, { username: 'ren' })).body.error).toBe(
      'REQUEST_EXISTS',
    );
    expect((await call('GET', '/api/v1/friends', b.token)).body.incoming.map((f: any) => f.username)).toEqual(['olga']);
    const olgaId = server.world.users.find((u) => u.username === 'olga')!.id;
    expect((await call('POST', `/api/v1/friends/requests/${olgaId}/accept`, b.token)).status).toBe(200);
    expect((await waitFrame(a.c, 'friend_accepted')).payload.user).toMatchObject({ username: 'ren', status: 'online' });
    expect((await call('GET', '/api/v1/friends', a.token)).body.friends.map((f: any) => f.username)).toEqual(['ren']);
    expect((await call('GET', '/api/v1/friends', b.token)).body.friends.map((f: any) => f.username)).toEqual(['olga']);
    expect((await call('POST', '/api/v1/friends/requests', a.token, { username: 'ren' })).body.error).toBe(
      'ALREADY_FRIENDS',
    );
    const renId = server.world.users.find((u) => u.username === 'ren')!.id;
    expect((await call('DELETE', `/api/v1/friends/${renId}`, a.token)).status).toBe(204);
    expect((await waitFrame(b.c, 'friend_removed')).payload).toEqual({ user_id: olgaId });
    expect((await call('DELETE', `/api/v1/friends/${renId}`, a.token)).status).toBe(404);
  });

  it('a request to someone who had asked first is accepted at once; an unknown name is NOT_FOUND', async () => {
    const a = await signedIn('omar');
    const b = await signedIn('pavel');
    const pavelId = server.world.users.find((u) => u.username === 'pavel')!.id;
    const omarId = server.world.users.find((u) => u.username === 'omar')!.id;
    await call('POST', '/api/v1/friends/requests', b.token, { user_id: omarId });
    expect(await call('POST', '/api/v1/friends/requests', a.token, { user_id: pavelId })).toEqual({
      status: 200,
      body: { accepted: true },
    });
    await waitFrame(b.c, 'friend_accepted');
    const unknown = await call('POST', '/api/v1/friends/requests', a.token, { username: 'nobody-here' });
    expect([unknown.status, unknown.body.error]).toEqual([404, 'NOT_FOUND']);
  });
});

describe('direct conversations', () => {
  it("answers POST /dms with the recipient's current status, a sparse seeded conversation included", async () => {
    const tester = await signedIn('tester');
    const kai = await signedIn('kai');
    kai.c.sendJson({ type: 'presence_update', id: randomUUID(), payload: { status: 'idle' } });
    const picked = (status: string) => server.until(() => server.world.user(4)!.chosenStatus === status, status);
    await picked('idle');
    // [recipient, status]: kai picked idle (seeded dnd); mira is not connected (seeded idle) and her
    // conversation with tester is the seeded one whose DM-list record carries no status.
    const cases: [string, string][] = [
      ['kai', 'idle'],
      ['mira', 'idle'],
    ];
    for (const [name, status] of cases) {
      const user = server.world.userNamed(name)!;
      const answer = await call('POST', '/api/v1/dms', tester.token, { recipient_id: user.id });
      expect([name, answer.status, answer.body.recipient]).toEqual([
        name,
        200,
        expect.objectContaining({ id: user.id, username: name, status, last_seen_at: null }),
      ]);
    }
    kai.c.sendJson({ type: 'presence_update', id: randomUUID(), payload: { status: 'offline' } });
    await picked('offline');
    const hidden = await call('POST', '/api/v1/dms', tester.token, { recipient_id: 4 });
    expect(hidden.body.recipient).toMatchObject({ status: 'offline', last_seen_at: expect.any(String) });
  });

  it('refuses a conversation with an account that takes no DMs', async () => {
    const a = await signedIn('mira');
    const nadia = server.world.users.find((u) => u.username === 'nadia')!;
    const refused = await call('POST', '/api/v1/dms', a.token, { recipient_id: nadia.id });
    expect([refused.status, refused.body.error]).toEqual([403, 'DM_NOT_ALLOWED']);
  });

  it('closing tells the other sessions; stats count the stored messages and refuse strangers', async () => {
    const first = await signedIn('kai');
    const second = await signedIn('kai');
    const stranger = await signedIn('ren');
    const other = server.world.users.find((u) => u.username === 'omar')!;
    const dm = (await call('POST', '/api/v1/dms', first.token, { recipient_id: other.id })).body;
    expect(dm.recipient).toMatchObject({ username: 'omar' });
    const stats = await call('GET', `/api/v1/channels/${dm.channel_id}/stats`, first.token);
    expect(stats.status).toBe(200);
    expect(Object.keys(stats.body).sort()).toEqual(
      ['audio_count', 'file_count', 'image_count', 'link_count', 'total_messages', 'video_count', 'voice_count'].sort(),
    );
    expect((await call('GET', `/api/v1/channels/${dm.channel_id}/stats`, stranger.token)).status).toBe(403);
    // A seeded conversation: the counts follow its stored messages.
    const tester = await signedIn('tester');
    const seeded = server.world.channelMessages(1000).filter((m) => !m.deleted);
    const counted = (await call('GET', '/api/v1/channels/1000/stats', tester.token)).body;
    expect(counted.total_messages).toBe(seeded.length);
    expect(counted.total_messages).toBeGreaterThan(0);
    expect(counted.image_count).toBe(
      seeded.flatMap((m) => m.attachments).filter((a) => a.mime.startsWith('image/')).length,
    );
    expect((await call('DELETE', `/api/v1/dms/${dm.channel_id}`, first.token)).status).toBe(204);
    expect((await waitFrame(second.c, 'dm_channel_close')).payload).toEqual({ channel_id: dm.channel_id });
    expect(framesOf(first.c, 'dm_channel_close')).toEqual([]);
  });
});

describe('the hostile member', () => {
  it('is seeded only when asked: lobby member, signature, tag and conversation carry the texts as given', async () => {
    const plain = server.world.roomState(1)!.members.has(HOSTILE_ID);
    const hostile = await TestServer.start({ scenario: { hostileMember: true } });
    try {
      const own: RawClient[] = [];
      const { c } = await signedInSocket(hostile, own, 'tester');
      const ready = framesOf(c, 'ready')[0].payload;
      expect(ready.members.find((m: any) => m.id === HOSTILE_ID)).toMatchObject({
        username: HOSTILE_TEXT,
        role: 'moderator',
        signature: HOSTILE_TEXT,
        tags: [{ id: 99, label: HOSTILE_TEXT, color: HOSTILE_COLOUR }],
      });
      expect(ready.dm_channels.find((d: any) => d.recipient.id === HOSTILE_ID)).toMatchObject({
        last_message: HOSTILE_TEXT,
        unread_count: 1,
      });
      // It signs in like any account of the world, so a test can act as it.
      await signedInSocket(hostile, own, HOSTILE_TEXT);
      for (const o of own) o.socket.destroy();
    } finally {
      await hostile.stop();
    }
    expect(plain).toBe(false);
  });
});

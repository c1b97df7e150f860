// The test server's member routes as a client meets them over TLS: role
// changes, kicks and bans under the role ladder, the own signature, tags, and
// the statistics, with the frames each sends.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { TestServer } from '../server/server.ts';
import type { RawClient } from '../server/test_client.ts';
import { framesOf, serverCall, signedInSocket, waitFrame } from './server_rest.ts';

let server: TestServer;
const clients: RawClient[] = [];

// A fresh world for each test: the routes change memberships.
beforeEach(async () => {
  server = await TestServer.start();
});
afterEach(async () => {
  for (const c of clients.splice(0)) c.socket.destroy();
  await server?.stop();
});

const call = (
  ...args: Parameters<typeof serverCall> extends [TestServer, ...infer R] ? R : never
): ReturnType<typeof serverCall> => serverCall(server, ...args);
const signedIn = (username: string) => signedInSocket(server, clients, username);

// Design Guild (room 2): friend owner, kai admin, tester moderator, pavel and Зоя members.
describe('member routes', () => {
  it('role changes follow the ladder; refusals are 403 with a message; a change is announced', async () => {
    const owner = await signedIn('friend');
    const admin = await signedIn('kai');
    const mod = await signedIn('tester');
    const refused = await call('PATCH', '/api/v1/rooms/2/members/6', mod.token, { role: 'moderator' });
    expect(refused.status).toBe(403);
    expect(refused.body.message).toBe("you may not change this member's role");
    expect((await call('PATCH', '/api/v1/rooms/2/members/2', admin.token, { role: 'member' })).status).toBe(403);
    const tooHigh = await call('PATCH', '/api/v1/rooms/2/members/6', admin.token, { role: 'admin' });
    expect(tooHigh.body.message).toBe('you may not hand out the role admin');
    expect((await call('PATCH', '/api/v1/rooms/2/members/6', admin.token, { role: 'king' })).status).toBe(400);

    expect((await call('PATCH', '/api/v1/rooms/2/members/6', admin.token, { role: 'moderator' })).status).toBe(200);
    for (const c of [owner.c, mod.c])
      expect((await waitFrame(c, 'member_update')).payload).toEqual({ user_id: 6, role: 'moderator' });
    expect((await call('PATCH', '/api/v1/rooms/2/members/4', owner.token, { role: 'member' })).status).toBe(200);
  });

  it('kick and ban: the room hears member_leave / member_ban, the target room_kicked; others are refused', async () => {
    const owner = await signedIn('friend');
    const target = await signedIn('Зоя');
    const mod = await signedIn('tester');
    const refused = await call('DELETE', '/api/v1/rooms/2/members/7', mod.token);
    expect(refused).toEqual({ status: 403, body: { error: 'FORBIDDEN', message: 'you may not kick this member' } });
    expect((await call('POST', '/api/v1/rooms/2/bans/2', mod.token, { reason: '' })).status).toBe(403);

    expect((await call('DELETE', '/api/v1/rooms/2/members/7', owner.token)).status).toBe(204);
    expect((await waitFrame(target.c, 'room_kicked')).payload).toEqual({ room_id: 2, reason: '' });
    expect((await waitFrame(mod.c, 'member_leave')).payload).toEqual({ user_id: 7 });
    expect(server.world.roomState(2)!.members.has(7)).toBe(false);
    expect((await call('DELETE', '/api/v1/rooms/2/members/7', owner.token)).status).toBe(404);

    expect((await call('POST', '/api/v1/rooms/2/bans/6', owner.token, { reason: '' })).status).toBe(204);
    expect((await waitFrame(owner.c, 'member_ban')).payload).toEqual({ user_id: 6 });
  });

  it('signature: 128 UTF-16 units taken, 129 refused; set and removed, announced to the rooms', async () => {
    const me = await signedIn('ren');
    const other = await signedIn('olga');
    const long = await call('PUT', '/api/v1/users/me/signature', me.token, { signature: '😀'.repeat(64) + 'x' });
    expect(long.status).toBe(400);
    const set = await call('PUT', '/api/v1/users/me/signature', me.token, { signature: ' <b>hi</b> ' });
    expect(set).toEqual({ status: 200, body: { signature: '<b>hi</b>' } });
    expect((await waitFrame(other.c, 'member_signature_update')).payload).toEqual({
      user_id: 10,
      signature: '<b>hi</b>',
    });
    expect((await call('PUT', '/api/v1/users/me/signature', me.token, { signature: '😀'.repeat(64) })).status).toBe(
      200,
    );
    expect((await call('DELETE', '/api/v1/users/me/signature', me.token)).status).toBe(204);
    expect((await waitFrame(other.c, 'member_signature_update', 3)).payload).toEqual({ user_id: 10, signature: '' });
  });

  it('tags: blank or over 32 units refused, rights by role, add and remove announced', async () => {
    const owner = await signedIn('friend');
    const mod = await signedIn('tester');
    const path = '/api/v1/users/6/tags?room_id=2';
    expect((await call('POST', path, owner.token, { label: '  ', color: '#ff0000' })).status).toBe(400);
    expect((await call('POST', path, owner.token, { label: 'x'.repeat(33), color: '#ff0000' })).status).toBe(400);
    expect(
      (await call('POST', '/api/v1/users/4/tags?room_id=2', mod.token, { label: 'a', color: '#ff0000' })).status,
    ).toBe(403);
    const added = await call('POST', path, mod.token, { label: 'x'.repeat(32), color: '#ff0000' });
    expect(added.status).toBe(200);
    expect(added.body).toMatchObject({ label: 'x'.repeat(32), color: '#ff0000' });
    const frame = await waitFrame(owner.c, 'member_tags_update');
    expect(frame.payload).toEqual({ user_id: 6, tags: [added.body] });
    expect((await call('DELETE', `/api/v1/users/6/tags/${added.body.id}`, mod.token)).status).toBe(204);
    expect((await waitFrame(owner.c, 'member_tags_update', 2)).payload).toEqual({ user_id: 6, tags: [] });
    expect((await call('DELETE', `/api/v1/users/6/tags/${added.body.id}`, mod.token)).status).toBe(404);
  });

  it("stats: the own from the stored messages; another user's is 403", async () => {
    const { token } = await signedIn('tester');
    const own = await call('GET', '/api/v1/users/1/stats?room_id=1', token);
    expect(own.status).toBe(200);
    expect(own.body.hourly_counts).toHaveLength(24);
    const stored = server.world
      .roomState(1)!
      .channels.flatMap((c) => server.world.channelMessages(c.id).filter((m) => m.user_id === 1 && !m.deleted)).length;
    expect(own.body.hourly_counts.reduce((a: number, b: number) => a + b, 0)).toBe(stored);
    expect(own.body.daily_counts.reduce((a: number, d: any) => a + d.count, 0)).toBe(stored);
    expect((await call('GET', '/api/v1/users/2/stats?room_id=1', token)).status).toBe(403);
  });
});

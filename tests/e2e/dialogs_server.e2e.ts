// The test server's room routes as a client meets them over TLS: creating a
// room, invites and joining, changing name and avatar, deleting, and the
// frames each sends to the room.
import { randomUUID } from 'node:crypto';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { TestServer } from '../server/server.ts';
import type { RawClient } from '../server/test_client.ts';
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

/** A form encoded as a page would send it. */
async function form(field: string, blob: Blob, filename: string) {
  const data = new FormData();
  data.append(field, blob, filename);
  const req = new Request('https://localhost/', { method: 'POST', body: data });
  return { bytes: Buffer.from(await req.arrayBuffer()), type: req.headers.get('content-type')! };
}

describe('room routes', () => {
  it('creates a room with the creator as owner and a "general" channel; a blank name is refused', async () => {
    const { c, token } = await signedIn('tester');
    const blank = await call('POST', '/api/v1/rooms', token, { name: '   ', description: '' });
    expect(blank.status).toBe(400);
    expect(blank.body.message).toBe('the room name must not be blank');
    expect((await call('POST', '/api/v1/rooms', undefined, { name: 'x', description: '' })).status).toBe(401);

    const made = await call('POST', '/api/v1/rooms', token, { name: ' Новый ', description: '' });
    expect(made.status).toBe(200);
    expect(made.body).toMatchObject({ name: 'Новый', avatar: null, is_default: false, description: '' });
    const rooms = await call('GET', '/api/v1/rooms', token);
    expect(rooms.body.map((r: any) => r.id)).toContain(made.body.id);
    c.sendJson({ type: 'room_focus', id: randomUUID(), payload: { room_id: made.body.id } });
    const ready = await waitFrame(c, 'room_ready');
    expect(ready.payload.channels).toEqual([
      expect.objectContaining({ name: 'general', type: 'text', category: null, position: 0 }),
    ]);
    expect(ready.payload.members).toEqual([expect.objectContaining({ username: 'tester', role: 'owner' })]);
  });

  it('invites: the code joins the second account, "member_join" reaches the room; an unknown code is 404', async () => {
    const owner = await signedIn('tester');
    const other = await signedIn('omar');
    const room = (await call('POST', '/api/v1/rooms', owner.token, { name: 'Invite me', description: '' })).body;
    expect((await call('GET', `/api/v1/rooms/${room.id}/invites`, owner.token)).body).toEqual([]);
    const invite = await call('POST', `/api/v1/rooms/${room.id}/invites`, owner.token, {});
    expect(invite.status).toBe(200);
    expect(invite.body.code).toMatch(/^[a-z0-9]{9}$/);
    expect((await call('GET', `/api/v1/rooms/${room.id}/invites`, owner.token)).body.map((i: any) => i.code)).toEqual([
      invite.body.code,
    ]);
    expect((await call('GET', `/api/v1/rooms/${room.id}/invites`, other.token)).status).toBe(403);

    const wrong = await call('POST', '/api/v1/rooms/join/nosuchcode', other.token);
    expect(wrong.status).toBe(404);
    expect(wrong.body.message).toBe('no invite with this code');
    const joined = await call('POST', `/api/v1/rooms/join/${invite.body.code}`, other.token);
    expect(joined.status).toBe(200);
    expect(joined.body).toMatchObject({ id: room.id, name: 'Invite me' });
    const frame = await waitFrame(owner.c, 'member_join');
    expect(frame.payload.user).toMatchObject({ username: 'omar', role: 'member' });
    expect(framesOf(other.c, 'member_join')).toEqual([]);
  });

  it('PATCH and the avatar for owner or admin only, announced as "room_updated"; the avatar is served', async () => {
    const owner = await signedIn('tester');
    const admin = await signedIn('friend'); // admin of the lobby
    const plain = await signedIn('olga');
    const forbidden = await call('PATCH', '/api/v1/rooms/1', plain.token, { name: 'Mine' });
    expect(forbidden).toEqual({
      status: 403,
      body: { error: 'FORBIDDEN', message: 'only the owner or an admin may change the room' },
    });
    expect((await call('PATCH', '/api/v1/rooms/1', admin.token, { name: ' ' })).status).toBe(400);
    expect((await call('PATCH', '/api/v1/rooms/3', owner.token, { name: 'Not mine' })).status).toBe(403);
    expect((await call('PATCH', '/api/v1/rooms/999', owner.token, { name: 'Nowhere' })).status).toBe(404);

    const renamed = await call('PATCH', '/api/v1/rooms/1', admin.token, { name: 'Halvo Hall' });
    expect(renamed.status).toBe(200);
    const update = await waitFrame(owner.c, 'room_updated');
    expect(update.payload).toMatchObject({ room_id: 1, name: 'Halvo Hall', avatar: null });
    await waitFrame(admin.c, 'room_updated');

    const png = await (
      await import('node:fs/promises')
    ).readFile(new URL('../server/fixtures/avatar.png', import.meta.url));
    const refused = await call(
      'POST',
      '/api/v1/rooms/1/avatar',
      plain.token,
      undefined,
      await form('avatar', new Blob([png], { type: 'image/png' }), 'a.png'),
    );
    expect(refused.status).toBe(403);
    const wrongField = await call(
      'POST',
      '/api/v1/rooms/1/avatar',
      owner.token,
      undefined,
      await form('file', new Blob([png], { type: 'image/png' }), 'a.png'),
    );
    expect(wrongField.status).toBe(400);
    const up = await call(
      'POST',
      '/api/v1/rooms/1/avatar',
      owner.token,
      undefined,
      await form('avatar', new Blob([png], { type: 'image/png' }), 'a.png'),
    );
    expect(up.status).toBe(200);
    expect(up.body.avatar_url).toMatch(/^\/api\/v1\/files\/up-\d+$/);
    expect(server.fileBytes(up.body.avatar_url.split('/').pop())).toEqual(png);
    const withAvatar = await waitFrame(owner.c, 'room_updated', 2);
    expect(withAvatar.payload).toMatchObject({ room_id: 1, avatar: up.body.avatar_url });

    expect((await call('DELETE', '/api/v1/rooms/1/avatar', admin.token)).status).toBe(204);
    expect((await waitFrame(owner.c, 'room_updated', 3)).payload.avatar).toBeNull();
    expect((await call('GET', '/api/v1/rooms', owner.token)).body[0]).toMatchObject({
      name: 'Halvo Hall',
      avatar: null,
    });
    await call('PATCH', '/api/v1/rooms/1', owner.token, { name: 'Halvo Lobby' });
  });

  it('DELETE for the owner only: "room_kicked" to the other members, the room gone', async () => {
    const owner = await signedIn('tester');
    const guest = await signedIn('kai');
    const room = (await call('POST', '/api/v1/rooms', owner.token, { name: 'Short-lived', description: '' })).body;
    const code = (await call('POST', `/api/v1/rooms/${room.id}/invites`, owner.token, {})).body.code;
    await call('POST', `/api/v1/rooms/join/${code}`, guest.token);
    await call('PATCH', `/api/v1/rooms/${room.id}`, owner.token, { name: 'Short-lived' });
    const refused = await call('DELETE', `/api/v1/rooms/${room.id}`, guest.token);
    expect(refused).toEqual({
      status: 403,
      body: { error: 'FORBIDDEN', message: 'only the owner may delete the room' },
    });
    expect((await call('DELETE', `/api/v1/rooms/${room.id}`, owner.token)).status).toBe(204);
    const kicked = await waitFrame(guest.c, 'room_kicked');
    expect(kicked.payload).toEqual({ room_id: room.id, reason: '' });
    expect(framesOf(owner.c, 'room_kicked')).toEqual([]);
    expect((await call('GET', '/api/v1/rooms', guest.token)).body.map((r: any) => r.id)).not.toContain(room.id);
    expect((await call('POST', `/api/v1/rooms/join/${code}`, guest.token)).status).toBe(404);
  });
});

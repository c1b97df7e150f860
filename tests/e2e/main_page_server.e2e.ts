// The test server's administration routes as the main page's staff actions
// use them: who may, what is refused, and the frames the room's members get.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { TestServer } from '../server/server.ts';
import { openWs, restJson, type RawClient } from '../server/test_client.ts';

describe('/admin/api channels and categories', () => {
  let server: TestServer;
  const clients: RawClient[] = [];
  let tester: string;
  let friendClient: RawClient;

  const call = (method: string, path: string, body?: unknown, token = tester) =>
    restJson(
      server.port,
      server.certificate.cert,
      method,
      path,
      body === undefined ? undefined : JSON.stringify(body),
      {
        authorization: `Bearer ${token}`,
        'content-type': 'application/json',
      },
    );
  let mark = 0;
  const framesOf = (c: RawClient, type: string) =>
    c
      .frames()
      .slice(mark)
      .filter((f) => f.type === type)
      .map((f) => f.payload);

  beforeAll(async () => {
    server = await TestServer.start();
    tester = server.world.signIn('tester', server.password)!.token;
    // "friend" (admin of the lobby) watches the room's frames.
    const token = server.world.signIn('friend', server.password)!.token;
    friendClient = await openWs(server.port, server.certificate.cert);
    clients.push(friendClient);
    friendClient.sendJson({ type: 'auth', id: randomUUID(), payload: { token, last_seq: 0, platform: 'web' } });
    await friendClient.until(() => friendClient.frames().some((f) => f.type === 'ready'), 'ready');
  });
  afterAll(async () => {
    for (const c of clients) c.socket.destroy();
    await server.stop();
  });
  beforeEach(() => {
    mark = friendClient.frames().length;
  });

  it('staff create a channel: the room hears channel_create; a blank name or unknown type is 400', async () => {
    const made = await call('POST', '/admin/api/channels', {
      name: ' ideas ',
      type: 'text',
      category: 'Projects',
      room_id: 1,
    });
    expect(made.status).toBe(200);
    expect(made.body).toMatchObject({ room_id: 1, name: 'ideas', type: 'text', category: 'Projects', position: 1 });
    await friendClient.until(() => framesOf(friendClient, 'channel_create').length === 1, 'channel_create');
    expect(framesOf(friendClient, 'channel_create')[0]).toEqual(made.body);
    for (const [body, text] of [
      [{ name: '  ', type: 'text', category: null, room_id: 1 }, 'blank'],
      [{ name: 'x', type: 'stage', category: null, room_id: 1 }, 'unknown channel type'],
    ] as const) {
      const refused = await call('POST', '/admin/api/channels', body);
      expect(refused.status).toBe(400);
      expect(refused.body.message).toContain(text);
    }
  });

  it('a plain member is refused with 403 and a message, and nothing changes', async () => {
    const before = server.world.roomState(3)!.channels.length;
    const refused = await call('POST', '/admin/api/channels', {
      name: 'x',
      type: 'text',
      category: 'Books',
      room_id: 3,
    });
    expect(refused).toMatchObject({ status: 403, body: { error: 'FORBIDDEN' } });
    expect(refused.body.message).toMatch(/owner, admins and moderators/);
    expect((await call('PATCH', '/admin/api/channels/20', { name: 'y' })).status).toBe(403);
    expect(server.world.roomState(3)!.channels.length).toBe(before);
  });

  it('moves and renames a channel (channel_update) and deletes one (channel_delete)', async () => {
    expect((await call('PATCH', '/admin/api/channels/4', { position: 5 })).status).toBe(200);
    expect((await call('PATCH', '/admin/api/channels/4', { name: 'chat' })).status).toBe(200);
    expect((await call('DELETE', '/admin/api/channels/7')).status).toBe(200);
    await friendClient.until(() => framesOf(friendClient, 'channel_delete').length === 1, 'channel_delete');
    expect(framesOf(friendClient, 'channel_update')).toEqual([
      { room_id: 1, id: 4, position: 5 },
      { room_id: 1, id: 4, name: 'chat' },
    ]);
    expect(framesOf(friendClient, 'channel_delete')).toEqual([{ room_id: 1, id: 7 }]);
    expect(server.world.channel(7)).toBeUndefined();
  });

  it('renames a category with its stored position, deletes one into uncategorised, reorders', async () => {
    const name = 'Text Channels';
    const renamed = 'a/b "c" #d';
    expect(
      (await call('PATCH', `/admin/api/categories/${encodeURIComponent(name)}`, { new_name: renamed, room_id: 1 }))
        .status,
    ).toBe(200);
    await friendClient.until(() => framesOf(friendClient, 'categories_reorder').length === 1, 'categories_reorder');
    expect(framesOf(friendClient, 'categories_reorder')[0]).toEqual({
      room_id: 1,
      positions: [
        { name: renamed, position: 0 },
        { name: 'Voice Channels', position: 1 },
      ],
    });
    expect(framesOf(friendClient, 'channel_update').every((p: any) => p.category === renamed)).toBe(true);
    mark = friendClient.frames().length;
    expect((await call('DELETE', `/admin/api/categories/${encodeURIComponent(renamed)}?room_id=1`)).status).toBe(200);
    await friendClient.until(() => framesOf(friendClient, 'categories_reorder').length === 1, 'categories_reorder');
    expect(framesOf(friendClient, 'channel_update').map((p: any) => p.category)).toEqual(
      framesOf(friendClient, 'channel_update').map(() => null),
    );
    expect(server.world.roomState(1)!.channels.filter((c) => c.category === renamed)).toEqual([]);
    const order = [
      { name: 'AFK', position: 0 },
      { name: 'Voice Channels', position: 1 },
    ];
    expect((await call('PUT', '/admin/api/categories/reorder', { positions: order, room_id: 0 })).status).toBe(200);
    expect(server.world.roomState(1)!.categoryPositions).toEqual(order);
  });

  it('fails the next admin request with the given status, then works again', async () => {
    server.admin.failNext(500, 'disk full');
    const failed = await call('PATCH', '/admin/api/channels/1', { position: 3 });
    expect(failed).toMatchObject({ status: 500, body: { message: 'disk full' } });
    expect(server.world.channel(1)!.position).toBe(0);
    expect((await call('PATCH', '/admin/api/channels/1', { position: 3 })).status).toBe(200);
  });
});

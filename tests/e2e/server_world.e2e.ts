// The test server's seeded worlds as a client meets them over TLS: "ready"
// and "room_ready" per user, the rooms and friends routes, the history route
// with its paging rules, stored sends, held answers, and the large world.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { MAX_FRAME_CHARS } from '../../web/connection/protocol.ts';
import { parseArgs } from '../server/main.ts';
import { TestServer } from '../server/server.ts';
import { openWs, restJson, type RawClient } from '../server/test_client.ts';

const OPTIONAL_MEMBER_FIELDS = [
  'profile_background',
  'signature',
  'platforms',
  'tags',
  'created_at',
  'joined_at',
  'message_count',
  'last_seen_at',
];

function serverClients(server: () => TestServer) {
  const clients: RawClient[] = [];
  const frames = (c: RawClient) => c.frames();
  return {
    /** A signed-in raw client of `username`, once its "ready" has come. */
    async signedIn(username = 'tester') {
      const token = server().world.signIn(username, server().password)!.token;
      const c = await openWs(server().port, server().certificate.cert);
      clients.push(c);
      c.sendJson({ type: 'auth', id: randomUUID(), payload: { token, last_seq: 0, platform: 'desktop' } });
      await c.until(() => frames(c).some((f) => f.type === 'ready'), 'ready');
      return { c, token, ready: frames(c).find((f) => f.type === 'ready').payload };
    },
    get(path: string, token?: string) {
      const headers: Record<string, string> = token ? { authorization: `Bearer ${token}` } : {};
      return restJson(server().port, server().certificate.cert, 'GET', path, undefined, headers);
    },
    /** The next frame of `type` after the first `skip` frames. */
    async next(c: RawClient, type: string, skip = 0) {
      await c.until(
        () =>
          frames(c)
            .slice(skip)
            .some((f) => f.type === type),
        type,
      );
      return frames(c)
        .slice(skip)
        .find((f) => f.type === type);
    },
    send(c: RawClient, channelId: number, content: string) {
      c.sendJson({
        type: 'chat_send',
        id: randomUUID(),
        payload: { channel_id: channelId, content, reply_to: null, attachments: [] },
      });
    },
    close() {
      for (const c of clients.splice(0)) c.socket.destroy();
    },
  };
}

describe('the demo world', () => {
  let server: TestServer;
  const io = serverClients(() => server);
  beforeAll(async () => {
    server = await TestServer.start();
  });
  afterAll(async () => {
    io.close();
    await server.stop();
  });

  it('gives "tester" a ready with every shape of room, channel list, member and conversation', async () => {
    const { ready } = await io.signedIn();
    expect(ready.rooms.map((r: any) => [r.name, r.is_default, r.avatar !== null])).toEqual([
      ['Halvo Lobby', true, false],
      ['Design Guild', false, true],
      ['Book Club', false, false],
    ]);
    expect(ready.active_room_id).toBe(1);
    expect(ready.room_unread).toEqual({ '2': { unread: 5, mentions: 1 }, '3': { unread: 2, mentions: 0 } });
    expect(ready.roles.map((r: any) => r.name)).toEqual(['owner', 'admin', 'moderator', 'member', 'DJ']);

    const channels: any[] = ready.channels;
    const listed = ready.category_positions.map((p: any) => p.name);
    const categories = new Set(channels.map((c) => c.category));
    expect(categories.has(null)).toBe(true);
    expect([...categories].filter((c) => c !== null && !listed.includes(c)).length).toBeGreaterThan(0);
    const voiceOnly = [...categories].filter((cat) =>
      channels.filter((c) => c.category === cat).every((c) => c.type === 'voice'),
    );
    expect(voiceOnly.length).toBeGreaterThan(0);
    expect(channels.some((c) => c.type === 'announcement')).toBe(true);
    const places = channels.map((c) => `${c.category}/${c.position}`);
    expect(new Set(places).size).toBeLessThan(places.length);
    // Counters come with text channels and are left out on voice channels.
    for (const c of channels) expect([c.name, 'unread_count' in c]).toEqual([c.name, c.type !== 'voice']);
    expect(channels.some((c) => c.unread_count > 0 && c.mention_count > 0)).toBe(true);

    const members: any[] = ready.members;
    expect(members.length).toBeGreaterThanOrEqual(10);
    expect(new Set(members.map((m) => m.status))).toEqual(new Set(['online', 'idle', 'dnd', 'offline']));
    expect(new Set(members.flatMap((m) => m.platforms ?? []))).toEqual(new Set(['desktop', 'web', 'android']));
    for (const field of OPTIONAL_MEMBER_FIELDS) {
      expect([field, members.some((m) => field in m), members.some((m) => !(field in m))]).toEqual([field, true, true]);
    }
    const roles = new Set(members.map((m) => m.role));
    for (const role of ['owner', 'admin', 'moderator', 'member', 'DJ']) expect(roles).toContain(role);
    expect(members.find((m) => m.username === 'tester').role).toBe('owner');

    const dms: any[] = ready.dm_channels;
    expect(dms.find((d) => d.recipient.username === 'friend')).toMatchObject({ is_saved: false });
    expect(dms.find((d) => d.is_saved)).toMatchObject({ recipient: { username: 'tester' } });
    expect(dms.filter((d) => d.unread_count > 0)).toHaveLength(1);
    expect(dms.some((d) => Object.keys(d).sort().join() === 'channel_id,recipient')).toBe(true);
  });

  it('builds ready and room_ready for each user from the world', async () => {
    const friend = await io.signedIn('friend');
    expect('room_unread' in friend.ready).toBe(false);
    expect(friend.ready.dm_channels.map((d: any) => d.recipient.username)).toEqual(['tester']);
    const nadia = await io.signedIn('nadia');
    expect(nadia.ready.rooms.map((r: any) => r.id)).toEqual([1, 3]);
    expect(nadia.ready.dm_channels).toEqual([]);

    // "tester" is the owner of the lobby and a plain member of the book club, whose answers carry no category order.
    const { c } = await io.signedIn();
    c.sendJson({ type: 'room_focus', id: randomUUID(), payload: { room_id: 3 } });
    const roomReady = (await io.next(c, 'room_ready')).payload;
    expect(roomReady.room_id).toBe(3);
    expect('category_positions' in roomReady).toBe(false);
    expect(roomReady.members.find((m: any) => m.username === 'tester').role).toBe('member');
    expect(roomReady.channels.map((ch: any) => ch.name)).toEqual(['reading-list', 'Reading Room']);
  });

  it('answers GET /rooms and GET /friends for the signed-in user', async () => {
    const tester = server.signIn();
    expect((await io.get('/api/v1/rooms', tester)).body.map((r: any) => r.name)).toEqual([
      'Halvo Lobby',
      'Design Guild',
      'Book Club',
    ]);
    const friends = (await io.get('/api/v1/friends', tester)).body;
    const names = (list: any[]) => list.map((f) => f.username);
    expect([names(friends.friends), names(friends.incoming), names(friends.outgoing)]).toEqual([
      ['friend', 'pavel'],
      ['nadia'],
      ['omar'],
    ]);
    expect(Object.keys(friends.friends[0]).sort()).toEqual(['avatar', 'id', 'status', 'username']);
    const nadia = server.world.signIn('nadia', server.password)!.token;
    expect((await io.get('/api/v1/friends', nadia)).body.outgoing.map((f: any) => f.username)).toEqual(['tester']);
    for (const path of ['/api/v1/rooms', '/api/v1/friends']) expect((await io.get(path)).status).toBe(401);
  });

  it('walks the 1,200 messages of "general" page by page and meets every kind of content', async () => {
    const token = server.signIn();
    const seen: any[] = [];
    let page = (await io.get('/api/v1/channels/1/messages', token)).body;
    for (;;) {
      expect(page.messages.length).toBeLessThanOrEqual(50);
      expect('has_more_after' in page).toBe(false);
      seen.push(...page.messages);
      if (!page.has_more) break;
      page = (await io.get(`/api/v1/channels/1/messages?before=${seen.at(-1).id}`, token)).body;
    }
    const ids = seen.map((m) => m.id);
    expect(ids).toHaveLength(1200);
    expect(ids.every((id, i) => i === 0 || id < ids[i - 1])).toBe(true);

    // Back up: around an old message, then newer pages to the live end, without gaps.
    const oldestFirst = [...ids].reverse();
    const start = oldestFirst[99];
    let window = (await io.get(`/api/v1/channels/1/messages?around=${start}`, token)).body;
    const upward: number[] = window.messages.map((m: any) => m.id).reverse();
    while (window.has_more_after) {
      window = (await io.get(`/api/v1/channels/1/messages?after=${upward.at(-1)}`, token)).body;
      expect(window.messages.length).toBeGreaterThan(0);
      upward.push(...window.messages.map((m: any) => m.id).reverse());
    }
    // The around page holds the 25 messages older than its id.
    expect(upward).toEqual(oldestFirst.slice(99 - 25));

    const attachments = seen.flatMap((m) => m.attachments);
    const kind = (a: any) =>
      /^voice-\d+\./.test(a.filename) && (a.mime.startsWith('audio/') || a.mime === 'video/webm')
        ? 'voice'
        : a.mime.split('/')[0];
    expect(new Set(attachments.map(kind))).toEqual(
      new Set(['image', 'video', 'audio', 'voice', 'application', 'text']),
    );
    expect(attachments.some((a) => !a.url.includes('/'))).toBe(true);
    expect(attachments.some((a) => 'width' in a) && attachments.some((a) => !('size' in a))).toBe(true);
    expect(seen.some((m) => m.content === '' && m.attachments.length > 0)).toBe(true);
    expect(seen.some((m) => m.attachments.length > 1)).toBe(true);

    const reactions = seen.flatMap((m) => m.reactions);
    expect(reactions.some((r) => /^p\d+$/.test(r.emoji) && r.voters.length === r.count)).toBe(true);
    expect(reactions.some((r) => r.me) && reactions.some((r) => !r.me)).toBe(true);
    expect(reactions.some((r) => r.emoji.startsWith(':'))).toBe(true);
    expect(reactions.filter((r) => !/^p\d+$/.test(r.emoji)).every((r) => !('voters' in r))).toBe(true);

    const polls = seen.filter((m) => m.content.startsWith('{')).map((m) => JSON.parse(m.content));
    expect(polls.map((p) => [p._t, p.anon])).toEqual([
      ['poll', false],
      ['poll', true],
    ]);
    expect(seen.some((m) => /^\/api\/v1\/stickers\/\d+\/file$/.test(m.content))).toBe(true);
    expect(seen.filter((m) => m.pinned).length).toBeGreaterThan(1);
    expect(seen.some((m) => m.edited_at !== null) && seen.some((m) => m.deleted)).toBe(true);
    expect(seen.some((m) => m.reply_to !== null)).toBe(true);
    const forwarded = seen.filter((m) => m.forwarded_from).map((m) => 'avatar' in m.forwarded_from);
    expect(new Set(forwarded)).toEqual(new Set([true, false]));
    for (const mention of ['@tester', '@everyone', '@here'])
      expect(seen.some((m) => m.content.includes(mention))).toBe(true);
  });

  it('answers history requests by position and limit', async () => {
    const token = server.signIn();
    const ids = server.world.channelMessages(1).map((m) => m.id);
    const x = ids[600]!;
    // [case, query, expected ids oldest first, has_more, has_more_after (undefined: absent)]
    const cases: Array<[string, string, number[], boolean, boolean | undefined]> = [
      ['no position: the newest 50', '', ids.slice(-50), true, undefined],
      ['a limit', '?limit=10', ids.slice(-10), true, undefined],
      ['a limit over 100 clamps to 100', '?limit=500', ids.slice(-100), true, undefined],
      ['before', `?before=${x}&limit=20`, ids.slice(580, 600), true, undefined],
      ['before the second message', `?before=${ids[1]}`, ids.slice(0, 1), false, undefined],
      ['after', `?after=${x}&limit=20`, ids.slice(601, 621), true, true],
      ['after, reaching the newest', `?after=${ids[1195]}`, ids.slice(1196), true, false],
      ['after the newest', `?after=${ids.at(-1)}`, [], true, false],
      ['around splits evenly', `?around=${x}&limit=10`, ids.slice(595, 605), true, true],
      ['around with an odd limit', `?around=${x}&limit=7`, ids.slice(597, 604), true, true],
      ['around the oldest', `?around=${ids[0]}&limit=10`, ids.slice(0, 5), false, true],
      ['around the newest', `?around=${ids.at(-1)}&limit=4`, ids.slice(-3), true, false],
    ];
    for (const [name, query, expected, hasMore, hasMoreAfter] of cases) {
      const { status, body } = await io.get(`/api/v1/channels/1/messages${query}`, token);
      expect([name, status, body.messages.map((m: any) => m.id), body.has_more, body.has_more_after]).toEqual([
        name,
        200,
        [...expected].reverse(),
        hasMore,
        hasMoreAfter,
      ]);
      expect([name, 'has_more_after' in body]).toEqual([name, hasMoreAfter !== undefined]);
    }

    const nadia = server.world.signIn('nadia', server.password)!.token;
    const refused: Array<[string, string, string | undefined, number]> = [
      ['a word for a position', '/api/v1/channels/1/messages?before=abc', token, 400],
      ['limit 0', '/api/v1/channels/1/messages?limit=0', token, 400],
      ['a negative limit', '/api/v1/channels/1/messages?limit=-5', token, 400],
      ['a fraction', '/api/v1/channels/1/messages?around=1.5', token, 400],
      ['an empty value', '/api/v1/channels/1/messages?after=', token, 400],
      ['two positions', '/api/v1/channels/1/messages?before=10&after=5', token, 400],
      ['one position twice', '/api/v1/channels/1/messages?before=10&before=11', token, 400],
      ['a channel id that is not a number', '/api/v1/channels/general/messages', token, 400],
      ['an unknown channel', '/api/v1/channels/424242/messages', token, 404],
      ["another user's conversation", '/api/v1/channels/1000/messages', nadia, 403],
      ['a channel of a room the user is not in', '/api/v1/channels/10/messages', nadia, 403],
      ['no token', '/api/v1/channels/1/messages', undefined, 401],
    ];
    for (const [name, path, who, status] of refused) {
      const answer = await io.get(path, who);
      expect([name, answer.status, typeof answer.body.error]).toEqual([name, status, 'string']);
    }
    // A direct conversation's history, for one of its users.
    const dm = (await io.get('/api/v1/channels/1000/messages?limit=100', token)).body;
    expect(dm.messages).toHaveLength(30);
    expect(dm.messages.every((m: any) => m.channel_id === 1000)).toBe(true);
  });

  it('stores what chat_send sends, so that later pages hold it', async () => {
    const { c, token } = await io.signedIn();
    io.send(c, 4, 'kept for later');
    const ok = await io.next(c, 'chat_send_ok');
    const id = ok.payload.message_id;
    const newest = (await io.get('/api/v1/channels/4/messages?limit=2', token)).body;
    expect(newest.messages[0]).toMatchObject({
      id,
      channel_id: 4,
      content: 'kept for later',
      user: { username: 'tester' },
      reactions: [],
      pinned: false,
      edited_at: null,
      deleted: false,
      timestamp: ok.payload.timestamp,
    });
    const around = (await io.get(`/api/v1/channels/4/messages?around=${id}&limit=4`, token)).body;
    // Two older than the id, then the id itself and nothing newer.
    expect(around.messages).toHaveLength(3);
    expect(around.messages.slice(0, 2)).toEqual(newest.messages);
    expect(around.has_more_after).toBe(false);
    // The channel's last message id in the next ready is the sent one.
    const later = await io.signedIn();
    expect(later.ready.channels.find((ch: any) => ch.id === 4).last_message_id).toBe(id);
  });

  it('holds the next answer of a kind until the test releases it', async () => {
    const { c, token } = await io.signedIn();
    const held = server.hold('messages');
    const pending = io.get('/api/v1/channels/4/messages?limit=1', token);
    await held.arrived;
    // Other routes answer meanwhile; a message sent now is not in the held page, which was made before it.
    expect((await io.get('/api/v1/rooms', token)).status).toBe(200);
    const before = c.frames().length;
    io.send(c, 4, 'sent while the page was held');
    const sent = (await io.next(c, 'chat_message', before)).payload.id;
    held.release();
    const page = (await pending).body;
    expect(page.messages[0].id).toBeLessThan(sent);
    expect((await io.get('/api/v1/channels/4/messages?limit=1', token)).body.messages[0].id).toBe(sent);

    // A WebSocket answer: the room_ready waits while a ping is answered.
    const roomReady = server.hold('room_ready');
    const from = c.frames().length;
    c.sendJson({ type: 'room_focus', id: randomUUID(), payload: { room_id: 2 } });
    await roomReady.arrived;
    c.sendJson({ type: 'ping', payload: {} });
    await io.next(c, 'pong', from);
    expect(
      c
        .frames()
        .slice(from)
        .map((f) => f.type),
    ).toEqual(['pong']);
    roomReady.release();
    await io.next(c, 'room_ready', from);
    expect(
      c
        .frames()
        .slice(from)
        .map((f) => f.type),
    ).toEqual(['pong', 'room_ready']);
  });
});

describe('the large world', () => {
  let server: TestServer;
  const io = serverClients(() => server);
  beforeAll(async () => {
    server = await TestServer.start({ world: 'large' });
  });
  afterAll(async () => {
    io.close();
    await server.stop();
  });

  it('has 50 rooms, two of 500 channels in 30 categories with 5,000 members, and 1,000 conversations', async () => {
    const { c, ready } = await io.signedIn();
    // The client drops frames longer than this unread.
    const text = c.events.find((e) => e.kind === 'text' && e.text.includes('"ready"'));
    expect(text && text.kind === 'text' && text.text.length).toBeLessThan(MAX_FRAME_CHARS);
    expect(ready.rooms).toHaveLength(50);
    expect(ready.dm_channels).toHaveLength(1000);
    const big = (payload: any) => ({
      channels: payload.channels.length,
      categories: new Set(payload.channels.map((ch: any) => ch.category)).size,
      members: payload.members.length,
      tester: payload.members.find((m: any) => m.id === 1).role,
    });
    const active = ready.rooms.find((r: any) => r.id === ready.active_room_id);
    expect(active.is_default).toBe(false);
    expect(big(ready)).toEqual({ channels: 500, categories: 30, members: 5000, tester: 'admin' });
    expect(ready.category_positions).toHaveLength(30);

    const other = ready.rooms.find(
      (r: any) => r.id !== ready.active_room_id && !r.is_default && r.description === active.description,
    );
    c.sendJson({ type: 'room_focus', id: randomUUID(), payload: { room_id: other.id } });
    const roomReady = (await io.next(c, 'room_ready')).payload;
    expect(big(roomReady)).toEqual({ channels: 500, categories: 30, members: 5000, tester: 'member' });
  });
});

describe('choosing the world', () => {
  it.each([
    [['--world', 'large'], 'large'],
    [['--world', 'demo'], 'demo'],
    [[], undefined],
  ])('reads %j', (argv, world) => {
    const options = parseArgs(argv);
    expect(options !== 'help' && options.world).toBe(world);
  });

  it('refuses a world it does not have', () => {
    expect(() => parseArgs(['--world', 'huge'])).toThrow(/--world must be "demo" or "large", not "huge"/);
  });
});

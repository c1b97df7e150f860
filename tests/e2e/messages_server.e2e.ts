// The test server's message controls as a client meets them over TLS: a
// channel filled with seeded messages (by start, route and command line),
// history pages held by their position until the test lets them go, read
// receipts of a focused conversation, sent messages kept in the history,
// and the probe host that counts whatever reaches it.
import { randomUUID } from 'node:crypto';
import { get } from 'node:https';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { parseArgs } from '../server/main.ts';
import { hostileTexts, TestServer, type Scenario } from '../server/server.ts';
import type { RawClient } from '../server/test_client.ts';
import { framesOf, serverCall, signedInSocket, waitFrame } from './server_rest.ts';

let server: TestServer;
const servers: TestServer[] = [];
const clients: RawClient[] = [];

const start = async (scenario: Scenario = {}) => {
  const s = await TestServer.start({ scenario });
  servers.push(s);
  return s;
};
afterEach(async () => {
  for (const c of clients.splice(0)) c.socket.destroy();
  for (const s of servers.splice(0)) await s.stop();
});

const call = (
  ...args: Parameters<typeof serverCall> extends [TestServer, ...infer R] ? R : never
): ReturnType<typeof serverCall> => serverCall(server, ...args);
const signedIn = (username: string) => signedInSocket(server, clients, username);

/** The whole history of a channel through the route, oldest first. */
async function walk(channelId: number, token: string): Promise<any[]> {
  const all: any[] = [];
  let page = (await call('GET', `/api/v1/channels/${channelId}/messages?limit=100`, token)).body;
  all.unshift(...[...page.messages].reverse());
  while (page.has_more) {
    page = (await call('GET', `/api/v1/channels/${channelId}/messages?before=${all[0].id}&limit=100`, token)).body;
    all.unshift(...[...page.messages].reverse());
  }
  return all;
}

const FIVE_MINUTES = 5 * 60_000;

describe('seeded channels', () => {
  it('a scenario fills a channel: contiguous ids, authors in runs, days, far replies, code, links, mentions, hostile texts', async () => {
    server = await start({ seed: [{ channel_id: 4, count: 2_000 }] });
    const token = server.signIn();
    const all = await walk(4, token);
    expect(all).toHaveLength(2_000);
    expect(all.map((m) => m.id)).toEqual(server.world.channelMessages(4).map((m) => m.id));
    for (let i = 1; i < all.length; i++) {
      expect(all[i].id).toBeGreaterThan(all[i - 1].id);
      expect(Date.parse(all[i].timestamp)).toBeGreaterThan(Date.parse(all[i - 1].timestamp));
    }
    const authors = new Set(all.map((m) => m.user.username));
    expect(authors.size).toBeGreaterThanOrEqual(3);
    const grouped = all.filter(
      (m, i) =>
        i > 0 &&
        m.user.id === all[i - 1].user.id &&
        Date.parse(m.timestamp) - Date.parse(all[i - 1].timestamp) < FIVE_MINUTES,
    );
    expect(grouped.length).toBeGreaterThan(200);
    const days = new Set(all.map((m) => m.timestamp.slice(0, 10)));
    expect(days.size).toBeGreaterThan(10);

    const index = new Map(all.map((m, i) => [m.id, i]));
    const replies = all.filter((m) => m.reply_to !== null);
    expect(replies.every((m) => index.get(m.reply_to)! < index.get(m.id)!)).toBe(true);
    // Some answers reach further back than a window of 50.
    expect(replies.some((m) => index.get(m.id)! - index.get(m.reply_to)! > 50)).toBe(true);

    const contents = all.map((m) => m.content as string);
    expect(contents.some((c) => c.includes('```'))).toBe(true);
    expect(contents.some((c) => /https:\/\/example\.org\/\S+/.test(c))).toBe(true);
    expect(contents.some((c) => c.startsWith('@tester'))).toBe(true);
    expect(contents.some((c) => c.startsWith('@everyone'))).toBe(true);
    const hostile = hostileTexts(server.probeUrl);
    expect(hostile).toContain(`<img src="${server.probeUrl}">`);
    for (const text of hostile) expect(contents, text).toContain(text);
  });

  it('seeds the same messages on every start (but for the probe address)', async () => {
    const shape = async () => {
      const s = await start();
      const seeded = s.seedChannel(1, 600);
      const ids = new Map(seeded.map((m, i) => [m.id, i]));
      return seeded.map((m) => ({
        user: m.user_id,
        content: m.content.replace(s.probeUrl, 'PROBE'),
        reply: m.reply_to === null ? null : ids.get(m.reply_to),
        timestamp: m.timestamp,
      }));
    };
    const [a, b] = [await shape(), await shape()];
    expect(a).toEqual(b);
    expect(a.some((m) => m.content === '<img src="PROBE">')).toBe(true);
  });

  it('the route seeds for the room staff or a user of the conversation; others and bad requests are refused', async () => {
    server = await start();
    const owner = server.signIn();
    const member = server.world.signIn('olga', server.password)!.token;
    const seed = (token: string, body: unknown) => call('POST', '/admin/api/seed', token, body);
    for (const [token, body, status] of [
      [member, { channel_id: 1, count: 10 }, 403],
      [owner, { channel_id: 3, count: 10 }, 404],
      [owner, { channel_id: 999, count: 10 }, 404],
      [owner, { channel_id: 1, count: 0 }, 400],
      [owner, { channel_id: 1, count: 20_001 }, 400],
      [owner, { channel_id: '1', count: 10 }, 400],
      [member, { channel_id: server.world.dmBetween(server.world.user(1)!, server.world.user(2)!).id, count: 5 }, 403],
    ] as const) {
      expect((await seed(token, body)).status, JSON.stringify(body)).toBe(status);
    }
    const answer = await seed(owner, { channel_id: 1, count: 120 });
    expect(answer.status).toBe(200);
    const ids = server.world.channelMessages(1).map((m) => m.id);
    expect(ids).toHaveLength(120);
    expect(answer.body).toEqual({ channel_id: 1, count: 120, first_id: ids[0], last_id: ids.at(-1) });
    const withOlga = server.world.dmBetween(server.world.user(1)!, server.world.user(5)!).id;
    expect((await seed(member, { channel_id: withOlga, count: 30 })).status).toBe(200);
    expect(new Set(server.world.channelMessages(withOlga).map((m) => m.user_id))).toEqual(new Set([1, 5]));
  });

  it.each([
    [['--seed', '1:10000'], [{ channel_id: 1, count: 10_000 }]],
    [
      ['--seed', '1:5', '--seed', '4:7'],
      [
        { channel_id: 1, count: 5 },
        { channel_id: 4, count: 7 },
      ],
    ],
  ])('the command line reads %j', (argv, seed) => {
    const options = parseArgs(argv);
    expect(options !== 'help' && options.scenario?.seed).toEqual(seed);
  });

  it.each([['1:0'], ['1:20001'], ['general:5'], ['1']])('the command line refuses --seed %s', (text) => {
    expect(() => parseArgs(['--seed', text])).toThrow(/--seed must be CHANNEL:COUNT/);
  });
});

describe('history holds by position', () => {
  it('holds every "before" page until released; other positions pass; a one-answer hold takes one', async () => {
    server = await start();
    const token = server.signIn();
    const path = (q: string) => `/api/v1/channels/1/messages?${q}`;
    const newest = (await call('GET', path('limit=50'), token)).body.messages;
    const oldest = newest.at(-1).id;

    const before = server.hold('messages:before', { every: true });
    const around = server.hold('messages:around');
    const done: string[] = [];
    const first = call('GET', path(`before=${oldest}&limit=50`), token).then((r) => (done.push('first'), r));
    const second = call('GET', path(`before=${oldest - 100}&limit=50`), token).then((r) => (done.push('second'), r));
    const aroundPage = call('GET', path(`around=${oldest}&limit=50`), token).then((r) => (done.push('around'), r));
    await before.arrived;
    await around.arrived;
    await vi.waitFor(() => expect(before.count).toBe(2));
    // Pages after and the newest page are not held.
    expect((await call('GET', path(`after=${oldest}&limit=10`), token)).status).toBe(200);
    expect((await call('GET', path('limit=5'), token)).status).toBe(200);
    expect(done).toEqual([]);
    const held = server.requests.filter((r) => r.status === undefined).map((r) => r.query);
    expect(held.sort()).toEqual(
      [`before=${oldest}&limit=50`, `before=${oldest - 100}&limit=50`, `around=${oldest}&limit=50`].sort(),
    );

    before.release();
    const [a, b] = await Promise.all([first, second]);
    expect(done.slice(0, 2).sort()).toEqual(['first', 'second']);
    expect(a.body.messages[0].id).toBeLessThan(oldest);
    expect(b.body.messages[0].id).toBeLessThan(oldest - 100);
    // Released: a later before page goes at once; the around hold took its one answer and waits still.
    expect((await call('GET', path(`before=${oldest}&limit=5`), token)).status).toBe(200);
    expect(done).not.toContain('around');
    around.release();
    expect((await aroundPage).body.has_more_after).toBe(true);
    expect((await call('GET', path(`around=${oldest}&limit=5`), token)).status).toBe(200);
  });
});

describe('read receipts and sent messages', () => {
  const send = (c: RawClient, channelId: number, content: string, replyTo: number | null = null) =>
    c.sendJson({
      type: 'chat_send',
      id: randomUUID(),
      payload: { channel_id: channelId, content, reply_to: replyTo, attachments: [] },
    });
  const focus = (c: RawClient, channelId: number) =>
    c.sendJson({ type: 'channel_focus', id: randomUUID(), payload: { channel_id: channelId } });

  it('focusing a conversation, and each message while focused, sends dm_read to the partner only', async () => {
    server = await start();
    const tester = await signedIn('tester');
    const friend = await signedIn('friend');
    const dm = server.world.dmBetween(server.world.user(1)!, server.world.user(2)!).id;
    const saved = server.world.dmBetween(server.world.user(1)!, server.world.user(1)!).id;
    const lastId = server.world.channelMessages(dm).at(-1)!.id;

    focus(friend.c, dm);
    expect((await waitFrame(tester.c, 'dm_read')).payload).toEqual({ channel_id: dm, last_message_id: lastId });

    // While friend is focused, tester's message is read at once.
    send(tester.c, dm, 'are you there?');
    const message = (await waitFrame(friend.c, 'chat_message')).payload;
    expect((await waitFrame(tester.c, 'dm_read', 2)).payload).toEqual({
      channel_id: dm,
      last_message_id: message.id,
    });

    // Focus elsewhere: no receipt for the next one; the saved messages have no partner.
    focus(friend.c, 1);
    focus(tester.c, saved);
    send(tester.c, dm, 'never mind');
    await waitFrame(friend.c, 'chat_message', 2);
    send(tester.c, 1, 'in general');
    await waitFrame(tester.c, 'chat_message', 3);
    expect(framesOf(tester.c, 'dm_read')).toHaveLength(2);
    expect(framesOf(friend.c, 'dm_read')).toHaveLength(0);
  });

  it('a sent message, with its reply reference, is in the history at once', async () => {
    server = await start();
    const tester = await signedIn('tester');
    const old = server.world.channelMessages(1)[10]!.id;
    send(tester.c, 1, 'answering an old one', old);
    const ok = (await waitFrame(tester.c, 'chat_send_ok')).payload;
    const page = (await call('GET', '/api/v1/channels/1/messages?limit=1', tester.token)).body;
    expect(page.messages[0]).toMatchObject({
      id: ok.message_id,
      content: 'answering an old one',
      reply_to: old,
      user: { username: 'tester' },
      timestamp: ok.timestamp,
    });
  });
});

describe('the probe host', () => {
  it('counts a connection and the request for the probe image', async () => {
    server = await start();
    expect(server.probeHits).toEqual({ connections: 0, requests: [] });
    await new Promise<void>((resolve, reject) =>
      get(server.probeUrl, { rejectUnauthorized: false }, (res) => {
        res.resume();
        res.on('end', resolve);
      }).on('error', reject),
    );
    expect(server.probeHits).toEqual({ connections: 1, requests: ['GET /probe.png'] });
  });
});

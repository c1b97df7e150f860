// The message and community stores fed by the test server's own answers: the
// history route walked page by page through "general", live messages while
// the window is detached, while a re-attaching page and while a first page
// are on their way (held by the server), and the server's ready, room_ready
// and friend lists applied through the operations.
import { randomUUID } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { TestServer } from '../server/server.ts';
import { openWs, restJson, type RawClient } from '../server/test_client.ts';
import { MessageStore, type MessagePage } from '../../web/messages/model.ts';
import { channelStore } from '../../web/community/channel_store.ts';
import { dmStore } from '../../web/community/dm_store.ts';
import { friendStore } from '../../web/community/friend_store.ts';
import { memberStore } from '../../web/community/member_store.ts';
import { roleStore } from '../../web/community/role_store.ts';
import { roomStore } from '../../web/community/room_store.ts';

const getJson = (server: TestServer, path: string, token: string) =>
  restJson(server.port, server.certificate.cert, 'GET', path, undefined, { authorization: `Bearer ${token}` });

const auth = (token: string) => ({
  type: 'auth',
  id: randomUUID(),
  payload: { token, last_seq: 0, platform: 'desktop' },
});

describe('stores against the test server', () => {
  let server: TestServer;
  let token: string;
  let client: RawClient;
  let ready: any;
  let general: number;

  const page = async (query: string): Promise<MessagePage> => {
    const answer = await getJson(server, `/api/v1/channels/${general}/messages?${query}`, token);
    expect(answer.status).toBe(200);
    return answer.body as MessagePage;
  };
  /** The whole history of "general", oldest first, from the route itself. */
  const serverIds = async (): Promise<number[]> => {
    const all: number[] = [];
    let p = await page('limit=100');
    all.unshift(...p.messages.map((m) => m.id).reverse());
    while (p.has_more) {
      p = await page(`before=${all[0]}&limit=100`);
      all.unshift(...p.messages.map((m) => m.id).reverse());
    }
    return all;
  };
  const expectWindow = (store: MessageStore, all: number[]) => {
    const list = store.selectChannelMessages(general).map((m) => m.id);
    expect(list.length).toBeGreaterThan(0);
    expect(list.length).toBeLessThanOrEqual(500);
    for (let i = 1; i < list.length; i++) expect(list[i]).toBeGreaterThan(list[i - 1]!);
    const start = all.indexOf(list[0]!);
    expect(start).toBeGreaterThanOrEqual(0);
    expect(all.slice(start, start + list.length)).toEqual(list);
    expect(store.selectHasMore(general)).toBe(all[0]! < list[0]!);
    expect(store.selectHasMoreNewer(general)).toBe(all.at(-1)! > list.at(-1)!);
  };
  const send = async (content: string) => {
    client.sendJson({
      type: 'chat_send',
      id: randomUUID(),
      payload: { channel_id: general, content, reply_to: null, attachments: [] },
    });
    await client.until(
      () => client.frames().some((f) => f.type === 'chat_message' && f.payload.content === content),
      `the echo of ${content}`,
    );
    return client.frames().find((f) => f.type === 'chat_message' && f.payload.content === content)!.payload;
  };

  beforeEach(async () => {
    server = await TestServer.start();
    token = server.signIn();
    client = await openWs(server.port, server.certificate.cert);
    client.sendJson(auth(token));
    await client.until(() => client.frames().some((f) => f.type === 'ready'), 'ready');
    ready = client.frames().find((f) => f.type === 'ready')!.payload;
    general = ready.channels.find((c: { name: string }) => c.name === 'general').id;
  });
  afterEach(async () => {
    client.socket.destroy();
    await server.stop();
    for (const s of [roomStore, channelStore, memberStore, roleStore, dmStore, friendStore]) s.reset();
  });

  it('walks the 1,200 messages of "general" upward, jumps around an old one and pages back to the live end', async () => {
    const all = await serverIds();
    expect(all.length).toBeGreaterThanOrEqual(1_200);
    const store = new MessageStore();
    const first = await page('limit=50');
    store.replaceChannelHistory(general, first.messages, first.has_more);
    expectWindow(store, all);
    let steps = 0;
    while (store.selectHasMore(general)) {
      expect(++steps).toBeLessThan(50);
      const p = await page(`before=${store.selectChannelMessages(general)[0]!.id}&limit=50`);
      store.prependOlderPage(general, p.messages, p.has_more);
      expectWindow(store, all);
    }
    expect(store.selectHasMoreNewer(general)).toBe(true);
    const old = all[100]!;
    const around = await page(`around=${old}&limit=50`);
    store.replaceAroundWindow(general, around.messages, around.has_more, around.has_more_after!);
    expectWindow(store, all);
    expect(store.selectChannelMessages(general).some((m) => m.id === old)).toBe(true);
    steps = 0;
    while (store.selectHasMoreNewer(general)) {
      expect(++steps).toBeLessThan(50);
      const p = await page(`after=${store.selectChannelMessages(general).at(-1)!.id}&limit=100`);
      store.appendNewerPage(general, p.messages, p.has_more_after!);
      expectWindow(store, all);
    }
    expect(store.selectChannelMessages(general)).toHaveLength(500);
  });

  it('ignores a message sent while detached and shows it once after the newest end is reloaded', async () => {
    const store = new MessageStore();
    const all = await serverIds();
    const around = await page(`around=${all[50]}&limit=50`);
    store.replaceAroundWindow(general, around.messages, around.has_more, around.has_more_after!);
    const before = store.getState();
    const live = await send('while detached');
    store.appendLiveMessage(live);
    expect(store.getState()).toBe(before);
    store.unloadChannel(general);
    const newest = await page('limit=50');
    store.replaceChannelHistory(general, newest.messages, newest.has_more);
    expectWindow(store, await serverIds());
    expect(store.selectChannelMessages(general).filter((m) => m.id === live.id)).toHaveLength(1);
    expect(store.selectChannelMessages(general).at(-1)!.id).toBe(live.id);
  });

  it('pages newer once more when a message arrived while the re-attaching page was on its way', async () => {
    const store = new MessageStore();
    const all = await serverIds();
    // A window a few messages short of the newest end.
    const around = await page(`around=${all.at(-30)}&limit=50`);
    store.replaceAroundWindow(general, around.messages, around.has_more, around.has_more_after!);
    expectWindow(store, all);
    const held = server.hold('messages');
    const pending = page(`after=${store.selectChannelMessages(general).at(-1)!.id}&limit=100`);
    await held.arrived;
    const live = await send('while re-attaching');
    const before = store.getState();
    store.appendLiveMessage(live);
    expect(store.getState()).toBe(before);
    held.release();
    const last = await pending;
    expect(last.has_more_after).toBe(false);
    store.appendNewerPage(general, last.messages, last.has_more_after!);
    const now = await serverIds();
    expectWindow(store, now);
    const again = await page(`after=${store.selectChannelMessages(general).at(-1)!.id}&limit=100`);
    store.appendNewerPage(general, again.messages, again.has_more_after!);
    expectWindow(store, now);
    expect(store.selectChannelMessages(general).filter((m) => m.id === live.id)).toHaveLength(1);
  });

  it('shows once a message that arrives while a first page is fetched', async () => {
    const store = new MessageStore();
    // The page is built before the message is stored and reaches the store after it.
    const held = server.hold('messages');
    const pending = page('limit=50');
    await held.arrived;
    const live = await send('during the first page');
    store.appendLiveMessage(live);
    held.release();
    const first = await pending;
    expect(first.messages.some((m) => m.id === live.id)).toBe(false);
    store.replaceChannelHistory(general, first.messages, first.has_more);
    expectWindow(store, await serverIds());
    expect(store.selectChannelMessages(general).filter((m) => m.id === live.id)).toHaveLength(1);
  });

  /** The first state after sign-in, through the store operations only. */
  const applyReady = (r: any) => {
    roleStore.setRoles(r.roles ?? []);
    channelStore.setChannels(r.channels);
    memberStore.setMembers(r.members);
    if (r.category_positions?.length) channelStore.setCategoryOrder(r.category_positions);
    if (r.dm_channels?.length) dmStore.setDmChannels(r.dm_channels.map((d: any) => dmStore.buildDmConversation(d)));
    if (r.active_room_id && r.rooms.length) roomStore.setRooms(r.rooms, r.active_room_id);
    if (r.room_unread) {
      roomStore.setRoomUnread(r.room_unread);
      roomStore.clearRoomUnread(r.active_room_id);
    }
  };
  const STORES = { roomStore, channelStore, memberStore, roleStore, dmStore, friendStore };
  /** Names every top-level state member of every store whose selector is notified. */
  const listen = () => {
    const heard: string[] = [];
    for (const [name, store] of Object.entries(STORES)) {
      store.flush();
      for (const key of Object.keys(store.getState())) {
        (store as any).subscribeSelector(
          (s: any) => s[key],
          () => heard.push(`${name}.${key}`),
        );
      }
    }
    return heard;
  };
  const flushAll = () => Object.values(STORES).forEach((s) => s.flush());

  it("applies the server's ready and friend lists with the defaults of absent fields, a repeated ready notifies no selector", async () => {
    applyReady(ready);
    const friends = await getJson(server, '/api/v1/friends', token);
    expect(friends.status).toBe(200);
    friendStore.setFriendLists(friends.body);

    const members = memberStore.getState().members;
    expect([...members.keys()]).toEqual(ready.members.map((m: any) => m.id));
    for (const [wire, field, fallback] of [
      ['profile_background', 'profile_background', null],
      ['signature', 'signature', null],
      ['platforms', 'platforms', []],
      ['tags', 'tags', []],
      ['created_at', 'createdAt', null],
      ['joined_at', 'joinedAt', null],
      ['message_count', 'messageCount', 0],
      ['last_seen_at', 'lastSeenAt', null],
    ] as const) {
      expect(
        ready.members.some((m: any) => !(wire in m)),
        `a member without ${wire}`,
      ).toBe(true);
      for (const record of ready.members) {
        expect((members.get(record.id) as any)[field], `${wire} of ${record.username}`).toEqual(
          wire in record ? record[wire] : fallback,
        );
      }
    }

    const channels = channelStore.getState().channels;
    expect([...channels.keys()]).toEqual(ready.channels.map((c: any) => c.id));
    for (const [wire, field, fallback] of [
      ['unread_count', 'unreadCount', 0],
      ['mention_count', 'mentionCount', 0],
      ['last_message_id', 'lastMessageId', null],
    ] as const) {
      expect(
        ready.channels.some((c: any) => !(wire in c)),
        `a channel without ${wire}`,
      ).toBe(true);
      for (const record of ready.channels) {
        expect((channels.get(record.id) as any)[field], `${wire} of ${record.name}`).toEqual(
          wire in record ? record[wire] : fallback,
        );
      }
    }
    expect(ready.channels.some((c: any) => c.category === null)).toBe(true);
    for (const record of ready.channels) expect(channels.get(record.id)!.category).toBe(record.category);
    expect(channelStore.getState().categoryOrder).toEqual(
      [...ready.category_positions].sort((a: any, b: any) => a.position - b.position).map((c: any) => c.name),
    );

    // A conversation record with only its channel and recipient: the status comes from the member list.
    const bare = ready.dm_channels.find((d: any) => Object.keys(d).length === 2);
    expect(bare).toBeDefined();
    expect(dmStore.getState().channels.find((c) => c.channelId === bare.channel_id)).toEqual({
      channelId: bare.channel_id,
      recipient: { ...bare.recipient, status: members.get(bare.recipient.id)!.status, lastSeenAt: null },
      lastMessageId: null,
      lastMessage: '',
      lastMessageAt: '',
      unreadCount: 0,
      mentionCount: 0,
      isSaved: false,
    });
    expect(dmStore.getState().channels.map((c) => c.channelId)).toEqual(
      ready.dm_channels.map((d: any) => d.channel_id),
    );

    expect(roomStore.getState().rooms.map((r) => r.id)).toEqual(ready.rooms.map((r: any) => r.id));
    expect(roomStore.getState().activeRoomId).toBe(ready.active_room_id);
    expect([...roomStore.getState().roomUnread.keys()].sort()).toEqual(
      Object.keys(ready.room_unread)
        .map(Number)
        .filter((id) => id !== ready.active_room_id)
        .sort(),
    );
    expect(roleStore.getState().roles).toEqual(ready.roles);
    for (const [list, relation] of [
      ['friends', 'friend'],
      ['incoming', 'incoming'],
      ['outgoing', 'outgoing'],
    ] as const) {
      expect(friends.body[list].length).toBeGreaterThan(0);
      for (const f of friends.body[list]) expect(friendStore.friendRelation(f.id)).toBe(relation);
    }
    expect(friendStore.friendRelation(bare.recipient.id)).toBe('none');

    const heard = listen();
    applyReady(JSON.parse(JSON.stringify(ready)));
    friendStore.setFriendLists(JSON.parse(JSON.stringify(friends.body)));
    flushAll();
    expect(heard).toEqual([]);
    // The listeners do hear a real change.
    const changed = JSON.parse(JSON.stringify(ready));
    changed.members[1].status = changed.members[1].status === 'dnd' ? 'online' : 'dnd';
    applyReady(changed);
    flushAll();
    expect(heard).toEqual(['memberStore.members']);
  });

  it("switches to another room through the server's room_ready", async () => {
    applyReady(ready);
    const other = ready.rooms.find((r: { id: number }) => r.id !== ready.active_room_id);
    client.sendJson({ type: 'room_focus', id: randomUUID(), payload: { room_id: other.id } });
    await client.until(() => client.frames().some((f) => f.type === 'room_ready'), 'room_ready');
    const rr = client.frames().find((f) => f.type === 'room_ready')!.payload;
    expect(rr.room_id).toBe(other.id);
    // The counters of the room being left move into the room counters.
    const left = [...channelStore.getState().channels.values()].filter((c) => c.type !== 'dm');
    roomStore.setRoomUnreadCounts(
      ready.active_room_id,
      left.reduce((n, c) => n + c.unreadCount, 0),
      left.reduce((n, c) => n + c.mentionCount, 0),
    );
    roomStore.clearRoomUnread(rr.room_id);
    roomStore.setActiveRoom(rr.room_id);
    channelStore.selectChannel(null);
    channelStore.setChannels(rr.channels);
    memberStore.setMembers(rr.members);
    if (rr.category_positions?.length) channelStore.setCategoryOrder(rr.category_positions);
    const sum = (key: string) => ready.channels.reduce((n: number, c: any) => n + (c[key] ?? 0), 0);
    expect(roomStore.getState().roomUnread.get(ready.active_room_id)).toEqual({
      unread: sum('unread_count'),
      mentions: sum('mention_count'),
    });
    expect(roomStore.getState().activeRoomId).toBe(other.id);
    expect(roomStore.getState().roomUnread.has(other.id)).toBe(false);
    expect([...channelStore.getState().channels.keys()]).toEqual(rr.channels.map((c: any) => c.id));
    expect([...memberStore.getState().members.keys()]).toEqual(rr.members.map((m: any) => m.id));
    expect(channelStore.getState().activeChannelId).toBeNull();
  });
});

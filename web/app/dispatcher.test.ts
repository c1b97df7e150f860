import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AuthStore, clearAuth, setAuth } from '../connection/auth_store';
import type { ChannelType, PresenceStatus, ServerPayloads } from '../connection/protocol';
import type { WsClient } from '../connection/ws_client';
import { channelStore } from '../community/channel_store';
import { dmStore } from '../community/dm_store';
import { friendStore } from '../community/friend_store';
import { memberStore } from '../community/member_store';
import { roleStore } from '../community/role_store';
import { LAST_ACTIVE_ROOM_KEY, ROOM_AVATARS_KEY, roomStore } from '../community/room_store';
import { messageStore } from '../messages/model';
import { addLogListener, type LogEntry } from '../shell/logger';
import { UiStore, setTransientError } from '../shell/ui_store';
import { checkFrame } from './frame_shapes';
import { wireDispatcher } from './dispatcher';

/** The client as the dispatcher uses it: listeners per type, sent frames, the replay flag. */
class FakeWs {
  readonly listeners = new Map<string, Set<(p: unknown, id?: string) => void>>();
  readonly sent: Array<{ type: string; payload: unknown }> = [];
  replaying = false;
  on(type: string, l: (p: unknown, id?: string) => void): () => void {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(l);
    return () => this.listeners.get(type)!.delete(l);
  }
  send(frame: { type: string; payload: unknown }): string {
    this.sent.push(frame);
    return 'id';
  }
  isReplaying(): boolean {
    return this.replaying;
  }
  frame(type: string, payload: unknown, id?: string): void {
    for (const l of [...(this.listeners.get(type) ?? [])]) l(payload, id);
  }
  count(): number {
    return [...this.listeners.values()].reduce((n, s) => n + s.size, 0);
  }
}

type Ready = ServerPayloads['ready'];
const room = (id: number, avatar: string | null = null) => ({
  id,
  name: `Room ${id}`,
  avatar,
  is_default: id === 1,
  description: '',
});
const channel = (id: number, type: ChannelType = 'text', position = id, extra: Record<string, unknown> = {}) => ({
  id,
  name: `c${id}`,
  type,
  category: null,
  position,
  ...extra,
});
const member = (id: number, username = `u${id}`) => ({
  id,
  username,
  avatar: null,
  role: 'member',
  status: 'online' as PresenceStatus,
});
function ready(over: Partial<Ready> = {}): Ready {
  return {
    rooms: [room(5), room(7)],
    active_room_id: 5,
    roles: [{ name: 'member', permissions: 1 }],
    voice_states: [],
    channels: [channel(50), channel(51)],
    members: [member(1, 'tester'), member(2)],
    ...over,
  } as Ready;
}

let ws: FakeWs;
let unwire: () => void;
let logs: LogEntry[];
let stopLog: () => void;

beforeEach(() => {
  for (const level of ['debug', 'info', 'warn', 'error'] as const)
    vi.spyOn(console, level).mockImplementation(() => {});
  localStorage.clear();
  for (const s of [roomStore, channelStore, memberStore, roleStore, dmStore, friendStore, messageStore]) s.reset();
  clearAuth();
  setAuth('T', { id: 1, username: 'tester' }, 'S', '');
  setTransientError(null);
  ws = new FakeWs();
  unwire = wireDispatcher(ws as unknown as WsClient);
  logs = [];
  stopLog = addLogListener((e) => logs.push(e));
});
afterEach(() => {
  unwire();
  stopLog();
});

describe('"ready"', () => {
  it.each([
    // remembered room, active_room_id, rooms, → active room, payload applied, room_focus sent
    ['nothing remembered', null, 5, [5, 7], 5, true, null],
    ['the remembered room is listed', 7, 5, [5, 7], 7, false, 7],
    ['the remembered room is gone', 9, 5, [5, 7], 5, true, null],
    ['the remembered room is the server one', 5, 5, [5, 7], 5, true, null],
    ['no active room from the server', 7, null, [5, 7], null, true, null],
  ] as const)('%s', (_name, remembered, active, rooms, wantActive, applies, focus) => {
    if (remembered !== null) localStorage.setItem(LAST_ACTIVE_ROOM_KEY, String(remembered));
    channelStore.setChannels([channel(99) as never]);
    ws.frame('ready', ready({ active_room_id: active, rooms: rooms.map((id) => room(id)) }));
    expect(roomStore.getState().activeRoomId).toBe(active === null ? null : wantActive);
    expect([...channelStore.getState().channels.keys()]).toEqual(applies ? [50, 51] : [99]);
    expect(ws.sent).toEqual(focus === null ? [] : [{ type: 'room_focus', payload: { room_id: focus } }]);
  });

  it('replaces the DM list, fills avatars from the cache, drops the chosen room from the unread map, logs the counts', () => {
    localStorage.setItem(ROOM_AVATARS_KEY, JSON.stringify({ '7': '/a/7.png' }));
    dmStore.upsertDmChannel(dmStore.buildDmConversation({ channel_id: 900, recipient: member(9) }));
    ws.frame(
      'ready',
      ready({
        room_unread: {
          '5': { unread: 2, mentions: 0 },
          '7': { unread: 3, mentions: 1 },
          x: { unread: 1, mentions: 0 },
        },
        dm_channels: [{ channel_id: 1000, recipient: { id: 2, username: 'u2', avatar: null } }],
      }),
    );
    expect(dmStore.getState().channels.map((c) => c.channelId)).toEqual([1000]);
    expect(roomStore.getState().rooms.find((r) => r.id === 7)!.avatar).toBe('/a/7.png');
    expect([...roomStore.getState().roomUnread.keys()]).toEqual([7]);
    const line = logs.find((e) => e.message === 'Ready payload applied');
    expect(line?.data).toEqual({ channels: 2, members: 2, voiceStates: 0, dmChannels: 1 });
  });

  it('"room_ready" after the kept room keeps the active channel only when it belongs to that room or is a DM', () => {
    localStorage.setItem(LAST_ACTIVE_ROOM_KEY, '7');
    ws.frame('ready', ready());
    channelStore.selectChannel(70);
    ws.frame('room_ready', { room_id: 7, channels: [channel(70), channel(71)], members: [member(1)] });
    expect(channelStore.getState().activeChannelId).toBe(70);
    // A switch by the user always clears it.
    ws.frame('room_ready', { room_id: 5, channels: [channel(70)], members: [] });
    expect(channelStore.getState().activeChannelId).toBeNull();
  });

  it('"room_ready" stores the totals of the room left as its unread entry', () => {
    ws.frame(
      'ready',
      ready({
        channels: [
          channel(50, 'text', 0, { unread_count: 2, mention_count: 1 }),
          channel(51, 'text', 1, { unread_count: 3 }),
        ],
      }),
    );
    ws.frame('room_ready', { room_id: 7, channels: [], members: [] });
    expect(roomStore.getState().roomUnread.get(5)).toEqual({ unread: 5, mentions: 1 });
    expect(roomStore.getState().activeRoomId).toBe(7);
  });
});

describe('live frames', () => {
  beforeEach(() => {
    ws.frame(
      'ready',
      ready({ dm_channels: [{ channel_id: 1000, recipient: { id: 2, username: 'u2', avatar: null } }] }),
    );
  });
  const msg = (channel_id: number, userId: number, content = 'hi', extra: Record<string, unknown> = {}) => ({
    id: 100 + channel_id + userId,
    channel_id,
    user: { id: userId, username: userId === 1 ? 'tester' : `u${userId}`, avatar: null },
    content,
    attachments: [],
    reply_to: null,
    timestamp: '2026-01-01T00:00:00Z',
    ...extra,
  });

  it.each([
    // channel, author, content, replaying → channel unread, mentions, channel_focus sent
    ['another channel, another author', 51, 2, 'hi', false, 1, 0, false],
    ['a mention', 51, 2, '@tester look', false, 1, 1, false],
    ['an own message', 51, 1, 'hi', false, 0, 0, false],
    ['during replay', 51, 2, 'hi', true, 0, 0, false],
    ['the open channel', 50, 2, 'hi', false, 0, 0, true],
  ] as const)('%s', (_n, ch, author, content, replaying, unread, mentions, focus) => {
    channelStore.selectChannel(50);
    ws.replaying = replaying;
    ws.sent.length = 0;
    ws.frame('chat_message', msg(ch, author, content));
    const entry = channelStore.getState().channels.get(ch)!;
    expect([entry.unreadCount, entry.mentionCount]).toEqual([unread, mentions]);
    expect(ws.sent.some((f) => f.type === 'channel_focus')).toBe(focus);
    expect(messageStore.selectChannelMessages(ch)).toHaveLength(1);
  });

  it('counts a message of another room for that room, but not an own one, and honours suppressEveryone', () => {
    ws.frame('chat_message', msg(700, 2, '@everyone', { room_id: 7 }));
    ws.frame('chat_message', msg(701, 1, 'mine', { room_id: 7 }));
    expect(roomStore.getState().roomUnread.get(7)).toEqual({ unread: 1, mentions: 1 });
    localStorage.setItem('halvo:settings:suppressEveryone', 'true');
    ws.frame('chat_message', msg(51, 2, '@everyone'));
    expect(channelStore.getState().channels.get(51)!.mentionCount).toBe(0);
  });

  it('a DM from the partner raises its unread count and writes the preview', () => {
    const seen = vi.fn();
    window.addEventListener('halvo:dm-message', seen, { once: true });
    ws.frame('chat_message', msg(1000, 2, 'hello'));
    expect(dmStore.getState().channels[0]).toMatchObject({ channelId: 1000, unreadCount: 1, lastMessage: 'hello' });
    expect(JSON.parse(localStorage.getItem('halvo-dm-preview-1000')!)).toMatchObject({ text: 'hello' });
    expect(seen).toHaveBeenCalledOnce();
  });

  it('"channel_delete" of the active channel selects the lowest text channel, never a voice one', () => {
    ws.frame('room_ready', {
      room_id: 5,
      channels: [channel(50), channel(52, 'voice', 0), channel(53, 'text', 4), channel(54, 'text', 2)],
      members: [],
    });
    channelStore.selectChannel(50);
    ws.frame('channel_delete', { room_id: 5, id: 50 });
    expect(channelStore.getState().activeChannelId).toBe(54);
    ws.frame('channel_delete', { room_id: 7, id: 54 });
    expect(channelStore.getState().channels.has(54)).toBe(true);
  });

  it('"room_updated" without an avatar removes it and its cache entry', () => {
    ws.frame('room_updated', { room_id: 7, name: 'N', description: 'D', avatar: '/x.png' });
    expect(JSON.parse(localStorage.getItem(ROOM_AVATARS_KEY)!)).toEqual({ '7': '/x.png' });
    ws.frame('room_updated', { room_id: 7, name: 'N', description: 'D' });
    expect(roomStore.getState().rooms.find((r) => r.id === 7)!.avatar).toBeNull();
    expect(JSON.parse(localStorage.getItem(ROOM_AVATARS_KEY)!)).toEqual({});
  });

  it.each([
    ['BANNED', '', 'You have been banned', false],
    ['BANNED', 'Go away', 'Go away', false],
    ['FORBIDDEN', '', 'Server error', true],
    ['RATE_LIMITED', 'slow', 'slow', true],
    ['SOMETHING_ELSE', 'x', null, true],
  ] as const)('"error" %s "%s"', (code, message, transient, stillSignedIn) => {
    ws.frame('error', { code, message });
    expect(UiStore.getState().transientError).toBe(transient);
    expect(AuthStore.getState().isAuthenticated).toBe(stillSignedIn);
  });

  it('"auth_error" keeps the message for the connect page and signs out', () => {
    ws.frame('auth_error', { message: 'Session expired' });
    expect(UiStore.getState().transientError).toBe('Session expired');
    expect(AuthStore.getState()).toMatchObject({ token: null, isAuthenticated: false });
  });
});

describe('malformed frames', () => {
  it.each([
    ['a ready without its rooms list', 'ready', { ...ready(), rooms: undefined }],
    ['a ready whose active room is a text', 'ready', { ...ready(), active_room_id: '5' }],
    ['a chat message whose author has no id', 'chat_message', { id: 1, channel_id: 50, user: { username: 'x' } }],
    ['a room_ready with a fractional room id', 'room_ready', { room_id: 1.5, channels: [], members: [] }],
    ['a presence that is a list', 'presence', []],
  ])('%s is dropped whole, before any store changes', (_n, type, payload) => {
    const before = [roomStore.getState(), channelStore.getState(), memberStore.getState(), messageStore.getState()];
    ws.frame(type, payload);
    expect([roomStore.getState(), channelStore.getState(), memberStore.getState(), messageStore.getState()]).toEqual(
      before,
    );
    expect(logs.some((e) => e.level === 'warn' && e.message === 'Malformed frame dropped')).toBe(true);
  });

  it('leaves out a malformed list element with a warning and applies the rest', () => {
    ws.frame(
      'ready',
      ready({ channels: [channel(50), { id: 'x' }, channel(52)] as never, members: [member(1), 7] as never }),
    );
    expect([...channelStore.getState().channels.keys()]).toEqual([50, 52]);
    expect([...memberStore.getState().members.keys()]).toEqual([1]);
    const warn = logs.find((e) => e.message === 'Malformed list elements left out');
    expect(JSON.stringify(warn?.data)).toContain('ready.channels[1]');
  });

  it('passes every frame the seeded worlds send, the uncategorised channel included', async () => {
    // The test server's sources sit outside the web application's type check.
    const worldsModule = '../../tests/server/worlds.ts';
    const { buildWorld } = (await import(/* @vite-ignore */ worldsModule)) as {
      buildWorld: (n: string, p: string) => any;
    };
    const world = buildWorld('demo', 'pw');
    const online = new Set(world.users.map((u: { id: number }) => u.id));
    for (const user of world.users) {
      const r = checkFrame('ready', world.readyPayload(user, online));
      expect(r.problems, user.username).toEqual([]);
      for (const state of world.rooms) {
        expect(checkFrame('room_ready', world.roomReadyPayload(state, user, online)).problems).toEqual([]);
      }
    }
    const tester = world.users.find((u: { username: string }) => u.username === 'tester');
    const page = world.historyPage(1, { kind: 'newest' }, 100, tester);
    for (const m of page.messages) {
      const { reactions: _r, pinned: _p, edited_at: _e, deleted: _d, ...live } = m as Record<string, unknown>;
      expect(checkFrame('chat_message', live).problems).toEqual([]);
    }
  });

  it('after removal no listener is left', () => {
    expect(ws.count()).toBeGreaterThan(35);
    unwire();
    expect(ws.count()).toBe(0);
  });
});

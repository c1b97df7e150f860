// The community and message stores driven together the way the frame
// dispatcher drives them: a "ready" applied through the operations, applied
// again identically, and the resets at sign-out.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ServerPayloads } from '../connection/protocol';
import { messageStore } from '../messages/model';
import type { ObservableStore } from '../shell/store';
import { historyItem, liveMessage } from '../messages/testing/history_source';
import { channelStore } from './channel_store';
import { DM_PREVIEW_PREFIX, DM_RECEIPTS_KEY, dmStore, writeDmPreview } from './dm_store';
import { friendStore } from './friend_store';
import { memberStore } from './member_store';
import { roleStore } from './role_store';
import { LAST_ACTIVE_ROOM_KEY, ROOM_AVATARS_KEY, roomStore } from './room_store';

type Ready = ServerPayloads['ready'];

/** A ready in the server's shape, optional fields present on some records and absent on others. */
function readyFrame(): Ready {
  return {
    rooms: [
      { id: 1, name: 'Main', avatar: null, is_default: true, description: '' },
      { id: 2, name: 'Games', avatar: '/uploads/rooms/2.png', is_default: false, description: 'play' },
      { id: 3, name: 'Work', avatar: null, is_default: false, description: '' },
    ],
    active_room_id: 1,
    room_unread: { '2': { unread: 4, mentions: 1 }, '3': { unread: 0, mentions: 0 } },
    roles: [
      { name: 'owner', permissions: 1073741824 },
      { name: 'member', permissions: 3 },
    ],
    voice_states: [],
    channels: [
      { id: 10, name: 'general', type: 'text', category: 'Text', position: 0, unread_count: 2, last_message_id: 99 },
      { id: 11, name: 'news', type: 'announcement', category: 'Text', position: 1 },
      { id: 12, name: 'loose', type: 'text', category: null as unknown as string, position: 0 },
      { id: 13, name: 'Lounge', type: 'voice', category: 'Voice', position: 0, mention_count: 0 },
    ],
    members: [
      { id: 1, username: 'tester', avatar: null, role: 'owner', status: 'online', platforms: ['desktop'] },
      {
        id: 2,
        username: 'friend',
        avatar: '/a/2.png',
        role: 'member',
        status: 'idle',
        tags: [{ id: 1, label: 'pal', color: '#0f0' }],
        profile_background: '/bg/2.png',
        signature: 'hi',
        created_at: '2024-01-01T00:00:00Z',
        joined_at: '2025-01-01T00:00:00Z',
        message_count: 12,
        last_seen_at: null,
      },
    ],
    category_positions: [
      { name: 'Voice', position: 1 },
      { name: 'Text', position: 0 },
    ],
    dm_channels: [
      {
        channel_id: 500,
        recipient: { id: 2, username: 'friend', avatar: '/a/2.png', status: 'idle' },
        last_message_id: 7,
        last_message: 'see you',
        last_message_at: '2026-01-01T10:00:00Z',
        unread_count: 1,
      },
      { channel_id: 501, recipient: { id: 1, username: 'tester', avatar: null }, is_saved: true },
    ],
  };
}

/** The first state after sign-in, through the store operations only (the stored room is the server's). */
function applyReady(ready: Ready): void {
  const chosen = ready.active_room_id ? ready.active_room_id : null;
  roleStore.setRoles(ready.roles ?? []);
  channelStore.setChannels(ready.channels);
  memberStore.setMembers(ready.members);
  if (ready.category_positions?.length) channelStore.setCategoryOrder(ready.category_positions);
  if (ready.dm_channels?.length) dmStore.setDmChannels(ready.dm_channels.map((r) => dmStore.buildDmConversation(r)));
  if (chosen !== null && ready.rooms.length) roomStore.setRooms(ready.rooms, chosen);
  if (ready.room_unread) {
    roomStore.setRoomUnread(ready.room_unread);
    if (chosen !== null) roomStore.clearRoomUnread(chosen);
  }
}

const STORES = [roomStore, channelStore, memberStore, roleStore, dmStore, friendStore] as const;

function resetAll(): void {
  for (const store of STORES) store.reset();
  messageStore.reset();
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  resetAll();
  vi.useRealTimers();
  localStorage.clear();
});

describe('ready through the operations', () => {
  it('fills the stores with the defaults of absent fields', () => {
    applyReady(readyFrame());
    expect(roomStore.getState().activeRoomId).toBe(1);
    expect([...roomStore.getState().roomUnread]).toEqual([[2, { unread: 4, mentions: 1 }]]);
    expect(channelStore.getState().channels.get(11)).toEqual({
      id: 11,
      name: 'news',
      type: 'announcement',
      category: 'Text',
      position: 1,
      unreadCount: 0,
      mentionCount: 0,
      lastMessageId: null,
    });
    expect(channelStore.getState().channels.get(12)!.category).toBeNull();
    expect(channelStore.getState().categoryOrder).toEqual(['Text', 'Voice']);
    expect(memberStore.getState().members.get(1)).toMatchObject({
      signature: null,
      profile_background: null,
      tags: [],
      createdAt: null,
      messageCount: 0,
      lastSeenAt: null,
    });
    expect(dmStore.getState().channels.map((c) => [c.channelId, c.recipient.status, c.lastMessage, c.isSaved])).toEqual(
      [
        [500, 'idle', 'see you', false],
        [501, 'online', '', true], // the saved conversation's status comes from the member list
      ],
    );
  });

  it('notifies no selector when the same ready comes again', async () => {
    applyReady(readyFrame());
    await Promise.resolve();
    const heard: string[] = [];
    const watch = <S extends object>(name: string, store: ObservableStore<S>) => {
      for (const key of Object.keys(store.getState()) as Array<keyof S>) {
        store.subscribeSelector(
          (s) => s[key],
          () => heard.push(`${name}.${String(key)}`),
        );
      }
      store.subscribeSelector(
        (s) => s,
        () => heard.push(name),
        (a, b) => a === b,
      );
    };
    const named = { roomStore, channelStore, memberStore, roleStore, dmStore };
    for (const [name, store] of Object.entries(named)) watch<object>(name, store as ObservableStore<object>);
    const ops = vi.fn();
    roomStore.subscribe(ops);

    applyReady(readyFrame());
    await Promise.resolve();
    expect(ops).toHaveBeenCalled(); // the operations ran and delivered
    expect(heard).toEqual([]);

    const changed = readyFrame();
    changed.members[1]!.status = 'online';
    applyReady(changed);
    await Promise.resolve();
    expect(heard).toEqual(['memberStore.members', 'memberStore']);
  });
});

describe('the resets at sign-out', () => {
  it('leave nothing of the previous account but the receipts, the two room keys and the previews', async () => {
    applyReady(readyFrame());
    channelStore.selectChannel(10);
    memberStore.addTypingUser(10, 2);
    friendStore.setFriendLists({ friends: [{ id: 2, username: 'friend', avatar: null, status: 'idle' }] });
    friendStore.setFriendPresence(2, 'online', ['web']);
    dmStore.recordDmReadReceipt(500, 7);
    writeDmPreview(500, 7, 'see you');
    messageStore.replaceChannelHistory(10, [historyItem(10, 1)], false);
    messageStore.applyOwnReaction(1, 10, '👍', 1, 'add');
    messageStore.replaceAroundWindow(11, [historyItem(11, 5)], true, true);
    messageStore.appendLiveMessage(liveMessage(11, 9));

    resetAll();

    expect(roomStore.getState()).toEqual({ rooms: [], activeRoomId: null, roomUnread: new Map() });
    expect(channelStore.getState()).toEqual({ channels: new Map(), activeChannelId: null, categoryOrder: [] });
    expect(memberStore.getState()).toEqual({ members: new Map(), typingUsers: new Map() });
    expect(roleStore.getState()).toEqual({ roles: [] });
    expect(friendStore.getState()).toEqual({ friends: [], incoming: [], outgoing: [], platforms: new Map() });
    expect(dmStore.getState()).toEqual({ channels: [], readReceipts: new Map([[500, 7]]) });
    expect(messageStore.getState()).toEqual({
      messagesByChannel: new Map(),
      pendingSends: new Map(),
      loadedChannels: new Set(),
      hasMore: new Map(),
      hasMoreNewer: new Map(),
    });
    expect(messageStore.consumeReactionEcho(1, '👍', 1, 'add')).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    expect(Object.keys(localStorage).sort()).toEqual(
      [DM_RECEIPTS_KEY, `${DM_PREVIEW_PREFIX}500`, LAST_ACTIVE_ROOM_KEY, ROOM_AVATARS_KEY].sort(),
    );
    // A first page after the reset is not held back by the old detached window.
    messageStore.appendLiveMessage(liveMessage(11, 10));
    expect(messageStore.selectChannelMessages(11).map((m) => m.id)).toEqual([10]);
  });
});

import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClientError } from '../connection/api_client';
import type { DmChannelRecord } from '../connection/protocol';
import { setLocale } from '../shell/i18n';
import { UiStore } from '../shell/ui_store';
import { channelStore } from './channel_store';
import { createDmOperations } from './dm_operations';
import { dmStore, type DmConversation } from './dm_store';
import { memberStore } from './member_store';
import { resetCommunity } from './testing/community_fixture';

const conversation = (id: number, extra: Partial<DmConversation> = {}): DmConversation => ({
  channelId: 100 + id,
  recipient: { id, username: `user${id}`, avatar: null, status: 'online', lastSeenAt: null },
  lastMessageId: null,
  lastMessage: '',
  lastMessageAt: '',
  unreadCount: 0,
  mentionCount: 0,
  isSaved: false,
  ...extra,
});

function ops(createDm: (id: number) => Promise<DmChannelRecord>) {
  const toasts: Array<[string, string]> = [];
  const calls: Array<[number, number]> = [];
  const api = { createDm: vi.fn(createDm), closeDm: vi.fn(async () => {}) };
  const o = createDmOperations({
    api: api as never,
    toast: (t, k) => toasts.push([t, k]),
    startDmCall: (channelId, recipient) => calls.push([channelId, recipient.id]),
  });
  return { o, api, toasts, calls };
}

const answer = (id: number, extra: Partial<DmChannelRecord['recipient']> = {}): DmChannelRecord => ({
  channel_id: 100 + id,
  recipient: { id, username: `renamed${id}`, avatar: 'a.png', ...extra } as DmChannelRecord['recipient'],
});

beforeEach(() => {
  resetCommunity();
  dmStore.reset();
  setLocale('en');
});

describe('creating a conversation', () => {
  it('keeps an open conversation preview, time, counters and saved flag; the recipient comes from the answer', async () => {
    dmStore.setDmChannels([
      conversation(2),
      conversation(1, {
        lastMessageId: 7,
        lastMessage: 'hi',
        lastMessageAt: '2026-01-01 10:00:00',
        unreadCount: 3,
        mentionCount: 1,
        isSaved: true,
      }),
    ]);
    const { o } = ops(async (id) => answer(id, { status: 'dnd' }));
    const made = await o.createDmConversation(1);
    const stored = dmStore.getState().channels[0]!;
    expect(made).toMatchObject({ unreadCount: 3, mentionCount: 1 });
    expect(stored).toMatchObject({
      channelId: 101,
      lastMessageId: 7,
      lastMessage: 'hi',
      lastMessageAt: '2026-01-01 10:00:00',
      isSaved: true,
      recipient: { id: 1, username: 'renamed1', avatar: 'a.png', status: 'dnd' },
    });
    // Opening it cleared its counters and made the channel entry.
    expect(stored.unreadCount).toBe(0);
    expect(UiStore.getState()).toMatchObject({ activeDmUserId: 1, sidebarMode: 'dms' });
    expect(channelStore.getState().activeChannelId).toBe(101);
    expect(channelStore.getState().channels.get(101)).toMatchObject({ type: 'dm', name: 'Saved Messages' });
  });

  it('takes a missing status from the member list, else "offline"', async () => {
    memberStore.setMembers([{ id: 4, username: 'm', avatar: null, role: 'member', status: 'idle' }] as never);
    const { o } = ops(async (id) => answer(id));
    expect((await o.createDmConversation(4))?.recipient.status).toBe('idle');
    expect((await o.createDmConversation(5))?.recipient.status).toBe('offline');
  });

  it.each([
    [new ApiClientError(403, 'DM_NOT_ALLOWED', 'no'), ["This user isn't accepting messages from you", 'info']],
    [new ApiClientError(500, 'X', 'Server says no'), ['Server says no', 'error']],
    [new Error(''), ['Failed to create DM', 'error']],
  ])('a failure %s shows its toast and changes nothing', async (error, expected) => {
    const { o, toasts } = ops(async () => {
      throw error;
    });
    expect(await o.createDmConversation(1)).toBeNull();
    expect(toasts).toEqual([expected]);
    expect(dmStore.getState().channels).toEqual([]);
    expect(UiStore.getState().sidebarMode).toBe('channels');
  });

  it('startCallWith posts even for an existing conversation, then starts the call', async () => {
    dmStore.setDmChannels([conversation(1)]);
    const { o, api, calls } = ops(async (id) => answer(id));
    await o.startCallWith(1);
    expect(api.createDm).toHaveBeenCalledWith(1);
    expect(calls).toEqual([[101, 1]]);
  });

  it('openDmWith opens an existing conversation without posting', async () => {
    dmStore.setDmChannels([conversation(1), conversation(2)]);
    const { o, api } = ops(async (id) => answer(id));
    await o.openDmWith(2);
    expect(api.createDm).not.toHaveBeenCalled();
    expect(UiStore.getState().activeDmUserId).toBe(2);
  });
});

describe('closing a conversation', () => {
  it('closing the active one opens the first remaining; the last returns to the channels', () => {
    dmStore.setDmChannels([conversation(1), conversation(2)]);
    const { o, api } = ops(async (id) => answer(id));
    o.openDmConversation(dmStore.getState().channels[0]!);
    o.closeDmWith(1);
    expect(api.closeDm).toHaveBeenCalledWith(101);
    expect(UiStore.getState().activeDmUserId).toBe(2);
    expect(channelStore.getState().activeChannelId).toBe(102);
    o.closeDmWith(2);
    expect(dmStore.getState().channels).toEqual([]);
    expect(UiStore.getState().sidebarMode).toBe('channels');
    expect(channelStore.getState().activeChannelId).toBeNull();
  });

  it('closing another one leaves the open conversation, and a refused DELETE keeps it closed', async () => {
    dmStore.setDmChannels([conversation(1), conversation(2)]);
    const { o, api } = ops(async (id) => answer(id));
    api.closeDm.mockRejectedValueOnce(new Error('down'));
    o.openDmConversation(dmStore.getState().channels[0]!);
    o.closeDmWith(2);
    await Promise.resolve();
    expect(dmStore.getState().channels.map((c) => c.channelId)).toEqual([101]);
    expect(channelStore.getState().activeChannelId).toBe(101);
  });
});

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { DmChannelRecord } from '../connection/protocol';
import { setLocale } from '../shell/i18n';
import {
  cachedDmPreview,
  DM_PREVIEW_PREFIX,
  DM_RECEIPTS_KEY,
  DmStore,
  loadDmReceipts,
  rewriteDmPreview,
  writeDmPreview,
  type DmConversation,
} from './dm_store';
import { MemberStore } from './member_store';

beforeEach(() => setLocale('en'));
afterEach(() => localStorage.clear());

const record = (channel_id: number, extra: Partial<DmChannelRecord> = {}): DmChannelRecord => ({
  channel_id,
  recipient: { id: 100 + channel_id, username: `p${channel_id}`, avatar: null, status: 'online' },
  ...extra,
});

function storeWith(...records: DmChannelRecord[]) {
  const members = new MemberStore();
  const dms = new DmStore(members);
  dms.setDmChannels(records.map((r) => dms.buildDmConversation(r)));
  return { dms, members };
}

const order = (dms: DmStore) => dms.getState().channels.map((c) => c.channelId);

describe('buildDmConversation', () => {
  it('fills absent fields with defaults', () => {
    const { dms } = storeWith();
    expect(dms.buildDmConversation({ channel_id: 4, recipient: { id: 9, username: 'x', avatar: '' } })).toEqual({
      channelId: 4,
      recipient: { id: 9, username: 'x', avatar: '', status: 'offline', lastSeenAt: null },
      lastMessageId: null,
      lastMessage: '',
      lastMessageAt: '',
      unreadCount: 0,
      mentionCount: 0,
      isSaved: false,
    });
  });

  it('keeps the stored mention count, and unread count, last message and saved flag when the record lacks them', () => {
    const { dms } = storeWith(
      record(1, { unread_count: 4, last_message_id: 50, last_message: 'hi', last_message_at: 't1', is_saved: true }),
    );
    dms.recordDmMessage(1, 51, 'yo', 't2', true);
    const next = dms.buildDmConversation({ channel_id: 1, recipient: { id: 101, username: 'p1', avatar: null } });
    expect(next).toMatchObject({
      lastMessageId: 51,
      lastMessage: 'yo',
      lastMessageAt: 't2',
      unreadCount: 5,
      mentionCount: 1,
      isSaved: true,
    });
    expect(dms.buildDmConversation(record(1, { last_message_id: null, unread_count: -3 }))).toMatchObject({
      lastMessageId: null,
      unreadCount: 0,
    });
  });

  it.each([
    ['the given status', 'dnd', 'idle', 'online', 'dnd'],
    ['the previous status', '', 'idle', 'online', 'idle'],
    ["the member's status", '', undefined, 'dnd', 'dnd'],
    ['offline', '', undefined, undefined, 'offline'],
  ] as const)('recipient status falls back to %s', (_label, given, previous, member, expected) => {
    const { dms, members } = storeWith();
    if (previous)
      dms.setDmChannels([
        dms.buildDmConversation(record(1, { recipient: { id: 7, username: 'p', avatar: null, status: previous } })),
      ]);
    if (member) members.setMembers([{ id: 7, username: 'p', avatar: null, role: 'member', status: member }]);
    const status = given as DmChannelRecord['recipient']['status'];
    expect(
      dms.buildDmConversation(record(1, { recipient: { id: 7, username: 'p', avatar: null, status } })).recipient
        .status,
    ).toBe(expected);
  });

  it('previews the last message with placeholders', () => {
    const { dms } = storeWith();
    expect(dms.buildDmConversation(record(1, { last_message: '/api/v1/stickers/4/file' })).lastMessage).toBe(
      '[Sticker]',
    );
  });
});

describe('DmStore', () => {
  it('counts messages from the partner, moves own messages to the front without counting, and clears on open', () => {
    const { dms } = storeWith(record(1), record(2));
    dms.recordDmMessage(2, 10, 'a', 't');
    dms.recordDmMessage(2, 11, '@everyone b', 't', true);
    expect(dms.getState().channels[0]).toMatchObject({ channelId: 2, unreadCount: 2, mentionCount: 1 });
    dms.setDmLastMessage(1, 12, 'own', 't3');
    expect(order(dms)).toEqual([1, 2]);
    expect(dms.getState().channels[0]).toMatchObject({ unreadCount: 0, lastMessage: 'own', lastMessageId: 12 });
    dms.clearDmUnread(2);
    expect(dms.getState().channels[1]).toMatchObject({ unreadCount: 0, mentionCount: 0 });
  });

  it('edits the preview of the newest message in place and ignores an edit of an older one', () => {
    const { dms } = storeWith(record(1), record(2));
    dms.setDmLastMessage(2, 30, 'old text', 't');
    dms.setDmLastMessage(1, 40, 'x', 't');
    dms.updateDmLastMessageText(2, 30, 'new text');
    expect(order(dms)).toEqual([1, 2]);
    expect(dms.getState().channels[1]!.lastMessage).toBe('new text');
    const before = dms.getState();
    dms.updateDmLastMessageText(2, 29, 'older edit');
    dms.updateDmLastMessageText(99, 30, 'unknown');
    expect(dms.getState()).toBe(before);
  });

  it('sets presence and avatars of every conversation with that partner', () => {
    const { dms } = storeWith(record(1, { recipient: { id: 5, username: 'a', avatar: '/a', last_seen_at: 'old' } }));
    dms.setDmRecipientPresence(5, 'online', 'new');
    expect(dms.getState().channels[0]!.recipient).toMatchObject({ status: 'online', lastSeenAt: 'old' });
    dms.setDmRecipientPresence(5, 'offline', 'new');
    dms.setDmRecipientAvatar(5, null);
    expect(dms.getState().channels[0]!.recipient).toMatchObject({ status: 'offline', lastSeenAt: 'new', avatar: '' });
  });

  it('names the saved-messages conversation by its text', () => {
    const { dms } = storeWith();
    const saved = dms.buildDmConversation(record(1, { is_saved: true }));
    expect([dms.dmDisplayName(saved), dms.dmDisplayName({ ...saved, isSaved: false } as DmConversation)]).toEqual([
      'Saved Messages',
      'p1',
    ]);
  });
});

describe('read receipts', () => {
  it('grow only, are written, and survive a reload and a reset', () => {
    const { dms } = storeWith(record(12));
    dms.recordDmReadReceipt(12, 340);
    dms.recordDmReadReceipt(12, 200);
    expect(dms.getState().readReceipts.get(12)).toBe(340);
    expect(JSON.parse(localStorage.getItem(DM_RECEIPTS_KEY)!)).toEqual({ '12': 340 });
    dms.reset();
    expect(dms.getState().channels).toEqual([]);
    expect(dms.getState().readReceipts.get(12)).toBe(340);
    expect(new DmStore(new MemberStore()).getState().readReceipts.get(12)).toBe(340);
  });

  it.each([
    ['missing', null, []],
    ['bad JSON', '{', []],
    ['an array', '[340]', []],
    ['numbers as keys', '{"12":340}', [[12, 340]]],
    ['wrong-typed receipts', '{"1":"340","2":-5,"3":1.5,"4":null,"x":9,"5":7}', [[5, 7]]],
  ])('stored %s', (_label, raw, expected) => {
    if (raw !== null) localStorage.setItem(DM_RECEIPTS_KEY, raw);
    expect([...loadDmReceipts()]).toEqual(expected);
  });

  it.each([0, -1, 2.5, Number.NaN, Number.POSITIVE_INFINITY])('ignores the receipt %s', (id) => {
    const { dms } = storeWith(record(1));
    dms.recordDmReadReceipt(1, id);
    expect(dms.getState().readReceipts.has(1)).toBe(false);
    expect(localStorage.getItem(DM_RECEIPTS_KEY)).toBeNull();
  });
});

describe('cached previews', () => {
  it('answer only for the newest message and keep at most 200 code points', () => {
    writeDmPreview(3, 50, 'hello');
    expect([cachedDmPreview(3, 50), cachedDmPreview(3, 49), cachedDmPreview(3, null), cachedDmPreview(4, 50)]).toEqual([
      'hello',
      null,
      null,
      null,
    ]);
    rewriteDmPreview(3, 49, 'not this one');
    rewriteDmPreview(3, 50, 'edited');
    expect(cachedDmPreview(3, 50)).toBe('edited');
    writeDmPreview(3, 51, '😀'.repeat(250));
    expect(Array.from(cachedDmPreview(3, 51)!)).toHaveLength(200);
    localStorage.setItem(`${DM_PREVIEW_PREFIX}5`, '{"id":"7","text":"x"}');
    expect(cachedDmPreview(5, 7)).toBeNull();
  });
});

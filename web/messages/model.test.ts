import { beforeEach, describe, expect, it } from 'vitest';
import { setLocale } from '../shell/i18n';
import {
  forwardOriginFrom,
  MESSAGE_WINDOW_CAP,
  mentionsMe,
  messageFromEvent,
  messageFromHistory,
  messagePreviewText,
  MessageStore,
  type ChatMessagePayload,
  type MessageAttachment,
  type MessageReaction,
} from './model';
import { historyItem, HistorySource } from './testing/history_source';

const CH = 3;

const live = (id: number, channelId = CH): ChatMessagePayload => ({
  id,
  channel_id: channelId,
  user: { id: 2, username: 'friend', avatar: null },
  content: `live ${id}`,
  attachments: [],
  reply_to: null,
  timestamp: '2026-01-01 10:00:00',
});

const page = (ids: number[]) => ids.map((id) => historyItem(CH, id)).reverse();
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
const ids = (store: MessageStore, channelId = CH) => store.selectChannelMessages(channelId).map((m) => m.id);

describe('conversions', () => {
  it('builds the record from a live frame and from a history item', () => {
    expect(messageFromEvent({ ...live(5), forwarded_from: { user_id: 9, username: 'orig', avatar: null } })).toEqual({
      id: 5,
      channelId: CH,
      user: { id: 2, username: 'friend', avatar: null },
      content: 'live 5',
      replyTo: null,
      attachments: [],
      reactions: [],
      pinned: false,
      editedAt: null,
      deleted: false,
      timestamp: '2026-01-01 10:00:00',
      forwardedFrom: { userId: 9, username: 'orig', avatar: null },
    });
    const h = historyItem(CH, 7, {
      pinned: true,
      deleted: true,
      edited_at: '2026-01-02',
      reply_to: 4,
      reactions: [{ emoji: 'p1', count: 2, me: true, voters: ['a', 'b'] }],
    });
    expect(messageFromHistory(h)).toMatchObject({
      id: 7,
      pinned: true,
      deleted: true,
      editedAt: '2026-01-02',
      replyTo: 4,
      reactions: [{ emoji: 'p1', count: 2, me: true, voters: ['a', 'b'] }],
      forwardedFrom: null,
    });
    expect(forwardOriginFrom({ user_id: 1, username: 'x' })).toEqual({ userId: 1, username: 'x', avatar: null });
    expect(forwardOriginFrom(null)).toBeNull();
  });
});

/** The window invariants that the message list relies on. */
function expectWindow(store: MessageStore, source: HistorySource) {
  const list = ids(store);
  expect(list.length).toBeLessThanOrEqual(MESSAGE_WINDOW_CAP);
  for (let i = 1; i < list.length; i++) expect(list[i]).toBeGreaterThan(list[i - 1]!);
  const all = source.items.map((m) => m.id);
  // Consecutive: the window is one stretch of the server's history.
  const start = all.indexOf(list[0]!);
  expect(all.slice(start, start + list.length)).toEqual(list);
  expect(store.selectHasMore(CH)).toBe(all[0]! < list[0]!);
  expect(store.selectHasMoreNewer(CH)).toBe(all[all.length - 1]! > list[list.length - 1]!);
}

describe('paging through 1,200 messages', () => {
  it('walks up to the oldest, jumps around an old one and pages back to the live end', () => {
    const source = new HistorySource(CH, 1_200, 1);
    const store = new MessageStore();
    const first = source.page({ limit: 50 });
    store.replaceChannelHistory(CH, first.messages, first.has_more);
    expectWindow(store, source);
    let steps = 0;
    while (store.selectHasMore(CH)) {
      const p = source.page({ before: ids(store)[0]!, limit: 50 });
      store.prependOlderPage(CH, p.messages, p.has_more);
      expectWindow(store, source);
      if (++steps > 100) throw new Error('upward paging does not end');
    }
    expect(ids(store)[0]).toBe(1);
    expect(store.selectHasMoreNewer(CH)).toBe(true);

    const around = source.page({ around: 150, limit: 50 });
    store.replaceAroundWindow(CH, around.messages, around.has_more, around.has_more_after!);
    expectWindow(store, source);
    expect(ids(store)).toContain(150);
    steps = 0;
    while (store.selectHasMoreNewer(CH)) {
      const list = ids(store);
      const p = source.page({ after: list[list.length - 1]!, limit: 100 });
      store.appendNewerPage(CH, p.messages, p.has_more_after!);
      expectWindow(store, source);
      if (++steps > 100) throw new Error('downward paging does not end');
    }
    expect(ids(store).at(-1)).toBe(1_200);

    // Attached again: live messages show.
    store.appendLiveMessage(live(1_201));
    expect(ids(store).at(-1)).toBe(1_201);
  });

  it('ignores a message sent while detached and shows it once after the newest end is reloaded', () => {
    const source = new HistorySource(CH, 300, 1);
    const store = new MessageStore();
    const around = source.page({ around: 20, limit: 50 });
    store.replaceAroundWindow(CH, around.messages, around.has_more, around.has_more_after!);
    const before = store.getState();
    source.add(301);
    store.appendLiveMessage(live(301));
    expect(store.getState()).toBe(before);
    store.unloadChannel(CH);
    const newest = source.page({ limit: 50 });
    store.replaceChannelHistory(CH, newest.messages, newest.has_more);
    expect(ids(store).filter((id) => id === 301)).toHaveLength(1);
    expectWindow(store, source);
  });

  it('shows once a message that arrives while the first page is on its way', () => {
    const source = new HistorySource(CH, 120, 1);
    const store = new MessageStore();
    const built = source.page({ limit: 50 }); // built before 121 and 122 are stored
    source.add(121);
    store.appendLiveMessage(live(121));
    source.add(122);
    store.replaceChannelHistory(CH, built.messages, built.has_more);
    store.appendLiveMessage(live(122));
    expect(ids(store)).toEqual(range(71, 122));
    // The same page again (a reconnect) and the same live frames again change nothing.
    store.replaceChannelHistory(CH, source.page({ limit: 52 }).messages, true);
    store.appendLiveMessage(live(122));
    expect(ids(store)).toEqual(range(71, 122));
  });

  it('asks once more after a re-attaching page that is older than an ignored live message', () => {
    const source = new HistorySource(CH, 200, 1);
    const store = new MessageStore();
    const around = source.page({ around: 150, limit: 50 });
    store.replaceAroundWindow(CH, around.messages, around.has_more, around.has_more_after!);
    const built = source.page({ after: ids(store).at(-1)!, limit: 100 }); // built before 201 exists
    source.add(201);
    store.appendLiveMessage(live(201));
    store.appendNewerPage(CH, built.messages, built.has_more_after!);
    expect(store.selectHasMoreNewer(CH)).toBe(true);
    const again = source.page({ after: ids(store).at(-1)!, limit: 100 });
    store.appendNewerPage(CH, again.messages, again.has_more_after!);
    expect(store.selectHasMoreNewer(CH)).toBe(false);
    expect(ids(store).at(-1)).toBe(201);
    expectWindow(store, source);
  });
});

describe('MessageStore windows', () => {
  let store: MessageStore;
  beforeEach(() => (store = new MessageStore()));

  it('gives a first page of 50 in ascending order, loaded, with both flags false', () => {
    store.replaceChannelHistory(CH, page(range(1, 50)), false);
    expect(ids(store)).toEqual(range(1, 50));
    expect([store.isChannelLoaded(CH), store.selectHasMore(CH), store.selectHasMoreNewer(CH)]).toEqual([
      true,
      false,
      false,
    ]);
  });

  it('drops the oldest at the 501st live message and marks older history', () => {
    store.replaceChannelHistory(CH, page(range(1, 100)), false);
    for (let id = 101; id <= 500; id++) store.appendLiveMessage(live(id));
    expect(store.selectHasMore(CH)).toBe(false);
    store.appendLiveMessage(live(501));
    expect(ids(store)).toEqual(range(2, 501));
    expect(store.selectHasMore(CH)).toBe(true);
  });

  it.each([
    ['inside the window', 501, true],
    ['older than the oldest', 1, false],
  ])('inserts a live message %s of a full window and keeps 500', (_label, id, kept) => {
    const even = range(1, 500).map((n) => n * 2);
    store.replaceChannelHistory(CH, page(even), false);
    store.appendLiveMessage(live(id));
    const list = ids(store);
    expect(list).toHaveLength(500);
    expect(list.includes(id)).toBe(kept);
    expect(list[0]).toBe(kept ? 4 : 2);
    for (let i = 1; i < list.length; i++) expect(list[i]).toBeGreaterThan(list[i - 1]!);
    expect(store.selectHasMore(CH)).toBe(true);
  });

  it('keeps the stored record of a live duplicate and inserts an older live message in order', () => {
    store.replaceChannelHistory(CH, [historyItem(CH, 20, { pinned: true }), historyItem(CH, 10)], false);
    store.applyReactionUpdate({ message_id: 20, channel_id: CH, emoji: '👍', user_id: 4, action: 'add' }, 1);
    const kept = store.selectChannelMessages(CH)[1];
    store.appendLiveMessage(live(20));
    expect(store.selectChannelMessages(CH)[1]).toBe(kept);
    store.appendLiveMessage(live(15));
    store.appendLiveMessage(live(5));
    expect(ids(store)).toEqual([5, 10, 15, 20]);
  });

  it('drops a live message older than the oldest while older history exists', () => {
    store.replaceChannelHistory(CH, page(range(100, 149)), true);
    const before = store.getState();
    store.appendLiveMessage(live(50));
    expect(store.getState()).toBe(before);
  });

  it('ignores live messages while detached and clears the detachment with a final newer page', () => {
    store.replaceAroundWindow(CH, page(range(10, 59)), true, true);
    expect(store.selectHasMoreNewer(CH)).toBe(true);
    const before = store.getState();
    store.appendLiveMessage(live(999));
    expect(store.getState()).toBe(before);
    store.appendNewerPage(CH, page(range(60, 70)), false);
    expect(store.selectHasMoreNewer(CH)).toBe(true); // 999 was ignored: one more request after 70
    store.appendNewerPage(CH, page([999]), false);
    expect(store.selectHasMoreNewer(CH)).toBe(false);
  });

  it('drops the 30 oldest when a newer page takes the window from 480 to 530', () => {
    store.replaceAroundWindow(CH, page(range(1, 480)), false, true);
    store.appendNewerPage(CH, page(range(481, 530)), false);
    expect(ids(store)).toEqual(range(31, 530));
    expect(store.selectHasMore(CH)).toBe(true);
  });

  it('keeps the oldest 500 when an older page would pass the cap, and detaches', () => {
    store.replaceChannelHistory(CH, page(range(101, 580)), true);
    store.prependOlderPage(CH, page(range(51, 100)), true);
    expect(ids(store)).toEqual(range(51, 550));
    expect([store.selectHasMore(CH), store.selectHasMoreNewer(CH)]).toEqual([true, true]);
  });

  it('lets a page entry replace the kept record of its id', () => {
    store.replaceChannelHistory(CH, page(range(1, 10)), false);
    store.appendNewerPage(CH, [historyItem(CH, 11), historyItem(CH, 10, { content: 'edited', edited_at: 'x' })], false);
    expect(store.selectChannelMessages(CH).find((m) => m.id === 10)?.content).toBe('edited');
    expect(ids(store)).toEqual(range(1, 11));
  });

  it('creates a one-message list for a never loaded channel, replaced by its first page', () => {
    store.appendLiveMessage(live(40, 8));
    expect([ids(store, 8), store.isChannelLoaded(8)]).toEqual([[40], false]);
    store.replaceChannelHistory(8, [historyItem(8, 40), historyItem(8, 39)], false);
    expect([ids(store, 8), store.isChannelLoaded(8)]).toEqual([[39, 40], true]);
    store.unloadChannel(8);
    expect([ids(store, 8), store.isChannelLoaded(8)]).toEqual([[39, 40], false]);
  });

  it('keeps the state when the same first page comes again', () => {
    store.replaceChannelHistory(CH, page(range(1, 50)), false);
    const s = store.getState();
    store.replaceChannelHistory(CH, page(range(1, 50)), false);
    expect(store.getState()).toBe(s);
  });

  it('applies edits, deletions and pins to known messages only', () => {
    store.replaceChannelHistory(CH, page([1, 2]), false);
    const before = store.getState();
    store.applyMessageEdit({ channel_id: CH, message_id: 9, content: 'x', edited_at: 't', attachments: [] });
    store.markMessageDeleted({ channel_id: 4, message_id: 1 });
    store.setMessagePinned(CH, 9, true);
    expect(store.getState()).toBe(before);
    store.applyMessageEdit({ channel_id: CH, message_id: 1, content: 'new', edited_at: 't', attachments: [] });
    store.markMessageDeleted({ channel_id: CH, message_id: 2 });
    store.setMessagePinned(CH, 1, true);
    const [a, b] = store.selectChannelMessages(CH);
    expect(a).toMatchObject({ content: 'new', editedAt: 't', pinned: true });
    expect(b).toMatchObject({ deleted: true, content: 'message 2' });
  });
});

describe('reactions', () => {
  const at = (store: MessageStore) => store.selectChannelMessages(CH)[0]!.reactions;
  const upd = (emoji: string, user_id: number, action: 'add' | 'remove') => ({
    message_id: 1,
    channel_id: CH,
    emoji,
    user_id,
    action,
  });

  it.each([
    ['a new emoji appends count 1', [], upd('👍', 4, 'add'), undefined, [{ emoji: '👍', count: 1, me: false }]],
    ['an own vote with a name', [], upd('p1', 1, 'add'), 'me', [{ emoji: 'p1', count: 1, me: true, voters: ['me'] }]],
    [
      'an add to an entry counts and appends the voter once',
      [{ emoji: 'p2', count: 1, me: false, voters: ['a'] }],
      upd('p2', 4, 'add'),
      'a',
      [{ emoji: 'p2', count: 2, me: false, voters: ['a'] }],
    ],
    ['a remove to 0 removes the entry', [{ emoji: '👍', count: 1, me: true }], upd('👍', 1, 'remove'), undefined, []],
    [
      'a remove of someone else keeps me and drops the voter',
      [{ emoji: 'p1', count: 2, me: true, voters: ['me', 'b'] }],
      upd('p1', 4, 'remove'),
      'b',
      [{ emoji: 'p1', count: 1, me: true, voters: ['me'] }],
    ],
    [
      'a remove of an absent emoji does nothing',
      [{ emoji: 'x', count: 1, me: false }],
      upd('y', 4, 'remove'),
      undefined,
      [{ emoji: 'x', count: 1, me: false }],
    ],
  ] as const)('%s', (_label, initial, update, name, expected) => {
    const store = new MessageStore();
    store.replaceChannelHistory(
      CH,
      [historyItem(CH, 1, { reactions: structuredClone(initial) as unknown as MessageReaction[] })],
      false,
    );
    store.applyReactionUpdate(update, 1, name);
    expect(at(store)).toEqual(expected);
  });

  it('drops the echo of an own toggle once, then applies an identical frame', () => {
    const store = new MessageStore();
    store.replaceChannelHistory(CH, [historyItem(CH, 1)], false);
    store.applyOwnReaction(1, CH, '🔥', 1, 'add');
    expect(at(store)).toEqual([{ emoji: '🔥', count: 1, me: true }]);
    expect(store.consumeReactionEcho(1, '🔥', 1, 'add')).toBe(true);
    expect(store.consumeReactionEcho(1, '🔥', 1, 'add')).toBe(false);
    store.applyReactionUpdate(upd('🔥', 1, 'add'), 1);
    expect(at(store)).toEqual([{ emoji: '🔥', count: 2, me: true }]);
  });
});

describe('messagePreviewText', () => {
  beforeEach(() => setLocale('en'));
  const att = (mime: string, filename = 'file.bin'): MessageAttachment => ({ id: 'u1', url: '/u/1', filename, mime });

  it.each([
    ['plain text unchanged', '  hello  ', [], '  hello  '],
    ['a poll', '{"_t":"poll","q":"Lunch?","opts":["a","b"],"anon":false}', [], '[Poll] Lunch?'],
    ['a sticker path', ' /api/v1/stickers/12/file ', [], '[Sticker]'],
    ['a full sticker URL', 'https://h/api/v1/stickers/3/file', [], '[Sticker]'],
    ['a sticker path inside text', 'see /api/v1/stickers/12/file', [], 'see /api/v1/stickers/12/file'],
    ['an unknown one-token text', ':party:', [], ':party:'],
    ['a voice message', '', [att('audio/ogg', 'voice-1700000000000.ogg')], '[Voice]'],
    ['a voice message in webm video', '', [att('video/webm', 'voice-12.webm')], '[Voice]'],
    ['audio that is not a voice name', '', [att('audio/ogg', 'voice-x.ogg')], '[Audio]'],
    ['a photo with text', 'look', [att('image/png')], 'look [Photo]'],
    ['a video', ' ', [att('video/mp4')], '[Video]'],
    ['a file', '', [att('application/pdf')], '[File]'],
    ['duplicates once, in order', '', [att('image/png'), att('application/zip'), att('image/jpeg')], '[Photo] [File]'],
  ] as const)('%s', (_label, content, attachments, expected) => {
    expect(messagePreviewText(content, [...attachments])).toBe(expected);
  });
});

describe('mentionsMe', () => {
  it.each([
    ['@everyone, hi', 'tester', true],
    ['ping @here', '', true],
    ['tester, hi', 'tester', false],
    ['@Tester', 'tester', true],
    ['hi @TESTER, look', 'Tester', true],
    ['@testers', 'tester', false],
    ['@tester.', 'tester', false],
    ['@tester\tnext', 'tester', true],
    ['x @testers and @tester', 'tester', true],
    ['@a.b', 'a.b', true],
    ['@axb', 'a.b', false],
    ['@x( hi', 'x(', true],
    ['@x', 'x(', false],
    ['@ПЁТР ok', 'пётр', true],
    ['@', '', false],
  ])('%j for own name %j is %s', (content, name, expected) => {
    expect(mentionsMe(content, name)).toBe(expected);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SearchResult } from '../connection/api_client';
import { channelStore } from '../community/channel_store';
import { dmStore, type DmConversation } from '../community/dm_store';
import { roomStore } from '../community/room_store';
import { channel, FakeWs, resetCommunity, room } from '../community/testing/community_fixture';
import { setLocale } from '../shell/i18n';
import { messageStore } from './model';
import {
  FIRST_PAGE_WAIT_MS,
  ROOM_SWITCH_WAIT_MS,
  SEARCH_DEBOUNCE_MS,
  SearchController,
  SearchOverlay,
  searchPreview,
} from './search';
import { historyItem } from './testing/history_source';

const result = (id: number, extra: Partial<SearchResult> = {}): SearchResult => ({
  message_id: id,
  channel_id: 1,
  channel_name: 'general',
  room_id: 1,
  room_name: 'Lobby',
  user: { username: `user${id}` },
  content: `hit ${id}`,
  timestamp: '2026-01-05T08:30:00Z',
  ...extra,
});

const conversation = (channelId: number, extra: Partial<DmConversation> = {}): DmConversation => ({
  channelId,
  recipient: {
    id: channelId - 1000,
    username: `partner${channelId}`,
    avatar: null,
    status: 'online',
    lastSeenAt: null,
  },
  lastMessageId: null,
  lastMessage: '',
  lastMessageAt: '',
  unreadCount: 0,
  mentionCount: 0,
  isSaved: false,
  ...extra,
});

const input = (): HTMLInputElement => document.querySelector<HTMLInputElement>('.search-overlay-input')!;
const type = (text: string): void => {
  input().value = text;
  input().dispatchEvent(new Event('input'));
};
const key = (k: string, init: KeyboardEventInit = {}): void => {
  input().dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }));
};
const statusText = (): string | null => {
  const el = document.querySelector<HTMLElement>('.search-status')!;
  return el.hidden ? null : el.textContent;
};
const rows = (): HTMLElement[] => [...document.querySelectorAll<HTMLElement>('.search-result-item')];
const activeIds = (): string[] =>
  rows()
    .filter((r) => r.classList.contains('search-result-item--active'))
    .map((r) => r.dataset.msgId!);

/** Lets promise callbacks and the renders they cause run. */
const settle = async (): Promise<void> => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

/** Runs `n` animation frames, each after the promise work the one before started. */
const frames = async (n: number): Promise<void> => {
  for (let i = 0; i < n; i++) {
    vi.advanceTimersByTime(17);
    await settle();
  }
};

beforeEach(() => {
  vi.useFakeTimers();
  setLocale('en');
  resetCommunity();
  dmStore.reset();
  messageStore.reset();
  document.body.innerHTML = '';
});
afterEach(() => {
  vi.useRealTimers();
});

function mountOverlay(onSearch: (q: string, signal: AbortSignal) => Promise<readonly SearchResult[]>) {
  const calls: Array<{ query: string; signal: AbortSignal }> = [];
  const selected: SearchResult[] = [];
  const onClose = vi.fn();
  const view = SearchOverlay({
    onSearch: (query, _channel, signal) => {
      calls.push({ query, signal });
      return onSearch(query, signal);
    },
    onSelectResult: (r) => selected.push(r),
    onClose,
  });
  view.mount(document.body);
  return { view, calls, selected, onClose };
}

describe('SearchOverlay', () => {
  it('asks nothing for one character and shows the minimum; one request 300 ms after the last key', async () => {
    const { calls } = mountOverlay(async () => []);
    type(' h ');
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS);
    expect(statusText()).toBe('Type at least 2 characters');
    expect(calls).toHaveLength(0);

    for (const text of ['he', 'hel', 'hell', 'hello ']) {
      type(text);
      vi.advanceTimersByTime(100);
    }
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS - 101);
    expect(calls).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(calls.map((c) => c.query)).toEqual(['hello']);
    expect(statusText()).toBe('Searching...');
    await settle();
    expect(statusText()).toBe('No results found');

    type('');
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS);
    expect(statusText()).toBeNull();
    expect(calls).toHaveLength(1);
  });

  it('aborts the running request for a new one; the old answer is never drawn', async () => {
    const answers: Array<(r: SearchResult[]) => void> = [];
    const { calls } = mountOverlay(() => new Promise((resolve) => answers.push(resolve)));
    type('first');
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS);
    type('second');
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS);
    expect(calls.map((c) => [c.query, c.signal.aborted])).toEqual([
      ['first', true],
      ['second', false],
    ]);
    answers[1]!([result(2)]);
    answers[0]!([result(1)]);
    await settle();
    expect(rows().map((r) => r.dataset.msgId)).toEqual(['2']);
  });

  it('moves the active row with wrap-around; Enter picks it and closes, but not while composing', async () => {
    const { selected, onClose } = mountOverlay(async () => [result(1), result(2), result(3)]);
    type('hit');
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS);
    await settle();
    expect(activeIds()).toEqual(['1']);
    key('ArrowUp');
    expect(activeIds()).toEqual(['3']);
    expect(rows()[2]!.getAttribute('aria-selected')).toBe('true');
    key('ArrowDown');
    expect(activeIds()).toEqual(['1']);
    key('ArrowUp');
    key('Enter', { isComposing: true });
    expect(selected).toEqual([]);
    key('Enter');
    expect(selected.map((r) => r.message_id)).toEqual([3]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('keeps the earlier results when a search fails; Escape and the backdrop close', async () => {
    let fail = false;
    const { onClose } = mountOverlay(async () => {
      if (fail) throw new Error('boom');
      return [result(1)];
    });
    type('one');
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS);
    await settle();
    fail = true;
    type('two');
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS);
    await settle();
    expect(statusText()).toBe('Search failed');
    expect(rows()).toHaveLength(1);
    key('Escape');
    document.querySelector<HTMLElement>('.search-overlay')!.click();
    document.querySelector<HTMLElement>('.search-modal')!.click();
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('labels rows by room and channel and cuts the content at 200 code points', async () => {
    const long = '😀'.repeat(205);
    mountOverlay(async () => [result(1, { content: long }), result(2, { room_name: '', channel_name: 'solo' })]);
    type('hit');
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS);
    await settle();
    const [first, second] = rows();
    expect(first!.querySelector('.search-result-channel')!.textContent).toBe('Lobby › #general');
    expect(second!.querySelector('.search-result-channel')!.textContent).toBe('#solo');
    expect(first!.querySelector('.search-result-content')!.textContent).toBe('😀'.repeat(200) + '…');
    expect(searchPreview('😀'.repeat(200))).toBe('😀'.repeat(200));
    expect(first!.querySelector('.search-result-time')!.textContent).toMatch(/^Jan 5 \d\d:30/);
  });
});

describe('SearchController', () => {
  function controller(extra: { openDm?: (c: DmConversation) => void } = {}) {
    const ws = new FakeWs();
    const toasts: Array<[string, string]> = [];
    const jumps: Array<[number, number]> = [];
    const search = vi.fn(async () => ({ results: [] as SearchResult[] }));
    const ctrl = new SearchController({
      api: { search, createDm: vi.fn(), closeDm: vi.fn() } as never,
      ws: ws.asClient(),
      getRoot: () => document.body,
      getCurrentChannelId: () => channelStore.getState().activeChannelId,
      onJumpToMessage: (c, m) => jumps.push([c, m]),
      ...(extra.openDm ? { openDmConversation: extra.openDm } : {}),
      toast: (t, k) => toasts.push([t, k]),
    });
    return { ctrl, ws, toasts, jumps, search };
  }

  /** Opens the overlay, shows `results` and clicks the one at `index`. */
  async function pick(c: ReturnType<typeof controller>, results: SearchResult[], index = 0): Promise<void> {
    c.search.mockResolvedValueOnce({ results });
    c.ctrl.open();
    type('hit');
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS);
    await settle();
    rows()[index]!.click();
    await settle();
  }

  it('asks the server with the query alone; a result in another room switches it, then opens and jumps', async () => {
    roomStore.setRooms([room(1), room(2)], 1);
    channelStore.setChannels([channel(1)]);
    const c = controller();
    await pick(c, [result(77, { channel_id: 20, room_id: 2, room_name: 'Room 2' })]);
    expect(c.search).toHaveBeenCalledWith('hit', {}, expect.any(AbortSignal));
    expect(document.querySelector('.search-overlay')).toBeNull();
    expect(roomStore.getState().activeRoomId).toBe(2);
    expect(c.ws.of('room_focus')).toEqual([{ room_id: 2 }]);
    expect(channelStore.getState().activeChannelId).toBeNull();

    // The room's channels arrive, then the channel's first page.
    channelStore.setChannels([channel(20), channel(21)]);
    await settle();
    expect(channelStore.getState().activeChannelId).toBe(20);
    messageStore.replaceChannelHistory(20, [historyItem(20, 70)], false);
    await settle();
    await frames(1);
    expect(c.jumps).toEqual([]);
    await frames(1);
    expect(c.jumps).toEqual([[20, 77]]);
  });

  it.each([
    ['the room switch', ROOM_SWITCH_WAIT_MS, 2, 30, null],
    ['the first page', FIRST_PAGE_WAIT_MS, 1, 2, 2],
  ])('gives up silently when %s does not come in time', async (_what, limit, roomId, channelId, selected) => {
    roomStore.setRooms([room(1), room(2)], 1);
    channelStore.setChannels([channel(1), channel(2)]);
    const c = controller();
    await pick(c, [result(5, { channel_id: channelId, room_id: roomId })]);
    vi.advanceTimersByTime(limit + 1);
    await settle();
    // What comes after the limit changes nothing.
    channelStore.setChannels([channel(1), channel(2), channel(30)]);
    messageStore.replaceChannelHistory(channelId, [historyItem(channelId, 5)], false);
    await settle();
    await frames(3);
    expect(c.jumps).toEqual([]);
    expect(c.toasts).toEqual([]);
    expect(channelStore.getState().activeChannelId).toBe(selected);
  });

  it('does not select a channel of the active room that the store does not hold', async () => {
    roomStore.setRooms([room(1)], 1);
    channelStore.setChannels([channel(1)]);
    channelStore.selectChannel(1);
    const c = controller();
    await pick(c, [result(5, { channel_id: 99, room_id: 1 })]);
    vi.advanceTimersByTime(FIRST_PAGE_WAIT_MS + 100);
    await settle();
    expect(channelStore.getState().activeChannelId).toBe(1);
    expect(c.jumps).toEqual([]);
  });

  it('opens a DM result as the DM list does when the conversation is known, else says so', async () => {
    roomStore.setRooms([room(1)], 1);
    dmStore.setDmChannels([conversation(1001)]);
    const opened: number[] = [];
    const c = controller({
      openDm: (conv) => {
        opened.push(conv.channelId);
        channelStore.selectChannel(conv.channelId);
      },
    });
    await pick(c, [
      result(9, { channel_id: 1001, room_id: 0, room_name: '' }),
      result(8, { channel_id: 1002, room_id: 0 }),
    ]);
    expect(opened).toEqual([1001]);
    messageStore.replaceChannelHistory(1001, [historyItem(1001, 9)], false);
    await settle();
    await frames(2);
    expect(c.jumps).toEqual([[1001, 9]]);

    await pick(c, [result(8, { channel_id: 1002, room_id: 0 })]);
    expect(opened).toEqual([1001]);
    expect(c.toasts).toEqual([['This conversation is not in your direct messages', 'info']]);
    expect(channelStore.getState().activeChannelId).toBe(1001);
    expect(roomStore.getState().activeRoomId).toBe(1);
  });

  it('opens a known conversation through the people code by default and labels DM rows', async () => {
    dmStore.setDmChannels([conversation(1001), conversation(1005, { isSaved: true })]);
    const c = controller();
    c.search.mockResolvedValueOnce({
      results: [result(1, { channel_id: 1001, room_id: 0 }), result(2, { channel_id: 1005, room_id: 0 })],
    });
    c.ctrl.open();
    type('hit');
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS);
    await settle();
    expect(rows().map((r) => r.querySelector('.search-result-channel')!.textContent)).toEqual([
      'DM with partner1001',
      'Saved Messages',
    ]);
    rows()[0]!.click();
    await settle();
    expect(channelStore.getState().activeChannelId).toBe(1001);
    expect(channelStore.getState().channels.get(1001)?.type).toBe('dm');
  });

  it('opens one overlay at a time; a failed search toasts once and cleanup closes it', async () => {
    const c = controller();
    c.search.mockRejectedValueOnce(new Error('down'));
    c.ctrl.open();
    c.ctrl.open();
    expect(document.querySelectorAll('.search-overlay')).toHaveLength(1);
    type('hit');
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS);
    await settle();
    expect(c.toasts).toEqual([['Search failed', 'error']]);
    c.ctrl.cleanup();
    expect(document.querySelector('.search-overlay')).toBeNull();
  });
});

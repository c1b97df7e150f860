import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ApiClient, MessageQuery } from '../connection/api_client';
import { MessageController, PAGE_SIZE } from './message_controller';
import { MessageStore, type MessagePage } from './model';
import { HistorySource, liveMessage } from './testing/history_source';

const CH = 7;

/** A history route whose answers the test hands out one by one. */
class HeldApi {
  readonly calls: Array<{
    query: MessageQuery;
    signal: AbortSignal;
    answer(): void;
    fail(e?: unknown): void;
  }> = [];
  constructor(readonly source: HistorySource) {}
  getMessages = (_channelId: number, query: MessageQuery = {}, signal?: AbortSignal): Promise<MessagePage> =>
    new Promise<MessagePage>((resolve, reject) => {
      // Like fetch: an abort rejects at once.
      signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      this.calls.push({
        query,
        signal: signal!,
        answer: () => resolve(this.source.page(query)),
        fail: (e = new Error('HTTP 500')) => reject(e),
      });
    });
  /** Answers the last request even if it was aborted (a late answer racing the abort). */
  last() {
    return this.calls.at(-1)!;
  }
}

let store: MessageStore;
let source: HistorySource;
let api: HeldApi;
let errors: string[];
let ctrl: MessageController;
const ids = () => store.selectChannelMessages(CH).map((m) => m.id);
const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

beforeEach(() => {
  store = new MessageStore();
  source = new HistorySource(CH, 2000);
  api = new HeldApi(source);
  errors = [];
  // The history source's items are the store's history records; the client types them its own way.
  ctrl = new MessageController({
    api: api as unknown as Pick<ApiClient, 'getMessages'>,
    showError: (t) => errors.push(t),
    store,
  });
});
afterEach(() => store.reset());

/** Loads the newest page and answers it. */
async function firstPage(): Promise<void> {
  const done = ctrl.loadMessages(CH);
  api.last().answer();
  await done;
}

describe('MessageController', () => {
  it('loads the newest 50 once; a loaded channel asks nothing', async () => {
    await firstPage();
    expect(api.calls.map((c) => c.query)).toEqual([{ limit: PAGE_SIZE }]);
    expect(ids()).toEqual(Array.from({ length: 50 }, (_, i) => 1951 + i));
    expect(store.selectHasMore(CH)).toBe(true);
    await ctrl.loadMessages(CH);
    expect(api.calls).toHaveLength(1);
  });

  it('pages older and newer with before / after of the window edges, contiguous as the server holds them', async () => {
    const done = ctrl.jumpToMessage(CH, 1000);
    expect(api.last().query).toEqual({ around: 1000, limit: PAGE_SIZE });
    api.last().answer();
    expect(await done).toBe(true);
    expect(store.selectHasMoreNewer(CH)).toBe(true);
    const older = ctrl.loadOlderMessages(CH);
    expect(api.last().query).toEqual({ before: 975, limit: PAGE_SIZE });
    api.last().answer();
    await older;
    const newer = ctrl.loadNewerMessages(CH);
    expect(api.last().query).toEqual({ after: 1024, limit: PAGE_SIZE });
    api.last().answer();
    await newer;
    expect(ids()).toEqual(Array.from({ length: 150 }, (_, i) => 925 + i));
  });

  it.each([
    ['first page', (c: MessageController) => c.loadMessages(CH), 'Failed to load messages'],
    ['older page', (c: MessageController) => c.loadOlderMessages(CH), 'Failed to load older messages'],
    ['newer page', (c: MessageController) => c.loadNewerMessages(CH), 'Failed to load newer messages'],
    ['jump', (c: MessageController) => c.jumpToMessage(CH, 10), 'Failed to load message'],
  ])('a failed %s shows its text and leaves the window as it was', async (name, act, text) => {
    if (name !== 'first page') await firstPage();
    const before = store.getState().messagesByChannel.get(CH);
    const done = act(ctrl);
    api.last().fail();
    await done;
    expect(errors).toEqual([text]);
    expect(store.getState().messagesByChannel.get(CH)).toBe(before);
  });

  it("an abort by the caller's signal applies and shows nothing", async () => {
    const channel = new AbortController();
    const done = ctrl.loadMessages(CH, channel.signal);
    channel.abort();
    await done;
    expect(api.last().signal.aborted).toBe(true);
    expect(errors).toEqual([]);
    expect(store.isChannelLoaded(CH)).toBe(false);
  });

  it('a jump aborts pending pages and an earlier jump; Jump to latest aborts pending pages', async () => {
    await firstPage();
    void ctrl.loadOlderMessages(CH);
    const older = api.last();
    void ctrl.jumpToMessage(CH, 500);
    const firstJump = api.last();
    const secondJump = ctrl.jumpToMessage(CH, 800);
    expect([older.signal.aborted, firstJump.signal.aborted]).toEqual([true, true]);
    api.last().answer();
    await secondJump;
    expect(ids()).toContain(800);
    void ctrl.loadNewerMessages(CH);
    const newer = api.last();
    store.unloadChannel(CH);
    const latest = ctrl.loadMessages(CH);
    expect(newer.signal.aborted).toBe(true);
    api.last().answer();
    await latest;
    expect(ids().at(-1)).toBe(2000);
    expect(store.selectHasMoreNewer(CH)).toBe(false);
    expect(errors).toEqual([]);
  });

  it('an older page is dropped when the oldest message changed meanwhile (a live message at the cap)', async () => {
    await firstPage();
    // Up to the cap: 450 more older messages.
    for (let i = 0; i < 9; i++) {
      const p = ctrl.loadOlderMessages(CH);
      api.last().answer();
      await p;
    }
    expect(ids()).toHaveLength(500);
    const older = ctrl.loadOlderMessages(CH);
    const held = api.last();
    store.appendLiveMessage(liveMessage(CH, source.add(2001).id));
    const window = ids();
    expect(window[0]).toBe(1502);
    // The answer for before = 1501 would leave 1501 out: a gap shown as continuous history.
    held.answer();
    await older;
    expect(ids()).toEqual(window);
    await flush();
    expect(errors).toEqual([]);
  });

  it('a newer page is dropped when the newest message changed meanwhile', async () => {
    const jump = ctrl.jumpToMessage(CH, 1000);
    api.last().answer();
    await jump;
    const first = ctrl.loadNewerMessages(CH);
    const held = api.last();
    const second = ctrl.loadNewerMessages(CH);
    api.last().answer();
    await second;
    const window = ids();
    held.answer();
    await first;
    expect(ids()).toEqual(window);
    expect(window.every((id, i) => i === 0 || id === window[i - 1]! + 1)).toBe(true);
  });
});

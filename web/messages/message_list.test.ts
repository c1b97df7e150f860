// The list's logic on the real stores. This DOM reports 0 for every size, so
// the list always counts as at the bottom here; places kept to the pixel,
// sticking and the drawn range are checked in Chromium (tests/e2e).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const made = vi.hoisted(() => ({ views: [] as Array<{ element: HTMLElement; destroyed: boolean }> }));
vi.mock('./message_render', async (importOriginal) => {
  const real = await importOriginal<typeof import('./message_render')>();
  return {
    ...real,
    renderMessage: (...args: Parameters<typeof real.renderMessage>) => {
      const view = real.renderMessage(...args);
      const record = { element: view.element, destroyed: false };
      made.views.push(record);
      return {
        element: view.element,
        destroy: () => {
          record.destroyed = true;
          view.destroy();
        },
      };
    },
  };
});
vi.mock('../shell/not_available', () => ({ showNotAvailableYet: vi.fn() }));

import { memberStore } from '../community/member_store';
import { clearAuth, setAuth } from '../connection/auth_store';
import type { MemberRecord } from '../connection/protocol';
import { setLocale } from '../shell/i18n';
import { addLogListener, type LogEntry } from '../shell/logger';
import { writePref } from '../shell/preferences';
import {
  FULL_GUARD_TEXT,
  GUARD_SPAN_MS,
  HIGHLIGHT_MS,
  LoopGuard,
  MessageList,
  WINDOW_GUARD_TEXT,
  type MessageListOptions,
} from './message_list';
import { resetAuthorNames } from './message_render';
import { MESSAGE_WINDOW_CAP, messageStore } from './model';
import { HistorySource, liveMessage } from './testing/history_source';

const CH = 7;
const OTHER = 8;

// Animation frames run when the test says so.
let frames: Array<() => void>;
const runFrames = async (): Promise<void> => {
  messageStore.flush();
  memberStore.flush();
  await Promise.resolve();
  while (frames.length) frames.splice(0).forEach((f) => f());
};

let calls: string[];
let errors: string[];
let removeLogListener: () => void;
let lists: MessageList[];
let host: HTMLElement;

function mountList(fields: Partial<MessageListOptions> = {}): MessageList {
  const note =
    (name: string) =>
    (...args: unknown[]) =>
      calls.push(args.length ? `${name}:${args.join(',')}` : name);
  const list = new MessageList({
    channelId: CH,
    channelName: 'general',
    channelType: 'text',
    isSaved: false,
    currentUserId: 1,
    getCurrentUserPerms: () => 0,
    onReplyClick: note('reply'),
    onEditClick: note('edit'),
    onDeleteClick: note('delete'),
    onPinClick: note('pin'),
    onReactionClick: note('react'),
    onJumpToMessage: note('jump'),
    onScrollTop: note('older'),
    onScrollBottom: note('newer'),
    onJumpToLatest: note('latest'),
    onSelectToggle: note('select'),
    onAfterRender: note('rendered'),
    ...fields,
  });
  list.mount(host);
  lists.push(list);
  return list;
}

const container = () => host.querySelector<HTMLElement>('.messages-container')!;
const drawnIds = () =>
  [...host.querySelectorAll<HTMLElement>('.virtual-content .message')].map((e) =>
    Number(e.dataset.testid!.slice('message-'.length)),
  );
/** A scroll to the top, which with no sizes is also the bottom. */
const scroll = () => {
  container().scrollTop = 0;
  container().dispatchEvent(new Event('scroll'));
};
const renders = () => calls.filter((c) => c === 'rendered').length;

function member(id: number, username: string, role = 'member'): MemberRecord {
  return { id, username, avatar: null, role, status: 'online' } as MemberRecord;
}

beforeEach(() => {
  frames = [];
  calls = [];
  errors = [];
  lists = [];
  made.views = [];
  vi.stubGlobal('requestAnimationFrame', (f: () => void) => frames.push(f));
  vi.stubGlobal('cancelAnimationFrame', () => undefined);
  vi.stubGlobal('fetch', () => Promise.reject(new Error('offline')));
  removeLogListener = addLogListener((e: LogEntry) => {
    if (e.level === 'error') errors.push(e.message);
  });
  setLocale('en');
  writePref('showLinkPreviews', false);
  setAuth('t', { id: 1, username: 'Me' }, 's', '');
  memberStore.setMembers([member(1, 'Me'), member(2, 'user2'), member(3, 'user3')]);
  messageStore.reset();
  host = document.createElement('div');
  document.body.append(host);
});

afterEach(() => {
  for (const l of lists) l.destroy();
  removeLogListener();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.replaceChildren();
  messageStore.reset();
  memberStore.reset();
  clearAuth();
  resetAuthorNames();
  localStorage.clear();
});

function loadNewest(source: HistorySource, limit = 50): void {
  const page = source.page({ limit });
  messageStore.replaceChannelHistory(CH, page.messages, page.has_more);
}

describe('drawing the window', () => {
  it('shows only the welcome block for an empty channel, and the messages once a first page comes', async () => {
    mountList();
    expect(host.querySelector('.virtual-content')!.children.length).toBe(1);
    expect(host.querySelector('.channel-welcome')!.textContent).toContain('Welcome to #general!');
    for (const s of ['.virtual-spacer-top', '.virtual-spacer-bottom']) {
      expect(host.querySelector<HTMLElement>(s)!.style.height).toBe('0px');
    }
    const container = host.querySelector<HTMLElement>('.messages-container')!;
    expect(container.dataset.channelId).toBe(String(CH));
    expect(host.lastElementChild!.className).toContain('scroll-to-bottom-btn');

    loadNewest(new HistorySource(CH, 50));
    await runFrames();
    expect(host.querySelector('.channel-welcome')).toBeNull();
    // With no sizes the viewport stands at the bottom: the newest items and 20 before them.
    expect(drawnIds().at(-1)).toBe(50);
    expect(drawnIds()).toEqual(drawnIds().map((_, i) => drawnIds()[0]! + i));
  });

  it('draws store changes once per animation frame, and nothing for other channels or presence', async () => {
    loadNewest(new HistorySource(CH, 50));
    mountList();
    await runFrames();
    const base = renders();
    for (let id = 51; id <= 55; id++) messageStore.appendLiveMessage(liveMessage(CH, id));
    await runFrames();
    expect(renders() - base).toBe(1);
    expect(drawnIds().at(-1)).toBe(55);

    const still = renders();
    messageStore.appendLiveMessage(liveMessage(OTHER, 900));
    memberStore.setMemberPresence(2, 'idle');
    memberStore.addTypingUser(CH, 3);
    await runFrames();
    expect(renders()).toBe(still);
  });

  it('draws every message of a 200-frame burst without tripping a guard', async () => {
    loadNewest(new HistorySource(CH, 50));
    mountList();
    await runFrames();
    for (let id = 51; id <= 250; id++) {
      messageStore.appendLiveMessage(liveMessage(CH, id));
      scroll();
      await runFrames();
      expect(drawnIds().at(-1)).toBe(id);
    }
    expect(errors).toEqual([]);
  }, 30_000);

  it('reuses the elements of unchanged messages and ends those it replaces or drops', async () => {
    const source = new HistorySource(CH, 50);
    loadNewest(source);
    mountList();
    await runFrames();
    const before = new Map(drawnIds().map((id) => [id, list0().elementFor(id)]));
    messageStore.appendLiveMessage(liveMessage(CH, 51));
    messageStore.applyMessageEdit({ channel_id: CH, message_id: 50, content: 'changed', edited_at: 'x' } as never);
    await runFrames();
    const el49 = list0().elementFor(49)!;
    expect(el49).toBe(before.get(49));
    expect(list0().elementFor(50)).not.toBe(before.get(50));
    expect(list0().elementFor(50)!.textContent).toContain('changed');
    // A window of 500 scrolled through: every element out of the document has been ended, none inside.
    for (let id = 52; id <= 300; id++) {
      messageStore.appendLiveMessage(liveMessage(CH, id));
      if (id % 25 === 0) await runFrames();
    }
    await runFrames();
    expect(made.views.length).toBeGreaterThan(100);
    for (const v of made.views) expect(v.destroyed).toBe(!v.element.isConnected);
    expect(host.querySelectorAll('.message').length).toBeLessThan(60);
  }, 30_000);

  it('follows renames of authors, also on later redraws', async () => {
    loadNewest(new HistorySource(CH, 20));
    mountList();
    await runFrames();
    memberStore.setMemberUsername(2, 'renamed');
    await runFrames();
    const labels = () =>
      [...host.querySelectorAll<HTMLElement>('.msg-author[data-author-id="2"]')].map((l) => l.textContent);
    expect(labels().length).toBeGreaterThan(0);
    expect(new Set(labels())).toEqual(new Set(['renamed']));
    messageStore.appendLiveMessage(liveMessage(CH, 23));
    await runFrames();
    expect(new Set(labels())).toEqual(new Set(['renamed']));
  });
});

const list0 = () => lists[0]!;

describe('paging at the edges', () => {
  // What the owner answers to the first request, and whether the list asks again on the next scroll.
  const cases: Array<{ name: string; answer: (s: HistorySource) => void; again: boolean; edge: 'older' | 'newer' }> = [
    { name: 'a failed older request', edge: 'older', answer: () => undefined, again: false },
    {
      name: 'an older page at the cap (same length, new oldest)',
      edge: 'older',
      answer: (s) => {
        const oldest = messageStore.selectChannelMessages(CH)[0]!.id;
        const page = s.page({ before: oldest, limit: 50 });
        messageStore.prependOlderPage(CH, page.messages, page.has_more);
      },
      again: true,
    },
    { name: 'a failed newer request', edge: 'newer', answer: () => undefined, again: false },
    {
      name: 'a newer page at the cap (same length, new newest)',
      edge: 'newer',
      answer: (s) => {
        const list = messageStore.selectChannelMessages(CH);
        const page = s.page({ after: list[list.length - 1]!.id, limit: 50 });
        messageStore.appendNewerPage(CH, page.messages, page.has_more_after ?? false);
      },
      again: true,
    },
  ];
  it.each(cases)('$name: asks again $again', async ({ answer, again, edge }) => {
    const source = new HistorySource(CH, 2_000);
    // A full window in the middle of the history: older and newer messages exist.
    const page = source.page({ around: 1_000, limit: 100 });
    messageStore.replaceAroundWindow(CH, page.messages, page.has_more, true);
    for (let i = 0; i < 4; i++) {
      const l = messageStore.selectChannelMessages(CH);
      const p = source.page({ before: l[0]!.id, limit: 100 });
      messageStore.prependOlderPage(CH, p.messages, p.has_more);
    }
    expect(messageStore.selectChannelMessages(CH).length).toBe(MESSAGE_WINDOW_CAP);
    mountList();
    await runFrames();
    scroll();
    expect(calls.filter((c) => c === edge)).toHaveLength(1);
    answer(source);
    await runFrames();
    expect(messageStore.selectChannelMessages(CH).length).toBe(MESSAGE_WINDOW_CAP);
    scroll();
    expect(calls.filter((c) => c === edge)).toHaveLength(again ? 2 : 1);
  });

  it('shows the detached window with "Jump to latest", which asks the owner for the newest end', async () => {
    const source = new HistorySource(CH, 300);
    const page = source.page({ around: 100, limit: 50 });
    messageStore.replaceAroundWindow(CH, page.messages, page.has_more, page.has_more_after ?? false);
    mountList();
    await runFrames();
    const button = host.querySelector<HTMLButtonElement>('.scroll-to-bottom-btn')!;
    expect([button.classList.contains('visible'), button.classList.contains('has-newer'), button.title]).toEqual([
      true,
      true,
      'Jump to latest',
    ]);
    expect(button.getAttribute('aria-label')).toBe('Scroll to bottom');
    button.click();
    expect(calls).toContain('latest');
    messageStore.unloadChannel(CH);
    loadNewest(source);
    await runFrames();
    expect([button.classList.contains('has-newer'), button.title]).toEqual([false, '']);
    expect(drawnIds().at(-1)).toBe(300);
  });
});

describe('jumps and selection', () => {
  it('jumps to a message in the window with a highlight of 2,000 ms, drawing a pending change first', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    loadNewest(new HistorySource(CH, 50));
    const list = mountList();
    expect(list.scrollToMessage(9_999)).toBe(false);
    messageStore.appendLiveMessage(liveMessage(CH, 51));
    // Not delivered yet: the jump draws it first.
    expect(list.scrollToMessage(51)).toBe(true);
    expect(list.elementFor(51)!.classList.contains('highlight-flash')).toBe(true);
    expect(list.scrollToMessage(10)).toBe(true);
    expect(list.elementFor(10)!.classList.contains('highlight-flash')).toBe(true);
    vi.advanceTimersByTime(HIGHLIGHT_MS - 1);
    expect(list.elementFor(10)!.classList.contains('highlight-flash')).toBe(true);
    vi.advanceTimersByTime(1);
    expect(list.elementFor(10)!.classList.contains('highlight-flash')).toBe(false);
  });

  it('captures clicks, double clicks and menus in selection mode', async () => {
    loadNewest(new HistorySource(CH, 50));
    messageStore.markMessageDeleted({ channel_id: CH, message_id: 49 });
    const list = mountList();
    await runFrames();
    list.setSelection(new Set([50]));
    expect(container().classList.contains('selecting')).toBe(true);
    expect(list.elementFor(50)!.classList.contains('selected')).toBe(true);
    const text = list.elementFor(48)!.querySelector('.msg-text')!;
    text.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    text.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    text.dispatchEvent(menu);
    list.elementFor(49)!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    expect(calls.filter((c) => !c.startsWith('rendered'))).toEqual(['select:48']);
    expect(menu.defaultPrevented).toBe(true);
    expect(document.querySelector('.msg-context-menu')).toBeNull();

    list.setSelection(null);
    expect(container().classList.contains('selecting')).toBe(false);
    expect(list.elementFor(50)!.classList.contains('selected')).toBe(false);
    list.elementFor(48)!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
    expect(calls).toContain('reply:48');
  });

  it('removes its elements and listeners at destroy', async () => {
    loadNewest(new HistorySource(CH, 50));
    const list = mountList();
    await runFrames();
    list.destroy();
    expect(host.children.length).toBe(0);
    expect(made.views.every((v) => v.destroyed)).toBe(true);
    const count = renders();
    messageStore.appendLiveMessage(liveMessage(CH, 51));
    await runFrames();
    expect(renders()).toBe(count);
  });
});

describe('LoopGuard', () => {
  it.each([
    { limit: 60, text: WINDOW_GUARD_TEXT },
    { limit: 20, text: FULL_GUARD_TEXT },
  ])('admits $limit renders per span, logs once, and draws the latest state when the span ends', ({ limit, text }) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let redraws = 0;
    const guard = new LoopGuard(limit, text, () => redraws++);
    const admitted = Array.from({ length: limit + 30 }, () => guard.admit()).filter(Boolean).length;
    expect(admitted).toBe(limit);
    expect(errors).toEqual([text]);
    expect(redraws).toBe(0);
    vi.advanceTimersByTime(GUARD_SPAN_MS);
    expect(redraws).toBe(1);
    // A new span starts afresh; one that held nothing back draws nothing more.
    expect(Array.from({ length: limit }, () => guard.admit()).every(Boolean)).toBe(true);
    vi.advanceTimersByTime(GUARD_SPAN_MS);
    expect(redraws).toBe(1);
    guard.destroy();
  });
});

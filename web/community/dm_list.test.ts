import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../shell/i18n';
import { writePref } from '../shell/preferences';
import { arrangeDmItems, buildDmListItems, DmList, DM_PINNED_KEY, formatDmTime, type DmListItem } from './dm_list';
import type { DmConversation } from './dm_store';
import { memoryMutes, resetCommunity } from './testing/community_fixture';

const item = (id: number, extra: Partial<DmListItem> = {}): DmListItem => ({
  channelId: 100 + id,
  userId: id,
  username: `user${id}`,
  avatar: null,
  status: 'online',
  lastMessage: '',
  timestamp: '',
  unreadCount: 0,
  mentionCount: 0,
  active: false,
  isSaved: false,
  ...extra,
});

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

beforeEach(() => {
  resetCommunity();
  setLocale('en');
});
afterEach(() => document.body.replaceChildren());

const ids = (list: DmListItem[]) => list.map((i) => i.userId);

describe('arranging the rows', () => {
  it('keeps saved first, pinned by time, then unread first and by time; empty times last', () => {
    const items = [
      item(1, { timestamp: '2026-01-01 10:00:00' }),
      item(2, { timestamp: '2026-01-03 10:00:00' }),
      item(3, { timestamp: '2026-01-02 10:00:00', unreadCount: 1 }),
      item(4, { timestamp: '' }),
      item(5, { timestamp: '2026-01-01 09:00:00', unreadCount: 2 }),
      item(6, { isSaved: true }),
      item(7, { timestamp: '2026-01-05 09:00:00' }),
    ];
    const s = arrangeDmItems(items, '', new Set([101, 105, 104]));
    expect(ids(s.saved)).toEqual([6]);
    // A pinned conversation with unread messages stays among the pinned, ordered only by time.
    expect(ids(s.pinned)).toEqual([1, 5, 4]);
    expect(ids(s.rest)).toEqual([3, 7, 2]);
  });

  it('searches the name and the last message, trimmed and case-blind', () => {
    const items = [item(1, { username: 'anna', lastMessage: 'Hello there' }), item(2, { username: 'bob' })];
    expect(ids(arrangeDmItems(items, '  HEL ', new Set()).rest)).toEqual([1]);
    expect(ids(arrangeDmItems(items, 'bo', new Set()).rest)).toEqual([2]);
  });

  it('shows "[Attachment]" for a newest message without text or cached preview', () => {
    const [a, b, c] = buildDmListItems(
      [conversation(1, { lastMessageId: 9 }), conversation(2), conversation(3, { isSaved: true })],
      2,
    );
    expect(a!.lastMessage).toBe('[Attachment]');
    expect(b!.lastMessage).toBe('No messages yet');
    expect(b!.active).toBe(true);
    expect(c!.lastMessage).toBe('Keep messages and notes here');
    expect(c!.username).toBe('Saved Messages');
  });
});

describe('formatDmTime', () => {
  const now = new Date(2026, 5, 15, 18, 0, 0);
  it.each([
    [
      'today',
      new Date(2026, 5, 15, 9, 5),
      (d: Date) => d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' }),
    ],
    ['3 days ago', new Date(2026, 5, 12, 9, 5), (d: Date) => d.toLocaleDateString(undefined, { weekday: 'short' })],
    [
      '8 days ago',
      new Date(2026, 5, 7, 9, 5),
      (d: Date) => d.toLocaleDateString(undefined, { day: '2-digit', month: '2-digit' }),
    ],
  ])('%s', (_name, when, expected) => {
    expect(formatDmTime(when.toISOString(), now)).toBe(expected(when));
  });
  it.each(['', 'not a time'])('is empty for %j', (text) => expect(formatDmTime(text, now)).toBe(''));
});

describe('DmList', () => {
  const mount = (items: DmListItem[], extra: Partial<Parameters<typeof DmList>[0]> = {}) => {
    const mutes = memoryMutes();
    const onSelect = vi.fn();
    const onClose = vi.fn();
    const view = DmList({
      conversations: items,
      onSelectConversation: onSelect,
      onCloseDm: onClose,
      mutes,
      onOpenFriends: () => {},
      ...extra,
    });
    view.mount(document.body);
    const rows = () => [...document.querySelectorAll<HTMLElement>('.dm-item')];
    return { view, mutes, onSelect, onClose, rows };
  };

  it('shows the headings only when both sections are there', () => {
    localStorage.setItem(DM_PINNED_KEY, JSON.stringify([101]));
    const { view } = mount([item(1), item(2)]);
    const headings = () => [...document.querySelectorAll('.dm-group-header')].map((h) => h.textContent?.trim());
    expect(headings()).toEqual(['Pinned', 'All Messages']);
    view.update([item(1)]);
    expect(headings()).toEqual(['Pinned']);
    localStorage.setItem(DM_PINNED_KEY, 'not json');
    view.update([item(1), item(2)]);
    expect(headings()).toEqual([]);
    view.destroy();
  });

  it('drops the mention badge when mentions are muted or suppressEveryone is on, keeping the number', () => {
    const { view, mutes } = mount([item(1, { unreadCount: 3, mentionCount: 1 })]);
    const badges = () => [
      document.querySelector('.mention-badge')?.textContent,
      document.querySelector('.dm-unread-badge')?.textContent,
    ];
    expect(badges()).toEqual(['@', '3']);
    mutes.mentions.add(101);
    view.update([item(1, { unreadCount: 3, mentionCount: 1 })]);
    expect(badges()).toEqual([undefined, '3']);
    mutes.mentions.clear();
    writePref('suppressEveryone', true);
    view.update([item(1, { unreadCount: 3, mentionCount: 1 })]);
    expect(badges()).toEqual([undefined, '3']);
    view.destroy();
  });

  it('gives the saved row no menu and no dot; another row gets pin, mute, mention mute and close', () => {
    const { rows, onClose, view } = mount([item(6, { isSaved: true }), item(1)]);
    const [saved, other] = rows();
    expect(saved!.querySelector('.dm-status')).toBeNull();
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 });
    saved!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(document.querySelector('.dm-ctx-menu')).toBeNull();
    other!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    const menuItems = [...document.querySelectorAll<HTMLElement>('.dm-ctx-menu .context-menu-item')];
    const labels = menuItems.map((b) => b.textContent?.trim());
    expect(labels).toEqual(['Pin', 'Mute Notifications', 'Mute Mentions', 'Close DM']);
    menuItems[0]!.click();
    expect(JSON.parse(localStorage.getItem(DM_PINNED_KEY)!)).toEqual([101]);
    expect(rows()[1]!.classList.contains('pinned')).toBe(true);
    rows()[1]!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true }));
    [...document.querySelectorAll<HTMLElement>('.dm-ctx-menu .context-menu-item')].at(-1)!.click();
    expect(onClose).toHaveBeenCalledWith(1);
    view.destroy();
  });

  it('marks the clicked row active and shows the request badge as "9+" above 9, none at 0', () => {
    const { rows, onSelect, view } = mount([item(1, { active: true }), item(2)]);
    rows()[1]!.click();
    expect(onSelect).toHaveBeenCalledWith(2);
    expect(rows().map((r) => r.classList.contains('active'))).toEqual([false, true]);
    view.setFriendRequestCount(12);
    expect(document.querySelector('.dm-friends-badge')?.textContent).toBe('9+');
    view.setFriendRequestCount(0);
    expect(document.querySelector('.dm-friends-badge')).toBeNull();
    view.destroy();
  });

  it('shows hostile names and previews as text', () => {
    const hostile = '<img src=x onerror=alert(1)>';
    const { view } = mount([item(1, { username: hostile, lastMessage: hostile })]);
    expect(document.querySelector('.dm-name')?.textContent).toBe(hostile);
    expect(document.querySelector('.dm-preview')?.textContent).toBe(hostile);
    expect(document.querySelector('.dm-list img')).toBeNull();
    view.destroy();
  });

  it('shows the empty states', () => {
    const { view } = mount([]);
    expect(document.querySelector('.dm-empty-state')?.textContent?.trim()).toBe('No conversations');
    view.update([item(1)]);
    const input = document.querySelector<HTMLInputElement>('.dm-search')!;
    input.value = 'zzz';
    input.dispatchEvent(new Event('input'));
    expect(document.querySelector('.dm-empty-state')?.textContent?.trim()).toBe('Nothing found');
    view.destroy();
  });
});

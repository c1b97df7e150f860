import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../connection/api_client';
import { memberStore } from '../community/member_store';
import { FakeWs, member, resetCommunity, settle } from '../community/testing/community_fixture';
import { setLocale } from '../shell/i18n';
import { clearToastStack } from '../shell/kit/toast';
import { setSidebarMode } from '../shell/ui_store';
import { createChatArea, showChannelView } from './chat_area';
import { applyChannelIcon, applyDmHeader, ChatHeader, type DmHeaderInfo } from './chat_header';
import { TypingBar, type TypingBarView } from './typing_bar';

beforeEach(() => {
  resetCommunity();
  setLocale('en');
});
afterEach(() => {
  vi.useRealTimers();
  memberStore.reset();
  clearToastStack();
  document.body.replaceChildren();
});

describe('TypingBar', () => {
  let bar: TypingBarView | null = null;
  afterEach(() => {
    bar?.destroy();
    bar = null;
  });
  const mountBar = (channelId = 5, currentUserId = 1): HTMLElement => {
    bar = TypingBar({ channelId, currentUserId });
    bar.mount(document.body);
    return document.querySelector<HTMLElement>('.typing-bar')!;
  };
  const shown = (el: HTMLElement) => el.textContent!.replace(/\s+/g, ' ').trim();

  it.each([
    ['nobody', [], ''],
    ['one member', [2], 'u2 is typing...'],
    ['two members in the order they started', [3, 2], 'u3 and u2 are typing...'],
    ['three members', [2, 3, 4], 'Several people are typing...'],
    ['a user the member store does not know', [99], ''],
    ['the own user', [1], ''],
    ['the own user beside one other', [1, 3], 'u3 is typing...'],
  ])('%s', async (_name, typing, text) => {
    memberStore.setMembers([1, 2, 3, 4].map((id) => member(id)) as never);
    const el = mountBar();
    for (const id of typing) memberStore.addTypingUser(5, id);
    memberStore.addTypingUser(6, 2);
    await settle();
    expect(shown(el)).toBe(text);
    expect(el.querySelectorAll('.typing-dots > *')).toHaveLength(text ? 3 : 0);
  });

  it('frames every second keep the line; it goes 5 s after the last one', async () => {
    vi.useFakeTimers();
    memberStore.setMembers([member(1), member(2)] as never);
    const el = mountBar();
    for (let i = 0; i < 4; i++) {
      memberStore.addTypingUser(5, 2);
      await vi.advanceTimersByTimeAsync(1_000);
      expect(shown(el)).toBe('u2 is typing...');
    }
    await vi.advanceTimersByTimeAsync(3_999);
    expect(shown(el)).toBe('u2 is typing...');
    await vi.advanceTimersByTimeAsync(1);
    expect(shown(el)).toBe('');
    expect(memberStore.getState().typingUsers.has(5)).toBe(false);
  });

  it('a hostile name shows as text; destroy ends the subscription', async () => {
    memberStore.setMembers([member(1), { ...member(2), username: '<img src=x onerror=alert(1)>' }] as never);
    const el = mountBar();
    memberStore.addTypingUser(5, 2);
    await settle();
    expect(el.querySelector('img')).toBeNull();
    expect(shown(el)).toBe('<img src=x onerror=alert(1)> is typing...');
    bar!.destroy();
    bar = null;
    expect(el.isConnected).toBe(false);
    memberStore.removeTypingUser(5, 2);
    await settle();
    expect(el.textContent).toBe('');
  });
});

describe('ChatHeader', () => {
  const header = (o: Partial<Parameters<typeof ChatHeader>[0]> = {}) => {
    const view = ChatHeader({ onTogglePins: vi.fn(), onSearchFocus: vi.fn(), ...o });
    document.body.append(view.element);
    return view;
  };
  const dm = (extra: Partial<DmHeaderInfo> = {}): DmHeaderInfo => ({
    username: 'friend',
    status: 'Online',
    statusKey: 'online',
    avatar: null,
    saved: false,
    ...extra,
  });

  it.each([
    ['text', '#', null],
    ['announcement', '', 'svg'],
    ['voice', '#', null],
  ])('a %s channel shows the mark %j', (type, text, icon) => {
    const { refs } = header();
    applyChannelIcon(refs, type);
    expect(refs.hashEl.textContent).toBe(text);
    expect(refs.hashEl.querySelector('svg') ? 'svg' : null).toBe(icon);
  });

  it.each([
    ['online', 'var(--green)', true],
    ['idle', 'var(--yellow)', false],
    ['dnd', 'var(--red)', false],
    ['offline', 'var(--text-micro)', false],
    ['invisible', 'var(--text-micro)', false],
    ['bogus', 'var(--text-micro)', false],
  ])('a DM with status %s: "@", the status text and one dot in %s', (statusKey, colour, online) => {
    const { element, refs } = header();
    applyDmHeader(refs, dm({ statusKey, status: `text of ${statusKey}` }));
    expect(refs.hashEl.textContent).toBe('@');
    expect(refs.nameEl.textContent).toBe('friend');
    expect(refs.dmStatusEl.textContent).toBe(`text of ${statusKey}`);
    expect(refs.topicEl.textContent).toBe(`text of ${statusKey}`);
    expect(refs.dmStatusEl.classList.contains('ch-dm-status--online')).toBe(online);
    const dots = refs.avatarEl.querySelectorAll<HTMLElement>('.status-dot');
    expect(dots).toHaveLength(1);
    expect(dots[0]!.style.getPropertyValue('background')).toBe(colour);
    expect(refs.avatarEl.textContent).toBe('F');
    expect([...element.classList]).toEqual(expect.arrayContaining(['dm-mode']));
    expect(element.classList.contains('dm-saved')).toBe(false);
  });

  it('saved messages: bookmark, no status; then back to a channel: "#", topic hidden, no DM classes', () => {
    const { element, refs } = header();
    applyDmHeader(refs, dm({ username: 'Saved Messages', saved: true }));
    expect(element.classList.contains('dm-saved')).toBe(true);
    expect(refs.avatarEl.classList.contains('dm-avatar--saved')).toBe(true);
    expect(refs.avatarEl.querySelector('svg')).not.toBeNull();
    expect(refs.avatarEl.querySelector('.status-dot')).toBeNull();
    expect([refs.dmStatusEl.textContent, refs.topicEl.textContent]).toEqual(['', '']);
    applyDmHeader(refs, null);
    expect(refs.hashEl.textContent).toBe('#');
    expect(refs.topicEl.hidden).toBe(true);
    expect(['dm-mode', 'dm-saved'].some((c) => element.classList.contains(c))).toBe(false);
    expect(refs.avatarEl.classList.contains('dm-avatar--saved')).toBe(false);
  });

  it('the name opens the profile only in DM form; the search field gives up its focus and opens search', () => {
    const onToggleProfile = vi.fn();
    const onSearchFocus = vi.fn();
    const { element, refs } = header({ onToggleProfile, onSearchFocus });
    refs.nameEl.click();
    expect(onToggleProfile).not.toHaveBeenCalled();
    applyDmHeader(refs, dm());
    refs.nameEl.click();
    element.querySelector<HTMLElement>('.ch-profile-btn')!.click();
    refs.avatarEl.click();
    expect(onToggleProfile).toHaveBeenCalledTimes(3);
    const input = element.querySelector<HTMLInputElement>('.search-input')!;
    input.focus();
    expect(onSearchFocus).toHaveBeenCalledTimes(1);
    expect(document.activeElement).not.toBe(input);
    expect(element.querySelector('.ch-qs-btn')).toBeNull();
  });
});

describe('createChatArea', () => {
  const area = () => {
    const parts = createChatArea({
      api: {} as ApiClient,
      ws: new FakeWs().asClient(),
      getRoot: () => document.body,
      getChannelCtrl: () => null,
      onOpenQuickSwitcher: vi.fn(),
    });
    document.body.append(parts.chatArea);
    return parts;
  };
  const destroy = (parts: ReturnType<typeof area>) => {
    for (const off of parts.unsubscribers) off();
    for (const child of parts.children) child.destroy();
  };

  it.each([
    ['channels', 'No channel selected', 'Select a channel from the left panel to start messaging.'],
    ['dms', 'No chat selected', 'Select a chat from the left panel to start messaging.'],
  ] as const)('the placeholder in sidebar mode %s reads "%s"', async (mode, title, hint) => {
    setSidebarMode(mode === 'dms' ? 'channels' : 'dms');
    const parts = area();
    setSidebarMode(mode);
    await settle();
    expect(parts.noChannelPlaceholder.querySelector('.no-channel-title')!.textContent).toBe(title);
    expect(parts.noChannelPlaceholder.querySelector('.no-channel-hint')!.textContent).toBe(hint);
    destroy(parts);
  });

  it('starts with the slots hidden; the channel view shows them and hides the placeholder, and back', () => {
    const parts = area();
    const { messagesSlot, typingSlot, inputSlot, videoGridSlot } = parts.slots;
    const hidden = () =>
      [messagesSlot, typingSlot, inputSlot, videoGridSlot, parts.noChannelPlaceholder].map((e) => e.hidden);
    expect(hidden()).toEqual([true, true, true, true, false]);
    expect(parts.voiceMiniBar.hidden).toBe(true);
    expect(parts.chatHeaderElement.classList.contains('no-channel')).toBe(true);
    parts.chatHeaderElement.classList.add('dm-mode');
    showChannelView(parts, true);
    expect(hidden()).toEqual([false, false, false, true, true]);
    expect(['no-channel', 'dm-mode'].some((c) => parts.chatHeaderElement.classList.contains(c))).toBe(false);
    showChannelView(parts, false);
    expect(hidden()).toEqual([true, true, true, true, false]);
    expect(parts.chatHeaderElement.classList.contains('no-channel')).toBe(true);
    destroy(parts);
    expect(parts.chatArea.isConnected).toBe(false);
  });

  it('the search opens from its button and "halvo:open-search" until torn down, which closes it; pins need an open channel', () => {
    const parts = area();
    const overlays = () => document.querySelectorAll('[data-testid="search-overlay"]');
    parts.chatHeaderElement.querySelector<HTMLElement>('.pin-btn')!.click();
    expect(document.querySelector('[data-testid="pinned-panel"]')).toBeNull();
    parts.chatHeaderElement.querySelector<HTMLElement>('.ch-search-btn')!.click();
    window.dispatchEvent(new CustomEvent('halvo:open-search'));
    expect(overlays()).toHaveLength(1);
    destroy(parts);
    expect(overlays()).toHaveLength(0);
    window.dispatchEvent(new CustomEvent('halvo:open-search'));
    expect(overlays()).toHaveLength(0);
  });
});

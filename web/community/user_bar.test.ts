import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setAuth } from '../connection/auth_store';
import { setLocale } from '../shell/i18n';
import { readPref } from '../shell/preferences';
import { openCallsPage, openSettings, setSidebarMode, UiStore } from '../shell/ui_store';
import { dmStore, type DmConversation } from './dm_store';
import { memberStore } from './member_store';
import { MobileTabBar, activeMobileTab } from './mobile_tab_bar';
import { StatusCard, USER_STATUS_PREF } from './status_card';
import { countBadgeText, UserBar } from './user_bar';
import { member, resetCommunity, settle } from './testing/community_fixture';

const views: Array<{ destroy(): void }> = [];
const keep = <T extends { destroy(): void }>(v: T): T => (views.push(v), v);

beforeEach(() => {
  resetCommunity();
  dmStore.reset();
  setLocale('ru');
});
afterEach(() => {
  for (const v of views.splice(0)) v.destroy();
  document.body.replaceChildren();
});

const conversation = (channelId: number, unreadCount: number): DmConversation => ({
  channelId,
  recipient: { id: 100 + channelId, username: `p${channelId}`, avatar: null, status: 'online', lastSeenAt: null },
  lastMessageId: null,
  lastMessage: '',
  lastMessageAt: '',
  unreadCount,
  mentionCount: 0,
  isSaved: false,
});

function mountBar(extra: Parameters<typeof UserBar>[0] = {}) {
  const container = document.createElement('div');
  document.body.appendChild(container);
  const bar = keep(UserBar({ onOpenDms: () => {}, onExitDms: () => {}, ...extra }));
  bar.mount(container);
  return container;
}

const text = (root: ParentNode, selector: string): string => root.querySelector(selector)?.textContent?.trim() ?? '';

describe('user bar', () => {
  it('shows the initial on the accent colour without an avatar, and online without a member entry', async () => {
    setAuth('t', { id: 7, username: 'зоя' }, 'S', '');
    const bar = mountBar();
    const avatar = bar.querySelector<HTMLElement>('.ub-avatar')!;
    expect(avatar.firstChild?.textContent).toBe('З');
    expect(avatar.style.background).toBe('var(--accent)');
    expect(avatar.querySelector('.status-dot')).not.toBeNull();
    expect(text(bar, '[data-testid="user-bar-name"]')).toBe('зоя');
    expect(text(bar, '.ub-status')).toBe('В сети');
  });

  it.each([
    ['online', 'В сети', 'var(--green)'],
    ['idle', 'Отошёл', 'var(--yellow, #faa61a)'],
    ['dnd', 'Не беспокоить', 'var(--red)'],
    ['offline', 'Невидимый', 'var(--text-micro, #747f8d)'],
    ['streaming', 'В сети', 'var(--green)'],
  ])('follows the own member entry: %s', async (status, label, colour) => {
    setAuth('t', { id: 1, username: 'u1' }, 'S', '');
    memberStore.setMembers([member(1)] as never);
    const bar = mountBar();
    memberStore.setMemberPresence(1, status);
    await settle();
    expect(text(bar, '.ub-status')).toBe(label);
    expect(bar.querySelector<HTMLElement>('.status-dot')!.style.getPropertyValue('background')).toBe(colour);
  });

  it('names an unknown user and shows offline without a user', () => {
    const bar = mountBar();
    expect(text(bar, '[data-testid="user-bar-name"]')).toBe('Неизвестный');
    expect(text(bar, '.ub-status')).toBe('Невидимый');
    expect(bar.querySelector('.ub-avatar')!.firstChild?.textContent).toBe('?');
  });

  it('shows a user name as text', () => {
    setAuth('t', { id: 1, username: '<img src=x onerror=alert(1)>' }, 'S', '');
    const bar = mountBar();
    expect(text(bar, '[data-testid="user-bar-name"]')).toBe('<img src=x onerror=alert(1)>');
    expect(bar.querySelector('img')).toBeNull();
  });

  it('badges the unread direct messages only in the channel list, "99+" above 99', async () => {
    setAuth('t', { id: 1, username: 'u1' }, 'S', '');
    dmStore.setDmChannels([conversation(1, 70), conversation(2, 50)]);
    const bar = mountBar();
    const badge = (): HTMLElement => bar.querySelector<HTMLElement>('.ub-dm-badge')!;
    expect(badge().hidden).toBe(false);
    expect(badge().textContent).toBe('99+');
    setSidebarMode('dms');
    await settle();
    expect(badge().hidden).toBe(true);
    expect(bar.querySelector('.ub-dm-btn')!.getAttribute('aria-label')).toBe('Вернуться к каналам');
    setSidebarMode('channels');
    dmStore.setDmChannels([conversation(1, 3)]);
    await settle();
    expect(badge().textContent).toBe('3');
    dmStore.setDmChannels([conversation(1, 0)]);
    await settle();
    expect(badge().hidden).toBe(true);
  });

  it('routes its buttons: DMs by mode, settings through the interface state, self click', async () => {
    const onOpenDms = vi.fn();
    const onExitDms = vi.fn();
    const onSelfClick = vi.fn();
    const onOpenMyMusic = vi.fn();
    let area: HTMLElement | null = null;
    const bar = mountBar({ onOpenDms, onExitDms, onSelfClick, onOpenMyMusic, userAreaRef: (el) => (area = el) });
    expect(area).toBe(bar.querySelector('.ub-user-area'));
    bar.querySelector<HTMLElement>('.ub-dm-btn')!.click();
    expect(onOpenDms).toHaveBeenCalledTimes(1);
    setSidebarMode('dms');
    await settle();
    bar.querySelector<HTMLElement>('.ub-dm-btn')!.click();
    expect(onExitDms).toHaveBeenCalledTimes(1);
    bar.querySelector<HTMLElement>('[data-testid="user-bar-music-btn"]')!.click();
    expect(onOpenMyMusic).toHaveBeenCalledTimes(1);
    bar.querySelector<HTMLElement>('[data-testid="user-bar-settings-btn"]')!.click();
    expect(UiStore.getState().settingsOpen).toBe(true);
    area!.click();
    expect(onSelfClick).toHaveBeenCalledTimes(1);
  });

  it('has no music button without its callback and stops following the stores once destroyed', async () => {
    setAuth('t', { id: 1, username: 'u1' }, 'S', '');
    memberStore.setMembers([member(1)] as never);
    const container = document.createElement('div');
    const bar = UserBar({});
    bar.mount(container);
    expect(container.querySelector('.ub-music-btn')).toBeNull();
    expect(container.querySelector('.ub-dm-btn')).toBeNull();
    bar.destroy();
    expect(container.childElementCount).toBe(0);
    memberStore.setMemberPresence(1, 'dnd');
    await settle();
    expect(container.textContent).toBe('');
  });
});

describe('status card', () => {
  function openCard(extra: Partial<Parameters<typeof StatusCard>[0]> = {}) {
    const anchor = document.createElement('div');
    document.body.appendChild(anchor);
    const onClose = vi.fn();
    const onStatusChange = vi.fn();
    const card = keep(StatusCard({ anchorEl: anchor, onClose, onStatusChange, ...extra }));
    document.body.appendChild(card.element);
    return { anchor, card: card.element, onClose, onStatusChange };
  }

  it('shows the initial on the accent colour, the name and id; offline reads "Не в сети" in its menu', () => {
    setAuth('t', { id: 42, username: 'лев' }, 'S', '');
    const { card } = openCard();
    const avatar = card.querySelector<HTMLElement>('.spp-avatar')!;
    expect(avatar.textContent).toBe('Л');
    expect(avatar.style.background).toBe('var(--accent)');
    expect(text(card, '.spp-username')).toBe('лев');
    expect(text(card, '.spp-id-badge')).toBe('#42');
    expect(card.querySelector<HTMLElement>('.spp-status-menu')!.hidden).toBe(true);
    card.querySelector<HTMLElement>('[data-testid="status-card-change-status"]')!.click();
    const items = [...card.querySelectorAll('.spp-status-item')].map((i) => i.textContent?.trim());
    expect(items).toEqual(['В сети', 'Отошёл', 'Не беспокоить', 'Не в сети']);
  });

  it('a chosen status is passed on, stored and shown, and leaves the card open with the menu closed', () => {
    setAuth('t', { id: 1, username: 'u1' }, 'S', '');
    memberStore.setMembers([member(1)] as never);
    const { card, onClose, onStatusChange } = openCard();
    card.querySelector<HTMLElement>('[data-testid="status-card-change-status"]')!.click();
    card.querySelector<HTMLElement>('[data-status="dnd"]')!.click();
    expect(onStatusChange).toHaveBeenCalledWith('dnd');
    expect(readPref(USER_STATUS_PREF, '')).toBe('dnd');
    expect(card.querySelector<HTMLElement>('.spp-status-menu')!.hidden).toBe(true);
    expect(card.isConnected).toBe(true);
    expect(onClose).not.toHaveBeenCalled();
    expect(card.querySelector<HTMLElement>('.spp-status-dot')!.style.getPropertyValue('background')).toBe('#ed4245');
    expect(card.querySelector<HTMLElement>('.spp-btn-dot')!.style.getPropertyValue('background')).toBe('#ed4245');
    // Keyboard: Enter and Space act as a click.
    card.querySelector<HTMLElement>('[data-testid="status-card-change-status"]')!.click();
    const idle = card.querySelector<HTMLElement>('[data-status="idle"]')!;
    expect(idle.getAttribute('tabindex')).toBe('0');
    idle.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true }));
    expect(onStatusChange).toHaveBeenLastCalledWith('idle');
  });

  it('starts from the member status, else the stored choice, else online', () => {
    setAuth('t', { id: 1, username: 'u1' }, 'S', '');
    localStorage.setItem('halvo:settings:userStatus', JSON.stringify('idle'));
    const stored = openCard().card;
    expect(stored.querySelector<HTMLElement>('.spp-status-dot')!.style.getPropertyValue('background')).toBe('#faa61a');
    memberStore.setMembers([member(1, 'member', 'dnd')] as never);
    const own = openCard().card;
    expect(own.querySelector<HTMLElement>('.spp-status-dot')!.style.getPropertyValue('background')).toBe('#ed4245');
  });

  it('shows a user name as text', () => {
    setAuth('t', { id: 3, username: '<img src=x onerror=alert(1)>' }, 'S', '');
    const { card } = openCard();
    expect(text(card, '.spp-username')).toBe('<img src=x onerror=alert(1)>');
    expect(card.querySelector('img')).toBeNull();
  });

  it('closes on a press outside it and its anchor only', () => {
    const { anchor, card, onClose } = openCard();
    card.querySelector('.spp-body')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    anchor.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(onClose).not.toHaveBeenCalled();
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('edit profile closes the card first', () => {
    const calls: string[] = [];
    const { card } = openCard({ onClose: () => calls.push('close'), onEditProfile: () => calls.push('edit') });
    card.querySelector<HTMLElement>('[data-testid="status-card-edit-profile"]')!.click();
    expect(calls).toEqual(['close', 'edit']);
  });

  it('shows the profile banner from the image cache once loaded, only while the card is in the document', async () => {
    setAuth('t', { id: 1, username: 'u1' }, 'S', '');
    memberStore.setMembers([{ ...member(1), profile_background: '/api/v1/files/bg' }] as never);
    const fetchImage = vi.fn(async () => 'data:image/png;base64,AAAA');
    const avatars = { resolveMediaUrl: (ref: string | null | undefined) => `https://h${ref}`, fetchImage };
    const shown = openCard({ avatars }).card;
    const anchor = document.createElement('div');
    const detached = keep(StatusCard({ anchorEl: anchor, onClose: () => {}, avatars })).element;
    await settle();
    expect(fetchImage).toHaveBeenCalledWith('https://h/api/v1/files/bg');
    expect(shown.querySelector<HTMLElement>('.spp-banner')!.style.getPropertyValue('background-image')).toContain(
      'data:image/png;base64,AAAA',
    );
    expect(detached.querySelector<HTMLElement>('.spp-banner')!.style.getPropertyValue('background-image')).toBe('');
  });

  it('sits 8 px above its anchor at its left edge', () => {
    const anchor = document.createElement('div');
    vi.spyOn(anchor, 'getBoundingClientRect').mockReturnValue({ top: 700, left: 72 } as DOMRect);
    const card = keep(StatusCard({ anchorEl: anchor, onClose: () => {} }));
    expect(card.element.style.getPropertyValue('bottom')).toBe(`${window.innerHeight - 700 + 8}px`);
    expect(card.element.style.getPropertyValue('left')).toBe('72px');
  });
});

describe('mobile tab bar', () => {
  it.each([
    [{ sidebarMode: 'channels', settingsOpen: false, callsPageOpen: false }, 'servers'],
    [{ sidebarMode: 'dms', settingsOpen: false, callsPageOpen: false }, 'dms'],
    [{ sidebarMode: 'dms', settingsOpen: false, callsPageOpen: true }, 'calls'],
    [{ sidebarMode: 'channels', settingsOpen: true, callsPageOpen: true }, 'settings'],
  ] as const)('marks %o as %s', (state, tab) => {
    expect(activeMobileTab(state)).toBe(tab);
  });

  it('holds its buttons in order, follows the interface state and badges unread messages', async () => {
    const onOpenCalls = vi.fn();
    const parent = document.createElement('div');
    keep(MobileTabBar({ onOpenCalls, onOpenMyMusic: () => {} })).mount(parent);
    const tabs = (): string[] =>
      [...parent.querySelectorAll<HTMLElement>('.mobile-tab-btn')].map((b) => b.dataset.tab!);
    const active = (): string[] =>
      [...parent.querySelectorAll<HTMLElement>('.mobile-tab-btn.active')].map((b) => b.dataset.tab!);
    expect(tabs()).toEqual(['calls', 'dms', 'servers', 'music', 'settings']);
    expect(active()).toEqual(['servers']);
    expect(parent.querySelector('.mobile-tab-badge')).toBeNull();

    dmStore.setDmChannels([conversation(1, 60), conversation(2, 40)]);
    parent.querySelector<HTMLElement>('[data-tab="dms"]')!.click();
    await settle();
    expect(UiStore.getState().sidebarMode).toBe('dms');
    expect(active()).toEqual(['dms']);
    expect(parent.querySelector('[data-tab="dms"] .mobile-tab-badge')!.textContent).toBe('99+');

    openCallsPage();
    await settle();
    expect(active()).toEqual(['calls']);
    openSettings();
    await settle();
    expect(active()).toEqual(['settings']);
    parent.querySelector<HTMLElement>('[data-tab="servers"]')!.click();
    await settle();
    expect(UiStore.getState().settingsOpen).toBe(false);
    expect(active()).toEqual(['servers']);
    parent.querySelector<HTMLElement>('[data-tab="calls"]')!.click();
    expect(onOpenCalls).toHaveBeenCalledTimes(1);
  });

  it('leaves out the music button without its callback, and is gone once destroyed', () => {
    const parent = document.createElement('div');
    const bar = MobileTabBar({});
    bar.mount(parent);
    expect(parent.querySelector('[data-tab="music"]')).toBeNull();
    bar.destroy();
    expect(parent.childElementCount).toBe(0);
  });

  it.each([
    [1, '1'],
    [99, '99'],
    [100, '99+'],
  ])('counts %i as "%s"', (n, t) => expect(countBadgeText(n)).toBe(t));
});

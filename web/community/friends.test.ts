import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClientError } from '../connection/api_client';
import type { FriendEntry } from '../connection/protocol';
import { setLocale } from '../shell/i18n';
import { FriendStore } from './friend_store';
import { FriendsList, FriendsPage, requestFriendship } from './friends';
import { memberStore } from './member_store';
import { resetCommunity, settle } from './testing/community_fixture';

const friend = (id: number, username: string, status: string): FriendEntry =>
  ({ id, username, avatar: null, status }) as FriendEntry;

let store: FriendStore;
beforeEach(() => {
  resetCommunity();
  setLocale('en');
  store = new FriendStore();
});
afterEach(() => document.body.replaceChildren());

describe('FriendsList', () => {
  const mount = () => {
    const onOpenDm = vi.fn();
    const view = FriendsList({ onOpenDm, store });
    view.mount(document.body);
    return { view, onOpenDm };
  };
  const text = () => [...document.querySelectorAll('.member-role-group, .mi-name')].map((e) => e.textContent?.trim());

  it('groups online before offline, ordered by status then name; "invisible" counts as offline', async () => {
    store.setFriendLists({
      friends: [
        friend(1, 'bob', 'offline'),
        friend(2, 'Anna', 'idle'),
        friend(3, 'carl', 'online'),
        friend(4, 'dan', 'invisible'),
      ],
    });
    const { view, onOpenDm } = mount();
    expect(text()).toEqual(['Online — 2', 'carl', 'Anna', 'Offline — 2', 'bob', 'dan']);
    expect(document.querySelector('[data-testid="friend-4"] .mi-device-icon')).toBeNull();
    document
      .querySelector<HTMLElement>('[data-testid="friend-2"]')!
      .dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    expect(onOpenDm).toHaveBeenCalledWith(2);
    // A presence change shows at once.
    store.setFriendPresence(1, 'online', ['web', 'android']);
    await settle();
    expect(text()).toEqual(['Online — 3', 'bob', 'carl', 'Anna', 'Offline — 1', 'dan']);
    const icon = document.querySelector('[data-testid="friend-1"] .mi-device-icon');
    expect(icon?.getAttribute('title')).toBe('Online on mobile');
    view.destroy();
  });

  it('shows a hostile name as text', () => {
    store.setFriendLists({ friends: [friend(1, '<img src=x onerror=alert(1)>', 'online')] });
    const { view } = mount();
    expect(document.querySelector('.mi-name')?.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(document.querySelector('[data-testid="friends-list"] img')).toBeNull();
    view.destroy();
  });
});

describe('requestFriendship', () => {
  const api = (accepted: boolean) => ({
    acceptFriendRequest: vi.fn(async () => {}),
    sendFriendRequest: vi.fn(async () => ({ accepted })),
  });

  it.each([
    [false, 'outgoing', 'Friend request sent'],
    [true, 'friend', 'u2 is now your friend'],
  ])('accepted %s: the member becomes %s with its current status and avatar', async (accepted, relation, message) => {
    memberStore.setMembers([{ id: 2, username: 'u2', avatar: 'av.png', role: 'member', status: 'online' }] as never);
    const toasts: string[] = [];
    const a = api(accepted);
    await requestFriendship(a, (t) => toasts.push(t), 2, 'u2', store);
    expect(a.sendFriendRequest).toHaveBeenCalledWith({ user_id: 2 });
    expect(store.friendRelation(2)).toBe(relation);
    const s = store.getState();
    expect([...s.friends, ...s.outgoing][0]).toMatchObject({ id: 2, status: 'online', avatar: 'av.png' });
    expect(toasts).toEqual([message]);
  });

  it('accepts an incoming request with its own record; does nothing for a friend', async () => {
    store.addIncomingRequest(friend(3, 'carl', 'dnd'));
    const a = api(false);
    await requestFriendship(a, () => {}, 3, 'carl', store);
    expect(a.acceptFriendRequest).toHaveBeenCalledWith(3);
    expect(store.getState().friends).toEqual([friend(3, 'carl', 'dnd')]);
    await requestFriendship(a, () => {}, 3, 'carl', store);
    expect(a.sendFriendRequest).not.toHaveBeenCalled();
  });

  it('a failure shows "Action failed" and changes no list', async () => {
    const toasts: string[] = [];
    await requestFriendship(
      { acceptFriendRequest: vi.fn(), sendFriendRequest: vi.fn(async () => Promise.reject(new Error('x'))) },
      (t) => toasts.push(t),
      2,
      'u2',
      store,
    );
    expect(toasts).toEqual(['Action failed']);
    expect(store.friendRelation(2)).toBe('none');
  });
});

describe('FriendsPage', () => {
  function open(api: Record<string, unknown> = {}) {
    const toasts: Array<[string, string]> = [];
    const onClose = vi.fn();
    const full = {
      getFriends: vi.fn(async () => ({
        friends: store.getState().friends,
        incoming: store.getState().incoming,
        outgoing: store.getState().outgoing,
      })),
      sendFriendRequest: vi.fn(async () => ({ accepted: false })),
      acceptFriendRequest: vi.fn(async () => {}),
      removeFriend: vi.fn(async () => {}),
      ...api,
    };
    const page = FriendsPage({
      api: full as never,
      onOpenDm: () => {},
      onCall: () => {},
      onClose,
      toast: (t, k) => toasts.push([t, k]),
      store,
    });
    page.mount(document.body);
    const $ = <T extends HTMLElement>(s: string) => document.querySelector<T>(s);
    return { page, api: full, toasts, onClose, $ };
  }

  it.each([
    ['NOT_FOUND', 'User not found'],
    ['ALREADY_FRIENDS', 'Already friends'],
    ['REQUEST_EXISTS', 'Request already pending'],
    ['OTHER', 'Action failed'],
  ])('a refused request %s shows its text', async (code, text) => {
    const { $, toasts, page } = open({
      sendFriendRequest: vi.fn(async () => Promise.reject(new ApiClientError(400, code, 'server text'))),
    });
    $('[data-tab="add"]')!.click();
    $<HTMLInputElement>('.friends-add-input')!.value = 'ghost';
    $('.friends-add-btn')!.click();
    await settle();
    expect(toasts).toEqual([[text, 'error']]);
    expect(store.getState().outgoing).toEqual([]);
    page.destroy();
  });

  it('an empty name sends nothing; a request completed at once adds no outgoing entry', async () => {
    const { $, api, toasts, page } = open({ sendFriendRequest: vi.fn(async () => ({ accepted: true })) });
    $('[data-tab="add"]')!.click();
    expect(document.activeElement).toBe($('.friends-add-input'));
    $<HTMLInputElement>('.friends-add-input')!.value = '   ';
    $('.friends-add-btn')!.click();
    expect(api.sendFriendRequest).not.toHaveBeenCalled();
    $<HTMLInputElement>('.friends-add-input')!.value = ' bob ';
    $('.friends-add-btn')!.click();
    await settle();
    expect(api.sendFriendRequest).toHaveBeenCalledWith({ username: 'bob' }, expect.anything());
    expect(toasts).toEqual([['bob is now your friend', 'success']]);
    expect(store.getState().outgoing).toEqual([]);
    page.destroy();
  });

  it('a refused decline removes the request at once, then restores it from the reload', async () => {
    store.setFriendLists({ incoming: [friend(5, 'eve', 'online')] });
    const server = { friends: [], incoming: [friend(5, 'eve', 'online')], outgoing: [] };
    const { $, toasts, page } = open({
      getFriends: vi.fn(async () => server),
      removeFriend: vi.fn(async () => Promise.reject(new Error('no'))),
    });
    $('[data-tab="requests"]')!.click();
    const decline = [...document.querySelectorAll<HTMLElement>('.friend-action-btn')].find(
      (b) => b.getAttribute('aria-label') === 'Decline',
    )!;
    decline.click();
    expect(store.getState().incoming).toEqual([]);
    await settle();
    await settle();
    expect(toasts).toEqual([['Action failed', 'error']]);
    expect(store.getState().incoming.map((f) => f.id)).toEqual([5]);
    page.destroy();
  });

  it('the requests badge reads "9+" for 10, hides while the tab is open; the add button twice returns', async () => {
    const incoming = Array.from({ length: 10 }, (_, i) => friend(10 + i, `r${i}`, 'online'));
    store.setFriendLists({ incoming });
    const { $, page, onClose } = open();
    expect($('.friends-header-badge')?.textContent).toBe('9+');
    $('[data-tab="requests"]')!.click();
    expect($('.friends-header-badge')).toBeNull();
    $('[data-tab="add"]')!.click();
    $('[data-tab="add"]')!.click();
    expect($('.friends-body')?.textContent).toContain('You have no friends yet');
    page.destroy();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect($('.friends-modal')).toBeNull();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setAuth } from '../connection/auth_store';
import { setLocale } from '../shell/i18n';
import { friendStore } from './friend_store';
import { MemberList, type MemberListOptions } from './member_list';
import { memberStore } from './member_store';
import { roomStore } from './room_store';
import { resetCommunity, room } from './testing/community_fixture';

// Store listeners run after the current task's microtasks; a frame after that has drawn.
const settle = () => new Promise<void>((r) => setTimeout(r, 0));
const frame = async () => {
  await settle();
  await new Promise<void>((r) => requestAnimationFrame(() => r()));
};

let list: ReturnType<typeof MemberList> | null = null;
beforeEach(() => {
  resetCommunity();
  setLocale('en');
  setAuth('tok', { id: 1, username: 'me' }, 'S', '');
  roomStore.setRooms([room(1), room(2, { is_default: true })], 1);
});
afterEach(() => {
  list?.destroy();
  list = null;
  document.body.replaceChildren();
});

const m = (id: number, username: string, role: string, status = 'online', extra: Record<string, unknown> = {}) => ({
  id,
  username,
  avatar: null,
  role,
  status,
  ...extra,
});

function mount(options: MemberListOptions = {}): HTMLElement {
  const host = document.createElement('div');
  document.body.appendChild(host);
  list = MemberList(options);
  list.mount(host);
  return host.querySelector<HTMLElement>('[data-testid="member-list"]')!;
}

/** The list as text: group headers and names in order. */
const outline = (root: HTMLElement): string[] =>
  [...root.querySelectorAll('.member-role-group, .mi-name')].map((e) => e.textContent!.trim());

describe('the member list', () => {
  it('groups by role in ladder order, online before idle before offline, then by name; unknown roles left out', () => {
    memberStore.setMembers([
      m(1, 'me', 'Moderator'),
      m(2, 'zed', 'member'),
      m(3, 'bob', 'member', 'idle'),
      m(4, 'amy', 'member', 'offline'),
      m(5, 'cat', 'member'),
      m(6, 'own', 'owner', 'dnd'),
      m(7, 'ghost', 'guest'),
    ] as never);
    const root = mount();
    expect(outline(root)).toEqual([
      'OWNER — 1',
      'own',
      'MODERATOR — 1',
      'me',
      'MEMBER — 4',
      'cat',
      'zed',
      'bob',
      'amy',
    ]);
    expect(root.querySelector('[data-testid="member-4"]')!.classList.contains('offline')).toBe(true);
    expect(root.querySelector('[data-testid="member-6"] .mi-status')!.getAttribute('title')).toBe('Do Not Disturb');
  });

  it('in the default room lists staff only, and with none shows the empty text', async () => {
    memberStore.setMembers([m(1, 'me', 'member'), m(2, 'mod', 'moderator')] as never);
    const root = mount();
    roomStore.setActiveRoom(2);
    await frame();
    expect(outline(root)).toEqual(['MODERATOR — 1', 'mod']);
    memberStore.setMembers([m(1, 'me', 'member')] as never);
    await frame();
    expect(root.querySelector('.member-list-empty')!.textContent).toBe('No members online');
  });

  it('draws again only when a shown field changes, once per frame however many changes came', async () => {
    memberStore.setMembers([m(1, 'me', 'member'), m(2, 'b', 'member'), m(3, 'c', 'member')] as never);
    const root = mount();
    // Every name comparison of a sort reads the collator's compare.
    const compares = vi.spyOn(Intl.Collator.prototype, 'compare', 'get');
    memberStore.incrementMessageCount(2);
    memberStore.setMemberTags(2, [{ id: 1, label: 't', color: '#fff' }]);
    await frame();
    expect(compares).not.toHaveBeenCalled();

    const raf = vi.spyOn(globalThis, 'requestAnimationFrame');
    const microtasks = async () => {
      for (let i = 0; i < 5; i++) await Promise.resolve();
    };
    memberStore.setMemberPresence(2, 'offline');
    await microtasks();
    memberStore.setMemberPresence(3, 'dnd');
    await microtasks();
    memberStore.setMemberPresence(3, 'online');
    memberStore.setMemberSignature(3, 'hi');
    await microtasks();
    expect(raf).toHaveBeenCalledTimes(1);
    await frame();
    expect(outline(root)).toEqual(['MEMBER — 3', 'c', 'me', 'b']);
    expect(compares).toHaveBeenCalled();
    expect(root.querySelector('[data-testid="member-3"] .mi-signature')!.textContent).toBe('hi');
  });

  it('a presence change redraws its row alone: the other rows keep their nodes; rows stand in blocks of 100', async () => {
    const many = Array.from({ length: 250 }, (_, i) =>
      m(10 + i, `user${String(i).padStart(3, '0')}`, 'member', 'online', { platforms: ['desktop'] }),
    );
    memberStore.setMembers(many as never);
    const root = mount();
    const icons = () => [...root.querySelectorAll('.mi-device-icon svg')];
    const before = icons();
    memberStore.setMemberPresence(15, 'idle', undefined, ['web']);
    await frame();
    // user005 sorts last now and is drawn again; so are user100 and user200, which moved up a block.
    // Every other row keeps the nodes it had.
    const fresh = icons()
      .filter((svg) => !before.includes(svg))
      .map((svg) => svg.closest('.member-item')!.getAttribute('data-testid'));
    expect(fresh).toEqual(['member-110', 'member-210', 'member-15']);
    const dot = root.querySelector<HTMLElement>('[data-testid="member-15"] .mi-status')!;
    expect(dot.style.getPropertyValue('background-color')).toBe('var(--yellow)');
    expect(
      [...root.querySelectorAll<HTMLElement>('.member-chunk')].map((c) => [
        c.querySelectorAll('.member-item').length,
        c.style.getPropertyValue('contain-intrinsic-size'),
      ]),
    ).toEqual([
      [100, 'auto 4000px'],
      [100, 'auto 4000px'],
      [50, 'auto 2000px'],
    ]);
  });

  it('shows a hostile name and signature as text', () => {
    const evil = '<img src=x onerror=alert(1)>';
    memberStore.setMembers([m(1, 'me', 'member'), m(2, evil, 'member', 'online', { signature: evil })] as never);
    const root = mount();
    const row = root.querySelector<HTMLElement>('[data-testid="member-2"]')!;
    expect(row.querySelector('.mi-name')!.textContent).toBe(evil);
    expect(row.querySelector('.mi-signature')!.textContent).toBe(evil);
    expect(root.querySelector('img')).toBeNull();
    expect(row.querySelector('.mi-initial')!.textContent).toBe('<');
  });

  it('a row click opens the profile with the member and the row', () => {
    memberStore.setMembers([m(1, 'me', 'member'), m(2, 'b', 'member')] as never);
    const onOpenProfile = vi.fn();
    const root = mount({ onOpenProfile });
    const row = root.querySelector<HTMLElement>('[data-testid="member-2"]')!;
    row.click();
    expect(onOpenProfile).toHaveBeenCalledWith(expect.objectContaining({ id: 2 }), row);
  });
});

// ---------------------------------------------------------------------------

const SOCIAL = ['Message', 'Call', 'Add friend', 'Mention in Chat'];
const all = (): MemberListOptions => ({
  onOpenDm: vi.fn(),
  onCall: vi.fn(),
  onAddFriend: vi.fn(),
  onMention: vi.fn(),
  onKick: vi.fn(),
  onBan: vi.fn(),
  onChangeRole: vi.fn(),
  onEditTags: vi.fn(),
  onUpdateSignature: vi.fn(async () => {}),
  onRemoveSignature: vi.fn(async () => {}),
});

function openMenu(root: HTMLElement, id: number): HTMLElement | null {
  root
    .querySelector<HTMLElement>(`[data-testid="member-${id}"]`)!
    .dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
  return document.querySelector<HTMLElement>('[data-testid="member-menu"]');
}
const items = (menu: HTMLElement | null): string[] =>
  menu ? [...menu.querySelectorAll('.cmenu__item .cmenu__label')].map((e) => e.textContent!.trim()) : [];
const roles = (menu: HTMLElement): string[] => {
  menu.querySelector('[data-testid="cmenu-role"]')!.dispatchEvent(new MouseEvent('mouseenter'));
  return [...document.querySelectorAll('[data-testid="member-role-menu"] [data-role]')].map(
    (e) => (e as HTMLElement).dataset.role!,
  );
};

describe('the member menu', () => {
  const MOD = ['Edit tags', 'Change Role', 'Kick', 'Ban'];
  // own role, target role (2 = self), expected items, expected roles on offer
  it.each([
    ['owner', 'self', ['Edit signature', 'Edit tags'], []],
    ['owner', 'member', [...SOCIAL, ...MOD], ['owner', 'admin', 'moderator', 'member']],
    ['owner', 'owner', [...SOCIAL, ...MOD], ['owner', 'admin', 'moderator', 'member']],
    ['admin', 'self', ['Edit signature', 'Edit tags'], []],
    ['admin', 'moderator', [...SOCIAL, ...MOD], ['moderator', 'member']],
    ['admin', 'admin', SOCIAL, []],
    ['admin', 'owner', SOCIAL, []],
    ['moderator', 'member', [...SOCIAL, 'Edit tags'], []],
    ['moderator', 'moderator', SOCIAL, []],
    ['Moderator', 'member', [...SOCIAL, 'Edit tags'], []],
    ['member', 'self', ['Edit signature'], []],
    ['member', 'member', SOCIAL, []],
  ])('own %s on %s', (own, target, expected, offered) => {
    memberStore.setMembers([m(1, 'me', own), m(2, 'them', target === 'self' ? 'member' : target)] as never);
    const root = mount(all());
    const menu = openMenu(root, target === 'self' ? 1 : 2);
    expect(items(menu)).toEqual(expected);
    if (offered.length > 0) expect(roles(menu!)).toEqual(offered);
  });

  it('without social callbacks and rights on another member there is no menu', () => {
    memberStore.setMembers([m(1, 'me', 'member'), m(2, 'them', 'member')] as never);
    const root = mount({});
    expect(openMenu(root, 2)).toBeNull();
  });

  it.each([
    ['outgoing', 'Request sent', true],
    ['incoming', 'Accept friend request', false],
    ['none', 'Add friend', false],
  ])('friend state %s reads %s', (state, label, disabled) => {
    memberStore.setMembers([m(1, 'me', 'member'), m(2, 'them', 'member')] as never);
    vi.spyOn(friendStore, 'friendRelation').mockReturnValue(state as never);
    const options = all();
    const menu = openMenu(mount(options), 2)!;
    const item = [...menu.querySelectorAll<HTMLElement>('.cmenu__item')].find((e) => e.textContent!.includes(label))!;
    expect(item.getAttribute('aria-disabled') === 'true').toBe(disabled);
    item.click();
    expect(options.onAddFriend).toHaveBeenCalledTimes(disabled ? 0 : 1);
  });

  it('a friend gets no friend item', () => {
    memberStore.setMembers([m(1, 'me', 'member'), m(2, 'them', 'member')] as never);
    vi.spyOn(friendStore, 'friendRelation').mockReturnValue('friend');
    expect(items(openMenu(mount(all()), 2))).toEqual(['Message', 'Call', 'Mention in Chat']);
  });

  it('the current role sends nothing; another role is reported; the menu closes either way', () => {
    memberStore.setMembers([m(1, 'me', 'owner'), m(2, 'them', 'Moderator')] as never);
    const options = all();
    const root = mount(options);
    let menu = openMenu(root, 2)!;
    roles(menu);
    const current = document.querySelector<HTMLElement>('[data-role="moderator"]')!;
    expect(current.classList.contains('cmenu__item--active')).toBe(true);
    current.click();
    expect(options.onChangeRole).not.toHaveBeenCalled();
    expect(document.querySelector('[data-testid="member-menu"]')).toBeNull();
    menu = openMenu(root, 2)!;
    roles(menu);
    document.querySelector<HTMLElement>('[data-role="admin"]')!.click();
    expect(options.onChangeRole).toHaveBeenCalledWith(2, 'them', 'admin');
  });

  it('kick goes through Confirm; cancel sends nothing', () => {
    memberStore.setMembers([m(1, 'me', 'owner'), m(2, 'them', 'member')] as never);
    const options = all();
    const root = mount(options);
    openMenu(root, 2)!.querySelector<HTMLElement>('[data-testid="cmenu-kick"]')!.click();
    expect(options.onKick).not.toHaveBeenCalled();
    document.querySelector<HTMLElement>('[data-testid="cmenu-cancel"]')!.click();
    expect(document.querySelector('[data-testid="cmenu-confirm"]')).toBeNull();
    openMenu(root, 2)!.querySelector<HTMLElement>('[data-testid="cmenu-ban"]')!.click();
    document.querySelector<HTMLElement>('[data-testid="cmenu-confirm"]')!.click();
    expect(options.onBan).toHaveBeenCalledWith(2, 'them');
    expect(options.onKick).not.toHaveBeenCalled();
  });

  it('one menu at a time; an outside press and the list going close it, with no listener left', async () => {
    memberStore.setMembers([m(1, 'me', 'owner'), m(2, 'them', 'member')] as never);
    const root = mount(all());
    openMenu(root, 2);
    openMenu(root, 1);
    expect(document.querySelectorAll('[data-testid="member-menu"]')).toHaveLength(1);
    await new Promise((r) => setTimeout(r, 0));
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(document.querySelector('[data-testid="member-menu"]')).toBeNull();
    openMenu(root, 2);
    list!.destroy();
    list = null;
    expect(document.querySelector('[data-testid="member-menu"]')).toBeNull();
  });

  it('shows a hostile name as text in the header and the aria label', () => {
    const evil = '<img src=x onerror=alert(1)>';
    memberStore.setMembers([m(1, 'me', 'owner'), m(2, evil, 'member')] as never);
    const menu = openMenu(mount(all()), 2)!;
    expect(menu.querySelector('.cmenu__username')!.textContent).toBe(evil);
    expect(menu.getAttribute('aria-label')).toBe(`Actions for ${evil}`);
    expect(menu.querySelector('img')).toBeNull();
  });
});

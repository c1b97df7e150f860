// The members tab of the right panel: the active room's members grouped by
// role, ordered by presence and name, and the row menu with the social and
// moderation actions. Who may do what comes from role_rules.ts; every action
// is reported through a callback, the sidebar sends the requests.
import { html, nothing, render } from 'lit-html';
import { guard } from 'lit-html/directives/guard.js';
import { ref } from 'lit-html/directives/ref.js';
import { repeat } from 'lit-html/directives/repeat.js';
import { AuthStore } from '../connection/auth_store';
import type { ClientPlatform } from '../connection/protocol';
import { DisposableScope } from '../shell/disposable';
import { translate, type TranslationKey } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { attachTooltip } from '../shell/kit/tooltip';
import { firstLetter } from '../shell/text';
import type { AvatarReads } from './channel_list';
import { friendStore, type FriendRelation } from './friend_store';
import { memberStore, type MemberEntry } from './member_store';
import {
  assignableRoles,
  canContactMember,
  canEditMemberSignature,
  canEditMemberTags,
  canModerateMember,
  isListedInDefaultRoom,
} from './role_rules';
import { roomStore } from './room_store';
import { SignatureEditor } from './signature_editor';
import './member_list.css';

export interface MemberListOptions {
  onOpenProfile?: (member: MemberEntry, row: HTMLElement) => void;
  onOpenDm?: (userId: number, username: string) => void;
  onCall?: (userId: number, username: string) => void;
  onAddFriend?: (userId: number, username: string) => void;
  onMention?: (username: string) => void;
  onKick?: (userId: number, username: string) => void;
  onBan?: (userId: number, username: string) => void;
  onChangeRole?: (userId: number, username: string, role: string) => void;
  onUpdateSignature?: (text: string) => Promise<unknown>;
  onRemoveSignature?: () => Promise<unknown>;
  onEditTags?: (member: MemberEntry) => void;
  avatars?: AvatarReads;
}

export interface MemberList {
  mount(container: HTMLElement): void;
  destroy(): void;
}

interface RoleInfo {
  role: string;
  labelKey: TranslationKey;
  colour: string;
}

/** The roles in display order with their group label and colour. */
export const ROLE_TABLE: readonly RoleInfo[] = [
  { role: 'owner', labelKey: 'members.roleOwner', colour: 'var(--role-owner, #e74c3c)' },
  { role: 'admin', labelKey: 'members.roleAdmin', colour: 'var(--role-admin, #FF8DA1)' },
  { role: 'moderator', labelKey: 'members.roleMod', colour: 'var(--role-mod, #3498db)' },
  { role: 'member', labelKey: 'members.roleMember', colour: 'var(--role-member, #949ba4)' },
];

const roleInfo = (role: string): RoleInfo | undefined => ROLE_TABLE.find((r) => r.role === lowerRole(role));
const lowerRole = (role: unknown): string => (typeof role === 'string' ? role.toLowerCase() : '');

const STATUS_RANK: Record<string, number> = { online: 0, idle: 1, dnd: 2, offline: 3 };
export const statusRank = (status: string): number => STATUS_RANK[status] ?? 99;

const STATUS_COLOURS: Record<string, string> = {
  online: 'var(--green)',
  idle: 'var(--yellow)',
  dnd: 'var(--red)',
  offline: 'var(--text-micro)',
};
const STATUS_KEYS: Record<string, TranslationKey> = {
  online: 'userBar.online',
  idle: 'userBar.idle',
  dnd: 'userBar.dnd',
  offline: 'userBar.offline',
};

export const statusColour = (status: string): string => STATUS_COLOURS[status] ?? '#747f8d';

const DEVICES: ReadonlyArray<[ClientPlatform | string, string, TranslationKey]> = [
  ['android', 'smartphone', 'memberCard.onMobile'],
  ['desktop', 'monitor', 'memberCard.onDesktop'],
  ['web', 'globe', 'memberCard.onWeb'],
];

/** The device icon and its tooltip key for a member's platforms: the first present wins. */
export function deviceOf(platforms: readonly string[]): [string, TranslationKey] | null {
  for (const [platform, iconName, key] of DEVICES) if (platforms.includes(platform)) return [iconName, key];
  return null;
}

/**
 * Rows stand in blocks of this many, each skipped by layout while out of
 * view (a room lists thousands: one moved row would otherwise lay out every
 * row again); a block's height until it is first shown is its rows' count
 * times a row's height.
 */
const CHUNK_ROWS = 100;
const ROW_HEIGHT = 40;
function chunksOf<T>(list: readonly T[]): T[][] {
  const chunks: T[][] = [];
  for (let i = 0; i < list.length; i += CHUNK_ROWS) chunks.push(list.slice(i, i + CHUNK_ROWS));
  return chunks;
}

// One collator for every sort of every list.
const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

/** The shown fields of a member: a row is drawn again only when this changes. */
const summaries = new WeakMap<MemberEntry, string>();
function summaryOf(m: MemberEntry): string {
  let s = summaries.get(m);
  if (s === undefined) {
    s = JSON.stringify([m.id, m.username, m.role, m.status, m.platforms, m.avatar, m.signature]);
    summaries.set(m, s);
  }
  return s;
}

/** Device icons are drawn once each and copied into the rows (a room lists thousands). */
const deviceIcons = new Map<string, SVGSVGElement>();
function deviceIcon(name: string): SVGSVGElement {
  let icon = deviceIcons.get(name);
  if (!icon) deviceIcons.set(name, (icon = renderIcon(name, 12)));
  return icon.cloneNode(true) as SVGSVGElement;
}

export interface RoleGroup {
  role: RoleInfo;
  members: MemberEntry[];
}

/** The listed members in their role groups, each sorted by presence, then name. */
export function groupMembers(members: Iterable<MemberEntry>, isDefaultRoom: boolean): RoleGroup[] {
  const byRole = new Map<string, MemberEntry[]>(ROLE_TABLE.map((r) => [r.role, []]));
  for (const m of members) {
    if (isDefaultRoom && !isListedInDefaultRoom(m.role)) continue;
    byRole.get(lowerRole(m.role))?.push(m);
  }
  const groups: RoleGroup[] = [];
  for (const role of ROLE_TABLE) {
    const list = byRole.get(role.role)!;
    if (list.length === 0) continue;
    list.sort((a, b) => statusRank(a.status) - statusRank(b.status) || collator.compare(a.username, b.username));
    groups.push({ role, members: list });
  }
  return groups;
}

const isDefaultActiveRoom = (): boolean => {
  const s = roomStore.getState();
  return s.rooms.some((r) => r.id === s.activeRoomId && r.is_default === true);
};

/** Loads the avatar image into an avatar element (over its initial), once per address. */
export function loadAvatarInto(el: HTMLElement, ref: string | null, avatars: AvatarReads | undefined): void {
  const url = avatars?.resolveMediaUrl(ref) ?? null;
  const shown = el.querySelector('img');
  if (!url) {
    shown?.remove();
    return;
  }
  if (shown?.dataset.src === url || el.dataset.loading === url) return;
  el.dataset.loading = url;
  void avatars!.fetchImage(url).then((data) => {
    if (el.dataset.loading === url) delete el.dataset.loading;
    if (!data || !el.isConnected) return;
    const img = document.createElement('img');
    img.alt = '';
    img.src = data;
    img.dataset.src = url;
    el.querySelector('img')?.remove();
    el.prepend(img);
  });
}

export function MemberList(options: MemberListOptions): MemberList {
  const scope = new DisposableScope();
  let root: HTMLElement | null = null;
  let menu: { destroy(): void } | null = null;
  let frame = 0;
  /** The shown fields of the rows drawn last, in the members' order, and whether the room was the default one. */
  let shown: string[] = [];
  let shownDefault: boolean | null = null;
  /** Rows whose template ran in the render under way (the others kept their nodes as they were). */
  let drawn: HTMLElement[] | null = null;

  const closeMenu = (): void => {
    const open = menu;
    menu = null;
    open?.destroy();
  };

  const rowTemplate = (m: MemberEntry, colour: string) => {
    const collect = (el?: Element): void => {
      if (el && drawn) drawn.push(el as HTMLElement);
    };
    const device = deviceOf(m.platforms);
    const statusLabel = translate(STATUS_KEYS[m.status] ?? 'userBar.unknown');
    return html`<div
      ${ref(collect)}
      class=${m.status === 'offline' ? 'member-item offline' : 'member-item'}
      data-testid=${`member-${m.id}`}
      data-user-id=${String(m.id)}
      @click=${(e: MouseEvent) => options.onOpenProfile?.(m, e.currentTarget as HTMLElement)}
      @contextmenu=${(e: MouseEvent) => onRowMenu(e, m)}
    >
      <div class="mi-avatar" data-avatar=${m.avatar ?? ''} data-colour=${colour}>
        <span class="mi-initial">${firstLetter(m.username)}</span>
        <span class="mi-status" data-status=${m.status} aria-label=${statusLabel} title=${statusLabel}></span>
      </div>
      <div class="mi-name-wrap">
        <div class="mi-name-row">
          <span class="mi-name" data-colour=${colour}>${m.username}</span>
          ${
            device
              ? html`<span class="mi-device-icon" data-tooltip-key=${device[1]}>${deviceIcon(device[0])}</span>`
              : nothing
          }
        </div>
        ${m.signature ? html`<div class="mi-signature">${m.signature}</div>` : nothing}
      </div>
    </div>`;
  };

  // Colours come from the fixed tables; they are set as single properties on
  // the rows drawn afresh (a member entry that did not change keeps its row as it was).
  const paint = (rows: readonly HTMLElement[]): void => {
    if (!root) return;
    // The blocks stand among the group headers, right under the list.
    for (const el of Array.from(root.children) as HTMLElement[]) {
      if (!el.classList.contains('member-chunk')) continue;
      const size = `auto ${Number(el.dataset.rows) * ROW_HEIGHT}px`;
      if (el.style.getPropertyValue('contain-intrinsic-size') !== size)
        el.style.setProperty('contain-intrinsic-size', size);
    }
    for (const scopeEl of rows) {
      for (const el of Array.from(scopeEl.querySelectorAll<HTMLElement>('[data-colour]'))) {
        const prop = el.classList.contains('mi-avatar') ? 'background-color' : 'color';
        if (el.style.getPropertyValue(prop) !== el.dataset.colour) el.style.setProperty(prop, el.dataset.colour!);
      }
      for (const dot of Array.from(scopeEl.querySelectorAll<HTMLElement>('.mi-status'))) {
        const colour = statusColour(dot.dataset.status ?? '');
        if (dot.style.getPropertyValue('background-color') !== colour)
          dot.style.setProperty('background-color', colour);
      }
      for (const icon of Array.from(scopeEl.querySelectorAll<HTMLElement>('.mi-device-icon:not([data-tip])'))) {
        icon.dataset.tip = '1';
        const key = icon.dataset.tooltipKey! as TranslationKey;
        attachTooltip(icon, () => translate(key));
      }
      for (const av of Array.from(scopeEl.querySelectorAll<HTMLElement>('.mi-avatar'))) {
        loadAvatarInto(av, av.dataset.avatar || null, options.avatars);
      }
    }
  };

  const draw = (): void => {
    frame = 0;
    if (!root) return;
    const members = memberStore.getState().members;
    const isDefault = isDefaultActiveRoom();
    const summary = Array.from(members.values(), summaryOf);
    if (isDefault === shownDefault && summary.length === shown.length && summary.every((t, i) => t === shown[i]))
      return;
    shown = summary;
    shownDefault = isDefault;
    const groups = groupMembers(members.values(), isDefault);
    const rows: HTMLElement[] = (drawn = []);
    render(
      groups.length === 0
        ? html`<div class="member-list-empty">${translate('members.empty')}</div>`
        : groups.map(
            (g) =>
              html`<div class="member-role-group">${translate(g.role.labelKey)} — ${g.members.length}</div>
                ${chunksOf(g.members).map(
                  (chunk) =>
                    html`<div class="member-chunk" data-rows=${chunk.length}>
                      ${repeat(
                        chunk,
                        (m) => m.id,
                        (m) => guard([m, g.role.colour], () => rowTemplate(m, g.role.colour)),
                      )}
                    </div>`,
                )}`,
          ),
      root,
    );
    drawn = null;
    paint(rows);
  };

  const schedule = (): void => {
    if (frame || !root) return;
    frame = requestAnimationFrame(draw);
  };

  function onRowMenu(e: MouseEvent, m: MemberEntry): void {
    e.preventDefault();
    const me = AuthStore.getState().user?.id ?? 0;
    const self = m.id === me;
    const own = lowerRole(memberStore.getState().members.get(me)?.role ?? 'member') || 'member';
    const target = lowerRole(m.role);
    const canModerate = canModerateMember(own, target, self);
    const canTags = canEditMemberTags(own, target, self);
    const contact = canContactMember(own, target, self);
    const social = contact && !!(options.onOpenDm || options.onCall || options.onAddFriend || options.onMention);
    if (!self && !social && !canModerate && !canTags) return;
    closeMenu();
    const menuOptions: MemberMenuOptions = {
      userId: m.id,
      username: m.username,
      userRole: target,
      currentRole: target,
      avatar: m.avatar,
      x: e.clientX,
      y: e.clientY,
      availableRoles: canModerate ? assignableRoles(own) : [],
      friendState: friendStore.friendRelation(m.id),
      avatars: options.avatars,
    };
    if (canEditMemberSignature(own, target, self))
      menuOptions.onEditSignature = () =>
        SignatureEditor(m.signature ?? '', {
          onUpdateSignature: (text) => options.onUpdateSignature?.(text) ?? Promise.resolve(),
          onRemoveSignature: () => options.onRemoveSignature?.() ?? Promise.resolve(),
        });
    if (canTags && options.onEditTags) menuOptions.onEditTags = () => options.onEditTags!(m);
    if (contact) {
      if (options.onOpenDm) menuOptions.onOpenDm = () => options.onOpenDm!(m.id, m.username);
      if (options.onCall) menuOptions.onCall = () => options.onCall!(m.id, m.username);
      if (options.onAddFriend) menuOptions.onAddFriend = () => options.onAddFriend!(m.id, m.username);
      if (options.onMention) menuOptions.onMention = () => options.onMention!(m.username);
    }
    if (canModerate) {
      if (options.onKick) menuOptions.onKick = () => options.onKick!(m.id, m.username);
      if (options.onBan) menuOptions.onBan = () => options.onBan!(m.id, m.username);
      if (options.onChangeRole) menuOptions.onChangeRole = (role) => options.onChangeRole!(m.id, m.username, role);
    }
    let handle: { element: HTMLElement; destroy(): void } | null = null;
    handle = MemberContextMenu({
      ...menuOptions,
      onClosed: () => {
        if (menu === handle) menu = null;
      },
    });
    menu = handle;
    document.body.appendChild(handle.element);
  }

  return {
    mount(container: HTMLElement): void {
      root = document.createElement('div');
      root.className = 'member-list';
      root.dataset.testid = 'member-list';
      container.appendChild(root);
      scope.onStoreChange(memberStore, (s) => s.members, schedule);
      scope.onStoreChange(roomStore, isDefaultActiveRoom, schedule);
      scope.addCleanup(() => {
        if (frame) cancelAnimationFrame(frame);
        frame = 0;
      });
      draw();
    },
    destroy(): void {
      closeMenu();
      scope.destroy();
      if (root) {
        render(nothing, root);
        root.remove();
      }
      root = null;
    },
  };
}

// ---------------------------------------------------------------------------
// The member menu

export interface MemberMenuOptions {
  userId: number;
  username: string;
  userRole: string;
  currentRole: string;
  avatar: string | null;
  x: number;
  y: number;
  availableRoles: string[];
  friendState: FriendRelation;
  avatars?: AvatarReads;
  onEditSignature?: () => void;
  onEditTags?: () => void;
  onOpenDm?: () => void;
  onCall?: () => void;
  onAddFriend?: () => void;
  onMention?: () => void;
  onKick?: () => void;
  onBan?: () => void;
  onChangeRole?: (role: string) => void;
  /** Runs once when the menu goes, whatever closed it. */
  onClosed?: () => void;
}

const EDGE = 8;
const SUB_WIDTH = 164;
const SUB_CLOSE_MS = 120;

/** Keeps a fixed element's box 8 px inside the window, moving it left or up. */
function keepInside(el: HTMLElement, x: number, y: number): void {
  const r = el.getBoundingClientRect();
  const left = Math.max(EDGE, Math.min(x, window.innerWidth - r.width - EDGE));
  const top = Math.max(EDGE, Math.min(y, window.innerHeight - r.height - EDGE));
  el.style.setProperty('left', `${left}px`);
  el.style.setProperty('top', `${top}px`);
}

/** Closes on a mouse press outside the element and any "cmenu", listened for from the next tick on. */
function closeOnOutsidePress(el: HTMLElement, scope: DisposableScope, close: () => void): void {
  const timer = setTimeout(() => {
    scope.onEvent(
      document,
      'mousedown',
      (e) => {
        const t = e.target as Element | null;
        if (t && (el.contains(t) || t.closest?.('.cmenu'))) return;
        close();
      },
      { capture: true },
    );
  }, 0);
  scope.addCleanup(() => clearTimeout(timer));
}

function menuItem(
  label: string,
  iconName: string,
  run: (() => void) | null,
  close: () => void,
  extraClass = '',
  testid = '',
) {
  return html`<div
    class=${`cmenu__item${extraClass}`}
    role="menuitem"
    data-testid=${testid || nothing}
    aria-disabled=${run ? nothing : 'true'}
    @click=${(e: Event) => {
      e.stopPropagation();
      if (!run) return;
      close();
      run();
    }}
  >
    <span class="cmenu__icon">${renderIcon(iconName, 14)}</span><span class="cmenu__label">${label}</span>
  </div>`;
}

function Confirm(x: number, y: number, run: () => void): { element: HTMLElement; destroy(): void } {
  const scope = new DisposableScope();
  const el = document.createElement('div');
  el.className = 'cmenu cmenu--confirm';
  el.setAttribute('role', 'menu');
  const destroy = (): void => {
    scope.destroy();
    render(nothing, el);
    el.remove();
  };
  render(
    html`${menuItem(translate('contextMenu.confirm'), 'triangle-alert', run, destroy, ' cmenu__item--danger', 'cmenu-confirm')}
    ${menuItem(translate('contextMenu.cancel'), 'x', () => {}, destroy, '', 'cmenu-cancel')}`,
    el,
  );
  el.style.setProperty('left', `${x}px`);
  el.style.setProperty('top', `${y}px`);
  document.body.appendChild(el);
  const raf = requestAnimationFrame(() => keepInside(el, x, y));
  scope.addCleanup(() => cancelAnimationFrame(raf));
  closeOnOutsidePress(el, scope, destroy);
  return { element: el, destroy };
}

export function MemberContextMenu(o: MemberMenuOptions): { element: HTMLElement; destroy(): void } {
  const scope = new DisposableScope();
  const el = document.createElement('div');
  el.className = 'cmenu';
  el.setAttribute('role', 'menu');
  el.setAttribute('aria-label', `Actions for ${o.username}`);
  el.dataset.testid = 'member-menu';
  let sub: HTMLElement | null = null;
  let subTimer: ReturnType<typeof setTimeout> | undefined;
  let closed = false;

  const destroy = (): void => {
    if (closed) return;
    closed = true;
    clearTimeout(subTimer);
    scope.destroy();
    sub?.remove();
    render(nothing, el);
    el.remove();
    o.onClosed?.();
  };

  const role = roleInfo(o.userRole);
  const colour = role?.colour ?? 'var(--text-muted)';
  const roleLabel = translate(role?.labelKey ?? 'members.roleMember');

  const confirmThen = (action: () => void) => () => {
    Confirm(o.x, o.y, action);
  };

  const friendItem = (): unknown => {
    if (!o.onAddFriend || o.friendState === 'friend') return nothing;
    if (o.friendState === 'outgoing')
      return menuItem(translate('friends.requestPending'), 'user-plus', null, destroy, ' cmenu__item--disabled');
    const key = o.friendState === 'incoming' ? 'friends.acceptRequest' : 'friends.addFriend';
    return menuItem(translate(key), 'user-plus', o.onAddFriend, destroy);
  };

  const hasRole = !!o.onChangeRole && o.availableRoles.length > 0;
  const hasAdminPart = !!o.onEditTags || hasRole;
  const hasTopPart = !!(o.onEditSignature || o.onOpenDm || o.onCall || o.onAddFriend || o.onMention);

  const closeSubSoon = (): void => {
    clearTimeout(subTimer);
    subTimer = setTimeout(closeSub, SUB_CLOSE_MS);
  };
  const closeSub = (): void => {
    clearTimeout(subTimer);
    sub?.remove();
    sub = null;
    const item = el.querySelector('.cmenu__item--has-sub');
    item?.classList.remove('cmenu__item--open');
    item?.setAttribute('aria-expanded', 'false');
  };
  const openSub = (item: HTMLElement): void => {
    clearTimeout(subTimer);
    if (sub) return;
    item.classList.add('cmenu__item--open');
    item.setAttribute('aria-expanded', 'true');
    sub = document.createElement('div');
    sub.className = 'cmenu cmenu--sub';
    sub.setAttribute('role', 'menu');
    sub.dataset.testid = 'member-role-menu';
    render(
      o.availableRoles.map((r) => {
        const info = roleInfo(r);
        const active = r === o.currentRole;
        return html`<div
          class=${active ? 'cmenu__item cmenu__item--active' : 'cmenu__item'}
          role="menuitem"
          data-role=${r}
          @click=${(e: Event) => {
            e.stopPropagation();
            destroy();
            if (!active) o.onChangeRole?.(r);
          }}
        >
          <span class="cmenu__label" data-colour=${info?.colour ?? ''}
            >${translate(info?.labelKey ?? 'members.roleMember')}</span
          >
          <span class=${active ? 'cmenu__check visible' : 'cmenu__check'}>${renderIcon('check', 14)}</span>
        </div>`;
      }),
      sub,
    );
    for (const label of Array.from(sub.querySelectorAll<HTMLElement>('[data-colour]')))
      if (label.dataset.colour) label.style.setProperty('color', label.dataset.colour);
    sub.addEventListener('mouseenter', () => clearTimeout(subTimer));
    sub.addEventListener('mouseleave', closeSubSoon);
    document.body.appendChild(sub);
    const menuBox = el.getBoundingClientRect();
    const itemBox = item.getBoundingClientRect();
    const right = menuBox.right + 4;
    const left = right + SUB_WIDTH <= window.innerWidth - EDGE ? right : menuBox.left - 4 - SUB_WIDTH;
    const height = sub.getBoundingClientRect().height;
    const top = Math.max(EDGE, Math.min(itemBox.top, window.innerHeight - height - EDGE));
    sub.style.setProperty('width', `${SUB_WIDTH}px`);
    sub.style.setProperty('left', `${left}px`);
    sub.style.setProperty('top', `${top}px`);
  };

  render(
    html`<div class="cmenu__header">
        <div class="cmenu__avatar"><span>${firstLetter(o.username)}</span></div>
        <span class="cmenu__username">${o.username}</span>
        <span class="cmenu__role-badge">${roleLabel}</span>
      </div>
      ${hasTopPart ? html`<div class="cmenu__sep" role="separator"></div>` : nothing}
      ${
        o.onEditSignature
          ? menuItem(
              translate('adminActions.editSignature'),
              'pencil',
              o.onEditSignature,
              destroy,
              '',
              'cmenu-signature',
            )
          : nothing
      }
      ${o.onOpenDm ? menuItem(translate('contextMenu.openDm'), 'message-circle', o.onOpenDm, destroy) : nothing}
      ${o.onCall ? menuItem(translate('contextMenu.call'), 'phone', o.onCall, destroy) : nothing} ${friendItem()}
      ${o.onMention ? menuItem(translate('contextMenu.mention'), 'at-sign', o.onMention, destroy) : nothing}
      ${hasAdminPart ? html`<div class="cmenu__sep" role="separator"></div>` : nothing}
      ${
        o.onEditTags
          ? menuItem(translate('adminActions.editTags'), 'bookmark', o.onEditTags, destroy, '', 'cmenu-tags')
          : nothing
      }
      ${
        hasRole
          ? html`<div
                class="cmenu__item cmenu__item--has-sub"
                role="menuitem"
                aria-haspopup="true"
                aria-expanded="false"
                data-testid="cmenu-role"
                @mouseenter=${(e: Event) => openSub(e.currentTarget as HTMLElement)}
                @mouseleave=${closeSubSoon}
                @click=${(e: Event) => {
                  e.stopPropagation();
                  openSub(e.currentTarget as HTMLElement);
                }}
              >
                <span class="cmenu__icon">${renderIcon('shield', 14)}</span
                ><span class="cmenu__label">${translate('contextMenu.changeRole')}</span
                ><span class="cmenu__chevron">${renderIcon('chevron-right', 14)}</span>
              </div>
              <div class="cmenu__sep" role="separator"></div>
              ${
                o.onKick
                  ? menuItem(
                      translate('contextMenu.kick'),
                      'user-minus',
                      confirmThen(o.onKick),
                      destroy,
                      ' cmenu__item--danger',
                      'cmenu-kick',
                    )
                  : nothing
              }
              ${
                o.onBan
                  ? menuItem(
                      translate('contextMenu.ban'),
                      'x',
                      confirmThen(o.onBan),
                      destroy,
                      ' cmenu__item--danger',
                      'cmenu-ban',
                    )
                  : nothing
              }`
          : nothing
      }`,
    el,
  );
  const avatarEl = el.querySelector<HTMLElement>('.cmenu__avatar')!;
  avatarEl.style.setProperty('background-color', colour);
  el.querySelector<HTMLElement>('.cmenu__role-badge')!.style.setProperty('color', colour);
  loadAvatarInto(avatarEl, o.avatar, o.avatars);

  el.style.setProperty('left', `${o.x}px`);
  el.style.setProperty('top', `${o.y}px`);
  const raf = requestAnimationFrame(() => keepInside(el, o.x, o.y));
  scope.addCleanup(() => cancelAnimationFrame(raf));
  closeOnOutsidePress(el, scope, destroy);
  scope.onEvent(el, 'contextmenu', (e) => e.preventDefault());
  return { element: el, destroy };
}

// The user's friends: the right panel's friends list, the friends page with
// its requests and add form, and the add-friend action of the member menu.
import { html, nothing, render } from 'lit-html';
import { guard } from 'lit-html/directives/guard.js';
import { ApiClientError, type ApiClient } from '../connection/api_client';
import type { FriendEntry, Id, PresenceStatus } from '../connection/protocol';
import { DisposableScope } from '../shell/disposable';
import { translate, type TranslationKey } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { openModal, type ModalHandle } from '../shell/kit/modal';
import type { ToastKind } from '../shell/kit/toast';
import { attachTooltip } from '../shell/kit/tooltip';
import { firstLetter } from '../shell/text';
import type { AvatarReads } from './channel_list';
import { friendStore, type FriendStore } from './friend_store';
import { memberStore } from './member_store';
import './friends.css';

export type FriendStatus = 'online' | 'idle' | 'dnd' | 'offline';
const RANKS: Readonly<Record<FriendStatus, number>> = { online: 0, idle: 1, dnd: 2, offline: 3 };

export function normaliseFriendStatus(status: unknown): FriendStatus {
  return status === 'online' || status === 'idle' || status === 'dnd' ? status : 'offline';
}

const collator = new Intl.Collator();

/** Online first, then idle, dnd, offline; by name within a status. */
export function sortFriends(friends: readonly FriendEntry[]): FriendEntry[] {
  return friends
    .slice()
    .sort(
      (a, b) =>
        RANKS[normaliseFriendStatus(a.status)] - RANKS[normaliseFriendStatus(b.status)] ||
        collator.compare(a.username, b.username),
    );
}

const DEVICES: ReadonlyArray<{ platform: string; icon: string; key: TranslationKey }> = [
  { platform: 'android', icon: 'smartphone', key: 'memberCard.onMobile' },
  { platform: 'desktop', icon: 'monitor', key: 'memberCard.onDesktop' },
  { platform: 'web', icon: 'globe', key: 'memberCard.onWeb' },
];

/** The device an online friend is shown with, or null. */
export function friendDevice(
  userId: Id,
  store: FriendStore = friendStore,
): { icon: string; key: TranslationKey } | null {
  const platforms: readonly string[] =
    store.getState().platforms.get(userId) ?? memberStore.getState().members.get(userId)?.platforms ?? [];
  return DEVICES.find((d) => platforms.includes(d.platform)) ?? null;
}

const icon = (name: string, size: number): unknown => guard([name, size], () => renderIcon(name, size));
const badgeText = (n: number): string => (n > 9 ? '9+' : String(n));

/** The toast text of a failed friend request. */
export function friendErrorText(error: unknown): string {
  const code = error instanceof ApiClientError ? error.code : '';
  if (code === 'NOT_FOUND') return translate('friends.errNotFound');
  if (code === 'ALREADY_FRIENDS') return translate('friends.errAlready');
  if (code === 'REQUEST_EXISTS') return translate('friends.errPending');
  return translate('friends.errGeneric');
}

type Toast = (text: string, kind: ToastKind) => void;

/** The member menu's add-friend action: accepts their request, or sends one. */
export async function requestFriendship(
  api: Pick<ApiClient, 'acceptFriendRequest' | 'sendFriendRequest'>,
  toast: Toast,
  userId: Id,
  username: string,
  store: FriendStore = friendStore,
): Promise<void> {
  const relation = store.friendRelation(userId);
  if (relation === 'friend' || relation === 'outgoing') return;
  const member = memberStore.getState().members.get(userId);
  const record: FriendEntry = store.getState().incoming.find((f) => f.id === userId) ?? {
    id: userId,
    username,
    avatar: member?.avatar || null,
    status: normaliseFriendStatus(member?.status) as PresenceStatus,
  };
  try {
    if (relation === 'incoming') {
      await api.acceptFriendRequest(userId);
      store.addFriend(record);
      toast(translate('friends.addedNow', { username }), 'success');
      return;
    }
    const answer = await api.sendFriendRequest({ user_id: userId });
    if (answer?.accepted === true) {
      store.addFriend(record);
      toast(translate('friends.addedNow', { username }), 'success');
    } else {
      store.addOutgoingRequest(record);
      toast(translate('friends.requestSent'), 'success');
    }
  } catch {
    toast(translate('friends.errGeneric'), 'error');
  }
}

function avatarOf(
  friend: FriendEntry,
  className: string,
  avatars: AvatarReads | undefined,
  images: Map<string, string | null>,
  redraw: () => void,
  isDestroyed: () => boolean,
  dot: unknown,
): unknown {
  const url = friend.avatar ? (avatars?.resolveMediaUrl(friend.avatar) ?? null) : null;
  let data: string | null = null;
  if (url && avatars) {
    if (images.has(url)) data = images.get(url) ?? null;
    else {
      images.set(url, null);
      void avatars.fetchImage(url).then((loaded) => {
        if (isDestroyed() || !loaded) return;
        images.set(url, loaded);
        redraw();
      });
    }
  }
  return html`<div class=${className}>
    ${dot}${data ? html`<img class="friend-avatar-img" alt="" src=${data} />` : firstLetter(friend.username, '?').toUpperCase()}
  </div>`;
}

export interface FriendsListOptions {
  onOpenDm(userId: Id): void;
  onAddFriends?: () => void;
  avatars?: AvatarReads;
  store?: FriendStore;
}

export function FriendsList(options: FriendsListOptions): { mount(parent: HTMLElement): void; destroy(): void } {
  const store = options.store ?? friendStore;
  const scope = new DisposableScope();
  const root = document.createElement('div');
  root.className = 'member-list';
  root.dataset.testid = 'friends-list';
  const images = new Map<string, string | null>();

  const row = (f: FriendEntry): unknown => {
    const status = normaliseFriendStatus(f.status);
    const device = status === 'offline' ? null : friendDevice(f.id, store);
    const label = translate(`userBar.${status}` as TranslationKey);
    const activate = (e: Event): void => {
      if (e instanceof KeyboardEvent) {
        if (e.key !== 'Enter' && e.key !== ' ') return;
        e.preventDefault();
      }
      options.onOpenDm(f.id);
    };
    const dot = html`<span class="mi-status" data-status=${status} aria-label=${label} title=${label}></span>`;
    return html`<div
      class=${status === 'offline' ? 'member-item offline' : 'member-item'}
      data-testid=${`friend-${f.id}`}
      role="button"
      tabindex="0"
      aria-label=${`${translate('friends.message')}: ${f.username}`}
      @click=${activate}
      @keydown=${activate}
    >
      ${avatarOf(f, 'mi-avatar', options.avatars, images, draw, () => scope.destroyed, dot)}
      <div class="mi-name-wrap">
        <div class="mi-name-row">
          <span class="mi-name">${f.username}</span>
          ${
            device
              ? html`<span class="mi-device-icon" title=${translate(device.key)}>${icon(device.icon, 12)}</span>`
              : nothing
          }
        </div>
      </div>
    </div>`;
  };

  function draw(): void {
    if (scope.destroyed) return;
    const friends = sortFriends(store.getState().friends);
    if (friends.length === 0) {
      render(
        html`<div class="member-list-empty">
          <p class="member-list-empty-text">${translate('friends.emptyFriends')}</p>
          ${
            options.onAddFriends
              ? html`<button class="friends-list-add" type="button" @click=${() => options.onAddFriends?.()}>
                  ${translate('friends.findFriends')}
                </button>`
              : nothing
          }
        </div>`,
        root,
      );
      return;
    }
    const online = friends.filter((f) => normaliseFriendStatus(f.status) !== 'offline');
    const offline = friends.filter((f) => normaliseFriendStatus(f.status) === 'offline');
    const group = (key: TranslationKey, list: FriendEntry[]): unknown =>
      list.length === 0
        ? nothing
        : html`<div class="member-role-group">${translate(key)} — ${list.length}</div>
            ${list.map(row)}`;
    render(html`${group('friends.online', online)}${group('friends.offline', offline)}`, root);
  }

  scope.onStoreChange(store, (s) => [s.friends, s.platforms] as const, draw);
  draw();
  return {
    mount: (parent) => parent.appendChild(root),
    destroy: () => {
      scope.destroy();
      render(nothing, root);
      root.remove();
    },
  };
}

export type FriendsTab = 'friends' | 'requests' | 'add';

export interface FriendsPageOptions {
  api: Pick<ApiClient, 'getFriends' | 'sendFriendRequest' | 'acceptFriendRequest' | 'removeFriend'>;
  onOpenDm(userId: Id): void;
  onCall(userId: Id): void;
  onClose(): void;
  toast: Toast;
  avatars?: AvatarReads;
  store?: FriendStore;
  /** Where the dialog goes; the document body by default. */
  parent?: HTMLElement;
}

export function FriendsPage(options: FriendsPageOptions): { mount(parent?: HTMLElement): void; destroy(): void } {
  const store = options.store ?? friendStore;
  const scope = new DisposableScope();
  const root = document.createElement('div');
  root.className = 'friends-modal';
  const images = new Map<string, string | null>();
  let tab: FriendsTab = 'friends';
  let modal: ModalHandle | null = null;
  let sending = false;
  let closed = false;

  const reload = async (): Promise<void> => {
    try {
      const lists = await options.api.getFriends(scope.signal);
      if (!scope.destroyed) store.setFriendLists(lists);
    } catch {
      // A failed reload keeps the current lists.
    }
  };

  const setTab = (next: FriendsTab): void => {
    tab = tab === next ? 'friends' : next;
    draw();
    if (tab === 'add') root.querySelector<HTMLInputElement>('.friends-add-input')?.focus();
  };

  const dropThenDelete = (f: FriendEntry, removed: boolean): void => {
    store.removeFriendEverywhere(f.id);
    options.api.removeFriend(f.id, scope.signal).then(
      () => {
        if (removed && !scope.destroyed) options.toast(translate('friends.removed', { username: f.username }), 'info');
      },
      () => {
        if (scope.destroyed) return;
        options.toast(translate('friends.errGeneric'), 'error');
        void reload();
      },
    );
  };

  const accept = (f: FriendEntry): void => {
    options.api.acceptFriendRequest(f.id, scope.signal).then(
      () => {
        if (!scope.destroyed) store.addFriend(f);
      },
      () => {
        if (!scope.destroyed) options.toast(translate('friends.errGeneric'), 'error');
      },
    );
  };

  const send = async (): Promise<void> => {
    const input = root.querySelector<HTMLInputElement>('.friends-add-input');
    const username = input?.value.trim() ?? '';
    if (!username || sending) return;
    sending = true;
    draw();
    try {
      const answer = await options.api.sendFriendRequest({ username }, scope.signal);
      if (scope.destroyed) return;
      if (answer?.accepted === true) {
        options.toast(translate('friends.addedNow', { username }), 'success');
      } else {
        options.toast(translate('friends.requestSent'), 'success');
        store.addOutgoingRequest({ id: -Date.now(), username, avatar: '', status: 'offline' });
      }
      if (input) input.value = '';
      void reload();
    } catch (e) {
      if (!scope.destroyed) options.toast(friendErrorText(e), 'error');
    } finally {
      sending = false;
      draw();
    }
  };

  const action = (name: string, key: TranslationKey, run: () => void, danger = false): unknown =>
    html`<button
      class=${danger ? 'friend-action-btn friend-action-btn--danger' : 'friend-action-btn'}
      type="button"
      aria-label=${translate(key)}
      title=${translate(key)}
      @click=${(e: Event) => {
        e.stopPropagation();
        run();
      }}
    >
      ${icon(name, 16)}
    </button>`;

  const avatar = (f: FriendEntry): unknown =>
    avatarOf(f, 'friend-row-avatar', options.avatars, images, draw, () => scope.destroyed, nothing);

  const friendsTab = (): unknown => {
    const friends = store.getState().friends;
    if (friends.length === 0) return html`<div class="friends-empty">${translate('friends.emptyFriends')}</div>`;
    const message = (f: FriendEntry): void => {
      options.onOpenDm(f.id);
      close();
    };
    return friends.map(
      (f) =>
        html`<div class="friend-row" data-user-id=${String(f.id)} @click=${() => message(f)}>
          ${avatar(f)}
          <div class="friend-row-info">
            <div class="friend-row-name">
              <span class=${`friend-status-dot friend-status-dot--${normaliseFriendStatus(f.status)}`}></span>
              <span class="friend-row-username">${f.username}</span>
            </div>
          </div>
          <div class="friend-row-actions">
            ${action('message-circle', 'friends.message', () => message(f))}
            ${action('phone', 'friends.call', () => {
              options.onCall(f.id);
              close();
            })}
            ${action('user-minus', 'friends.remove', () => dropThenDelete(f, true), true)}
          </div>
        </div>`,
    );
  };

  const requestsTab = (): unknown => {
    const { incoming, outgoing } = store.getState();
    if (incoming.length === 0 && outgoing.length === 0)
      return html`<div class="friends-empty">${translate('friends.emptyRequests')}</div>`;
    return html`${
      incoming.length > 0
        ? html`<div class="friends-subhead">${translate('friends.incoming')}</div>
            ${incoming.map(
              (f) =>
                html`<div class="friend-row" data-user-id=${String(f.id)}>
                  ${avatar(f)}
                  <div class="friend-row-info"><div class="friend-row-name">${f.username}</div></div>
                  <div class="friend-row-actions">
                    ${action('check', 'friends.accept', () => accept(f))}
                    ${action('x', 'friends.decline', () => dropThenDelete(f, false), true)}
                  </div>
                </div>`,
            )}`
        : nothing
    }
    ${
      outgoing.length > 0
        ? html`<div class="friends-subhead">${translate('friends.outgoing')}</div>
            ${outgoing.map(
              (f) =>
                html`<div class="friend-row" data-user-id=${String(f.id)}>
                  ${avatar(f)}
                  <div class="friend-row-info">
                    <div class="friend-row-name">${f.username}</div>
                    <div class="friend-row-sub">${translate('friends.pending')}</div>
                  </div>
                  <div class="friend-row-actions">
                    ${action('x', 'friends.cancel', () => dropThenDelete(f, false), true)}
                  </div>
                </div>`,
            )}`
        : nothing
    }`;
  };

  const addTab = (): unknown =>
    html`<div class="friends-add">
      <label class="friends-add-label">${translate('friends.addLabel')}</label>
      <input
        class="friends-add-input"
        type="text"
        placeholder=${translate('friends.addPlaceholder')}
        @keydown=${(e: KeyboardEvent) => {
          if (e.key === 'Enter') void send();
        }}
      />
      <button class="friends-add-btn" type="button" ?disabled=${sending} @click=${() => void send()}>
        ${translate('friends.addBtn')}
      </button>
    </div>`;

  function draw(): void {
    if (scope.destroyed) return;
    const incoming = store.getState().incoming.length;
    render(
      html`<div class="modal-header friends-header">
          <span class="friends-title" @click=${() => tab !== 'friends' && setTab('friends')}
            >${translate('friends.title')}</span
          >
          <button
            class=${tab === 'requests' ? 'friends-header-btn active' : 'friends-header-btn'}
            type="button"
            data-tab="requests"
            aria-label=${translate('friends.tabRequests')}
            @click=${() => setTab('requests')}
          >
            ${icon('user-check', 17)}
            ${
              incoming > 0 && tab !== 'requests'
                ? html`<span class="friends-header-badge">${badgeText(incoming)}</span>`
                : nothing
            }
          </button>
          <button
            class=${tab === 'add' ? 'friends-header-btn active' : 'friends-header-btn'}
            type="button"
            data-tab="add"
            aria-label=${translate('friends.addFriend')}
            @click=${() => setTab('add')}
          >
            ${icon('user-plus', 17)}
          </button>
          <button class="modal-close" type="button" aria-label="Закрыть" @click=${() => close()}>
            ${icon('x', 18)}
          </button>
        </div>
        <div class="friends-body">
          ${tab === 'friends' ? friendsTab() : tab === 'requests' ? requestsTab() : addTab()}
        </div>`,
      root,
    );
  }

  function close(): void {
    modal?.close();
  }

  const finish = (): void => {
    if (closed) return;
    closed = true;
    modal = null;
    scope.destroy();
    render(nothing, root);
    options.onClose();
  };

  return {
    mount(parent) {
      if (modal || closed) return;
      draw();
      modal = openModal(
        { content: root, className: 'friends-modal-card', onClose: finish },
        parent ?? options.parent ?? document.body,
      );
      for (const button of Array.from(root.querySelectorAll<HTMLElement>('.friends-header-btn'))) {
        attachTooltip(button, () => button.getAttribute('aria-label') ?? '', {
          signal: scope.signal,
          placement: 'bottom',
        });
      }
      scope.onStoreChange(store, (s) => `${s.friends.length}/${s.incoming.length}/${s.outgoing.length}`, draw);
      void reload();
    },
    destroy() {
      if (modal) modal.close();
      else finish();
    },
  };
}

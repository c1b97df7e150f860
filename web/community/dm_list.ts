// The direct-message list of the sidebar: search, the saved-messages
// conversation on top, pinned conversations, then the rest with unread ones
// first; a context menu per row and header buttons for friends and calls.
import { html, nothing, render } from 'lit-html';
import { guard } from 'lit-html/directives/guard.js';
import type { Id } from '../connection/protocol';
import { DisposableScope } from '../shell/disposable';
import { translate } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { showContextMenu } from '../shell/kit/context_menu';
import { attachTooltip } from '../shell/kit/tooltip';
import { readPref } from '../shell/preferences';
import { firstLetter } from '../shell/text';
import { parseServerTime } from '../shell/time';
import type { AvatarReads, MuteReads } from './channel_list';
import { cachedDmPreview, dmDisplayName, type DmConversation } from './dm_store';
import './dm_list.css';

export interface DmListItem {
  channelId: Id;
  userId: Id;
  username: string;
  avatar: string | null;
  status: string;
  lastMessage: string;
  timestamp: string;
  unreadCount: number;
  mentionCount: number;
  active: boolean;
  isSaved: boolean;
}

export const DM_PINNED_KEY = 'halvo_dm_pinned';

/** The pinned conversations' channel ids; anything unreadable counts as none. */
export function loadPinnedDms(): Set<Id> {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(DM_PINNED_KEY) ?? '[]');
    return new Set(Array.isArray(value) ? value.filter((v): v is number => typeof v === 'number') : []);
  } catch {
    return new Set();
  }
}

/** Flips a conversation's pin; answers whether it is pinned afterwards. */
export function togglePinnedDm(channelId: Id): boolean {
  const pinned = loadPinnedDms();
  const now = !pinned.delete(channelId);
  if (now) pinned.add(channelId);
  try {
    localStorage.setItem(DM_PINNED_KEY, JSON.stringify([...pinned]));
  } catch {
    // A full or refused storage keeps the previous pins.
  }
  return now;
}

const DAY_MS = 86_400_000;

/** A row's time label: the clock today, the weekday within a week, else day and month. */
export function formatDmTime(timestamp: string, now: Date = new Date()): string {
  if (!timestamp) return '';
  const time = parseServerTime(timestamp);
  if (Number.isNaN(time.getTime())) return '';
  if (time.toDateString() === now.toDateString()) return dmTimeFormat('time').format(time);
  if (Math.floor((now.getTime() - time.getTime()) / DAY_MS) < 7) return dmTimeFormat('weekday').format(time);
  return dmTimeFormat('date').format(time);
}

// The three formats in the platform's default locale, made once: a list of a
// thousand rows would otherwise build a formatter for every row it draws.
const DM_TIME_OPTIONS: Record<'time' | 'weekday' | 'date', Intl.DateTimeFormatOptions> = {
  time: { hour: '2-digit', minute: '2-digit' },
  weekday: { weekday: 'short' },
  date: { day: '2-digit', month: '2-digit' },
};
const dmTimeFormats = new Map<string, Intl.DateTimeFormat>();
function dmTimeFormat(kind: keyof typeof DM_TIME_OPTIONS): Intl.DateTimeFormat {
  let format = dmTimeFormats.get(kind);
  if (!format) dmTimeFormats.set(kind, (format = new Intl.DateTimeFormat(undefined, DM_TIME_OPTIONS[kind])));
  return format;
}

function previewOf(c: DmConversation): string {
  if (c.lastMessage !== '') return c.lastMessage;
  const cached = cachedDmPreview(c.channelId, c.lastMessageId);
  if (cached !== null) return cached;
  if (c.lastMessageId !== null) return translate('notifications.attachmentPlaceholder');
  return translate(c.isSaved ? 'dm.savedEmpty' : 'dm.noMessages');
}

/** One row per conversation, in store order. */
export function buildDmListItems(conversations: readonly DmConversation[], activeDmUserId: Id | null): DmListItem[] {
  return conversations.map((c) => ({
    channelId: c.channelId,
    userId: c.recipient.id,
    username: dmDisplayName(c),
    avatar: c.recipient.avatar ? c.recipient.avatar : null,
    status: c.recipient.status || 'offline',
    lastMessage: previewOf(c),
    timestamp: c.lastMessageAt,
    unreadCount: c.unreadCount,
    mentionCount: c.mentionCount,
    active: activeDmUserId !== null && c.recipient.id === activeDmUserId,
    isSaved: c.isSaved,
  }));
}

const byTimeDesc = (a: DmListItem, b: DmListItem): number => {
  if (a.timestamp === b.timestamp) return 0;
  if (a.timestamp === '') return 1;
  if (b.timestamp === '') return -1;
  return a.timestamp < b.timestamp ? 1 : -1;
};

export interface DmListSections {
  saved: DmListItem[];
  pinned: DmListItem[];
  rest: DmListItem[];
}

/** Filters by the search text and splits into saved, pinned and the rest, each in display order. */
export function arrangeDmItems(items: readonly DmListItem[], search: string, pinned: ReadonlySet<Id>): DmListSections {
  const query = search.trim().toLowerCase();
  const shown = query
    ? items.filter(
        (i) => i.username.toLowerCase().includes(query) || (i.lastMessage ?? '').toLowerCase().includes(query),
      )
    : items.slice();
  const saved = shown.filter((i) => i.isSaved);
  const pinnedItems = shown.filter((i) => !i.isSaved && pinned.has(i.channelId)).sort(byTimeDesc);
  const rest = shown
    .filter((i) => !i.isSaved && !pinned.has(i.channelId))
    .sort((a, b) => Number(b.unreadCount > 0) - Number(a.unreadCount > 0) || byTimeDesc(a, b));
  return { saved, pinned: pinnedItems, rest };
}

export interface DmListOptions {
  conversations: DmListItem[];
  onSelectConversation(userId: Id): void;
  onCloseDm(userId: Id): void;
  headerStart?: HTMLElement;
  onOpenFriends?: () => void;
  friendRequestCount?: number;
  onCallsClick?: () => void;
  mutes: MuteReads;
  avatars?: AvatarReads;
}

export interface DmListView {
  mount(parent: HTMLElement): void;
  destroy(): void;
  update(items: DmListItem[]): void;
  setFriendRequestCount(n: number): void;
}

const icon = (name: string, size: number): unknown => guard([name, size], () => renderIcon(name, size));
const badgeText = (n: number): string => (n > 9 ? '9+' : String(n));

export function DmList(options: DmListOptions): DmListView {
  const scope = new DisposableScope();
  const root = document.createElement('div');
  root.className = 'channel-sidebar';
  let items = options.conversations;
  let requests = options.friendRequestCount ?? 0;
  let search = '';
  const images = new Map<string, string | null>();

  const loadImage = (ref: string | null): string | null => {
    const url = ref ? (options.avatars?.resolveMediaUrl(ref) ?? null) : null;
    if (!url || !options.avatars) return null;
    if (images.has(url)) return images.get(url) ?? null;
    images.set(url, null);
    void options.avatars.fetchImage(url).then((data) => {
      if (scope.destroyed || !data) return;
      images.set(url, data);
      draw();
    });
    return null;
  };

  const openMenu = (e: MouseEvent, item: DmListItem): void => {
    e.preventDefault();
    if (item.isSaved) return;
    const pinned = loadPinnedDms().has(item.channelId);
    const muted = options.mutes.isChannelMuted(item.channelId);
    const mentionMuted = options.mutes.isChannelMentionMuted(item.channelId);
    showContextMenu({
      x: e.clientX,
      y: e.clientY,
      signal: scope.signal,
      className: 'dm-ctx-menu',
      items: [
        {
          label: translate(pinned ? 'dm.unpin' : 'dm.pin'),
          onClick: () => {
            togglePinnedDm(item.channelId);
            draw();
          },
        },
        {
          label: translate(muted ? 'channel.unmute' : 'channel.mute'),
          onClick: () => {
            options.mutes.toggleChannelMute(item.channelId);
            draw();
          },
        },
        {
          label: translate(mentionMuted ? 'channel.unmuteMentions' : 'channel.muteMentions'),
          onClick: () => {
            options.mutes.toggleChannelMentionMute(item.channelId);
            draw();
          },
        },
        { label: translate('dm.closeTitle'), onClick: () => options.onCloseDm(item.userId) },
      ],
    });
  };

  const select = (item: DmListItem): void => {
    items = items.map((i) =>
      i.active === (i.userId === item.userId) ? i : { ...i, active: i.userId === item.userId },
    );
    draw();
    options.onSelectConversation(item.userId);
  };

  const row = (item: DmListItem, pinned: boolean, suppressEveryone: boolean): unknown => {
    const muted = options.mutes.isChannelMuted(item.channelId);
    const mentionMuted = options.mutes.isChannelMentionMuted(item.channelId);
    const classes = ['dm-item'];
    if (muted) classes.push('muted');
    if (mentionMuted) classes.push('mention-muted');
    if (item.unreadCount > 0) classes.push('has-unread');
    if (pinned) classes.push('pinned');
    if (item.active) classes.push('active');
    const image = item.isSaved ? null : loadImage(item.avatar);
    const avatar = item.isSaved
      ? html`<div class="dm-avatar dm-avatar--saved">${icon('bookmark', 22)}</div>`
      : html`<div class=${image ? 'dm-avatar has-image' : 'dm-avatar'}>
          ${image ? html`<img class="dm-avatar-img" alt="" src=${image} />` : firstLetter(item.username, '?').toUpperCase()}
          <span class="dm-status" data-status=${item.status}></span>
        </div>`;
    return html`<div
      class=${classes.join(' ')}
      data-user-id=${String(item.userId)}
      data-channel-id=${String(item.channelId)}
      @click=${() => select(item)}
      @contextmenu=${(e: MouseEvent) => openMenu(e, item)}
    >
      ${avatar}
      <div class="dm-info">
        <div class="dm-row-top">
          <div class="dm-name-wrap"><span class="dm-name" title=${item.username}>${item.username}</span></div>
          <span class="dm-time">${formatDmTime(item.timestamp)}</span>
        </div>
        <div class="dm-row-bottom">
          <span class="dm-preview">${item.lastMessage}</span>
          <span class="dm-badges">
            <span class="ch-mute-icon">${icon('bell-off', 11)}</span>
            <span class="ch-mention-mute-icon">${icon('at-sign-off', 11)}</span>
            ${
              item.mentionCount > 0 && !mentionMuted && !suppressEveryone
                ? html`<span class="mention-badge">@</span>`
                : nothing
            }
            ${item.unreadCount > 0 ? html`<span class="dm-unread-badge">${item.unreadCount}</span>` : nothing}
          </span>
        </div>
      </div>
    </div>`;
  };

  const listContent = (): unknown => {
    const { saved, pinned, rest } = arrangeDmItems(items, search, loadPinnedDms());
    if (saved.length + pinned.length + rest.length === 0) {
      return html`<div class="dm-empty-state">
        ${icon(search.trim() ? 'search' : 'messages-square', 36)}
        <span>${translate(search.trim() ? 'dm.noSearchResults' : 'dm.noConversations')}</span>
      </div>`;
    }
    const suppress = readPref<boolean>('suppressEveryone', false);
    return html`${saved.map((i) => row(i, false, suppress))}
    ${
      pinned.length > 0
        ? html`<div class="dm-group-header">${translate('dm.pinnedSection')}</div>
            ${pinned.map((i) => row(i, true, suppress))}
            ${rest.length > 0 ? html`<div class="dm-group-header">${translate('dm.allSection')}</div>` : nothing}`
        : nothing
    }
    ${rest.map((i) => row(i, false, suppress))}`;
  };

  function draw(): void {
    if (scope.destroyed) return;
    render(
      html`<div class="dm-sidebar-header">
          ${options.headerStart ?? nothing}
          <input
            class="dm-search"
            type="search"
            placeholder=${translate('dm.searchPlaceholder')}
            .value=${search}
            @input=${(e: Event) => {
              search = (e.currentTarget as HTMLInputElement).value;
              draw();
            }}
          />
          ${
            options.onOpenFriends
              ? html`<button
                  class="dm-calls-btn dm-friends-btn"
                  type="button"
                  aria-label=${translate('friends.title')}
                  @click=${() => options.onOpenFriends?.()}
                >
                  ${icon('users', 17)}
                  ${requests > 0 ? html`<span class="dm-friends-badge">${badgeText(requests)}</span>` : nothing}
                </button>`
              : nothing
          }
          ${
            options.onCallsClick
              ? html`<button
                  class="dm-calls-btn dm-calls-only"
                  type="button"
                  aria-label=${translate('calls.title')}
                  @click=${() => options.onCallsClick?.()}
                >
                  ${icon('phone', 17)}
                </button>`
              : nothing
          }
        </div>
        <div class="dm-section-label">${translate('dm.sectionLabel')}</div>
        <div class="dm-list">${listContent()}</div>`,
      root,
    );
  }

  const onMuteChanged = (e: Event): void => {
    const detail = (e as CustomEvent<{ channelId?: unknown; isMuted?: unknown }>).detail;
    if (!detail || typeof detail.channelId !== 'number') return;
    const el = root.querySelector(`.dm-item[data-channel-id="${detail.channelId}"]`);
    el?.classList.toggle('muted', detail.isMuted === true);
  };
  scope.onEvent(window, 'halvo:mute-changed' as keyof WindowEventMap, onMuteChanged);

  draw();
  for (const button of Array.from(root.querySelectorAll<HTMLElement>('.dm-calls-btn'))) {
    attachTooltip(button, () => button.getAttribute('aria-label') ?? '', { signal: scope.signal, placement: 'bottom' });
  }

  return {
    mount: (parent) => parent.appendChild(root),
    destroy: () => {
      scope.destroy();
      render(nothing, root);
      root.remove();
    },
    update: (next) => {
      items = next;
      draw();
    },
    setFriendRequestCount: (n) => {
      requests = Math.max(0, n);
      draw();
    },
  };
}

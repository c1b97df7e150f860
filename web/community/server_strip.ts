// The room strip: one icon per room (shown to users as "servers") with its
// unread marker and badge, and the join and create buttons below. The strip
// is rebuilt whole, but only when a summary of what it shows changes.
import { html, nothing, render, type TemplateResult } from 'lit-html';
import { guard } from 'lit-html/directives/guard.js';
import type { WsClient } from '../connection/ws_client';
import { DisposableScope } from '../shell/disposable';
import { renderIcon } from '../shell/icons';
import { showContextMenu } from '../shell/kit/context_menu';
import { firstLetter } from '../shell/text';
import { setSidebarMode, UiStore, type SidebarMode } from '../shell/ui_store';
import type { AvatarReads, MuteReads } from './channel_list';
import { channelStore, type ChannelState } from './channel_store';
import { roomStore, type Room, type RoomState } from './room_store';

export interface StripItem {
  id: number;
  name: string;
  active: boolean;
  muted: boolean;
  unread: number;
  mentions: number;
  /** The number the badge shows: unread when above 0, else mentions. */
  badge: number;
  className: string;
  badgeText: string | null;
  badgeClass: string;
}

/** The counters of a room: the active room's summed over its non-DM channels, another's from roomUnread. */
export function roomCounters(
  roomId: number,
  rooms: RoomState,
  channels: ChannelState,
): { unread: number; mentions: number } {
  if (roomId === rooms.activeRoomId) {
    let unread = 0;
    let mentions = 0;
    for (const c of channels.channels.values()) {
      if (c.type === 'dm') continue;
      unread += c.unreadCount;
      mentions += c.mentionCount;
    }
    return { unread, mentions };
  }
  const entry = rooms.roomUnread.get(roomId);
  return { unread: entry?.unread ?? 0, mentions: entry?.mentions ?? 0 };
}

/** What one strip item shows. */
export function stripItem(
  room: Room,
  rooms: RoomState,
  channels: ChannelState,
  mode: SidebarMode,
  isMuted: (id: number) => boolean,
): StripItem {
  const active = room.id === rooms.activeRoomId;
  const muted = isMuted(room.id);
  const { unread, mentions } = roomCounters(room.id, rooms, channels);
  const badge = unread > 0 ? unread : mentions;
  let className = 'server-strip-item';
  if (active && mode === 'channels') className += ' active';
  if ((unread > 0 || mentions > 0) && !muted) className += ' server-strip-item--unread';
  return {
    id: room.id,
    name: room.name,
    active,
    muted,
    unread,
    mentions,
    badge,
    className,
    badgeText: badge > 0 ? (badge > 99 ? '99+' : String(badge)) : null,
    badgeClass: muted ? 'server-strip-badge' : 'server-strip-badge server-strip-badge--active',
  };
}

/** The rebuild key of the rooms' part: structured, so that no two different lists give the same text. */
export function roomsSummary(rooms: RoomState): string {
  return JSON.stringify([
    rooms.activeRoomId,
    rooms.rooms.map((r) => [r.id, r.name, r.avatar ?? null]),
    [...rooms.roomUnread].map(([id, c]) => [id, c.unread, c.mentions]),
  ]);
}

/** The weighted counter sum of the active room's non-DM channels. */
export function channelCounterSum(channels: ChannelState): number {
  let sum = 0;
  for (const c of channels.channels.values()) if (c.type !== 'dm') sum += c.unreadCount * 1000 + c.mentionCount;
  return sum;
}

export interface ServerStripOptions {
  ws: WsClient;
  mutes: MuteReads;
  avatars?: AvatarReads;
  onJoin(): void;
  onCreate(): void;
}

export interface ServerStrip {
  element: HTMLElement;
  destroy(): void;
}

const icon = (name: string, size: number): unknown => guard([name, size], () => renderIcon(name, size));

export function ServerStrip(options: ServerStripOptions): ServerStrip {
  const scope = new DisposableScope();
  const element = document.createElement('div');
  element.className = 'server-strip';
  const icons = document.createElement('div');
  icons.className = 'server-strip-icons';
  const footer = document.createElement('div');
  footer.className = 'server-strip-footer';
  element.append(icons, footer);

  render(
    html`<button
        class="server-strip-item server-strip-item--add server-strip-item--join"
        type="button"
        title="Вступить в сервер"
        data-testid="server-strip-join"
        @click=${() => options.onJoin()}
      >
        ${icon('log-in', 20)}
      </button>
      <button
        class="server-strip-item server-strip-item--add"
        type="button"
        title="Создать сервер"
        data-testid="server-strip-add"
        @click=${() => options.onCreate()}
      >
        ${icon('plus', 20)}
      </button>`,
    footer,
  );

  /** Loaded room pictures by resolved address; a failed one is remembered as null. */
  const loaded = new Map<string, string | null>();

  const pictureOf = (room: Room): string | null => {
    const avatars = options.avatars;
    if (!avatars || !room.avatar) return null;
    const url = avatars.resolveMediaUrl(room.avatar);
    if (!url) return null;
    if (loaded.has(url)) return loaded.get(url) ?? null;
    loaded.set(url, null);
    void avatars.fetchImage(url).then((data) => {
      loaded.set(url, data);
      if (data && !scope.destroyed && element.isConnected) rebuild();
    });
    return null;
  };

  const click = (item: StripItem, mode: SidebarMode): void => {
    if (mode === 'dms') {
      setSidebarMode('channels');
      channelStore.selectChannel(null);
    }
    if (!item.active) {
      roomStore.setActiveRoom(item.id);
      options.ws.send({ type: 'room_focus', payload: { room_id: item.id } });
    }
  };

  const menu = (e: MouseEvent, item: StripItem): void => {
    e.preventDefault();
    const muted = options.mutes.isRoomMuted(item.id);
    showContextMenu({
      x: e.clientX,
      y: e.clientY,
      className: 'server-strip-menu',
      signal: scope.signal,
      items: [
        {
          label: muted ? 'Включить уведомления' : 'Отключить уведомления',
          icon: muted ? 'bell' : 'bell-off',
          onClick: () => {
            options.mutes.toggleRoomMute(item.id);
            rebuild();
          },
        },
      ],
    });
  };

  const itemTemplate = (room: Room, item: StripItem, mode: SidebarMode): TemplateResult => {
    const picture = pictureOf(room);
    const clickable = !item.active || mode === 'dms';
    return html`<div
      class=${item.className}
      title=${item.name}
      data-room-id=${item.id}
      @click=${clickable ? () => click(item, mode) : nothing}
      @contextmenu=${(e: MouseEvent) => menu(e, item)}
    >
      <span class="server-strip-indicator"></span>
      <span class=${picture ? 'server-strip-icon has-avatar' : 'server-strip-icon'}
        >${picture ? html`<img src=${picture} alt=${item.name} />` : firstLetter(item.name, '')}</span
      >
      ${item.badgeText !== null ? html`<span class=${item.badgeClass}>${item.badgeText}</span>` : nothing}
    </div>`;
  };

  function rebuild(): void {
    const rooms = roomStore.getState();
    const channels = channelStore.getState();
    const mode = UiStore.getState().sidebarMode;
    const isMuted = (id: number): boolean => options.mutes.isRoomMuted(id);
    // Rebuilt whole: a fresh list of items each time.
    render(nothing, icons);
    render(
      html`${rooms.rooms.map((room) => itemTemplate(room, stripItem(room, rooms, channels, mode, isMuted), mode))}`,
      icons,
    );
  }

  rebuild();
  scope.onStoreChange(roomStore, roomsSummary, rebuild);
  scope.onStoreChange(channelStore, channelCounterSum, rebuild);
  scope.onStoreChange(UiStore, (s) => s.sidebarMode, rebuild);

  return {
    element,
    destroy() {
      scope.destroy();
      render(nothing, icons);
      element.remove();
    },
  };
}

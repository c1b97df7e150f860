// The active room's channels in their categories: text and announcement rows
// with their badges, voice rows with the users in them and the music bot,
// context menus, and drag-and-drop reordering for staff. The list only reads
// stores and reports through its callbacks; what other features own (voice,
// music, mute lists, media) comes in as options.
import { html, nothing, render, type TemplateResult } from 'lit-html';
import { classMap } from 'lit-html/directives/class-map.js';
import { guard } from 'lit-html/directives/guard.js';
import { repeat } from 'lit-html/directives/repeat.js';
import { styleMap } from 'lit-html/directives/style-map.js';
import { AuthStore } from '../connection/auth_store';
import type { ObservableStore } from '../shell/store';
import { DisposableScope } from '../shell/disposable';
import { translate } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { showContextMenu, type ContextMenuItem } from '../shell/kit/context_menu';
import { pushMobileScreen } from '../shell/layout_store';
import { readPref } from '../shell/preferences';
import { firstLetter } from '../shell/text';
import { isCategoryCollapsed, toggleCategoryCollapsed, UiStore } from '../shell/ui_store';
import type { MusicState } from '../music/music_store';
import type { VoiceState, VoiceUserEntry } from '../voice/voice_store';
import { channelStore, groupChannelsByCategory, type ChannelEntry } from './channel_store';
import { memberStore } from './member_store';
import { canCreateCategory, isStaff } from './role_rules';

/** A channel moved by a drop: its new index, and the position it had before the drop. */
export interface ChannelReorderChange {
  channelId: number;
  newPosition: number;
  oldPosition: number;
}

export interface CategoryPositionRecord {
  name: string;
  position: number;
}

/** The local mute lists and their toggles (each toggle answers the new state). */
export interface MuteReads {
  isChannelMuted(channelId: number): boolean;
  isChannelMentionMuted(channelId: number): boolean;
  toggleChannelMute(channelId: number): boolean;
  toggleChannelMentionMute(channelId: number): boolean;
  isRoomMuted(roomId: number): boolean;
  toggleRoomMute(roomId: number): boolean;
}

export interface VoiceReads {
  store: ObservableStore<VoiceState>;
  selectVoiceUsers(channelId: number, ownUserId: number, state: VoiceState): VoiceUserEntry[];
}

export interface MusicReads {
  store: ObservableStore<MusicState>;
}

/** Avatars: the media reference rule and the image cache. */
export interface AvatarReads {
  resolveMediaUrl(ref: string | null | undefined): string | null;
  fetchImage(url: string): Promise<string | null>;
}

export type VolumeMenuTarget = { kind: 'user'; userId: number; title: string } | { kind: 'bot'; title: string };

export interface ChannelListOptions {
  onVoiceJoin?: (channelId: number) => void;
  onVoiceLeave?: () => void;
  onCreateChannel?: (categoryName: string) => void;
  onCreateCategory?: () => void;
  onRenameCategory?: (categoryName: string) => void;
  onDeleteCategory?: (categoryName: string) => void;
  onEditChannel?: (channel: ChannelEntry) => void;
  onDeleteChannel?: (channel: ChannelEntry) => void;
  onReorderChannel?: (changes: ChannelReorderChange[]) => void;
  /** The new positions, and the category order before the drop. */
  onReorderCategory?: (positions: CategoryPositionRecord[], previousOrder: string[]) => void;
  onWatchStream?: (trackId: number) => void;
  onOpenProfile?: (userId: number, anchor: HTMLElement) => void;
  onVolumeMenu?: (target: VolumeMenuTarget, x: number, y: number) => void;
  mutes: MuteReads;
  voice?: VoiceReads;
  music?: MusicReads;
  avatars?: AvatarReads;
}

export interface ChannelList {
  mount(container: HTMLElement): void;
  destroy(): void;
}

const VOICE_COLOURS = ['#5865f2', '#57f287', '#fee75c', '#eb459e', '#ed4245'] as const;
export const SCREENSHARE_TILE_OFFSET = 1_000_000;
export const DRAG_THRESHOLD_PX = 5;

/** A colour of five, from a 31-multiplier hash of the name's UTF-16 code units. */
export function voiceUserColor(name: string): string {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (Math.imul(h, 31) + name.charCodeAt(i)) | 0;
  return VOICE_COLOURS[Math.abs(h) % VOICE_COLOURS.length]!;
}

/** The test id of a category's "+" button: the name lower-cased, runs of white space as "-". */
export function createChannelTestId(name: string): string {
  return 'create-channel-' + name.toLowerCase().replace(/\s+/g, '-');
}

/** The new order of a group after dropping `dragged` before or after `target`. */
export function reorderedIds(ids: readonly number[], dragged: number, target: number, after: boolean): number[] {
  const rest = ids.filter((id) => id !== dragged);
  const at = rest.indexOf(target);
  if (at < 0) return [...ids];
  rest.splice(after ? at + 1 : at, 0, dragged);
  return rest;
}

/** The changes a new order makes: every channel whose position differs from its new index. */
export function reorderChanges(channels: readonly ChannelEntry[], order: readonly number[]): ChannelReorderChange[] {
  const byId = new Map(channels.map((c) => [c.id, c]));
  const changes: ChannelReorderChange[] = [];
  order.forEach((id, index) => {
    const entry = byId.get(id);
    if (entry && entry.position !== index)
      changes.push({ channelId: id, newPosition: index, oldPosition: entry.position });
  });
  return changes;
}

export function reorderedNames(names: readonly string[], dragged: string, target: string, after: boolean): string[] {
  const rest = names.filter((n) => n !== dragged);
  const at = rest.indexOf(target);
  if (at < 0) return [...names];
  rest.splice(after ? at + 1 : at, 0, dragged);
  return rest;
}

// ---------------------------------------------------------------------------
// Drag state, shared by every list; the document listeners that serve it are
// installed once, on first use.

interface Press {
  x: number;
  y: number;
}

interface ChannelDrag {
  channelId: number;
  source: HTMLElement;
  container: HTMLElement;
  channels: ChannelEntry[];
  callback: (changes: ChannelReorderChange[]) => void;
}

interface CategoryDrag {
  name: string;
  group: HTMLElement;
  list: HTMLElement;
  callback: (positions: CategoryPositionRecord[], previousOrder: string[]) => void;
}

let channelDrag: ChannelDrag | null = null;
let categoryDrag: CategoryDrag | null = null;
let documentListeners = false;

const draggableRows = (container: HTMLElement): HTMLElement[] =>
  Array.from(container.children).filter((el): el is HTMLElement => el.classList.contains('channel-draggable'));

const namedGroups = (list: HTMLElement): HTMLElement[] =>
  Array.from(list.children).filter((el): el is HTMLElement => el.hasAttribute('data-drag-category-name'));

function holding(elements: HTMLElement[], y: number): HTMLElement | null {
  for (const el of elements) {
    const r = el.getBoundingClientRect();
    if (y >= r.top && y <= r.bottom) return el;
  }
  return null;
}

function onDocumentMove(e: MouseEvent): void {
  if (channelDrag) {
    const target = holding(draggableRows(channelDrag.container), e.clientY);
    for (const row of draggableRows(channelDrag.container))
      row.classList.toggle('channel-drop-indicator', row === target && row !== channelDrag.source);
  } else if (categoryDrag) {
    const groups = namedGroups(categoryDrag.list);
    const target = holding(groups, e.clientY);
    for (const group of groups) {
      const on = group === target && group !== categoryDrag.group;
      const r = group.getBoundingClientRect();
      const above = e.clientY < r.top + r.height / 2;
      group.classList.toggle('category-drop-indicator-before', on && above);
      group.classList.toggle('category-drop-indicator-after', on && !above);
    }
  }
}

function onDocumentUp(e: MouseEvent): void {
  if (channelDrag) {
    const drag = channelDrag;
    channelDrag = null;
    drag.source.classList.remove('dragging');
    document.body.classList.remove('channel-reordering');
    const rows = draggableRows(drag.container);
    for (const row of rows) row.classList.remove('channel-drop-indicator');
    const target = holding(rows, e.clientY);
    if (!target || target === drag.source) return;
    const targetId = Number(target.dataset.dragChannelId);
    const r = target.getBoundingClientRect();
    const after = e.clientY >= r.top + r.height / 2;
    const order = reorderedIds(
      drag.channels.map((c) => c.id),
      drag.channelId,
      targetId,
      after,
    );
    const changes = reorderChanges(drag.channels, order);
    for (const change of changes) channelStore.setChannelPosition(change.channelId, change.newPosition);
    if (changes.length > 0) drag.callback(changes);
  } else if (categoryDrag) {
    const drag = categoryDrag;
    categoryDrag = null;
    drag.group.classList.remove('category-dragging');
    document.body.classList.remove('category-reordering');
    const groups = namedGroups(drag.list);
    for (const g of groups) g.classList.remove('category-drop-indicator-before', 'category-drop-indicator-after');
    const target = holding(groups, e.clientY);
    if (!target || target === drag.group) return;
    const r = target.getBoundingClientRect();
    const after = e.clientY >= r.top + r.height / 2;
    const names = groups.map((g) => g.dataset.dragCategoryName!);
    const order = reorderedNames(names, drag.name, target.dataset.dragCategoryName!, after);
    const positions = order.map((name, position) => ({ name, position }));
    const previous = [...channelStore.getState().categoryOrder];
    channelStore.setCategoryOrder(positions);
    drag.callback(positions, previous);
  }
}

function ensureDocumentListeners(): void {
  if (documentListeners) return;
  documentListeners = true;
  document.addEventListener('mousemove', onDocumentMove);
  document.addEventListener('mouseup', onDocumentUp);
}

const movedEnough = (press: Press, e: MouseEvent): boolean =>
  Math.abs(e.clientX - press.x) + Math.abs(e.clientY - press.y) >= DRAG_THRESHOLD_PX;

// ---------------------------------------------------------------------------

/** Drawn once per name and size, then cloned: a list of 500 rows needs a thousand of them. */
const iconTemplates = new Map<string, SVGSVGElement>();
export function cachedIcon(name: string, size: number): SVGSVGElement {
  const key = `${name}/${size}`;
  let template = iconTemplates.get(key);
  if (!template) iconTemplates.set(key, (template = renderIcon(name, size)));
  return template.cloneNode(true) as SVGSVGElement;
}
const icon = (name: string, size: number): unknown => guard([name, size], () => cachedIcon(name, size));

/**
 * Sets a mute class of a row in place. The marks are always in the row; their
 * drawing is made only for a row that shows it (a list holds hundreds of rows).
 */
function setMark(row: HTMLElement, className: string, markSelector: string, iconName: string, on: boolean): void {
  row.classList.toggle(className, on);
  const mark = row.querySelector(markSelector);
  if (on && mark && !mark.querySelector('svg')) mark.appendChild(cachedIcon(iconName, 15));
}

function ownRoleNow(): string {
  const id = AuthStore.getState().user?.id ?? 0;
  const role = memberStore.getState().members.get(id)?.role;
  return typeof role === 'string' ? role.toLowerCase() : 'member';
}

interface RenderContext {
  role: string;
  staff: boolean;
  activeChannelId: number | null;
  voice: VoiceState | null;
  music: MusicState | null;
  ownId: number;
  suppressEveryone: boolean;
}

export function ChannelList(options: ChannelListOptions): ChannelList {
  const scope = new DisposableScope();
  let root: HTMLElement | null = null;
  let header: HTMLElement | null = null;
  let list: HTMLElement | null = null;
  let press: Press | null = null;
  let pressTarget: 'channel' | 'category' | null = null;
  const mutes = options.mutes;

  const menu = (e: MouseEvent, items: ContextMenuItem[]): void => {
    showContextMenu({ x: e.clientX, y: e.clientY, items, signal: scope.signal, className: 'channel-ctx-menu' });
  };

  const confirmMenu = (e: MouseEvent, prefix: 'channel' | 'category', onConfirm: () => void): void => {
    menu(e, [
      {
        label: translate(`${prefix}.confirmDelete`),
        icon: 'check',
        danger: true,
        testId: `ctx-confirm-delete-${prefix}`,
        onClick: onConfirm,
      },
      {
        label: translate(`${prefix}.cancelDelete`),
        icon: 'x',
        testId: `ctx-cancel-delete-${prefix}`,
        onClick: () => {},
      },
    ]);
  };

  const channelMenu = (e: MouseEvent, channel: ChannelEntry, row: HTMLElement, ctx: RenderContext): void => {
    e.preventDefault();
    e.stopPropagation();
    const items: ContextMenuItem[] = [];
    if (channel.type === 'voice') {
      if (!ctx.staff) return;
    } else {
      const muted = mutes.isChannelMuted(channel.id);
      const mentionMuted = mutes.isChannelMentionMuted(channel.id);
      items.push({
        label: translate(muted ? 'channel.unmute' : 'channel.mute'),
        icon: muted ? 'bell' : 'bell-off',
        testId: muted ? 'ctx-unmute-channel' : 'ctx-mute-channel',
        onClick: () => setMark(row, 'muted', '.ch-mute-icon', 'bell-off', mutes.toggleChannelMute(channel.id)),
      });
      items.push({
        label: translate(mentionMuted ? 'channel.unmuteMentions' : 'channel.muteMentions'),
        icon: mentionMuted ? 'at-sign' : 'at-sign-off',
        testId: mentionMuted ? 'ctx-unmute-mentions' : 'ctx-mute-mentions',
        onClick: () =>
          setMark(
            row,
            'mention-muted',
            '.ch-mention-mute-icon',
            'at-sign-off',
            mutes.toggleChannelMentionMute(channel.id),
          ),
      });
    }
    if (ctx.staff) {
      const { onEditChannel, onDeleteChannel } = options;
      items.push({
        label: translate('channel.edit'),
        icon: 'pencil',
        testId: 'ctx-edit-channel',
        onClick: () => onEditChannel?.(channel),
      });
      if (onDeleteChannel) {
        items.push({
          label: translate('channel.delete'),
          icon: 'trash-2',
          danger: true,
          testId: 'ctx-delete-channel',
          onClick: () => confirmMenu(e, 'channel', () => onDeleteChannel(channel)),
        });
      }
    }
    if (items.length > 0) menu(e, items);
  };

  const categoryMenu = (e: MouseEvent, name: string, ctx: RenderContext): void => {
    e.preventDefault();
    e.stopPropagation();
    if (!ctx.staff) return;
    const { onRenameCategory, onDeleteCategory } = options;
    const items: ContextMenuItem[] = [
      {
        label: translate('category.edit'),
        icon: 'pencil',
        testId: 'ctx-edit-category',
        onClick: () => onRenameCategory?.(name),
      },
    ];
    if (onDeleteCategory) {
      items.push({
        label: translate('category.delete'),
        icon: 'trash-2',
        danger: true,
        testId: 'ctx-delete-category',
        onClick: () => confirmMenu(e, 'category', () => onDeleteCategory(name)),
      });
    }
    menu(e, items);
  };

  // --- drag handlers on rows and headers
  const onRowDown = (e: MouseEvent): void => {
    if (e.button !== 0) return;
    press = { x: e.clientX, y: e.clientY };
    pressTarget = 'channel';
  };
  const onRowUp = (): void => {
    press = null;
  };
  const onRowMove = (e: MouseEvent, channel: ChannelEntry, group: ChannelEntry[]): void => {
    if (!press || pressTarget !== 'channel' || channelDrag || categoryDrag || !options.onReorderChannel) return;
    if (!movedEnough(press, e)) return;
    press = null;
    const source = e.currentTarget as HTMLElement;
    const container = source.parentElement;
    if (!container) return;
    ensureDocumentListeners();
    channelDrag = { channelId: channel.id, source, container, channels: group, callback: options.onReorderChannel };
    source.classList.add('dragging');
    document.body.classList.add('channel-reordering');
  };
  const onHeaderDown = (e: MouseEvent): void => {
    if (e.button !== 0) return;
    press = { x: e.clientX, y: e.clientY };
    pressTarget = 'category';
  };
  const onHeaderMove = (e: MouseEvent, name: string): void => {
    if (!press || pressTarget !== 'category' || channelDrag || categoryDrag || !options.onReorderCategory) return;
    if (!movedEnough(press, e)) return;
    press = null;
    const header = e.currentTarget as HTMLElement;
    const group = header.parentElement;
    if (!group || !list) return;
    ensureDocumentListeners();
    categoryDrag = { name, group, list, callback: options.onReorderCategory };
    group.classList.add('category-dragging');
    document.body.classList.add('category-reordering');
  };

  const selectTextChannel = (channel: ChannelEntry): void => {
    channelStore.selectChannel(channel.id);
    channelStore.clearChannelUnread(channel.id);
    pushMobileScreen(2);
  };

  const textRow = (channel: ChannelEntry, group: ChannelEntry[], ctx: RenderContext): TemplateResult => {
    const drag = ctx.staff && !!options.onReorderChannel;
    const mentionMuted = mutes.isChannelMentionMuted(channel.id);
    const classes = {
      'channel-item': true,
      active: channel.id === ctx.activeChannelId,
      unread: channel.unreadCount > 0,
      muted: mutes.isChannelMuted(channel.id),
      'mention-muted': mentionMuted,
      'channel-draggable': drag,
    };
    return html`<div
      class=${classMap(classes)}
      data-testid=${'channel-' + channel.id}
      data-channel-id=${channel.id}
      data-drag-channel-id=${drag ? channel.id : nothing}
      @click=${() => selectTextChannel(channel)}
      @contextmenu=${(e: MouseEvent) => channelMenu(e, channel, e.currentTarget as HTMLElement, ctx)}
      @mousedown=${drag ? onRowDown : nothing}
      @mouseup=${drag ? onRowUp : nothing}
      @mousemove=${drag ? (e: MouseEvent) => onRowMove(e, channel, group) : nothing}
    >
      <span class="ch-icon">${channel.type === 'announcement' ? icon('newspaper', 14) : '#'}</span>
      <span class="ch-name">${channel.name}</span>
      <span class="ch-mute-icon">${classes.muted ? icon('bell-off', 15) : nothing}</span>
      <span class="ch-mention-mute-icon">${mentionMuted ? icon('at-sign-off', 15) : nothing}</span>
      ${
        channel.mentionCount > 0 && !mentionMuted && !ctx.suppressEveryone
          ? html`<span class="mention-badge">@</span>`
          : nothing
      }
      ${channel.unreadCount > 0 ? html`<span class="unread-badge">${channel.unreadCount}</span>` : nothing}
    </div>`;
  };

  const voiceUser = (user: VoiceUserEntry, ctx: RenderContext): TemplateResult => {
    const name = user.username || translate('voice.unknownUser');
    const watch = (user.camera || user.screenshare) && options.onWatchStream;
    const track = user.screenshare ? user.userId + SCREENSHARE_TILE_OFFSET : user.userId;
    const profile = options.onOpenProfile;
    const isSelf = user.userId === ctx.ownId;
    return html`<div
      class=${classMap({ 'voice-user-item': true, speaking: user.speaking, 'vu-watchable': !!watch })}
      data-voice-uid=${user.userId}
      @click=${
        watch
          ? (e: MouseEvent) => {
              if (e.button !== 0) return;
              e.stopPropagation();
              options.onWatchStream!(track);
            }
          : nothing
      }
      @contextmenu=${(e: MouseEvent) => {
        e.preventDefault();
        e.stopPropagation();
        if (!isSelf) options.onVolumeMenu?.({ kind: 'user', userId: user.userId, title: name }, e.clientX, e.clientY);
      }}
    >
      <span
        class=${classMap({ 'vu-avatar': true, 'vu-avatar--link': !!profile })}
        data-avatar-uid=${user.userId}
        style=${styleMap({ backgroundColor: voiceUserColor(user.username) })}
        @click=${
          profile
            ? (e: MouseEvent) => {
                e.stopPropagation();
                profile(user.userId, e.currentTarget as HTMLElement);
              }
            : nothing
        }
        >${firstLetter(user.username)}</span
      >
      <span class="vu-name">${name}</span>
      ${user.camera ? html`<span class="vu-status">${icon('camera', 14)}</span>` : nothing}
      ${
        user.screenshare
          ? html`<span class="vu-status">${icon('monitor', 14)}</span
              ><span class="vu-live-badge">${translate('live.badge')}</span>`
          : nothing
      }
      ${
        user.deafened
          ? html`<span class="vu-muted">${icon('mic-off', 14)}</span
              ><span class="vu-muted">${icon('headphones-off', 14)}</span>`
          : user.muted
            ? html`<span class="vu-muted">${icon('mic-off', 14)}</span>`
            : nothing
      }
    </div>`;
  };

  const botRow = (channel: ChannelEntry, ctx: RenderContext): TemplateResult | typeof nothing => {
    const entry = ctx.music?.channels.get(channel.id);
    if (!entry) return nothing;
    const track = entry.nowPlaying?.track;
    const text = track ? (track.artist ? `${track.artist} — ${track.title}` : track.title) : '';
    const title = translate('music.botName');
    return html`<div
      class="voice-user-item voice-bot-item"
      @contextmenu=${(e: MouseEvent) => {
        e.preventDefault();
        e.stopPropagation();
        options.onVolumeMenu?.({ kind: 'bot', title }, e.clientX, e.clientY);
      }}
    >
      <span class="vu-avatar vu-bot-avatar"
        >${guard([], () => {
          const svg = renderIcon('music', 13);
          svg.setAttribute('viewBox', '1.4 0.5 24 24');
          return svg;
        })}</span
      >
      <span class="vu-name">${title}</span>
      ${track ? html`<span class="vu-bot-track" title=${text}>${text}</span>` : nothing}
      ${entry.paused ? html`<span class="vu-status">${icon('pause', 12)}</span>` : nothing}
    </div>`;
  };

  const voiceRow = (channel: ChannelEntry, group: ChannelEntry[], ctx: RenderContext): TemplateResult => {
    const drag = ctx.staff && !!options.onReorderChannel;
    const active = ctx.voice?.currentChannelId === channel.id;
    const users = ctx.voice && options.voice ? options.voice.selectVoiceUsers(channel.id, ctx.ownId, ctx.voice) : [];
    return html`<div
      class=${classMap({ 'voice-channel-wrapper': true, 'channel-draggable': drag })}
      data-drag-channel-id=${drag ? channel.id : nothing}
      @mousedown=${drag ? onRowDown : nothing}
      @mouseup=${drag ? onRowUp : nothing}
      @mousemove=${drag ? (e: MouseEvent) => onRowMove(e, channel, group) : nothing}
    >
      <div
        class=${classMap({ 'channel-item': true, voice: true, active })}
        data-testid=${'channel-' + channel.id}
        data-channel-id=${channel.id}
        @click=${() => (active ? options.onVoiceLeave?.() : options.onVoiceJoin?.(channel.id))}
        @contextmenu=${(e: MouseEvent) => channelMenu(e, channel, e.currentTarget as HTMLElement, ctx)}
      >
        <span class="ch-icon">${icon('volume-2', 16)}</span>
        <span class="ch-name">${channel.name}</span>
      </div>
      ${
        users.length > 0
          ? html`<div class="voice-users-list">
              ${repeat(
                users,
                (u) => u.userId,
                (u) => voiceUser(u, ctx),
              )}
              ${botRow(channel, ctx)}
            </div>`
          : nothing
      }
    </div>`;
  };

  const createCategoryButton = (): TemplateResult =>
    html`<button class="create-category-btn" type="button" @click=${() => options.onCreateCategory?.()}>
      ${icon('folder-plus', 14)} ${translate('createCategory.createBtn')}
    </button>`;

  const groupTemplate = (name: string | null, channels: ChannelEntry[], ctx: RenderContext): TemplateResult => {
    const rows = html`<div class="category-channels-container">
      ${repeat(
        channels,
        (c) => c.id,
        (c) => (c.type === 'voice' ? voiceRow(c, channels, ctx) : textRow(c, channels, ctx)),
      )}
    </div>`;
    if (name === null) return html`<div class="category-group category-group--none">${rows}</div>`;
    const collapsed = isCategoryCollapsed(name);
    const allVoice = channels.length > 0 && channels.every((c) => c.type === 'voice');
    const drag = ctx.staff && !!options.onReorderCategory;
    const onCreate = options.onCreateChannel;
    return html`<div class="category-group" data-drag-category-name=${drag ? name : nothing}>
      <div
        class=${classMap({ category: true, collapsed, 'category-draggable': drag })}
        data-category=${name}
        @click=${() => toggleCategoryCollapsed(name)}
        @contextmenu=${(e: MouseEvent) => categoryMenu(e, name, ctx)}
        @mousedown=${drag ? onHeaderDown : nothing}
        @mouseup=${drag ? onRowUp : nothing}
        @mousemove=${drag ? (e: MouseEvent) => onHeaderMove(e, name) : nothing}
      >
        <span class="category-arrow">${icon(collapsed ? 'chevron-right' : 'chevron-down', 12)}</span>
        <span class="category-type-icon">${icon(allVoice ? 'volume-2' : 'hash', 11)}</span>
        <span class="category-name">${name}</span>
        ${
          ctx.staff && onCreate
            ? html`<button
                class="category-add-btn"
                type="button"
                title=${translate('channel.create')}
                data-testid=${createChannelTestId(name)}
                @click=${(e: MouseEvent) => {
                  e.stopPropagation();
                  onCreate(name);
                }}
              >
                ${icon('plus', 14)}
              </button>`
            : nothing
        }
      </div>
      ${collapsed ? nothing : rows}
    </div>`;
  };

  const renderList = (): void => {
    if (!list) return;
    const state = channelStore.getState();
    const groups = groupChannelsByCategory(state);
    const role = ownRoleNow();
    const ctx: RenderContext = {
      role,
      staff: isStaff(role),
      activeChannelId: state.activeChannelId,
      voice: options.voice?.store.getState() ?? null,
      music: options.music?.store.getState() ?? null,
      ownId: AuthStore.getState().user?.id ?? 0,
      suppressEveryone: readPref('suppressEveryone', false),
    };
    const createCategory = canCreateCategory(role) && !!options.onCreateCategory;
    if (groups.size === 0) {
      render(
        html`<div class="channel-list-empty">
          <div class="channel-list-empty-title">${translate('channel.emptyTitle')}</div>
          <div class="channel-list-empty-hint">${translate('channel.emptyHint')}</div>
          ${createCategory ? createCategoryButton() : nothing}
        </div>`,
        list,
      );
      return;
    }
    render(
      html`${repeat(
        [...groups],
        ([name]) => name ?? '\u0000none',
        ([name, channels]) => groupTemplate(name, channels, ctx),
      )}${createCategory ? createCategoryButton() : nothing}`,
      list,
    );
    applyVoiceAvatars(ctx);
  };

  /** Member avatars of the voice users shown, loaded over the initials. */
  const applyVoiceAvatars = (ctx: RenderContext): void => {
    const avatars = options.avatars;
    if (!avatars || !list || !ctx.voice || ctx.voice.voiceUsers.size === 0) return;
    for (const el of Array.from(list.querySelectorAll<HTMLElement>('.vu-avatar[data-avatar-uid]'))) {
      const uid = Number(el.dataset.avatarUid);
      const url = avatars.resolveMediaUrl(memberStore.getState().members.get(uid)?.avatar);
      const shown = el.querySelector('img');
      if (!url) {
        shown?.remove();
        continue;
      }
      if (shown?.dataset.src === url) continue;
      void avatars.fetchImage(url).then((data) => {
        if (!data || !el.isConnected || scope.destroyed) return;
        const img = document.createElement('img');
        img.alt = '';
        img.src = data;
        img.dataset.src = url;
        el.querySelector('img')?.remove();
        el.appendChild(img);
      });
    }
  };

  const voiceSummary = (s: VoiceState): string => {
    const channels: unknown[] = [];
    for (const [cid, users] of s.voiceUsers)
      channels.push([cid, [...users.values()].map((u) => [u.userId, u.muted, u.deafened, u.camera, u.screenshare])]);
    return JSON.stringify([s.currentChannelId, s.localMuted, s.localDeafened, channels]);
  };
  const musicSummary = (s: MusicState): string =>
    JSON.stringify([...s.channels.values()].map((c) => [c.channelId, c.nowPlaying?.track.id ?? null, c.paused]));

  const applySpeaking = (s: VoiceState): void => {
    if (!list) return;
    const speaking = new Set<number>();
    for (const users of s.voiceUsers.values()) for (const u of users.values()) if (u.speaking) speaking.add(u.userId);
    for (const el of Array.from(list.querySelectorAll<HTMLElement>('.voice-user-item[data-voice-uid]')))
      el.classList.toggle('speaking', speaking.has(Number(el.dataset.voiceUid)));
  };

  const serverName = (): string => AuthStore.getState().serverName || translate('sidebar.serverName');

  return {
    mount(container) {
      root = document.createElement('div');
      root.className = 'channel-sidebar';
      root.dataset.testid = 'channel-sidebar';
      header = document.createElement('div');
      header.className = 'channel-sidebar-header';
      const h2 = document.createElement('h2');
      h2.textContent = serverName();
      header.appendChild(h2);
      list = document.createElement('div');
      list.className = 'channel-list';
      root.append(header, list);
      container.appendChild(root);
      renderList();

      const rerender = (): void => renderList();
      scope.onStoreChange(channelStore, (s) => s.channels, rerender);
      scope.onStoreChange(channelStore, (s) => s.activeChannelId, rerender);
      scope.onStoreChange(channelStore, (s) => s.categoryOrder, rerender);
      scope.onStoreChange(AuthStore, (s) => s.user?.role, rerender);
      scope.onStoreChange(
        AuthStore,
        (s) => s.serverName,
        () => (h2.textContent = serverName()),
      );
      scope.onStoreChange(memberStore, (s) => s.members.get(AuthStore.getState().user?.id ?? 0)?.role, rerender);
      scope.onStoreChange(UiStore, (s) => s.collapsedCategories, rerender);
      if (options.voice) {
        const voice = options.voice.store;
        scope.onStoreChange(voice, voiceSummary, rerender);
        scope.onStoreChange(voice, (s) => s, applySpeaking);
        scope.onStoreChange(
          memberStore,
          (s) => {
            const v = voice.getState();
            if (v.voiceUsers.size === 0) return '';
            const ids: unknown[] = [];
            for (const users of v.voiceUsers.values())
              for (const uid of users.keys()) ids.push([uid, s.members.get(uid)?.avatar ?? null]);
            return JSON.stringify(ids);
          },
          rerender,
        );
      }
      if (options.music) scope.onStoreChange(options.music.store, musicSummary, rerender);
    },
    destroy() {
      scope.destroy();
      if (channelDrag && root?.contains(channelDrag.source)) channelDrag = null;
      if (categoryDrag && root?.contains(categoryDrag.group)) categoryDrag = null;
      document.body.classList.remove('channel-reordering', 'category-reordering');
      if (list) render(nothing, list);
      root?.remove();
      root = header = list = null;
    },
  };
}

/** For tests: the shared drag state is empty again. */
export function resetChannelDrag(): void {
  channelDrag = null;
  categoryDrag = null;
}

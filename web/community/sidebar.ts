// The unified sidebar: the room strip, the sidebar column (room header, the
// list area, the voice widget and user bar containers), the right panel and
// the direct-message profile panel. It keeps no model of its own: what it
// shows comes from the stores, and every administrative action of its views
// becomes a REST call or a frame here, and its outcome a toast.
import { html, nothing, render } from 'lit-html';
import { guard } from 'lit-html/directives/guard.js';
import type { ApiClient } from '../connection/api_client';
import { AuthStore } from '../connection/auth_store';
import type { SendLimiters } from '../connection/rate_limiter';
import type { WsClient } from '../connection/ws_client';
import { DisposableScope } from '../shell/disposable';
import { translate } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import type { ToastKind, ToastStack } from '../shell/kit/toast';
import { attachTooltip } from '../shell/kit/tooltip';
import { mobileBack, pushMobileScreen } from '../shell/layout_store';
import { createLogger } from '../shell/logger';
import { showNotAvailableYet } from '../shell/not_available';
import { readPref, writePref } from '../shell/preferences';
import { firstLetter } from '../shell/text';
import { loadCollapsedCategories, setSidebarMode, UiStore, type SidebarMode } from '../shell/ui_store';
import {
  CreateCategoryModal,
  CreateChannelModal,
  EditChannelModal,
  RenameCategoryModal,
  type Dialog,
} from './channel_dialogs';
import {
  ChannelList,
  type AvatarReads,
  type CategoryPositionRecord,
  type ChannelReorderChange,
  type MusicReads,
  type MuteReads,
  type VoiceReads,
  type VolumeMenuTarget,
} from './channel_list';
import { channelStore, type ChannelEntry } from './channel_store';
import { failureText } from './failure_text';
import { buildDmListItems, DmList, type DmListView } from './dm_list';
import { createDmOperations } from './dm_operations';
import { DmProfilePanel, type DmProfile } from './dm_profile';
import { dmStore } from './dm_store';
import { friendStore } from './friend_store';
import { FriendsList, requestFriendship } from './friends';
import { MemberList } from './member_list';
import { memberStore, type MemberEntry } from './member_store';
import { MemberProfileCard } from './profile_card';
import { canOpenRoomSettings } from './role_rules';
import { roomStore, type Room } from './room_store';
import { ServerStrip } from './server_strip';
import { StatusCard } from './status_card';
import { UserBar } from './user_bar';
import { TagEditor } from './tag_editor';
import './community.css';

const log = createLogger('sidebar');

export const STRIP_COLLAPSED_PREF = 'serverStripCollapsed';
export const RIGHT_PANEL_TAB_PREF = 'rightPanelTab';

/** The voice callbacks that the voice feature makes from the WebSocket client. */
export interface SidebarVoice extends VoiceReads {
  onVoiceJoin(channelId: number): void;
  onVoiceLeave(): void;
  onVolumeMenu(target: VolumeMenuTarget, x: number, y: number): void;
}

/** The room dialogs' openers; each gets the sidebar's handlers and answers the dialog it opened. */
export interface RoomDialogOpeners {
  createRoom(options: { onCreate(name: string): Promise<unknown>; onClose(): void }): Dialog | null;
  joinRoom(options: { onJoin(code: string): Promise<unknown>; onClose(): void }): Dialog | null;
  roomSettings(options: {
    room: Room;
    currentUserRole: string;
    onSaved(fields: Partial<Room>): void;
    onDelete(): void;
    onClose(): void;
  }): Dialog | null;
}

export interface UnifiedSidebarOptions {
  ws: WsClient;
  api: ApiClient;
  limiters: SendLimiters;
  host: string;
  getRoot(): HTMLElement | null;
  getToast(): ToastStack | null;
  onOpenCalls(): void;
  onOpenFriends(): void;
  onWatchStream(trackId: number): void;
  onStatusChange(status: string): void;
  onJumpToMessage(messageId: number): void;
  mutes: MuteReads;
  voice: SidebarVoice;
  music: MusicReads;
  avatars: AvatarReads;
  roomDialogs: RoomDialogOpeners;
  /** Writes a text to the system clipboard; the Clipboard API by default. */
  writeClipboard?: (text: string) => Promise<void>;
}

export interface UnifiedSidebarResult {
  sidebarWrapper: HTMLElement;
  serverStrip: HTMLElement;
  rightPanel: HTMLElement;
  dmProfileEl: HTMLElement;
  children: Array<{ destroy(): void }>;
  unsubscribers: Array<() => void>;
  focusFirstAvailableRoom(): void;
  openProfile(userId: number, anchor: HTMLElement | null): void;
  openDmWith(userId: number): void;
  startCallWith(userId: number): void;
  toggleDmProfile(): void;
  ensureDmProfileOpen(): void;
}

const icon = (name: string, size: number): unknown => guard([name, size], () => renderIcon(name, size));

export { failureText };

/** The own member role in the active room ("member" when absent), exactly as stored. */
function ownMemberRole(): string {
  const id = AuthStore.getState().user?.id ?? 0;
  return memberStore.getState().members.get(id)?.role ?? 'member';
}

export function UnifiedSidebar(options: UnifiedSidebarOptions): UnifiedSidebarResult {
  const scope = new DisposableScope();
  const { ws, api } = options;
  const toast = (text: string, kind: ToastKind): void => options.getToast()?.show(text, kind);
  const writeClipboard = options.writeClipboard ?? ((text: string) => navigator.clipboard.writeText(text));

  // ---- the one dialog slot (channel and category dialogs) and the room settings
  let dialog: Dialog | null = null;
  const closeDialog = (): void => {
    const open = dialog;
    dialog = null;
    open?.destroy();
  };
  const openDialog = (make: (close: () => void) => Dialog): void => {
    if (dialog) return;
    const container = options.getRoot() ?? document.body;
    let mine: Dialog | null = null;
    const close = (): void => {
      if (dialog === mine) closeDialog();
    };
    mine = make(close);
    dialog = mine;
    mine.mount(container);
  };
  /** Runs a dialog's request: success closes it, a failure shows a toast and goes back to the dialog. */
  const dialogRequest =
    <T>(request: (fields: T) => Promise<unknown>, fallback: string, close: () => void) =>
    async (fields: T): Promise<void> => {
      try {
        await request(fields);
      } catch (e) {
        toast(failureText(e, fallback), 'error');
        throw e;
      }
      close();
    };

  let roomSettings: { dialog: Dialog; roomId: number } | null = null;
  const closeRoomSettings = (): void => {
    const open = roomSettings;
    roomSettings = null;
    open?.dialog.destroy();
  };
  const roomModal: { current: Dialog | null } = { current: null };
  const closeRoomModal = (): void => {
    const open = roomModal.current;
    roomModal.current = null;
    open?.destroy();
  };

  // ---- rooms
  const focusRoom = (id: number): void => {
    roomStore.setActiveRoom(id);
    ws.send({ type: 'room_focus', payload: { room_id: id } });
  };
  const focusFirstAvailableRoom = (): void => {
    const rooms = roomStore.getState().rooms;
    const room = rooms.find((r) => r.is_default === true) ?? rooms[0];
    if (room) focusRoom(room.id);
  };
  const enterRoom = (room: Room, text: string): void => {
    roomStore.addRoom(room);
    focusRoom(room.id);
    toast(text, 'success');
  };
  const openCreateRoom = (): void => {
    if (roomModal.current) return;
    const opened = options.roomDialogs.createRoom({
      onCreate: async (name) => {
        const room = await api.createRoom(name, '');
        enterRoom(room, `Комната «${room.name}» создана`);
        closeRoomModal();
      },
      onClose: closeRoomModal,
    });
    if (opened) roomModal.current = opened;
  };
  const openJoinRoom = (): void => {
    if (roomModal.current) return;
    const opened = options.roomDialogs.joinRoom({
      onJoin: async (code) => {
        const room = await api.joinRoom(code);
        enterRoom(room, `Вы вступили в комнату «${room.name}»`);
        closeRoomModal();
      },
      onClose: closeRoomModal,
    });
    if (opened) roomModal.current = opened;
  };

  // ---- strip
  const strip = ServerStrip({
    ws,
    mutes: options.mutes,
    avatars: options.avatars,
    onJoin: openJoinRoom,
    onCreate: openCreateRoom,
  });
  const serverStrip = strip.element;

  // ---- structure
  const sidebarWrapper = document.createElement('div');
  sidebarWrapper.className = 'unified-sidebar';
  sidebarWrapper.dataset.testid = 'unified-sidebar';
  const header = document.createElement('div');
  header.className = 'unified-sidebar-header';
  const listArea = document.createElement('div');
  listArea.className = 'unified-sidebar-list';
  const voiceWidgetContainer = document.createElement('div');
  voiceWidgetContainer.className = 'unified-sidebar-voice';
  const userBarContainer = document.createElement('div');
  userBarContainer.className = 'unified-sidebar-user';
  sidebarWrapper.append(header, listArea, voiceWidgetContainer, userBarContainer);

  // ---- strip collapse
  let collapsed = readPref<boolean>(STRIP_COLLAPSED_PREF, false);
  const handles: HTMLButtonElement[] = [];
  const handleLabel = (): string => (collapsed ? 'Показать серверы' : 'Скрыть серверы');
  const makeHandle = (): HTMLButtonElement => {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'server-strip-handle';
    button.appendChild(renderIcon('chevron-left', 16));
    button.addEventListener('click', toggleCollapsed, { signal: scope.signal });
    attachTooltip(button, handleLabel, { signal: scope.signal });
    handles.push(button);
    return button;
  };
  function applyCollapsed(): void {
    serverStrip.classList.toggle('server-strip--collapsed', collapsed);
    for (const h of handles) {
      h.setAttribute('aria-label', handleLabel());
      h.classList.toggle('server-strip-handle--collapsed', collapsed);
    }
  }
  function toggleCollapsed(): void {
    collapsed = !collapsed;
    writePref(STRIP_COLLAPSED_PREF, collapsed);
    applyCollapsed();
  }
  const firstHandle = makeHandle();
  // The second handle sits in the direct-message list's header.
  const dmHandle = makeHandle();
  applyCollapsed();

  // ---- header
  const activeRoom = (): Room | null => {
    const s = roomStore.getState();
    return s.activeRoomId === null ? null : (s.rooms.find((r) => r.id === s.activeRoomId) ?? null);
  };
  const headerName = (): string => activeRoom()?.name || AuthStore.getState().serverName || 'Server';
  let nameTooltip: HTMLElement | null = null;
  const hideNameTooltip = (): void => {
    nameTooltip?.remove();
    nameTooltip = null;
  };
  let roomPicture: { url: string; data: string | null } | null = null;

  const inviteClick = async (): Promise<void> => {
    const roomId = roomStore.getState().activeRoomId;
    if (roomId === null) return;
    try {
      const invites = await api.getRoomInvites(roomId);
      const code = invites.length > 0 ? invites[0]!.code : (await api.createRoomInvite(roomId, {})).code;
      await writeClipboard(String(code));
      if (scope.destroyed) return;
      toast('Приглашение скопировано', 'success');
    } catch (e) {
      log.warn('Invite failed', { error: failureText(e, 'unknown') });
      if (!scope.destroyed) toast('Ошибка получения приглашения', 'error');
    }
  };

  const settingsClick = (): void => {
    if (roomSettings) {
      closeRoomSettings();
      return;
    }
    const room = activeRoom();
    if (!room) return;
    const roomId = room.id;
    const opened = options.roomDialogs.roomSettings({
      room,
      currentUserRole: ownMemberRole(),
      // Saved into its own room by id: the active room may have changed meanwhile.
      onSaved: (fields) => roomStore.patchRoom(roomId, fields),
      onDelete: () => {
        closeRoomSettings();
        roomStore.removeRoom(roomId);
        channelStore.selectChannel(null);
        focusFirstAvailableRoom();
      },
      onClose: () => {
        if (roomSettings?.roomId === roomId) closeRoomSettings();
      },
    });
    if (opened) roomSettings = { dialog: opened, roomId };
  };

  const renderHeader = (): void => {
    const room = activeRoom();
    const mode = UiStore.getState().sidebarMode;
    const picture = roomPicture?.data ?? null;
    const online = memberStore.selectOnlineMembers().length;
    render(
      html`${firstHandle}
        <div class=${picture ? 'server-icon-sm has-avatar' : 'server-icon-sm'}>
          <img class="room-avatar-img" alt="" ?hidden=${!picture} src=${picture ?? nothing} />
          <span class="server-icon-letter" ?hidden=${!!picture}>${firstLetter(room?.name, 'H')}</span>
        </div>
        <div class="server-info-col">
          <div
            class="server-name"
            data-testid="server-name"
            @mouseenter=${(e: MouseEvent) => showNameTooltip(e.currentTarget as HTMLElement)}
            @mouseleave=${hideNameTooltip}
          >
            ${headerName()}
          </div>
          <div class="server-online">${translate('sidebar.onlineCount', { count: online })}</div>
        </div>
        <button
          class="sidebar-invite-btn"
          type="button"
          data-testid="invite-btn"
          aria-label="Приглашение"
          @click=${() => void inviteClick()}
        >
          ${icon('user-plus', 18)}
        </button>
        <button
          class="sidebar-invite-btn sidebar-members-btn"
          type="button"
          aria-label=${translate('members.header')}
          ?hidden=${mode === 'dms'}
          @click=${() => pushMobileScreen(3)}
        >
          ${icon('users', 18)}
        </button>
        ${
          canOpenRoomSettings(ownMemberRole())
            ? html`<button
                class="sidebar-invite-btn sidebar-settings-btn"
                type="button"
                data-testid="room-settings-btn"
                aria-label="Настройки сервера"
                @click=${settingsClick}
              >
                ${icon('settings', 18)}
              </button>`
            : nothing
        }`,
      header,
    );
  };

  function showNameTooltip(nameEl: HTMLElement): void {
    hideNameTooltip();
    if (nameEl.scrollWidth <= nameEl.clientWidth) return;
    const r = nameEl.getBoundingClientRect();
    const tip = document.createElement('div');
    tip.className = 'halvo-tooltip';
    tip.textContent = nameEl.textContent?.trim() ?? '';
    tip.style.left = `${r.left}px`;
    tip.style.top = `${r.bottom + 6}px`;
    document.body.appendChild(tip);
    nameTooltip = tip;
  }

  const loadRoomPicture = (): void => {
    const room = activeRoom();
    const url = room?.avatar ? options.avatars.resolveMediaUrl(room.avatar) : null;
    if (!url) {
      // An unusable reference leaves the icon as it is; no avatar shows the letter.
      if (!room?.avatar) roomPicture = null;
      renderHeader();
      return;
    }
    if (roomPicture?.url === url) return renderHeader();
    roomPicture = { url, data: null };
    renderHeader();
    void options.avatars.fetchImage(url).then((data) => {
      if (scope.destroyed || roomPicture?.url !== url) return;
      roomPicture = { url, data };
      renderHeader();
    });
  };

  // Header tooltips: read their text when shown, so that they follow the language.
  const attachHeaderTooltips = (): void => {
    for (const button of Array.from(header.querySelectorAll<HTMLElement>('.sidebar-invite-btn'))) {
      if (button.dataset.tooltip === '1') continue;
      button.dataset.tooltip = '1';
      attachTooltip(button, () => button.getAttribute('aria-label') ?? '', {
        signal: scope.signal,
        placement: 'bottom',
      });
    }
  };

  // ---- channel administration
  const activeRoomId = (): number | null => roomStore.getState().activeRoomId;

  const onReorderChannel = (changes: ChannelReorderChange[]): void => {
    // The list already shows the new order; a request the server refuses
    // puts that channel back, unless something has moved it since.
    void Promise.allSettled(changes.map((c) => api.adminUpdateChannel(c.channelId, { position: c.newPosition }))).then(
      (results) => {
        let firstError: unknown = null;
        let failed = false;
        results.forEach((result, i) => {
          if (result.status === 'fulfilled') return;
          failed = true;
          firstError ??= result.reason;
          const change = changes[i]!;
          const entry = channelStore.getState().channels.get(change.channelId);
          if (entry && entry.position === change.newPosition)
            channelStore.setChannelPosition(change.channelId, change.oldPosition);
        });
        if (failed && !scope.destroyed) {
          toast(failureText(firstError, translate('editChannel.failed')), 'error');
        }
      },
    );
  };
  const onReorderCategory = (positions: CategoryPositionRecord[], previousOrder: string[]): void => {
    const applied = channelStore.getState().categoryOrder;
    void api.adminReorderCategories(positions, activeRoomId()).catch((e: unknown) => {
      if (channelStore.getState().categoryOrder === applied)
        channelStore.setCategoryOrder(previousOrder.map((name, position) => ({ name, position })));
      if (!scope.destroyed) toast(failureText(e, translate('sidebar.reorderCategoriesFailed')), 'error');
    });
  };

  const roomIdField = (): { room_id?: number } => {
    const id = activeRoomId();
    return id === null ? {} : { room_id: id };
  };

  const channelListOptions = {
    mutes: options.mutes,
    voice: options.voice,
    music: options.music,
    avatars: options.avatars,
    onVoiceJoin: (id: number) => options.voice.onVoiceJoin(id),
    onVoiceLeave: () => options.voice.onVoiceLeave(),
    onVolumeMenu: (target: VolumeMenuTarget, x: number, y: number) => options.voice.onVolumeMenu(target, x, y),
    onWatchStream: (track: number) => options.onWatchStream(track),
    onOpenProfile: (userId: number, anchor: HTMLElement) => openProfile(userId, anchor),
    onCreateChannel: (category: string) =>
      openDialog((close) =>
        CreateChannelModal({
          category,
          onCreate: dialogRequest(
            (f: { name: string; type: 'text' | 'voice' | 'announcement'; category: string }) =>
              api.adminCreateChannel({ name: f.name, type: f.type, category: f.category, ...roomIdField() }),
            translate('createChannel.failed'),
            close,
          ),
          onClose: close,
        }),
      ),
    onCreateCategory: () =>
      openDialog((close) =>
        CreateCategoryModal({
          onCreate: dialogRequest(
            (f: { categoryName: string; channelName: string; channelType: 'text' | 'voice' | 'announcement' }) =>
              api.adminCreateChannel({
                name: f.channelName,
                type: f.channelType,
                category: f.categoryName,
                ...roomIdField(),
              }),
            translate('sidebar.createCategoryFailed'),
            close,
          ),
          onClose: close,
        }),
      ),
    onRenameCategory: (name: string) =>
      openDialog((close) =>
        RenameCategoryModal({
          currentName: name,
          onRename: dialogRequest(
            (newName: string) => api.adminRenameCategory(name, newName, activeRoomId()),
            translate('renameCategory.failed'),
            close,
          ),
          onClose: close,
        }),
      ),
    onDeleteCategory: (name: string) => {
      api
        .adminDeleteCategory(name, activeRoomId())
        .catch((e: unknown) => toast(failureText(e, translate('sidebar.deleteCategoryFailed')), 'error'));
    },
    onEditChannel: (channel: ChannelEntry) =>
      openDialog((close) =>
        EditChannelModal({
          channelId: channel.id,
          channelName: channel.name,
          channelType: channel.type,
          onSave: dialogRequest(
            (f: { name: string }) => api.adminUpdateChannel(channel.id, { name: f.name }),
            translate('editChannel.failed'),
            close,
          ),
          onClose: close,
        }),
      ),
    onDeleteChannel: (channel: ChannelEntry) => {
      api
        .adminDeleteChannel(channel.id)
        .catch((e: unknown) => toast(failureText(e, translate('sidebar.deleteChannelFailed')), 'error'));
    },
    onReorderChannel,
    onReorderCategory,
  };

  // ---- direct messages
  const dmOps = createDmOperations({
    api,
    toast,
    startDmCall: () => showNotAvailableYet('calls'),
  });
  const dmItems = () => buildDmListItems(dmStore.getState().channels, UiStore.getState().activeDmUserId);

  // ---- list area
  let listView: { destroy(): void } | null = null;
  let dmList: DmListView | null = null;
  let switching = false;
  const mountListView = (mode: SidebarMode): void => {
    if (switching) return;
    switching = true;
    try {
      listView?.destroy();
      listView = null;
      dmList = null;
      listArea.replaceChildren();
      if (mode === 'channels') {
        const view = ChannelList(channelListOptions);
        view.mount(listArea);
        listView = view;
      } else {
        const view = DmList({
          conversations: dmItems(),
          headerStart: dmHandle,
          onCallsClick: () => options.onOpenCalls(),
          onOpenFriends: () => options.onOpenFriends(),
          friendRequestCount: friendStore.getState().incoming.length,
          onSelectConversation: (userId) => {
            const conversation = dmOps.conversationWith(userId);
            if (conversation) dmOps.openDmConversation(conversation);
          },
          onCloseDm: (userId) => dmOps.closeDmWith(userId),
          mutes: options.mutes,
          avatars: options.avatars,
        });
        view.mount(listArea);
        listView = view;
        dmList = view;
      }
    } finally {
      switching = false;
    }
  };

  // ---- right panel
  const rightPanel = document.createElement('div');
  rightPanel.className = 'right-member-panel';
  const friendsPane = document.createElement('div');
  friendsPane.className = 'right-panel-friends';
  const friendsList = FriendsList({
    onOpenDm: (userId) => void dmOps.createDmConversation(userId),
    onAddFriends: () => options.onOpenFriends(),
    avatars: options.avatars,
  });
  friendsList.mount(friendsPane);

  // ---- direct-message profile panel
  const dmProfile = DmProfilePanel({
    api,
    onClose: () => toggleDmProfile(),
    onJumpToMessage: (id) => options.onJumpToMessage(id),
    avatars: options.avatars,
  });
  const dmProfileEl = dmProfile.element;
  let dmProfileOpen = false;
  let dmProfileClosedByUser = false;
  const activeProfile = (): DmProfile | null => {
    const userId = UiStore.getState().activeDmUserId;
    if (userId === null) return null;
    const conversation = dmOps.conversationWith(userId);
    const member = memberStore.getState().members.get(userId);
    return {
      id: userId,
      isSaved: conversation?.isSaved ?? false,
      username: (conversation ? dmStore.dmDisplayName(conversation) : '') || member?.username || '?',
      avatar: conversation?.recipient.avatar || member?.avatar || null,
      status: conversation?.recipient.status || member?.status || 'offline',
      lastSeenAt: conversation?.recipient.lastSeenAt ?? member?.lastSeenAt ?? null,
      ...(conversation ? { channelId: conversation.channelId } : {}),
    };
  };
  const refreshDmProfile = (): void => {
    dmProfile.update(activeProfile());
    dmProfileEl.classList.toggle('hidden', !dmProfileOpen);
  };
  const inDms = (): boolean => UiStore.getState().sidebarMode === 'dms';
  const openDmProfileIfWanted = (): void => {
    if (UiStore.getState().activeDmUserId !== null && !dmProfileClosedByUser) dmProfileOpen = true;
    refreshDmProfile();
  };
  function toggleDmProfile(): void {
    if (!inDms()) return;
    dmProfileOpen = !dmProfileOpen;
    dmProfileClosedByUser = !dmProfileOpen;
    refreshDmProfile();
  }
  const ensureDmProfileOpen = (): void => {
    if (!inDms()) return;
    dmProfileOpen = true;
    dmProfileClosedByUser = false;
    refreshDmProfile();
  };

  let tab = readPref<string>(RIGHT_PANEL_TAB_PREF, 'members') === 'friends' ? 'friends' : 'members';
  const memberListHost = document.createElement('div');
  memberListHost.className = 'right-panel-members';
  const moderation = async (
    run: (roomId: number) => Promise<unknown>,
    success: string,
    fallback: string,
    after?: () => void,
  ): Promise<void> => {
    const roomId = activeRoomId();
    if (roomId === null) return;
    try {
      await run(roomId);
    } catch (e) {
      toast(failureText(e, fallback), 'error');
      return;
    }
    after?.();
    toast(success, 'success');
  };
  const memberList = MemberList({
    avatars: options.avatars,
    onOpenProfile: (member: MemberEntry, row: HTMLElement) => openProfile(member.id, row),
    onOpenDm: (userId: number) => void dmOps.openDmWith(userId),
    onCall: (userId: number) => void dmOps.startCallWith(userId),
    onAddFriend: (userId: number, username: string) => void requestFriendship(api, toast, userId, username),
    onMention: (username: string) =>
      window.dispatchEvent(new CustomEvent('halvo:insert-mention', { detail: { username } })),
    onKick: (userId: number, username: string) =>
      void moderation(
        (roomId) => api.kickRoomMember(roomId, userId),
        translate('members.kickSuccess', { username }),
        translate('members.kickFailed'),
      ),
    onBan: (userId: number, username: string) =>
      void moderation(
        (roomId) => api.banRoomMember(roomId, userId, ''),
        translate('members.banSuccess', { username }),
        translate('members.banFailed'),
      ),
    onChangeRole: (userId: number, username: string, role: string) => {
      if (activeRoomId() === null) {
        toast(translate('members.roleFailed'), 'error');
        return;
      }
      void moderation(
        (roomId) => api.changeRoomMemberRole(roomId, userId, role),
        translate('members.roleSuccess', { username, role }),
        translate('members.roleFailed'),
        () => memberStore.setMemberRole(userId, role),
      );
    },
    onUpdateSignature: async (text: string) => {
      const answer = await api.updateSignature(text);
      const signature = typeof answer?.signature === 'string' && answer.signature !== '' ? answer.signature : null;
      memberStore.setMemberSignature(AuthStore.getState().user?.id ?? 0, signature);
    },
    onRemoveSignature: async () => {
      await api.removeSignature();
      memberStore.setMemberSignature(AuthStore.getState().user?.id ?? 0, null);
    },
    onEditTags: (member: MemberEntry) =>
      TagEditor({
        username: member.username,
        userRole: member.role,
        tags: member.tags,
        onAddTag: async (label, color) => {
          const tag = await api.addTag(member.id, activeRoomId() ?? 0, label, color);
          return { id: tag.id, label: tag.label, color: tag.color };
        },
        onRemoveTag: (tagId) => api.removeTag(member.id, tagId),
      }),
  });
  memberList.mount(memberListHost);

  // ---- profile card
  let profileCard: { element: HTMLElement; destroy(): void } | null = null;
  let cardPressOff: AbortController | null = null;
  const closeProfileCard = (): void => {
    const open = profileCard;
    profileCard = null;
    cardPressOff?.abort();
    cardPressOff = null;
    open?.destroy();
  };
  const renderRightPanel = (): void => {
    const choose = (next: 'members' | 'friends'): void => {
      tab = next;
      writePref(RIGHT_PANEL_TAB_PREF, next);
      renderRightPanel();
    };
    render(
      html`<div class="right-panel-header">
          <button
            class="right-panel-back-btn"
            type="button"
            aria-label=${translate('common.back')}
            @click=${() => mobileBack()}
          >
            ${icon('chevron-left', 18)}
          </button>
          <div class="right-panel-tabs" role="tablist">
            <button
              class=${tab === 'members' ? 'right-panel-tab active' : 'right-panel-tab'}
              type="button"
              role="tab"
              aria-selected=${tab === 'members' ? 'true' : 'false'}
              @click=${() => choose('members')}
            >
              ${translate('members.header')}
            </button>
            <button
              class=${tab === 'friends' ? 'right-panel-tab active' : 'right-panel-tab'}
              type="button"
              role="tab"
              aria-selected=${tab === 'friends' ? 'true' : 'false'}
              @click=${() => choose('friends')}
            >
              ${translate('friends.title')}
            </button>
          </div>
        </div>
        <div class="right-panel-content">${friendsPane}</div>`,
      rightPanel,
    );
    friendsPane.hidden = tab !== 'friends';
    const content = rightPanel.querySelector<HTMLElement>('.right-panel-content')!;
    if (!memberListHost.isConnected) content.appendChild(memberListHost);
    memberListHost.hidden = tab !== 'members';
  };

  const applyMode = (mode: SidebarMode): void => {
    sidebarWrapper.classList.toggle('unified-sidebar--dm', mode === 'dms');
    rightPanel.classList.toggle('hidden', mode === 'dms');
    if (mode === 'channels') {
      dmProfileOpen = false;
      dmProfileClosedByUser = false;
      dmProfileEl.classList.add('hidden');
    } else {
      openDmProfileIfWanted();
    }
  };

  // ---- build
  loadCollapsedCategories(AuthStore.getState().serverName || 'Server');
  renderRightPanel();
  applyMode(UiStore.getState().sidebarMode);
  loadRoomPicture();
  attachHeaderTooltips();
  mountListView(UiStore.getState().sidebarMode);

  scope.onStoreChange(
    roomStore,
    (s) => {
      const room = s.activeRoomId === null ? null : s.rooms.find((r) => r.id === s.activeRoomId);
      return JSON.stringify([s.activeRoomId, room?.name ?? null, room?.avatar ?? null]);
    },
    () => {
      hideNameTooltip();
      loadRoomPicture();
    },
  );
  scope.onStoreChange(AuthStore, (s) => s.serverName, renderHeader);
  scope.onStoreChange(memberStore, (s) => s.members, renderHeader);
  scope.onStoreChange(
    memberStore,
    () => canOpenRoomSettings(ownMemberRole()),
    () => {
      renderHeader();
      attachHeaderTooltips();
    },
  );
  // The room settings belong to one room: they close when it goes or stops being the active one.
  scope.onStoreChange(
    roomStore,
    (s) => [s.activeRoomId, s.rooms.some((r) => r.id === roomSettings?.roomId)] as const,
    ([active, exists]) => {
      if (roomSettings && (active !== roomSettings.roomId || !exists)) closeRoomSettings();
    },
  );
  scope.onStoreChange(
    UiStore,
    (s) => s.sidebarMode,
    (mode) => {
      closeProfileCard();
      applyMode(mode);
      renderHeader();
      mountListView(mode);
    },
  );
  scope.onStoreChange(
    dmStore,
    (s) => s.channels,
    () => dmList?.update(dmItems()),
  );
  scope.onStoreChange(
    UiStore,
    (s) => s.activeDmUserId,
    () => {
      dmList?.update(dmItems());
      if (inDms()) openDmProfileIfWanted();
    },
  );
  scope.onStoreChange(
    dmStore,
    (s) => {
      const id = UiStore.getState().activeDmUserId;
      const c = id === null ? undefined : s.channels.find((x) => x.recipient.id === id);
      return c ? `${c.channelId}/${c.recipient.status}/${c.recipient.lastSeenAt ?? ''}` : '';
    },
    () => {
      if (inDms()) refreshDmProfile();
    },
  );
  scope.onStoreChange(
    friendStore,
    (s) => s.incoming.length,
    (n) => dmList?.setFriendRequestCount(n),
  );

  // ---- user bar and status card
  let statusAnchor: HTMLElement | null = null;
  let statusCard: { element: HTMLElement; destroy(): void } | null = null;
  const closeStatusCard = (): void => {
    const open = statusCard;
    statusCard = null;
    open?.destroy();
  };
  const toggleStatusCard = (): void => {
    if (statusCard) return closeStatusCard();
    if (!statusAnchor) return;
    const card = StatusCard({
      anchorEl: statusAnchor,
      avatars: options.avatars,
      onClose: () => {
        if (statusCard === card) closeStatusCard();
      },
      onEditProfile: () => showNotAvailableYet('the profile editor'),
      onStatusChange: (status) => options.onStatusChange(status),
    });
    statusCard = card;
    document.body.appendChild(card.element);
  };
  const userBar = UserBar({
    avatars: options.avatars,
    userAreaRef: (el) => (statusAnchor = el),
    onOpenDms: () => {
      channelStore.selectChannel(null);
      setSidebarMode('dms');
    },
    onExitDms: () => {
      setSidebarMode('channels');
      channelStore.selectChannel(null);
    },
    onOpenMyMusic: () => showNotAvailableYet('the personal music panel'),
    onSelfClick: toggleStatusCard,
  });
  userBar.mount(userBarContainer);

  function openProfile(userId: number, anchor: HTMLElement | null): void {
    const member = memberStore.getState().members.get(userId);
    if (!anchor || !member) return;
    closeProfileCard();
    const card = MemberProfileCard(member, anchor, rightPanel, (id) => api.getUserStats(id, activeRoomId()), {
      avatars: options.avatars,
    });
    profileCard = card;
    document.body.appendChild(card.element);
    const off = new AbortController();
    cardPressOff = off;
    document.addEventListener(
      'mousedown',
      (e) => {
        if (!card.element.contains(e.target as Node | null)) closeProfileCard();
      },
      { capture: true, signal: off.signal },
    );
  }

  const cleanup = (): void => {
    scope.destroy();
    hideNameTooltip();
    closeStatusCard();
    userBar.destroy();
    closeDialog();
    closeRoomSettings();
    closeRoomModal();
    closeProfileCard();
    listView?.destroy();
    listView = null;
    dmList = null;
    dmProfile.destroy();
    strip.destroy();
    render(nothing, header);
    render(nothing, rightPanel);
  };

  return {
    sidebarWrapper,
    serverStrip,
    rightPanel,
    dmProfileEl,
    children: [friendsList, memberList],
    unsubscribers: [cleanup],
    focusFirstAvailableRoom,
    openProfile,
    openDmWith: (userId) => void dmOps.openDmWith(userId),
    startCallWith: (userId) => void dmOps.startCallWith(userId),
    toggleDmProfile,
    ensureDmProfileOpen,
  };
}

// The main page, shown while the user is signed in: the desktop title bar,
// the reconnect banner, the layout (room strip and sidebar, the chat area,
// the right panel) and the toast stack, and the application-wide behaviour
// that needs a signed-in user: the own presence status with its send limit,
// the first room, automatic idle, navigation from notifications, shortcuts.
// Everything it creates it tears down again when destroyed.
import type { ApiClient } from '../connection/api_client';
import { AuthStore } from '../connection/auth_store';
import type { Id, PresenceStatus } from '../connection/protocol';
import { createSendLimiters, type SendLimiters } from '../connection/rate_limiter';
import { createReconnectBanner } from '../connection/sign_in/reconnect_banner';
import type { WsClient } from '../connection/ws_client';
import { AutoIdleMonitor } from '../community/auto_idle';
import type { MuteReads, VolumeMenuTarget } from '../community/channel_list';
import { channelStore, type ChannelEntry } from '../community/channel_store';
import { dmDisplayName, dmStore } from '../community/dm_store';
import { FriendsPage } from '../community/friends';
import { memberStore } from '../community/member_store';
import { MobileTabBar } from '../community/mobile_tab_bar';
import { QuickSwitcherController } from '../community/quick_switcher';
import { CreateRoomModal, JoinRoomModal, RoomSettingsModal, type Dialog } from '../community/room_dialogs';
import { loadLastActiveRoom, roomStore, type Room } from '../community/room_store';
import { readStorage, readStorageJson } from '../community/store_base';
import { UnifiedSidebar, type RoomDialogOpeners, type UnifiedSidebarResult } from '../community/sidebar';
import { fetchImageAsDataUrl } from '../content/image_cache';
import { setHistoryFetcher } from '../content/lightbox';
import { resolveMediaUrl, setServerHost } from '../content/media';
import { MusicStore } from '../music/music_store';
import { DisposableScope } from '../shell/disposable';
import { TitleBar } from '../shell/kit/titlebar';
import { clearToastStack, createToastStack, setToastStack } from '../shell/kit/toast';
import {
  isAtNavRoot,
  isMobileLayout,
  LayoutStore,
  mobileBack,
  pushMobileScreen,
  resetMobileNav,
  setNavSidebarMode,
  setNavSidebarModeCallback,
} from '../shell/layout_store';
import { createLogger } from '../shell/logger';
import { currentWindow, hasNativeBridge, listenEvent } from '../shell/native';
import { showNotAvailableYet } from '../shell/not_available';
import { isAndroid, isMobileShell } from '../shell/platform';
import { setBeforeRestartHook } from '../shell/restart';
import {
  closeCallsPage,
  closeSettings,
  openCallsPage,
  setSidebarMode,
  setTransientError,
  UiStore,
  type SidebarMode,
} from '../shell/ui_store';
import { ChannelController } from '../messages/channel_controller';
import { createChatArea, showChannelView as showChatSlots, type ChatAreaParts } from '../messages/chat_area';
import { createForwardHandler } from '../messages/forward';
import { MessageController } from '../messages/message_controller';
import { ReactionController } from '../messages/reaction_controller';
import { selectVoiceUsers, VoiceStore } from '../voice/voice_store';
import './app.css';

const log = createLogger('main-page');

export const IDLE_AFTER_MS = 600_000;
/** A navigation's message is looked for this often, this many times, while its channel opens. */
export const NAVIGATION_JUMP_EVERY_MS = 150;
export const NAVIGATION_JUMP_TRIES = 12;

export interface MainPageOptions {
  ws: WsClient;
  api: ApiClient;
}

export interface NavigationTarget {
  channelId: number;
  isDm: boolean;
  messageId: number;
  roomId: number;
}

export interface MainPageHandle {
  mount(container: HTMLElement): void;
  destroy(): void;
  /** Opens a channel, a conversation, or a channel of another room once that room is ready. */
  openNavigationTarget(target: NavigationTarget): void;
  setOwnStatus(status: string): void;
  getOwnStatus(): string;
}

const PRESENCE_STATUSES: readonly string[] = ['online', 'idle', 'dnd', 'offline'];
const isPresenceStatus = (status: unknown): status is PresenceStatus =>
  typeof status === 'string' && PRESENCE_STATUSES.includes(status);

const usable = (id: Id | null | undefined, rooms: readonly Room[]): id is Id =>
  id !== null && id !== undefined && id !== 0 && rooms.some((r) => r.id === id);

/**
 * The first room: the active room when usable, else the stored last active
 * room, else the first default room, else the first room; a zero id counts
 * as no choice.
 */
export function chooseInitialRoomId(rooms: readonly Room[], activeRoomId: Id | null, lastActive: Id | null): Id | null {
  if (usable(activeRoomId, rooms)) return activeRoomId;
  if (usable(lastActive, rooms)) return lastActive;
  const choice = rooms.find((r) => r.is_default === true) ?? rooms[0];
  return choice && choice.id !== 0 ? choice.id : null;
}

/** The local mute lists as stored (the settings feature that edits them is not built yet). */
export function storedMuteReads(): MuteReads {
  // The lists are read for every row of a list; a text read again only is parsed again when it changed.
  const parsed = new Map<string, { raw: string | null; ids: Set<string> }>();
  const has = (key: string, id: number): boolean => {
    const raw = readStorage(key);
    let entry = parsed.get(key);
    if (!entry || entry.raw !== raw) {
      const value = readStorageJson(key);
      entry = { raw, ids: new Set(Array.isArray(value) ? value.map((v) => String(v)) : []) };
      parsed.set(key, entry);
    }
    return entry.ids.has(String(id));
  };
  return {
    isChannelMuted: (id) => has('halvo_muted_channels', id),
    isChannelMentionMuted: (id) => has('halvo_muted_mentions', id),
    isRoomMuted: (id) => has('halvo_muted_rooms', id),
    toggleChannelMute(id) {
      showNotAvailableYet('channel mute');
      return has('halvo_muted_channels', id);
    },
    toggleChannelMentionMute(id) {
      showNotAvailableYet('mention mute');
      return has('halvo_muted_mentions', id);
    },
    toggleRoomMute(id) {
      showNotAvailableYet('room mute');
      return has('halvo_muted_rooms', id);
    },
  };
}

export function createMainPage(options: MainPageOptions): MainPageHandle {
  const { ws, api } = options;
  const host = api.getConfig().host;
  if (host) setServerHost(host);
  const limiters: SendLimiters = createSendLimiters();
  const scope = new DisposableScope();
  // An open lightbox pages back through the channel's history over REST.
  setHistoryFetcher((channelId, query, signal) => api.getMessages(channelId, query, signal));
  scope.addCleanup(() => setHistoryFetcher(null));
  const banner = createReconnectBanner();
  const toasts = createToastStack();
  const children: Array<{ destroy(): void }> = [];
  const removers: Array<() => void> = [];
  let root: HTMLElement | null = null;
  let sidebar: UnifiedSidebarResult | null = null;
  let friendsPage: ReturnType<typeof FriendsPage> | null = null;
  const openFriendsPage = (): void => {
    if (friendsPage || !sidebar) return;
    const page = FriendsPage({
      api,
      onOpenDm: (userId) => sidebar?.openDmWith(userId),
      onCall: (userId) => sidebar?.startCallWith(userId),
      onClose: () => {
        if (friendsPage === page) friendsPage = null;
      },
      toast: (text, kind) => toasts.show(text, kind),
      avatars: { resolveMediaUrl, fetchImage: fetchImageAsDataUrl },
    });
    friendsPage = page;
    page.mount(root ?? document.body);
  };
  scope.addCleanup(() => friendsPage?.destroy());
  let chat: ChatAreaParts | null = null;
  // At most one forward modal at a time, on the page's root.
  const forwarding = createForwardHandler({
    ws,
    toast: (text, kind) => toasts.show(text, kind),
    getRoot: () => root,
  });
  scope.addCleanup(() => forwarding.cleanup());
  let channelCtrl: ChannelController | null = null;
  let reactionCtrl: ReactionController | null = null;
  let idle: AutoIdleMonitor | null = null;
  let initialChosen = false;
  let destroyed = false;

  /** A navigation waiting for its room's "room_ready". */
  let pendingNavigation: { roomId: number; drop(): void } | null = null;
  const dropPendingNavigation = (): void => {
    const pending = pendingNavigation;
    pendingNavigation = null;
    pending?.drop();
  };

  const guarded =
    <A extends unknown[]>(text: string, fn: (...args: A) => void) =>
    (...args: A): void => {
      try {
        fn(...args);
      } catch (e) {
        log.error(text, { error: e instanceof Error ? e.message : String(e) });
      }
    };

  const getOwnUserId = (): number => AuthStore.getState().user?.id ?? 0;
  const getOwnStatus = (): string => {
    const id = getOwnUserId();
    if (id === 0) return 'online';
    return memberStore.getState().members.get(id)?.status ?? 'online';
  };
  const setOwnStatus = (status: string): void => {
    const id = getOwnUserId();
    if (id === 0 || !isPresenceStatus(status)) return;
    memberStore.setMemberPresence(id, status);
    // A send the limiter refuses is dropped: the status shows here, the server is not told.
    if (limiters.presence.tryConsume()) ws.send({ type: 'presence_update', payload: { status } });
  };
  const manualStatus = (status: string): void => {
    setOwnStatus(status);
    idle?.notifyManualStatusChange(status);
  };

  const channelDisplayName = (id: number, name: string, type: string): string => {
    if (type === 'dm' && name === '') {
      const conversation = dmStore.getState().channels.find((c) => c.channelId === id);
      if (conversation) return dmDisplayName(conversation);
    }
    return name;
  };

  const chooseInitialRoom = (): void => {
    const state = roomStore.getState();
    if (initialChosen || state.rooms.length === 0) return;
    initialChosen = true;
    const choice = chooseInitialRoomId(state.rooms, state.activeRoomId, loadLastActiveRoom());
    if (choice === null) return;
    if (choice !== state.activeRoomId) roomStore.setActiveRoom(choice);
    ws.send({ type: 'room_focus', payload: { room_id: choice } });
    api
      .listRooms()
      .then((rooms) => {
        if (destroyed || rooms.length === 0) return;
        for (const room of rooms) if (room.avatar) roomStore.setRoomAvatarCache(room.id, room.avatar);
        roomStore.replaceRooms(rooms);
      })
      .catch(() => undefined);
  };

  const openChannelNow = (channelId: number): void => {
    setSidebarMode('channels');
    channelStore.clearChannelUnread(channelId);
    channelStore.selectChannel(channelId);
    pushMobileScreen(2);
  };

  /** A navigation's message, asked of the open channel's list until it is drawn there. */
  let navigationJump: ReturnType<typeof setTimeout> | null = null;
  const stopNavigationJump = (): void => {
    if (navigationJump !== null) clearTimeout(navigationJump);
    navigationJump = null;
  };
  const jumpOnceOpen = (channelId: number, messageId: number): void => {
    let tries = 0;
    const attempt = (): void => {
      navigationJump = null;
      tries++;
      const current = channelCtrl?.currentChannelId ?? null;
      if (current === channelId) {
        if (channelCtrl?.messageList?.scrollToMessage(messageId)) return;
      } else if (current !== null) return;
      if (tries < NAVIGATION_JUMP_TRIES) navigationJump = setTimeout(attempt, NAVIGATION_JUMP_EVERY_MS);
    };
    navigationJump = setTimeout(attempt, NAVIGATION_JUMP_EVERY_MS);
  };

  const openNavigationTarget = (target: NavigationTarget): void => {
    if (destroyed) return;
    dropPendingNavigation();
    stopNavigationJump();
    const { channelId, isDm, roomId } = target;
    if (!isDm && roomId && roomId !== roomStore.getState().activeRoomId) {
      const focusId = ws.send({ type: 'room_focus', payload: { room_id: roomId } });
      const offs: Array<() => void> = [];
      const mine = {
        roomId,
        drop: () => {
          for (const off of offs.splice(0)) off();
        },
      };
      // Only that room's answer opens the channel, after the dispatcher has applied it.
      offs.push(
        ws.on('room_ready', (p) => {
          if (pendingNavigation !== mine || p?.room_id !== roomId) return;
          queueMicrotask(() => {
            if (pendingNavigation !== mine) return;
            dropPendingNavigation();
            openChannelNow(channelId);
          });
        }),
      );
      offs.push(
        ws.on('error', (_p, id) => {
          if (pendingNavigation === mine && id !== undefined && id === focusId) dropPendingNavigation();
        }),
      );
      pendingNavigation = mine;
      return;
    }
    if (isDm) {
      showNotAvailableYet('direct-message navigation');
      return;
    }
    openChannelNow(channelId);
    if (target.messageId) jumpOnceOpen(channelId, target.messageId);
  };

  const showChannelView = (entry: ChannelEntry | null): void => {
    if (!chat || !channelCtrl) return;
    showChatSlots(chat, entry !== null);
    if (entry) channelCtrl.mountChannel(entry.id, channelDisplayName(entry.id, entry.name, entry.type), entry.type);
    else {
      channelCtrl.destroyChannel();
      ws.send({ type: 'channel_focus', payload: { channel_id: 0 } });
    }
  };

  /** The partner panel: its own screen in the narrow layout, else shown or hidden beside the chat. */
  const toggleProfile = (): void => {
    if (!sidebar) return;
    if (isMobileLayout()) {
      if (UiStore.getState().sidebarMode === 'dms') sidebar.ensureDmProfileOpen();
      pushMobileScreen(3);
    } else sidebar.toggleDmProfile();
  };

  const onKeyDown = (e: KeyboardEvent): void => {
    if (!(e.ctrlKey || e.metaKey)) return;
    const inVoice = VoiceStore.getState().currentChannelId !== null;
    if (e.code === 'KeyF' && !e.shiftKey) {
      e.preventDefault();
      chat?.searchCtrl.open();
    } else if (e.code === 'KeyU' && !e.shiftKey) {
      e.preventDefault();
      window.dispatchEvent(new CustomEvent('halvo:trigger-upload'));
    } else if (inVoice && ((e.code === 'KeyM' && !e.shiftKey) || (e.code === 'KeyD' && !e.shiftKey))) {
      e.preventDefault();
      showNotAvailableYet('voice controls');
    } else if (inVoice && e.code === 'KeyV' && e.shiftKey) {
      e.preventDefault();
      showNotAvailableYet('camera');
    }
  };

  /** The room dialogs, mounted on the page's root. */
  const roomDialogOpeners = (): RoomDialogOpeners => {
    const mounted = (dialog: Dialog): Dialog => {
      dialog.mount(root ?? document.body);
      return dialog;
    };
    return {
      createRoom: (o) => mounted(CreateRoomModal(o)),
      joinRoom: (o) => mounted(JoinRoomModal(o)),
      roomSettings: (o) =>
        mounted(
          RoomSettingsModal({
            room: o.room,
            api,
            host: host ?? '',
            currentUserRole: o.currentUserRole,
            onSaved: (fields) => o.onSaved(fields),
            onDelete: o.onDelete,
            onClose: o.onClose,
          }),
        ),
    };
  };

  const handle: MainPageHandle = {
    openNavigationTarget,
    setOwnStatus,
    getOwnStatus,

    mount(container) {
      log.info('MainPage mounting');
      setBeforeRestartHook(() => {
        const voice = VoiceStore.getState();
        if (voice.currentChannelId === null) return;
        VoiceStore.setState((s) => ({ ...s, currentChannelId: null, joinedAt: null }));
        ws.send({ type: 'voice_leave', payload: {} });
      });

      root = document.createElement('div');
      const shell = hasNativeBridge() ? (isAndroid() ? 'android' : 'desktop') : 'web';
      root.className = `main-page main-page--${shell}`;
      root.dataset.testid = 'main-page';
      if (shell === 'desktop') root.appendChild(TitleBar());

      root.appendChild(banner.element);
      if (ws.getState() === 'reconnecting') banner.showReconnecting();
      removers.push(
        ws.onStateChange(
          guarded('State change handler error', (s) => {
            if (s === 'reconnecting') banner.showReconnecting();
            else if (s === 'connected') banner.hide();
          }),
        ),
      );
      removers.push(
        ws.on(
          'server_restart',
          guarded('Server restart handler error', (p) => banner.showRestart(p?.delay_seconds)),
        ),
      );

      const layout = document.createElement('div');
      layout.className = 'app';
      layout.dataset.testid = 'app-layout';

      const switcher = QuickSwitcherController(() => root, ws);
      const ownId = (): number => getOwnUserId();
      sidebar = UnifiedSidebar({
        ws,
        api,
        limiters,
        host: host ?? '',
        getRoot: () => root,
        getToast: () => toasts,
        onOpenCalls: () => showNotAvailableYet('call history'),
        onOpenFriends: openFriendsPage,
        onWatchStream: () => showNotAvailableYet('watching a stream'),
        onStatusChange: manualStatus,
        onJumpToMessage: (messageId) => channelCtrl?.jumpToMessage(messageId),
        mutes: storedMuteReads(),
        voice: {
          store: VoiceStore,
          selectVoiceUsers: (channelId, _own, state) => selectVoiceUsers(channelId, ownId(), state),
          onVoiceJoin: () => showNotAvailableYet('voice'),
          onVoiceLeave: () => showNotAvailableYet('voice'),
          onVolumeMenu: (_t: VolumeMenuTarget) => showNotAvailableYet('the volume menu'),
        },
        music: { store: MusicStore },
        avatars: { resolveMediaUrl, fetchImage: fetchImageAsDataUrl },
        roomDialogs: roomDialogOpeners(),
      });
      children.push(...sidebar.children);
      removers.push(...sidebar.unsubscribers);

      const onRoomKicked = (): void => {
        channelStore.selectChannel(null);
        sidebar?.focusFirstAvailableRoom();
      };
      scope.onEvent(window, 'halvo:room-kicked' as keyof WindowEventMap, onRoomKicked);

      chooseInitialRoom();
      scope.onStoreChange(
        roomStore,
        (s) => s.rooms.length,
        () => chooseInitialRoom(),
      );
      // Switching rooms another way drops a navigation that waits for its room.
      scope.onStoreChange(
        roomStore,
        (s) => s.activeRoomId,
        (active) => {
          if (pendingNavigation && active !== pendingNavigation.roomId) dropPendingNavigation();
        },
      );

      removers.push(switcher.attach());

      chat = createChatArea({
        api,
        ws,
        getRoot: () => root,
        getChannelCtrl: () => channelCtrl,
        onOpenQuickSwitcher: () => switcher.open(),
        onToggleProfile: toggleProfile,
        onStartCall: () => showNotAvailableYet('calls'),
        onBack: () => mobileBack(),
      });
      children.push(...chat.children);
      removers.push(...chat.unsubscribers);
      const screen1 = document.createElement('div');
      screen1.className = 'mobile-screen-1';
      const row = document.createElement('div');
      row.className = 'mobile-screen-1-row';
      row.append(sidebar.serverStrip, sidebar.sidebarWrapper);
      screen1.appendChild(row);
      const screen2 = document.createElement('div');
      screen2.className = 'mobile-screen-2';
      screen2.appendChild(chat.chatArea);
      const screen3 = document.createElement('div');
      screen3.className = 'mobile-screen-3';
      screen3.append(sidebar.rightPanel, sidebar.dmProfileEl);
      if (isMobileShell()) {
        const tabBar = MobileTabBar({
          onOpenCalls: openCallsPage,
          onOpenMyMusic: () => showNotAvailableYet('the personal music panel'),
        });
        tabBar.mount(layout);
        children.push(tabBar);
      }
      layout.append(screen1, screen2, screen3);
      root.appendChild(layout);
      layout.dataset.mobileScreen = String(LayoutStore.getState().screen);
      scope.onStoreChange(
        LayoutStore,
        (s) => s.screen,
        (screen) => {
          layout.dataset.mobileScreen = String(screen);
          if (screen === 1 && isAtNavRoot()) channelStore.selectChannel(null);
        },
      );

      // Settings and the calls page are later work: a request to open them is answered and undone.
      scope.onStoreChange(
        UiStore,
        (s) => s.settingsOpen,
        (open) => {
          if (!open) return;
          showNotAvailableYet('settings');
          closeSettings();
        },
      );
      scope.onStoreChange(
        UiStore,
        (s) => s.callsPageOpen,
        (open) => {
          if (!open) return;
          showNotAvailableYet('the calls page');
          closeCallsPage();
        },
      );

      scope.onEvent(document, 'keydown', onKeyDown);
      scope.onEvent(window, 'halvo:mark-active-read' as keyof WindowEventMap, () => {
        const active = channelStore.getState().activeChannelId;
        if (active !== null) channelStore.clearChannelUnread(active);
      });

      toasts.mount(root);
      setToastStack(toasts);

      const msgCtrl = new MessageController({ api, showError: (text) => toasts.show(text, 'error') });
      reactionCtrl = new ReactionController({
        ws,
        limiter: limiters.reactions,
        getChannelId: () => channelCtrl?.currentChannelId ?? 0,
        showError: (text) => toasts.show(text, 'error'),
        getMessageElement: (id) => channelCtrl?.messageList?.elementFor(id) ?? null,
      });
      channelCtrl = new ChannelController({
        ws,
        api,
        msgCtrl,
        reactionCtrl,
        typingLimiter: limiters.typing,
        showToast: (text, kind) => toasts.show(text, kind),
        getCurrentUserId: getOwnUserId,
        slots: chat.slots,
        chatHeaderName: chat.chatHeaderName,
        chatHeaderRefs: chat.chatHeaderRefs,
        openProfile: (userId, element) => sidebar?.openProfile(userId, element),
        onForwardMessages: (messageIds, done) => forwarding.forwardMessages(messageIds, done),
      });
      scope.onStoreChange(UiStore, (s) => s.transientError, showTransient);
      showTransient(UiStore.getState().transientError);

      idle = new AutoIdleMonitor({
        idleAfterMs: IDLE_AFTER_MS,
        getStatus: getOwnStatus,
        onIdle: () => {
          if (VoiceStore.getState().currentChannelId === null) setOwnStatus('idle');
        },
        onReturn: (status) => {
          limiters.presence.reset();
          setOwnStatus(status);
        },
      });

      if (hasNativeBridge()) {
        const hostListen = <T>(name: string, handler: (payload: T) => void): void => {
          void listenEvent<T>(name, (e) => handler(e.payload))
            .then((off) => {
              if (destroyed) off();
              else removers.push(off);
            })
            .catch(() => undefined);
        };
        hostListen<string>('status-change', (status) => {
          if (typeof status === 'string') manualStatus(status);
        });
        hostListen<NavigationTarget>('toast:navigate', (target) => {
          const win = currentWindow();
          void win
            .show()
            .catch(() => undefined)
            .then(() => win.unminimize().catch(() => undefined))
            .then(() => win.setFocus().catch(() => undefined));
          if (target && typeof target === 'object') openNavigationTarget(target);
        });
      }

      container.appendChild(root);

      setNavSidebarModeCallback((mode) => setSidebarMode(mode));
      scope.onStoreChange(
        UiStore,
        (s) => s.sidebarMode,
        (mode: SidebarMode) => {
          setNavSidebarMode(mode);
          if (mode === 'channels' && isAtNavRoot()) channelStore.selectChannel(null);
        },
      );
      setNavSidebarMode(UiStore.getState().sidebarMode);

      scope.onStoreChange(
        channelStore,
        (s) => s.activeChannelId,
        guarded('Channel mount failed', () => {
          const entry = channelStore.selectActiveChannel();
          if (isMobileLayout()) {
            if (entry) pushMobileScreen(2);
            else resetMobileNav();
          }
          showChannelView(entry);
        }),
      );

      const first = channelStore.selectActiveChannel();
      if (first) pushMobileScreen(2);
      else resetMobileNav();
      if (!first && isMobileShell() && isMobileLayout()) setSidebarMode('dms');
      if (first) showChannelView(first);
      else showChatSlots(chat, false);
    },

    destroy() {
      if (destroyed && !root) return;
      destroyed = true;
      log.info('MainPage destroying');
      dropPendingNavigation();
      stopNavigationJump();
      idle?.destroy();
      idle = null;
      clearToastStack();
      reactionCtrl?.destroy();
      reactionCtrl = null;
      channelCtrl?.dispose();
      channelCtrl = null;
      scope.destroy();
      for (const child of children.splice(0)) {
        try {
          child.destroy();
        } catch (e) {
          log.error('Child destroy error', { error: e instanceof Error ? e.message : String(e) });
        }
      }
      for (const remove of removers.splice(0)) {
        try {
          remove();
        } catch (e) {
          log.error('Unsubscribe error', { error: e instanceof Error ? e.message : String(e) });
        }
      }
      try {
        banner.destroy();
        toasts.destroy();
      } finally {
        chat = null;
        sidebar = null;
        root?.remove();
        root = null;
      }
    },
  };

  /** An error set while signed in shows as a toast; a sign-out's cause stays for the connect page. */
  function showTransient(text: string | null): void {
    if (!text || !AuthStore.getState().isAuthenticated) return;
    toasts.show(text, 'error');
    setTransientError(null);
  }

  return handle;
}

export const MainPage = createMainPage;

// The right-hand pane of the main page: the header of the open channel or
// conversation, a placeholder while nothing is open, the place of the
// voice-message mini bar, and the slots the channel controller fills (the
// message list, the typing bar, the input) plus the video grid's slot.
import { html, nothing, render } from 'lit-html';
import type { ApiClient } from '../connection/api_client';
import type { Id } from '../connection/protocol';
import type { WsClient } from '../connection/ws_client';
import { DisposableScope } from '../shell/disposable';
import { translate } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { UiStore, type SidebarMode } from '../shell/ui_store';
import { ChatHeader, type ChatHeaderRefs } from './chat_header';
import { createChatOverlays } from './chat_overlays';
import type { PinsController } from './pins';
import type { SearchController } from './search';
import './chat_area.css';

/** What the chat area needs of the channel controller. */
export interface ChatAreaChannelCtrl {
  readonly currentChannelId: Id | null;
  canPin(): boolean;
  jumpToMessage(messageId: Id): void;
}

export interface ChatAreaOptions {
  api: ApiClient;
  ws: WsClient;
  getRoot(): HTMLElement | null;
  getChannelCtrl(): ChatAreaChannelCtrl | null;
  onOpenQuickSwitcher?(): void;
  onToggleProfile?(): void;
  onStartCall?(): void;
  onBack?(): void;
}

export interface ChatSlots {
  messagesSlot: HTMLElement;
  typingSlot: HTMLElement;
  inputSlot: HTMLElement;
  videoGridSlot: HTMLElement;
}

export interface ChatAreaParts {
  chatArea: HTMLElement;
  slots: ChatSlots;
  /** The video grid mounted in its slot; none until the video views exist. */
  videoGrid: { destroy(): void } | null;
  /** The place of the voice-message mini player (hidden until it exists). */
  voiceMiniBar: HTMLElement;
  chatHeaderName: HTMLElement;
  chatHeaderRefs: ChatHeaderRefs;
  searchCtrl: SearchController;
  pinsCtrl: PinsController;
  noChannelPlaceholder: HTMLElement;
  chatHeaderElement: HTMLElement;
  children: Array<{ destroy(): void }>;
  unsubscribers: Array<() => void>;
}

export function placeholderTexts(mode: SidebarMode): { title: string; hint: string } {
  return mode === 'dms'
    ? { title: translate('messageList.noDmTitle'), hint: translate('messageList.noDmHint') }
    : { title: translate('messageList.noChannelTitle'), hint: translate('messageList.noChannelHint') };
}

const slot = (className: string): HTMLElement => {
  const element = document.createElement('div');
  element.className = className;
  element.dataset.testid = className;
  element.hidden = true;
  return element;
};

export function createChatArea(options: ChatAreaOptions): ChatAreaParts {
  const scope = new DisposableScope();
  const chatArea = document.createElement('div');
  chatArea.className = 'chat-area';
  chatArea.dataset.testid = 'chat-area';

  const { pinsCtrl, searchCtrl } = createChatOverlays({
    api: options.api,
    ws: options.ws,
    getRoot: options.getRoot,
    getChannelCtrl: options.getChannelCtrl,
  });
  scope.addCleanup(() => {
    pinsCtrl.cleanup();
    searchCtrl.cleanup();
  });
  const openSearch = (): void => searchCtrl.open();
  const togglePins = (): void => pinsCtrl.toggle();
  scope.onEvent(window, 'halvo:open-search' as keyof WindowEventMap, openSearch);

  const header = ChatHeader({
    onTogglePins: togglePins,
    onSearchFocus: openSearch,
    onOpenQuickSwitcher: options.onOpenQuickSwitcher,
    onToggleProfile: options.onToggleProfile,
    onStartCall: options.onStartCall,
    onBack: options.onBack,
  });

  const noChannelPlaceholder = document.createElement('div');
  noChannelPlaceholder.className = 'no-channel-placeholder';
  noChannelPlaceholder.dataset.testid = 'no-channel-placeholder';
  const drawPlaceholder = (mode: SidebarMode): void => {
    const { title, hint } = placeholderTexts(mode);
    render(
      html`<div class="no-channel-icon">${renderIcon('message-circle', 64)}</div>
        <div class="no-channel-title">${title}</div>
        <div class="no-channel-hint">${hint}</div>`,
      noChannelPlaceholder,
    );
  };
  drawPlaceholder(UiStore.getState().sidebarMode);
  scope.onStoreChange(UiStore, (s) => s.sidebarMode, drawPlaceholder);

  const voiceMiniBar = document.createElement('div');
  voiceMiniBar.className = 'voice-msg-mini-bar';
  voiceMiniBar.hidden = true;

  const slots: ChatSlots = {
    messagesSlot: slot('messages-slot'),
    typingSlot: slot('typing-slot'),
    inputSlot: slot('input-slot'),
    videoGridSlot: slot('video-grid-slot'),
  };
  chatArea.append(
    header.element,
    noChannelPlaceholder,
    voiceMiniBar,
    slots.messagesSlot,
    slots.typingSlot,
    slots.inputSlot,
    slots.videoGridSlot,
  );

  return {
    chatArea,
    slots,
    videoGrid: null,
    voiceMiniBar,
    chatHeaderName: header.refs.nameEl,
    chatHeaderRefs: header.refs,
    searchCtrl,
    pinsCtrl,
    noChannelPlaceholder,
    chatHeaderElement: header.element,
    children: [
      header,
      {
        destroy() {
          render(nothing, noChannelPlaceholder);
          chatArea.remove();
        },
      },
    ],
    unsubscribers: [() => scope.destroy()],
  };
}

/**
 * The channel view (slots shown, placeholder hidden, the header in channel
 * form) or the empty view (the reverse, the header marked "no-channel").
 */
export function showChannelView(parts: ChatAreaParts, open: boolean): void {
  parts.noChannelPlaceholder.hidden = open;
  parts.chatHeaderElement.classList.toggle('no-channel', !open);
  parts.chatHeaderElement.classList.remove('dm-mode');
  parts.slots.messagesSlot.hidden = !open;
  parts.slots.typingSlot.hidden = !open;
  parts.slots.inputSlot.hidden = !open;
}

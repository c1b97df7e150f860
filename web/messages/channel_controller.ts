// What is shown for the one open channel: the message list in the messages
// slot, the typing bar, and in the input slot the announcement channel's
// read-only bar or, where writing will go, a bar saying that it is not
// available yet; the header's channel or direct-message form; read receipts
// in direct messages. Its list's paging, jumps and "Jump to latest" go to
// the message controller. Every listener and request of a mounted channel
// carries that channel's signal and ends when the channel is left.
import { html, nothing, render } from 'lit-html';
import type { ApiClient } from '../connection/api_client';
import type { Id } from '../connection/protocol';
import type { WsClient } from '../connection/ws_client';
import { dmStore, type DmConversation } from '../community/dm_store';
import { memberStore } from '../community/member_store';
import { hasPermission, permissionBitsOf, RolePermission, roleStore } from '../community/role_store';
import { translate } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { createLogger } from '../shell/logger';
import { showNotAvailableYet } from '../shell/not_available';
import { presenceText } from '../shell/time';
import { applyChannelIcon, applyDmHeader, type ChatHeaderRefs, type DmHeaderInfo } from './chat_header';
import type { MessageController } from './message_controller';
import { MessageList } from './message_list';
import { notAvailableActions, updateReadReceipts, type ChannelKind } from './message_render';
import { messageStore } from './model';
import { TypingBar, type TypingBarView } from './typing_bar';

const log = createLogger('channel-ctrl');

export interface ChannelControllerSlots {
  messagesSlot: HTMLElement;
  typingSlot: HTMLElement;
  inputSlot: HTMLElement;
}

export interface ChannelControllerOptions {
  ws: WsClient;
  api: ApiClient;
  msgCtrl: MessageController;
  showToast(text: string, kind: 'info' | 'success' | 'error'): void;
  getCurrentUserId(): Id;
  slots: ChannelControllerSlots;
  chatHeaderName: HTMLElement | null;
  chatHeaderRefs: ChatHeaderRefs | null;
  openProfile?(userId: Id, element: HTMLElement): void;
  onForwardMessages?(messageIds: Id[], done: () => void): void;
}

/** The channel kinds the list draws; any other type is drawn as a text channel. */
const listKind = (type: string): ChannelKind => (type === 'announcement' || type === 'dm' ? type : 'text');

/** The own role's permission bits in the active room (0 when the own member or the role is unknown). */
export function ownPermissionBitsOf(userId: Id): number {
  const role = memberStore.getState().members.get(userId)?.role ?? '';
  return permissionBitsOf(roleStore.getState().roles, role);
}

/** The header of a direct message: the partner's presence from the member list when known, else the record's. */
export function dmHeaderInfo(conversation: DmConversation | undefined, displayName: string): DmHeaderInfo {
  if (!conversation)
    return { username: displayName, status: presenceText('offline'), statusKey: 'offline', avatar: null, saved: false };
  if (conversation.isSaved)
    return { username: displayName, status: '', statusKey: 'offline', avatar: null, saved: true };
  const partner = conversation.recipient;
  const member = memberStore.getState().members.get(partner.id);
  const statusKey = member ? member.status : partner.status ? partner.status.toLowerCase() : 'offline';
  const lastSeen = partner.lastSeenAt ?? member?.lastSeenAt ?? null;
  const avatar = member?.avatar || partner.avatar || null;
  return { username: displayName, status: presenceText(statusKey, lastSeen), statusKey, avatar, saved: false };
}

const sameInfo = (a: DmHeaderInfo, b: DmHeaderInfo): boolean =>
  a.username === b.username &&
  a.status === b.status &&
  a.statusKey === b.statusKey &&
  a.avatar === b.avatar &&
  a.saved === b.saved;

interface OpenChannel {
  id: Id;
  type: string;
  controller: AbortController;
  list: MessageList;
  typing: TypingBarView;
  inputBar: HTMLElement;
  frames: Set<number>;
}

export class ChannelController {
  private readonly o: ChannelControllerOptions;
  private open: OpenChannel | null = null;

  constructor(options: ChannelControllerOptions) {
    this.o = options;
  }

  get currentChannelId(): Id | null {
    return this.open?.id ?? null;
  }

  get messageList(): MessageList | null {
    return this.open?.list ?? null;
  }

  /** Pinning is open to everyone in a direct message, elsewhere to roles with MANAGE_MESSAGES. */
  canPin(): boolean {
    if (this.open?.type === 'dm') return true;
    return hasPermission(ownPermissionBitsOf(this.o.getCurrentUserId()), RolePermission.MANAGE_MESSAGES);
  }

  mountChannel(channelId: Id, channelName: string, channelType: string): void {
    if (this.open?.id === channelId) return;
    const previous = this.open?.id ?? null;
    this.destroyChannel();
    // The channel left is fetched again the next time it is opened.
    if (previous !== null) messageStore.unloadChannel(previous);

    log.info('Switching channel', { channelId, channelName });
    this.o.ws.send({ type: 'channel_focus', payload: { channel_id: channelId } });
    const controller = new AbortController();
    const signal = controller.signal;
    const ownId = this.o.getCurrentUserId();
    void this.o.msgCtrl.loadMessages(channelId, signal);

    const kind = listKind(channelType);
    const isDm = kind === 'dm';
    const conversation = isDm ? dmStore.getState().channels.find((c) => c.channelId === channelId) : undefined;
    const frames = new Set<number>();
    const nextFrame = (fn: () => void): void => {
      const id = requestAnimationFrame(() => {
        frames.delete(id);
        if (!signal.aborted) fn();
      });
      frames.add(id);
    };
    const { messagesSlot, typingSlot, inputSlot } = this.o.slots;
    const applyReceipts = (): void => {
      if (!isDm) return;
      const lastRead = dmStore.getState().readReceipts.get(channelId) ?? 0;
      if (lastRead > 0) updateReadReceipts(lastRead, messagesSlot);
    };

    const later = notAvailableActions();
    const list = new MessageList({
      channelId,
      channelName,
      channelType: kind,
      isSaved: conversation?.isSaved === true,
      ...(conversation && !conversation.isSaved ? { partnerName: conversation.recipient.username } : {}),
      currentUserId: ownId,
      getCurrentUserPerms: () => ownPermissionBitsOf(ownId),
      ...later,
      onAvatarClick: (userId, element) => {
        if (this.o.openProfile) this.o.openProfile(userId, element);
        else later.onAvatarClick!(userId, element);
      },
      onJumpToMessage: (id) => this.jumpToMessage(id),
      onScrollTop: () => void this.o.msgCtrl.loadOlderMessages(channelId, signal),
      onScrollBottom: () => void this.o.msgCtrl.loadNewerMessages(channelId, signal),
      onJumpToLatest: () => {
        messageStore.unloadChannel(channelId);
        void this.o.msgCtrl.loadMessages(channelId, signal);
      },
      onSelectToggle: () => showNotAvailableYet('select'),
      onAfterRender: applyReceipts,
    });
    list.mount(messagesSlot);
    const typing = TypingBar({ channelId, currentUserId: ownId });
    typing.mount(typingSlot);

    const inputBar = document.createElement('div');
    const readOnly =
      kind === 'announcement' && !hasPermission(ownPermissionBitsOf(ownId), RolePermission.MANAGE_MESSAGES);
    if (readOnly) {
      inputBar.className = 'announcement-readonly-bar';
      render(html`${renderIcon('bell', 16)} ${translate('channel.announcementReadOnly')}`, inputBar);
    } else {
      inputBar.className = 'writing-unavailable-bar';
      render(html`${translate('channel.writingNotAvailable')}`, inputBar);
    }
    inputBar.dataset.testid = inputBar.className;
    inputSlot.appendChild(inputBar);

    this.open = { id: channelId, type: channelType, controller, list, typing, inputBar, frames };

    if (isDm) {
      let length = messageStore.selectChannelMessages(channelId).length;
      const offList = messageStore.subscribeSelector(
        (s) => s.messagesByChannel.get(channelId)?.length ?? 0,
        (n) => {
          if (n === length) return;
          length = n;
          nextFrame(applyReceipts);
        },
      );
      const offReceipt = dmStore.subscribeSelector((s) => s.readReceipts.get(channelId) ?? 0, applyReceipts);
      signal.addEventListener('abort', () => (offList(), offReceipt()), { once: true });
      nextFrame(applyReceipts);
    }
    this.showHeader(channelId, channelName, channelType, conversation, signal);
  }

  private showHeader(
    channelId: Id,
    displayName: string,
    channelType: string,
    conversation: DmConversation | undefined,
    signal: AbortSignal,
  ): void {
    const refs = this.o.chatHeaderRefs;
    if (refs) {
      if (channelType === 'dm') {
        let shown = dmHeaderInfo(conversation, displayName);
        applyDmHeader(refs, shown);
        const follow = (): void => {
          const current = dmStore.getState().channels.find((c) => c.channelId === channelId) ?? conversation;
          const next = dmHeaderInfo(current, displayName);
          if (sameInfo(next, shown)) return;
          shown = next;
          applyDmHeader(refs, next);
        };
        const offDm = dmStore.subscribeSelector((s) => s.channels, follow);
        const offMembers = memberStore.subscribeSelector((s) => s.members, follow);
        signal.addEventListener('abort', () => (offDm(), offMembers()), { once: true });
      } else {
        applyDmHeader(refs, null);
        applyChannelIcon(refs, channelType || 'text');
      }
    }
    if (this.o.chatHeaderName) this.o.chatHeaderName.textContent = displayName;
  }

  /** Scrolls to a message of the window, or loads the page around it and then scrolls. */
  jumpToMessage(messageId: Id): void {
    const open = this.open;
    if (!open) return;
    if (open.list.scrollToMessage(messageId)) return;
    const signal = open.controller.signal;
    void this.o.msgCtrl.jumpToMessage(open.id, messageId, signal).then((applied) => {
      if (!applied || signal.aborted) return;
      const id = requestAnimationFrame(() => {
        open.frames.delete(id);
        if (!signal.aborted) open.list.scrollToMessage(messageId);
      });
      open.frames.add(id);
    });
  }

  destroyChannel(): void {
    const open = this.open;
    if (!open) return;
    this.open = null;
    open.controller.abort();
    for (const id of open.frames) cancelAnimationFrame(id);
    open.frames.clear();
    open.list.destroy();
    open.typing.destroy();
    render(nothing, open.inputBar);
    const { messagesSlot, typingSlot, inputSlot } = this.o.slots;
    inputSlot.classList.remove('selecting');
    messagesSlot.replaceChildren();
    typingSlot.replaceChildren();
    inputSlot.replaceChildren();
  }
}

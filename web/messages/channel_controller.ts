// What is shown for the one open channel: the message list in the messages
// slot, the typing bar, and in the input slot the announcement channel's
// read-only bar or the composer, with the selection bar for forwarding; the
// header's channel or direct-message form; read receipts in direct messages.
// Its list's paging, jumps and "Jump to latest" go to the message
// controller; sending, editing, deleting, pinning, typing and reactions go
// to the server. Every listener and request of a mounted channel carries
// that channel's signal and ends when the channel is left.
import { html, nothing, render } from 'lit-html';
import { ApiClientError, type ApiClient } from '../connection/api_client';
import { SERVER_ERROR_CODES, type Id } from '../connection/protocol';
import type { RateLimiter } from '../connection/rate_limiter';
import type { WsClient } from '../connection/ws_client';
import { dmStore, type DmConversation } from '../community/dm_store';
import { memberStore } from '../community/member_store';
import { hasPermission, permissionBitsOf, RolePermission, roleStore } from '../community/role_store';
import { translate } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { createLogger } from '../shell/logger';
import { presenceText } from '../shell/time';
import { applyChannelIcon, applyDmHeader, type ChatHeaderRefs, type DmHeaderInfo } from './chat_header';
import type { MessageController } from './message_controller';
import { MessageList } from './message_list';
import { Composer, type SendAnswer } from '../content/composer';
import { replyPreviewText, updateReadReceipts, type ChannelKind } from './message_render';
import { messageStore, type ChatMessage } from './model';
import { TypingBar, type TypingBarView } from './typing_bar';
import './channel_controller.css';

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
  reactionCtrl: { handleReaction(messageId: Id, emoji: string): void };
  /** One typing notice per 3 s and channel. */
  typingLimiter: RateLimiter;
  showToast(text: string, kind: 'info' | 'success' | 'error'): void;
  getCurrentUserId(): Id;
  slots: ChannelControllerSlots;
  chatHeaderName: HTMLElement | null;
  chatHeaderRefs: ChatHeaderRefs | null;
  openProfile?(userId: Id, element: HTMLElement): void;
  onForwardMessages?(messageIds: Id[], done: () => void): void;
}

/** Most messages one selection may hold (one forward). */
export const SELECT_MAX = 20;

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
  /** The composer, or the read-only bar of an announcement channel. */
  composer: Composer | null;
  inputBar: HTMLElement | null;
  selectBar: HTMLElement;
  frames: Set<number>;
}

/** What a "chat_send" carried, kept until the server answers it, to give it back when refused. */
interface SentDraft {
  channelId: Id;
  content: string;
  replyTo: { messageId: Id; username: string; previewText: string } | null;
  attachments: string[];
}

export class ChannelController {
  private readonly o: ChannelControllerOptions;
  private open: OpenChannel | null = null;
  private selection: Set<Id> | null = null;
  /** Sent "chat_send" frames by id, until "chat_send_ok", their "error" or a lost connection. */
  private readonly sent = new Map<string, SentDraft>();
  private readonly unsubscribers: Array<() => void>;

  constructor(options: ChannelControllerOptions) {
    this.o = options;
    const { ws } = options;
    this.unsubscribers = [
      ws.on('chat_send_ok', (_p, id) => {
        if (id !== undefined) this.sent.delete(id);
      }),
      ws.on('error', (p, id) => this.sendRefused(p.code, p.message, id)),
      ws.onStateChange((state) => {
        if (state !== 'connected') this.sent.clear();
      }),
    ];
  }

  /** Leaves the open channel and stops listening to the server. */
  dispose(): void {
    this.destroyChannel();
    for (const off of this.unsubscribers.splice(0)) off();
    this.sent.clear();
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

    const forward = this.o.onForwardMessages;
    let composer: Composer | null = null;
    const list = new MessageList({
      channelId,
      channelName,
      channelType: kind,
      isSaved: conversation?.isSaved === true,
      ...(conversation && !conversation.isSaved ? { partnerName: conversation.recipient.username } : {}),
      currentUserId: ownId,
      getCurrentUserPerms: () => ownPermissionBitsOf(ownId),
      onReplyClick: (id) => {
        const m = this.windowMessage(channelId, id);
        composer?.setReplyTo(id, m?.user.username ?? '', m ? replyPreviewText(m) : '');
      },
      ...(forward
        ? {
            onForwardClick: (id: Id) => forward([id], () => undefined),
            onSelectClick: (id: Id) => this.setSelection(new Set([id])),
          }
        : {}),
      onEditClick: (id) => {
        const m = this.windowMessage(channelId, id);
        if (m) composer?.startEdit(id, m.content);
      },
      onDeleteClick: (id) => this.deleteMessage(id),
      onPinClick: (id, messageChannelId, pinned) => void this.pin(messageChannelId, id, pinned),
      onReactionClick: (id, emoji) => this.o.reactionCtrl.handleReaction(id, emoji),
      onAvatarClick: (userId, element) => this.o.openProfile?.(userId, element),
      onUsernameClick: (_userId, username) => composer?.insertMention(username),
      onJumpToMessage: (id) => this.jumpToMessage(id),
      onScrollTop: () => void this.o.msgCtrl.loadOlderMessages(channelId, signal),
      onScrollBottom: () => void this.o.msgCtrl.loadNewerMessages(channelId, signal),
      onJumpToLatest: () => {
        messageStore.unloadChannel(channelId);
        void this.o.msgCtrl.loadMessages(channelId, signal);
      },
      onSelectToggle: (id) => this.toggleSelected(id),
      onAfterRender: applyReceipts,
    });
    list.mount(messagesSlot);
    const typing = TypingBar({ channelId, currentUserId: ownId });
    typing.mount(typingSlot);

    let inputBar: HTMLElement | null = null;
    const readOnly =
      kind === 'announcement' && !hasPermission(ownPermissionBitsOf(ownId), RolePermission.MANAGE_MESSAGES);
    if (readOnly) {
      inputBar = document.createElement('div');
      inputBar.className = 'announcement-readonly-bar';
      inputBar.dataset.testid = inputBar.className;
      render(html`${renderIcon('bell', 16)} ${translate('channel.announcementReadOnly')}`, inputBar);
      inputSlot.appendChild(inputBar);
    } else {
      const { api } = this.o;
      composer = new Composer({
        channelId,
        channelName,
        isDm,
        onSend: (content, replyTo, ids) => this.send(channelId, content, replyTo, ids),
        onEditMessage: (id, content) => this.edit(channelId, id, content),
        onUploadFile: (file, progress) => this.upload(api.uploadFile(file, undefined, progress)),
        onUploadFileByPath: (path, progress) => this.upload(api.uploadFileByPath(path, progress)),
        onTyping: () => {
          if (this.o.typingLimiter.tryConsume(String(channelId)))
            this.o.ws.send({ type: 'typing_start', payload: { channel_id: channelId } });
        },
      });
      composer.mount(inputSlot);
      const editor = composer;
      composer.element.addEventListener(
        'edit-last-message',
        () => {
          const own = [...messageStore.selectChannelMessages(channelId)]
            .reverse()
            .find((m) => m.user.id === ownId && !m.deleted);
          if (own) editor.startEdit(own.id, own.content);
        },
        { signal },
      );
      window.addEventListener(
        'halvo:insert-mention',
        (e) => {
          const username = (e as CustomEvent<{ username?: unknown } | null>).detail?.username;
          if (typeof username === 'string' && username !== '') editor.insertMention(username);
        },
        { signal },
      );
    }
    const selectBar = this.selectionBar(signal);
    inputSlot.appendChild(selectBar);
    window.addEventListener(
      'keydown',
      (e) => {
        if (e.key === 'Escape' && this.selection && !document.querySelector('.modal-overlay')) this.setSelection(null);
      },
      { signal },
    );

    this.open = { id: channelId, type: channelType, controller, list, typing, composer, inputBar, selectBar, frames };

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
    this.selection = null;
    open.list.destroy();
    open.typing.destroy();
    open.composer?.destroy();
    if (open.inputBar) render(nothing, open.inputBar);
    render(nothing, open.selectBar);
    const { messagesSlot, typingSlot, inputSlot } = this.o.slots;
    inputSlot.classList.remove('selecting');
    messagesSlot.replaceChildren();
    typingSlot.replaceChildren();
    inputSlot.replaceChildren();
  }

  private windowMessage(channelId: Id, messageId: Id): ChatMessage | undefined {
    return messageStore.selectChannelMessages(channelId).find((m) => m.id === messageId);
  }

  private connected(): boolean {
    return this.o.ws.getState() === 'connected';
  }

  private send(channelId: Id, content: string, replyTo: Id | null, attachmentIds: string[]): SendAnswer {
    const attachments = attachmentIds.filter((id) => id.trim() !== '');
    if (content.trim() === '' && attachments.length === 0) {
      log.warn('Refusing to send an empty message');
      return 'refused';
    }
    if (!this.connected()) {
      log.warn('Cannot send message: not connected');
      this.o.showToast(translate('channel.notConnected'), 'error');
      return 'refused';
    }
    const frameId = this.o.ws.send({
      type: 'chat_send',
      payload: { channel_id: channelId, content, reply_to: replyTo, attachments },
    });
    const replied = replyTo === null ? undefined : this.windowMessage(channelId, replyTo);
    this.sent.set(frameId, {
      channelId,
      content,
      replyTo:
        replyTo === null
          ? null
          : {
              messageId: replyTo,
              username: replied?.user.username ?? '',
              previewText: replied ? replyPreviewText(replied) : '',
            },
      attachments,
    });
    return 'accepted';
  }

  /**
   * A refused "chat_send" of this page: its text, reply and finished uploads
   * go back into the composer when its channel is still open and the field
   * empty; the server's text is shown for the codes that nothing else acts on
   * (the dispatcher only logs them).
   */
  private sendRefused(code: string, message: string, frameId: string | undefined): void {
    if (frameId === undefined) return;
    const draft = this.sent.get(frameId);
    if (!draft) return;
    this.sent.delete(frameId);
    log.warn('Message refused by the server', { channelId: draft.channelId, code });
    const open = this.open;
    if (open?.id === draft.channelId && open.composer) {
      open.composer.restoreDraft({
        content: draft.content,
        replyTo: draft.replyTo,
        attachments: draft.attachments.map((id) => ({ id })),
      });
    }
    if (!(SERVER_ERROR_CODES as readonly string[]).includes(code))
      this.o.showToast(message.trim() === '' ? code : message, 'error');
  }

  private edit(channelId: Id, messageId: Id, content: string): SendAnswer {
    const text = content.trim();
    if (text === '') {
      this.o.showToast(translate('channel.emptyMessage'), 'error');
      return 'refused';
    }
    if (this.windowMessage(channelId, messageId)?.content === text) return 'accepted';
    if (!this.connected()) {
      this.o.showToast(translate('channel.notConnectedAction'), 'error');
      return 'refused';
    }
    this.o.ws.send({ type: 'chat_edit', payload: { message_id: messageId, content: text } });
    this.o.showToast(translate('channel.messageEdited'), 'success');
    return 'accepted';
  }

  private deleteMessage(messageId: Id): void {
    if (!this.connected()) {
      this.o.showToast(translate('channel.notConnectedAction'), 'error');
      return;
    }
    this.o.ws.send({ type: 'chat_delete', payload: { message_id: messageId } });
    this.o.showToast(translate('channel.messageDeleted'), 'success');
  }

  private async pin(channelId: Id, messageId: Id, pinned: boolean): Promise<void> {
    const signal = this.open?.controller.signal;
    try {
      if (pinned) await this.o.api.unpinMessage(channelId, messageId, signal);
      else await this.o.api.pinMessage(channelId, messageId, signal);
    } catch (error) {
      if (signal?.aborted) return;
      log.error('Pin/unpin failed', { channelId, messageId, error: String(error) });
      const key =
        error instanceof ApiClientError && error.status === 403
          ? 'channel.pinForbidden'
          : pinned
            ? 'channel.unpinFailed'
            : 'channel.pinFailed';
      this.o.showToast(translate(key), 'error');
      return;
    }
    messageStore.setMessagePinned(channelId, messageId, !pinned);
    this.o.showToast(translate(pinned ? 'channel.messageUnpinned' : 'channel.messagePinned'), 'success');
  }

  private async upload<T>(job: Promise<T>): Promise<T> {
    try {
      return await job;
    } catch (error) {
      log.error('File upload failed', { error: String(error) });
      this.o.showToast(translate('channel.uploadFailed'), 'error');
      throw error;
    }
  }

  // ---- selection ----

  private selectionBar(signal: AbortSignal): HTMLElement {
    const bar = document.createElement('div');
    bar.className = 'msg-select-bar';
    bar.dataset.testid = 'msg-select-bar';
    this.drawSelectionBar(bar);
    bar.addEventListener(
      'click',
      (e) => {
        const button = e.target instanceof Element ? e.target.closest('button') : null;
        if (button?.classList.contains('msg-select-cancel')) this.setSelection(null);
        else if (button?.classList.contains('msg-select-forward')) this.forwardSelection();
      },
      { signal },
    );
    return bar;
  }

  private drawSelectionBar(bar: HTMLElement): void {
    const count = this.selection?.size ?? 0;
    render(
      html`<button type="button" class="msg-select-cancel">${translate('contextMenu.cancel')}</button>
        <span class="msg-select-count" data-testid="msg-select-count"
          >${translate('messages.selectedCount', { count })}</span
        >
        <button type="button" class="msg-select-forward" ?disabled=${count === 0}>
          ${translate('messages.forward')}
        </button>`,
      bar,
    );
  }

  private setSelection(next: Set<Id> | null): void {
    const open = this.open;
    if (!open) return;
    this.selection = next;
    open.list.setSelection(next);
    this.o.slots.inputSlot.classList.toggle('selecting', next !== null);
    this.drawSelectionBar(open.selectBar);
  }

  private toggleSelected(messageId: Id): void {
    if (!this.selection) return;
    const next = new Set(this.selection);
    if (next.has(messageId)) next.delete(messageId);
    else if (next.size >= SELECT_MAX) {
      this.o.showToast(translate('messages.selectLimit', { max: SELECT_MAX }), 'info');
      return;
    } else next.add(messageId);
    this.setSelection(next);
  }

  /** The selected messages still in the window and not deleted, oldest first, to the forward dialog. */
  private forwardSelection(): void {
    const open = this.open;
    const forward = this.o.onForwardMessages;
    if (!open || !this.selection || !forward) return;
    const chosen = this.selection;
    const ids = messageStore
      .selectChannelMessages(open.id)
      .filter((m) => chosen.has(m.id) && !m.deleted)
      .map((m) => m.id);
    if (ids.length === 0) {
      this.setSelection(null);
      return;
    }
    forward(ids, () => {
      if (this.open === open) this.setSelection(null);
    });
  }
}

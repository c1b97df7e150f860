// The direct-message operations that the list, the friend views and the
// member menu share: opening a conversation, creating one on the server,
// closing one, and the "dm" channel entry that lets the chat area show a
// conversation like a channel.
import { ApiClientError, type ApiClient } from '../connection/api_client';
import type { DmChannelRecord, Id } from '../connection/protocol';
import { translate } from '../shell/i18n';
import type { ToastKind } from '../shell/kit/toast';
import { isMobileLayout, pushMobileScreen } from '../shell/layout_store';
import { setActiveDmUser, setSidebarMode } from '../shell/ui_store';
import { channelStore } from './channel_store';
import { dmStore, type DmConversation } from './dm_store';
import { memberStore } from './member_store';

export interface DmOperationsOptions {
  api: Pick<ApiClient, 'createDm' | 'closeDm'>;
  toast(text: string, kind: ToastKind): void;
  /** Starts a call in an open conversation (the call manager's). */
  startDmCall(channelId: Id, recipient: DmConversation['recipient']): void;
}

export interface DmOperations {
  openDmConversation(conversation: DmConversation): void;
  ensureDmChannelEntry(conversation: DmConversation): void;
  createDmConversation(userId: Id): Promise<DmConversation | null>;
  openDmWith(userId: Id): Promise<DmConversation | null>;
  startCallWith(userId: Id): Promise<void>;
  /** Closes the conversation with that partner (list menu). */
  closeDmWith(userId: Id): void;
  conversationWith(userId: Id): DmConversation | undefined;
}

const errorMessage = (error: unknown): string =>
  error instanceof Error && error.message.trim() !== '' ? error.message : 'Failed to create DM';

export function createDmOperations(options: DmOperationsOptions): DmOperations {
  const conversationWith = (userId: Id): DmConversation | undefined =>
    dmStore.getState().channels.find((c) => c.recipient.id === userId);

  const ensureDmChannelEntry = (conversation: DmConversation): void => {
    const entry = channelStore.getState().channels.get(conversation.channelId);
    if (entry && entry.name !== '') return;
    channelStore.putChannelEntry({
      id: conversation.channelId,
      name: dmStore.dmDisplayName(conversation),
      type: 'dm',
      category: null,
      position: 0,
      unreadCount: conversation.unreadCount,
      mentionCount: conversation.mentionCount,
      lastMessageId: conversation.lastMessageId,
    });
  };

  const openDmConversation = (conversation: DmConversation): void => {
    setActiveDmUser(conversation.recipient.id);
    setSidebarMode('dms');
    dmStore.clearDmUnread(conversation.channelId);
    ensureDmChannelEntry(conversation);
    channelStore.selectChannel(conversation.channelId);
    if (isMobileLayout()) pushMobileScreen(2);
  };

  const createDmConversation = async (userId: Id): Promise<DmConversation | null> => {
    let answer: DmChannelRecord;
    try {
      answer = await options.api.createDm(userId);
    } catch (e) {
      if (e instanceof ApiClientError && e.code === 'DM_NOT_ALLOWED')
        options.toast(translate('privacy.dmBlocked'), 'info');
      else options.toast(errorMessage(e), 'error');
      return null;
    }
    // The recipient comes from the answer; a conversation already in the
    // list keeps its preview, time, counters and saved flag.
    const stored = dmStore.getState().channels.find((c) => c.channelId === answer.channel_id);
    const record: DmChannelRecord = { channel_id: answer.channel_id, recipient: answer.recipient };
    if (!stored && typeof answer.is_saved === 'boolean') record.is_saved = answer.is_saved;
    const built = dmStore.buildDmConversation(record);
    const member = memberStore.getState().members.get(built.recipient.id);
    const conversation: DmConversation =
      built.recipient.lastSeenAt === null && member?.lastSeenAt
        ? { ...built, recipient: { ...built.recipient, lastSeenAt: member.lastSeenAt } }
        : built;
    dmStore.upsertDmChannel(conversation);
    openDmConversation(conversation);
    return conversation;
  };

  const openDmWith = async (userId: Id): Promise<DmConversation | null> => {
    const existing = conversationWith(userId);
    if (existing) {
      openDmConversation(existing);
      return existing;
    }
    return createDmConversation(userId);
  };

  const startCallWith = async (userId: Id): Promise<void> => {
    const conversation = await createDmConversation(userId);
    if (conversation) options.startDmCall(conversation.channelId, conversation.recipient);
  };

  const closeDmWith = (userId: Id): void => {
    const conversation = conversationWith(userId);
    if (!conversation) return;
    const wasActive = channelStore.getState().activeChannelId === conversation.channelId;
    dmStore.removeDmChannel(conversation.channelId);
    // Not awaited and not reported: the conversation stays closed here either way.
    options.api.closeDm(conversation.channelId).catch(() => {});
    if (!wasActive) return;
    const next = dmStore.getState().channels[0];
    if (next) {
      openDmConversation(next);
    } else {
      setSidebarMode('channels');
      channelStore.selectChannel(null);
    }
  };

  return {
    openDmConversation,
    ensureDmChannelEntry,
    createDmConversation,
    openDmWith,
    startCallWith,
    closeDmWith,
    conversationWith,
  };
}

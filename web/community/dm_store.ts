// The open direct-message conversations, most recently active first, and the
// partners' read receipts ("halvo:dm-receipts", kept across restarts and
// sign-outs). A small local-storage cache keeps each conversation's last
// preview ("halvo-dm-preview-{channelId}").
import { reconcileList } from '../shell/store';
import { translate } from '../shell/i18n';
import type { DmChannelRecord, Id } from '../connection/protocol';
import { messagePreviewText } from '../messages/model';
import { memberStore, type MemberStore } from './member_store';
import { isPlainObject, readStorageJson, serverCount, StoreBase, writeStorage } from './store_base';

export interface DmRecipientEntry {
  id: Id;
  username: string;
  /** "" or null: none. */
  avatar: string | null;
  status: string;
  lastSeenAt: string | null;
}

export interface DmConversation {
  channelId: Id;
  recipient: DmRecipientEntry;
  lastMessageId: Id | null;
  lastMessage: string;
  lastMessageAt: string;
  unreadCount: number;
  mentionCount: number;
  isSaved: boolean;
}

export interface DmState {
  channels: DmConversation[];
  /** Channel id -> id of the newest own message the partner has read. */
  readReceipts: Map<Id, Id>;
}

export const DM_RECEIPTS_KEY = 'halvo:dm-receipts';
export const DM_PREVIEW_PREFIX = 'halvo-dm-preview-';
/** A cached preview keeps at most this many code points. */
export const DM_PREVIEW_MAX_CODE_POINTS = 200;

const isReceipt = (value: unknown): value is number =>
  typeof value === 'number' && Number.isInteger(value) && value > 0;

/** The stored receipts; keys that are not numbers and values that are not positive integers are skipped. */
export function loadDmReceipts(): Map<Id, Id> {
  const receipts = new Map<Id, Id>();
  const value = readStorageJson(DM_RECEIPTS_KEY);
  if (!isPlainObject(value)) return receipts;
  for (const [key, id] of Object.entries(value)) {
    const channelId = Number(key);
    if (key !== '' && Number.isFinite(channelId) && isReceipt(id)) receipts.set(channelId, id);
  }
  return receipts;
}

function saveDmReceipts(receipts: ReadonlyMap<Id, Id>): void {
  writeStorage(DM_RECEIPTS_KEY, JSON.stringify(Object.fromEntries(receipts)));
}

function capCodePoints(text: string, max: number): string {
  if (text.length <= max) return text;
  const points = Array.from(text);
  return points.length <= max ? text : points.slice(0, max).join('');
}

interface CachedPreview {
  id: Id;
  text: string;
}

function readCachedPreview(channelId: Id): CachedPreview | null {
  const value = readStorageJson(DM_PREVIEW_PREFIX + channelId);
  if (!isPlainObject(value) || typeof value.text !== 'string' || typeof value.id !== 'number') return null;
  return { id: value.id, text: value.text };
}

/** Caches the preview of a conversation's newest message (at most 200 code points). */
export function writeDmPreview(channelId: Id, messageId: Id, text: string): void {
  const entry: CachedPreview = { id: messageId, text: capCodePoints(text, DM_PREVIEW_MAX_CODE_POINTS) };
  writeStorage(DM_PREVIEW_PREFIX + channelId, JSON.stringify(entry));
}

/** After an edit: rewrites the cached preview when it names that message. */
export function rewriteDmPreview(channelId: Id, messageId: Id, text: string): void {
  if (readCachedPreview(channelId)?.id === messageId) writeDmPreview(channelId, messageId, text);
}

/** The cached preview text when it belongs to the conversation's newest message, else null. */
export function cachedDmPreview(channelId: Id, lastMessageId: Id | null): string | null {
  if (lastMessageId === null) return null;
  const entry = readCachedPreview(channelId);
  return entry && entry.id === lastMessageId && entry.text !== '' ? entry.text : null;
}

const sameRecipient = (a: DmRecipientEntry, b: DmRecipientEntry): boolean =>
  a === b ||
  (a.id === b.id &&
    a.username === b.username &&
    a.avatar === b.avatar &&
    a.status === b.status &&
    a.lastSeenAt === b.lastSeenAt);

/** Field-by-field equality of two conversations (a ready may carry a thousand of them). */
export function sameConversation(a: DmConversation, b: DmConversation): boolean {
  return (
    a === b ||
    (a.channelId === b.channelId &&
      a.lastMessageId === b.lastMessageId &&
      a.lastMessage === b.lastMessage &&
      a.lastMessageAt === b.lastMessageAt &&
      a.unreadCount === b.unreadCount &&
      a.mentionCount === b.mentionCount &&
      a.isSaved === b.isSaved &&
      sameRecipient(a.recipient, b.recipient))
  );
}

const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== '';

export class DmStore extends StoreBase<DmState> {
  constructor(private readonly members: MemberStore = memberStore) {
    super(() => ({ channels: [], readReceipts: loadDmReceipts() }), 'dms');
  }

  private indexed: readonly DmConversation[] | null = null;
  private index = new Map<Id, DmConversation>();

  private find(channelId: Id): DmConversation | undefined {
    const channels = this.getState().channels;
    if (this.indexed !== channels) {
      this.index = new Map(channels.map((c) => [c.channelId, c]));
      this.indexed = channels;
    }
    return this.index.get(channelId);
  }

  /** A conversation from a server record, its gaps filled from the stored one and the member list. */
  buildDmConversation(record: DmChannelRecord): DmConversation {
    const prev = this.find(record.channel_id);
    const r = record.recipient;
    const has = (key: keyof DmChannelRecord) =>
      Object.prototype.hasOwnProperty.call(record, key) && record[key] !== undefined;
    const memberStatus = this.members.getState().members.get(r.id)?.status;
    return {
      channelId: record.channel_id,
      recipient: {
        id: r.id,
        username: r.username,
        avatar: r.avatar ?? null,
        status: nonEmpty(r.status)
          ? r.status
          : nonEmpty(prev?.recipient.status)
            ? prev.recipient.status
            : nonEmpty(memberStatus)
              ? memberStatus
              : 'offline',
        lastSeenAt: typeof r.last_seen_at === 'string' ? r.last_seen_at : (prev?.recipient.lastSeenAt ?? null),
      },
      lastMessageId: Object.prototype.hasOwnProperty.call(record, 'last_message_id')
        ? (record.last_message_id ?? null)
        : (prev?.lastMessageId ?? null),
      lastMessage:
        typeof record.last_message === 'string' ? messagePreviewText(record.last_message) : (prev?.lastMessage ?? ''),
      lastMessageAt: typeof record.last_message_at === 'string' ? record.last_message_at : (prev?.lastMessageAt ?? ''),
      unreadCount: has('unread_count') ? serverCount(record.unread_count) : (prev?.unreadCount ?? 0),
      mentionCount: prev?.mentionCount ?? 0,
      isSaved: typeof record.is_saved === 'boolean' ? record.is_saved : (prev?.isSaved ?? false),
    };
  }

  setDmChannels(conversations: readonly DmConversation[]): void {
    this.setState((s) => {
      const channels = reconcileList(s.channels, conversations, (c) => c.channelId, sameConversation);
      return channels === s.channels ? s : { ...s, channels };
    });
  }

  upsertDmChannel(conversation: DmConversation): void {
    this.setState((s) => ({
      ...s,
      channels: [conversation, ...s.channels.filter((c) => c.channelId !== conversation.channelId)],
    }));
  }

  /** Removes the conversation; its receipt and cached preview stay. */
  removeDmChannel(channelId: Id): void {
    this.setState((s) =>
      s.channels.some((c) => c.channelId === channelId)
        ? { ...s, channels: s.channels.filter((c) => c.channelId !== channelId) }
        : s,
    );
  }

  private change(channelId: Id, toFront: boolean, fn: (c: DmConversation) => DmConversation): void {
    this.setState((s) => {
      const index = s.channels.findIndex((c) => c.channelId === channelId);
      if (index < 0) return s;
      const old = s.channels[index]!;
      const next = fn(old);
      if (next === old && (!toFront || index === 0)) return s;
      const channels = s.channels.slice();
      if (toFront) {
        channels.splice(index, 1);
        channels.unshift(next);
      } else {
        channels[index] = next;
      }
      return { ...s, channels };
    });
  }

  recordDmMessage(channelId: Id, messageId: Id, previewText: string, timestamp: string, isMention = false): void {
    this.change(channelId, true, (c) => ({
      ...c,
      lastMessageId: messageId,
      lastMessage: previewText,
      lastMessageAt: timestamp,
      unreadCount: c.unreadCount + 1,
      mentionCount: c.mentionCount + (isMention ? 1 : 0),
    }));
  }

  setDmLastMessage(channelId: Id, messageId: Id, previewText: string, timestamp: string): void {
    this.change(channelId, true, (c) => ({
      ...c,
      lastMessageId: messageId,
      lastMessage: previewText,
      lastMessageAt: timestamp,
    }));
  }

  /** An edit of the conversation's newest message updates its preview in place. */
  updateDmLastMessageText(channelId: Id, messageId: Id, previewText: string): void {
    this.change(channelId, false, (c) =>
      c.lastMessageId === messageId && c.lastMessage !== previewText ? { ...c, lastMessage: previewText } : c,
    );
  }

  setDmRecipientPresence(userId: Id, status: string, lastSeenAt?: string | null): void {
    this.mapRecipients(userId, (r) => {
      const seen = status === 'offline' && typeof lastSeenAt === 'string' ? lastSeenAt : r.lastSeenAt;
      return r.status === status && r.lastSeenAt === seen ? r : { ...r, status, lastSeenAt: seen };
    });
  }

  setDmRecipientAvatar(userId: Id, avatar: string | null): void {
    const value = avatar ?? '';
    this.mapRecipients(userId, (r) => (r.avatar === value ? r : { ...r, avatar: value }));
  }

  private mapRecipients(userId: Id, fn: (r: DmRecipientEntry) => DmRecipientEntry): void {
    this.setState((s) => {
      let changed = false;
      const channels = s.channels.map((c) => {
        if (c.recipient.id !== userId) return c;
        const recipient = fn(c.recipient);
        if (recipient === c.recipient) return c;
        changed = true;
        return { ...c, recipient };
      });
      return changed ? { ...s, channels } : s;
    });
  }

  /** Receipts only grow; each increase is written to local storage. */
  recordDmReadReceipt(channelId: Id, messageId: Id): void {
    if (!isReceipt(messageId)) {
      this.setState((s) => s);
      return;
    }
    let written: Map<Id, Id> | null = null;
    this.setState((s) => {
      if (!s.channels.some((c) => c.channelId === channelId)) return s;
      if (messageId <= (s.readReceipts.get(channelId) ?? 0)) return s;
      const readReceipts = new Map(s.readReceipts);
      readReceipts.set(channelId, messageId);
      written = readReceipts;
      return { ...s, readReceipts };
    });
    if (written) saveDmReceipts(written);
  }

  clearDmUnread(channelId: Id): void {
    this.change(channelId, false, (c) =>
      c.unreadCount === 0 && c.mentionCount === 0 ? c : { ...c, unreadCount: 0, mentionCount: 0 },
    );
  }

  dmDisplayName(conversation: DmConversation): string {
    return conversation.isSaved ? translate('dm.saved') : conversation.recipient.username;
  }

  cachedDmPreview(channelId: Id, lastMessageId: Id | null): string | null {
    return cachedDmPreview(channelId, lastMessageId);
  }

  /** Empties the conversations; the receipts, keyed by channel, stay. */
  reset(): void {
    this.setState((s) => ({ channels: [], readReceipts: s.readReceipts }));
  }
}

export const dmStore = new DmStore();

export function buildDmConversation(record: DmChannelRecord): DmConversation {
  return dmStore.buildDmConversation(record);
}

export function dmDisplayName(conversation: DmConversation): string {
  return dmStore.dmDisplayName(conversation);
}

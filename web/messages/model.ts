// The message model: the client's message record, its conversions from
// server data, the per-channel message windows, and the one-line previews and
// mention test shared by the message views, the dispatcher and notifications.
import { ownUsername } from '../connection/auth_store';
import type { Id, MessageAttachment, ServerPayloads } from '../connection/protocol';
import { parsePoll } from '../content/poll';
import { isKnownSticker } from '../content/sticker_catalogue';
import { translate } from '../shell/i18n';
import { createStore, deepEqual, type ObservableStore } from '../shell/store';

export type { MessageAttachment } from '../connection/protocol';

export interface ChatUser {
  id: Id;
  username: string;
  avatar: string | null;
}

export interface ForwardedFrom {
  userId: Id;
  username: string;
  avatar: string | null;
}

export interface MessageReaction {
  emoji: string;
  count: number;
  me: boolean;
  voters?: string[];
}

export interface ChatMessage {
  id: Id;
  channelId: Id;
  user: ChatUser;
  content: string;
  replyTo: Id | null;
  attachments: MessageAttachment[];
  reactions: MessageReaction[];
  pinned: boolean;
  editedAt: string | null;
  deleted: boolean;
  timestamp: string;
  forwardedFrom: ForwardedFrom | null;
}

export interface ForwardOriginRecord {
  user_id: Id;
  username: string;
  avatar?: string | null;
}

/** One message of a history page. */
export interface HistoryItem {
  id: Id;
  channel_id: Id;
  user: ChatUser;
  content: string;
  reply_to: Id | null;
  attachments: MessageAttachment[];
  reactions: MessageReaction[];
  pinned: boolean;
  edited_at: string | null;
  deleted: boolean;
  timestamp: string;
  forwarded_from?: ForwardOriginRecord | null;
}

/** The answer of GET /api/v1/channels/{id}/messages: newest first. */
export interface MessagePage {
  messages: HistoryItem[];
  has_more: boolean;
  has_more_after?: boolean;
}

export type ChatMessagePayload = ServerPayloads['chat_message'];
export type ChatEditedPayload = ServerPayloads['chat_edited'];
export type ChatDeletedPayload = ServerPayloads['chat_deleted'];
export type ReactionUpdatePayload = ServerPayloads['reaction_update'];
export type ReactionAction = 'add' | 'remove';

export const MESSAGE_WINDOW_CAP = 500;

const userOf = (user: ChatUser): ChatUser => ({ id: user.id, username: user.username, avatar: user.avatar ?? null });
const listOf = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

export function forwardOriginFrom(origin: ForwardOriginRecord | null | undefined): ForwardedFrom | null {
  if (!origin) return null;
  return { userId: origin.user_id, username: origin.username, avatar: origin.avatar ?? null };
}

export function messageFromEvent(p: ChatMessagePayload): ChatMessage {
  return {
    id: p.id,
    channelId: p.channel_id,
    user: userOf(p.user),
    content: p.content,
    replyTo: p.reply_to ?? null,
    attachments: listOf(p.attachments),
    reactions: [],
    pinned: false,
    editedAt: null,
    deleted: false,
    timestamp: p.timestamp,
    forwardedFrom: forwardOriginFrom(p.forwarded_from),
  };
}

export function messageFromHistory(h: HistoryItem): ChatMessage {
  return {
    id: h.id,
    channelId: h.channel_id,
    user: userOf(h.user),
    content: h.content,
    replyTo: h.reply_to ?? null,
    attachments: listOf(h.attachments),
    reactions: listOf(h.reactions),
    pinned: h.pinned === true,
    editedAt: h.edited_at ?? null,
    deleted: h.deleted === true,
    timestamp: h.timestamp,
    forwardedFrom: forwardOriginFrom(h.forwarded_from),
  };
}

// ---------------------------------------------------------------------------
// Previews and the mention test

const STICKER_PATH = /\/api\/v1\/stickers\/\d+\/file$/;
const VOICE_FILE = /^voice-\d+\./;

function attachmentPlaceholder(a: MessageAttachment): string {
  const mime = typeof a.mime === 'string' ? a.mime : '';
  const name = typeof a.filename === 'string' ? a.filename : '';
  if ((mime.startsWith('audio/') || mime === 'video/webm') && VOICE_FILE.test(name)) {
    return translate('notifications.voicePlaceholder');
  }
  if (mime.startsWith('image/')) return translate('notifications.photoPlaceholder');
  if (mime.startsWith('video/')) return translate('notifications.videoPlaceholder');
  if (mime.startsWith('audio/')) return translate('notifications.audioPlaceholder');
  return translate('notifications.filePlaceholder');
}

/** A one-line preview: placeholders for polls, stickers and attachments, else the content. */
export function messagePreviewText(content: string, attachments?: readonly MessageAttachment[] | null): string {
  const text = typeof content === 'string' ? content : '';
  const poll = parsePoll(text);
  if (poll) return `${translate('notifications.pollPlaceholder')} ${poll.q}`;
  const list = Array.isArray(attachments) ? attachments : [];
  if (list.length === 0) {
    const token = text.trim();
    if (token !== '' && !/\s/.test(token) && (isKnownSticker(token) || STICKER_PATH.test(token))) {
      return translate('notifications.stickerPlaceholder');
    }
    return text;
  }
  const placeholders = [...new Set(list.map(attachmentPlaceholder))].join(' ');
  return text.trim() === '' ? placeholders : `${text} ${placeholders}`;
}

/**
 * "@everyone" or "@here" anywhere, or "@" and the own name (taken literally,
 * compared in lower case) followed by a comma, white space or the end.
 */
export function mentionsMe(content: string, ownName: string = ownUsername()): boolean {
  if (typeof content !== 'string') return false;
  if (content.includes('@everyone') || content.includes('@here')) return true;
  return mentionsName(content, ownName);
}

/** "@" and the name (taken literally, compared in lower case) followed by a comma, white space or the end; false for an empty name. */
export function mentionsName(content: string, ownName: string): boolean {
  if (typeof content !== 'string' || !ownName) return false;
  const haystack = content.toLowerCase();
  const needle = `@${ownName.toLowerCase()}`;
  for (let i = haystack.indexOf(needle); i >= 0; i = haystack.indexOf(needle, i + 1)) {
    const next = haystack.charAt(i + needle.length);
    if (next === '' || next === ',' || /\s/.test(next)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The message store

/** A chat_send awaiting its chat_send_ok. */
export interface PendingSend {
  channelId: Id;
  content: string;
}

export interface MessageState {
  /** Each channel's window, strictly ascending by id, at most 500 messages. */
  messagesByChannel: Map<Id, ChatMessage[]>;
  pendingSends: Map<string, PendingSend>;
  loadedChannels: Set<Id>;
  /** The server has messages older than the window. */
  hasMore: Map<Id, boolean>;
  /** The window is detached from the newest end: the server has newer messages. */
  hasMoreNewer: Map<Id, boolean>;
}

const initialMessageState = (): MessageState => ({
  messagesByChannel: new Map(),
  pendingSends: new Map(),
  loadedChannels: new Set(),
  hasMore: new Map(),
  hasMoreNewer: new Map(),
});

const NO_MESSAGES: readonly ChatMessage[] = Object.freeze([]);

/** Index of the first message whose id is >= id. */
function lowerBound(list: readonly ChatMessage[], id: Id): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (list[mid]!.id < id) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** A page's messages oldest first with one entry per id (the later one in the page wins). */
function pageAscending(items: readonly HistoryItem[]): ChatMessage[] {
  const byId = new Map<Id, ChatMessage>();
  for (const item of Array.isArray(items) ? items : []) byId.set(item.id, messageFromHistory(item));
  return [...byId.values()].sort((a, b) => a.id - b.id);
}

/**
 * The union of two ascending windows; an incoming message replaces the kept
 * one of its id, except that a kept record equal to it keeps its identity.
 */
function mergeWindow(kept: readonly ChatMessage[], incoming: readonly ChatMessage[]): ChatMessage[] {
  const out: ChatMessage[] = [];
  let i = 0;
  let j = 0;
  while (i < kept.length || j < incoming.length) {
    const a = kept[i];
    const b = incoming[j];
    if (b === undefined || (a !== undefined && a.id < b.id)) {
      out.push(a!);
      i++;
    } else if (a === undefined || b.id < a.id) {
      out.push(b);
      j++;
    } else {
      out.push(deepEqual(a, b) ? a : b);
      i++;
      j++;
    }
  }
  return out;
}

const sameList = (a: readonly ChatMessage[] | undefined, b: readonly ChatMessage[]): boolean =>
  a !== undefined && a.length === b.length && a.every((m, i) => m === b[i]);

const newestId = (list: readonly ChatMessage[]): number => (list.length ? list[list.length - 1]!.id : -Infinity);

function withFlag(map: Map<Id, boolean>, channelId: Id, value: boolean): Map<Id, boolean> {
  if ((map.get(channelId) ?? false) === value) return map;
  const next = new Map(map);
  next.set(channelId, value);
  return next;
}

export class MessageStore implements Pick<
  ObservableStore<MessageState>,
  'getState' | 'subscribe' | 'subscribeSelector' | 'select' | 'flush'
> {
  private readonly store = createStore<MessageState>(initialMessageState(), 'messages');
  /** Own reaction toggles whose server echo is still to come. */
  private readonly echoKeys = new Set<string>();
  /** Per detached channel, the highest live message id that was ignored. */
  private readonly ignoredLive = new Map<Id, Id>();

  getState = (): MessageState => this.store.getState();
  subscribe: ObservableStore<MessageState>['subscribe'] = (l) => this.store.subscribe(l);
  subscribeSelector: ObservableStore<MessageState>['subscribeSelector'] = (sel, l, eq) =>
    this.store.subscribeSelector(sel, l, eq);
  select: ObservableStore<MessageState>['select'] = (sel) => this.store.select(sel);
  flush = (): void => this.store.flush();

  /** Writes one channel's window and flags; unchanged parts keep their identity. */
  private writeWindow(
    s: MessageState,
    channelId: Id,
    list: ChatMessage[],
    flags: { hasMore?: boolean; hasMoreNewer?: boolean; loaded?: boolean },
  ): MessageState {
    const old = s.messagesByChannel.get(channelId);
    let messagesByChannel = s.messagesByChannel;
    if (!sameList(old, list)) {
      messagesByChannel = new Map(s.messagesByChannel);
      messagesByChannel.set(channelId, list);
    }
    const hasMore = flags.hasMore === undefined ? s.hasMore : withFlag(s.hasMore, channelId, flags.hasMore);
    const hasMoreNewer =
      flags.hasMoreNewer === undefined ? s.hasMoreNewer : withFlag(s.hasMoreNewer, channelId, flags.hasMoreNewer);
    let loadedChannels = s.loadedChannels;
    if (flags.loaded && !loadedChannels.has(channelId)) loadedChannels = new Set(loadedChannels).add(channelId);
    if (
      messagesByChannel === s.messagesByChannel &&
      hasMore === s.hasMore &&
      hasMoreNewer === s.hasMoreNewer &&
      loadedChannels === s.loadedChannels
    ) {
      return s;
    }
    return { ...s, messagesByChannel, hasMore, hasMoreNewer, loadedChannels };
  }

  /**
   * Whether a page that reaches the newest end must still be followed by one
   * more request after its newest: a live message above it was ignored while
   * the window was detached. Forgets the ignored id either way.
   */
  private takeAskAgain(channelId: Id, newest: number): boolean {
    const ignored = this.ignoredLive.get(channelId);
    this.ignoredLive.delete(channelId);
    return ignored !== undefined && ignored > newest;
  }

  appendLiveMessage(payload: ChatMessagePayload): void {
    const message = messageFromEvent(payload);
    const channelId = message.channelId;
    this.store.setState((s) => {
      if (s.hasMoreNewer.get(channelId)) {
        this.ignoredLive.set(channelId, Math.max(this.ignoredLive.get(channelId) ?? -Infinity, message.id));
        return s;
      }
      const old = s.messagesByChannel.get(channelId) ?? NO_MESSAGES;
      const at = lowerBound(old, message.id);
      if (old[at]?.id === message.id) return s;
      // Older than the oldest with older history on the server: paging fills it in.
      if (at === 0 && old.length > 0 && s.hasMore.get(channelId)) return s;
      // One copy of the window: the oldest message gives way when it is full.
      const full = old.length >= MESSAGE_WINDOW_CAP;
      const drop = full ? old.length - MESSAGE_WINDOW_CAP + 1 : 0;
      const list = old.slice(drop);
      if (at === old.length) list.push(message);
      else if (at - drop >= 0) list.splice(at - drop, 0, message);
      else return this.writeWindow(s, channelId, old as ChatMessage[], { hasMore: true });
      return this.writeWindow(s, channelId, list, full ? { hasMore: true } : {});
    });
  }

  /** The newest page of a channel: the window is attached to the newest end. */
  replaceChannelHistory(channelId: Id, page: readonly HistoryItem[], hasMore: boolean): void {
    this.replaceWindow(channelId, page, hasMore, false);
  }

  /** A page around one message; the window is detached unless the page reaches the newest end. */
  replaceAroundWindow(channelId: Id, page: readonly HistoryItem[], hasMore: boolean, hasMoreAfter: boolean): void {
    this.replaceWindow(channelId, page, hasMore, hasMoreAfter);
  }

  private replaceWindow(channelId: Id, page: readonly HistoryItem[], hasMore: boolean, hasMoreAfter: boolean): void {
    const incoming = pageAscending(page);
    const pageNewest = newestId(incoming);
    this.store.setState((s) => {
      const old = s.messagesByChannel.get(channelId) ?? NO_MESSAGES;
      // Live messages stored while the page was on its way are newer than the
      // page's newest; a page that reaches the newest end keeps them.
      const attached = !s.hasMoreNewer.get(channelId);
      const lives = !hasMoreAfter && attached ? old.slice(lowerBound(old, pageNewest + 1)) : NO_MESSAGES;
      const keptById = new Map(old.map((m) => [m.id, m]));
      const reused = incoming.map((m) => {
        const k = keptById.get(m.id);
        return k && deepEqual(k, m) ? k : m;
      });
      let list = mergeWindow(lives, reused);
      const dropped = list.length > MESSAGE_WINDOW_CAP;
      if (dropped) list = list.slice(list.length - MESSAGE_WINDOW_CAP);
      const askAgain = hasMoreAfter ? false : this.takeAskAgain(channelId, newestId(list));
      return this.writeWindow(s, channelId, list, {
        hasMore: hasMore || dropped,
        hasMoreNewer: hasMoreAfter || askAgain,
        loaded: true,
      });
    });
  }

  /** The next newer page after the window's newest message. */
  appendNewerPage(channelId: Id, page: readonly HistoryItem[], hasMoreAfter: boolean): void {
    const incoming = pageAscending(page);
    this.store.setState((s) => {
      let list = mergeWindow(s.messagesByChannel.get(channelId) ?? NO_MESSAGES, incoming);
      const dropped = list.length > MESSAGE_WINDOW_CAP;
      if (dropped) list = list.slice(list.length - MESSAGE_WINDOW_CAP);
      const askAgain = hasMoreAfter ? false : this.takeAskAgain(channelId, newestId(list));
      return this.writeWindow(s, channelId, list, {
        hasMoreNewer: hasMoreAfter || askAgain,
        ...(dropped ? { hasMore: true } : {}),
      });
    });
  }

  /**
   * The next older page before the window's oldest message. A window that
   * would pass 500 keeps its oldest 500 and is then detached from the newest
   * end, so that the page just fetched stays and the newer end is fetched
   * again when the user scrolls back down.
   */
  prependOlderPage(channelId: Id, page: readonly HistoryItem[], hasMore: boolean): void {
    const incoming = pageAscending(page);
    this.store.setState((s) => {
      let list = mergeWindow(s.messagesByChannel.get(channelId) ?? NO_MESSAGES, incoming);
      const dropped = list.length > MESSAGE_WINDOW_CAP;
      if (dropped) list = list.slice(0, MESSAGE_WINDOW_CAP);
      return this.writeWindow(s, channelId, list, { hasMore, ...(dropped ? { hasMoreNewer: true } : {}) });
    });
  }

  private patchMessage(channelId: Id, messageId: Id, change: (m: ChatMessage) => ChatMessage): void {
    this.store.setState((s) => {
      const old = s.messagesByChannel.get(channelId);
      if (!old) return s;
      const at = lowerBound(old, messageId);
      const message = old[at];
      if (!message || message.id !== messageId) return s;
      const next = change(message);
      if (next === message) return s;
      const list = old.slice();
      list[at] = next;
      return this.writeWindow(s, channelId, list, {});
    });
  }

  applyMessageEdit(p: ChatEditedPayload): void {
    this.patchMessage(p.channel_id, p.message_id, (m) => ({
      ...m,
      content: p.content,
      editedAt: p.edited_at ?? null,
      attachments: Array.isArray(p.attachments) ? p.attachments : m.attachments,
    }));
  }

  /** Marks the message deleted; its content, attachments and reactions stay in the record. */
  markMessageDeleted(p: ChatDeletedPayload): void {
    this.patchMessage(p.channel_id, p.message_id, (m) => (m.deleted ? m : { ...m, deleted: true }));
  }

  setMessagePinned(channelId: Id, messageId: Id, pinned: boolean): void {
    this.patchMessage(channelId, messageId, (m) => (m.pinned === pinned ? m : { ...m, pinned }));
  }

  confirmPendingSend(frameId: string): void {
    this.store.setState((s) => {
      if (!s.pendingSends.has(frameId)) return s;
      const pendingSends = new Map(s.pendingSends);
      pendingSends.delete(frameId);
      return { ...s, pendingSends };
    });
  }

  /** The channel is no longer loaded; its window stays until the next first page replaces it. */
  unloadChannel(channelId: Id): void {
    this.store.setState((s) => {
      if (!s.loadedChannels.has(channelId)) return s;
      const loadedChannels = new Set(s.loadedChannels);
      loadedChannels.delete(channelId);
      return { ...s, loadedChannels };
    });
  }

  /** The user's own reaction toggle, applied at once; its server echo is dropped once. */
  applyOwnReaction(
    messageId: Id,
    channelId: Id,
    emoji: string,
    ownUserId: Id,
    action: ReactionAction,
    voterName?: string | null,
  ): void {
    this.echoKeys.add(echoKey(ownUserId, messageId, emoji, action));
    this.applyReactionUpdate(
      { message_id: messageId, channel_id: channelId, emoji, user_id: ownUserId, action },
      ownUserId,
      voterName,
    );
  }

  consumeReactionEcho(messageId: Id, emoji: string, userId: Id, action: ReactionAction): boolean {
    return this.echoKeys.delete(echoKey(userId, messageId, emoji, action));
  }

  applyReactionUpdate(p: ReactionUpdatePayload, ownUserId: Id, voterName?: string | null): void {
    this.patchMessage(p.channel_id, p.message_id, (m) => {
      const reactions = updateReactions(m.reactions, p, ownUserId, voterName ?? null);
      return reactions === m.reactions ? m : { ...m, reactions };
    });
  }

  selectChannelMessages(channelId: Id): readonly ChatMessage[] {
    return this.getState().messagesByChannel.get(channelId) ?? NO_MESSAGES;
  }
  isChannelLoaded(channelId: Id): boolean {
    return this.getState().loadedChannels.has(channelId);
  }
  selectHasMore(channelId: Id): boolean {
    return this.getState().hasMore.get(channelId) ?? false;
  }
  selectHasMoreNewer(channelId: Id): boolean {
    return this.getState().hasMoreNewer.get(channelId) ?? false;
  }

  /** Empties every window, flag, pending send and reaction echo. */
  reset(): void {
    this.echoKeys.clear();
    this.ignoredLive.clear();
    this.store.setState(() => initialMessageState());
  }
}

export function echoKey(userId: Id, messageId: Id, emoji: string, action: ReactionAction): string {
  return `${userId}:${messageId}:${emoji}:${action}`;
}

function updateReactions(
  reactions: readonly MessageReaction[],
  p: ReactionUpdatePayload,
  ownUserId: Id,
  name: string | null,
): MessageReaction[] {
  const mine = p.user_id === ownUserId;
  const index = reactions.findIndex((r) => r.emoji === p.emoji);
  const list = reactions.slice();
  if (p.action === 'add') {
    if (index < 0) {
      list.push(
        name !== null ? { emoji: p.emoji, count: 1, me: mine, voters: [name] } : { emoji: p.emoji, count: 1, me: mine },
      );
      return list;
    }
    const old = list[index]!;
    const next: MessageReaction = { ...old, count: old.count + 1, me: old.me || mine };
    if (name !== null && !(old.voters ?? []).includes(name)) next.voters = [...(old.voters ?? []), name];
    list[index] = next;
    return list;
  }
  if (index < 0) return reactions as MessageReaction[];
  const old = list[index]!;
  const next: MessageReaction = { ...old, count: old.count - 1, me: mine ? false : old.me };
  if (name !== null && old.voters) next.voters = old.voters.filter((v) => v !== name);
  if (next.count <= 0) list.splice(index, 1);
  else list[index] = next;
  return list;
}

export const messageStore = new MessageStore();

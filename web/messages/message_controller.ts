// History pages of a channel over REST into the message store: the newest
// page, the page before the window's oldest or after its newest message, and
// the page around one message. A page is applied only to the window it was
// asked for: an older page while the window's oldest message is still the
// one it was asked before, a newer page while the newest is still the one it
// was asked after. A new first or around request aborts the channel's
// pending requests, since the window they were asked for is about to go.
import type { ApiClient, MessageQuery } from '../connection/api_client';
import type { Id } from '../connection/protocol';
import { createLogger } from '../shell/logger';
import { messageStore, type HistoryItem, type MessagePage, type MessageStore } from './model';

const log = createLogger('message-ctrl');

export const PAGE_SIZE = 50;

export interface MessageControllerOptions {
  api: Pick<ApiClient, 'getMessages'>;
  showError(text: string): void;
  /** The store the pages go to (the page's one store unless a test gives its own). */
  store?: MessageStore;
}

const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/** A signal that aborts with either of the two. */
function linked(outer: AbortSignal | undefined, inner: AbortController): AbortSignal {
  if (outer) {
    if (outer.aborted) inner.abort();
    else outer.addEventListener('abort', () => inner.abort(), { once: true, signal: inner.signal });
  }
  return inner.signal;
}

export class MessageController {
  private readonly api: Pick<ApiClient, 'getMessages'>;
  private readonly showError: (text: string) => void;
  private readonly store: MessageStore;
  /** Per channel, the requests still on their way. */
  private readonly pending = new Map<Id, Set<AbortController>>();

  constructor(options: MessageControllerOptions) {
    this.api = options.api;
    this.showError = options.showError;
    this.store = options.store ?? messageStore;
  }

  /** Ends every request of the channel still on its way; their answers are dropped. */
  abortPending(channelId: Id): void {
    const set = this.pending.get(channelId);
    if (!set) return;
    this.pending.delete(channelId);
    for (const c of set) c.abort();
  }

  /**
   * One request of the channel: resolves with the page, or with null after an
   * abort (nothing to apply, log or show); a failure is logged and shown.
   */
  private async request(
    channelId: Id,
    query: MessageQuery,
    signal: AbortSignal | undefined,
    failure: { log: string; data?: Record<string, unknown>; shown: string },
  ): Promise<MessagePage | null> {
    const controller = new AbortController();
    const mine = linked(signal, controller);
    let set = this.pending.get(channelId);
    if (!set) this.pending.set(channelId, (set = new Set()));
    set.add(controller);
    try {
      const page = (await this.api.getMessages(channelId, { ...query, limit: PAGE_SIZE }, mine)) as MessagePage;
      return mine.aborted ? null : page;
    } catch (e) {
      if (mine.aborted) return null;
      log.error(failure.log, { channelId, ...failure.data, error: errorText(e) });
      this.showError(failure.shown);
      return null;
    } finally {
      set.delete(controller);
      if (set.size === 0 && this.pending.get(channelId) === set) this.pending.delete(channelId);
      controller.abort();
    }
  }

  /** The newest page, unless the channel's window is loaded already. */
  async loadMessages(channelId: Id, signal?: AbortSignal): Promise<void> {
    if (this.store.isChannelLoaded(channelId)) {
      log.debug('Messages already loaded', { channelId });
      return;
    }
    this.abortPending(channelId);
    const page = await this.request(channelId, {}, signal, {
      log: 'Failed to load messages',
      shown: 'Failed to load messages',
    });
    if (!page) return;
    const messages = page.messages as HistoryItem[];
    log.info('Messages loaded', { channelId, count: messages.length, hasMore: page.has_more });
    this.store.replaceChannelHistory(channelId, messages, page.has_more);
  }

  /** The page before the window's oldest message. */
  async loadOlderMessages(channelId: Id, signal?: AbortSignal): Promise<void> {
    const list = this.store.selectChannelMessages(channelId);
    if (list.length === 0) return;
    const before = list[0]!.id;
    const page = await this.request(channelId, { before }, signal, {
      log: 'Failed to load older messages',
      shown: 'Failed to load older messages',
    });
    if (!page) return;
    if (this.store.selectChannelMessages(channelId)[0]?.id !== before) {
      log.debug('Older page dropped: the window moved', { channelId, before });
      return;
    }
    this.store.prependOlderPage(channelId, page.messages as HistoryItem[], page.has_more);
  }

  /** The page after the window's newest message. */
  async loadNewerMessages(channelId: Id, signal?: AbortSignal): Promise<void> {
    const list = this.store.selectChannelMessages(channelId);
    if (list.length === 0) return;
    const after = list[list.length - 1]!.id;
    const page = await this.request(channelId, { after }, signal, {
      log: 'Failed to load newer messages',
      shown: 'Failed to load newer messages',
    });
    if (!page) return;
    if (this.store.selectChannelMessages(channelId).at(-1)?.id !== after) {
      log.debug('Newer page dropped: the window moved', { channelId, after });
      return;
    }
    this.store.appendNewerPage(channelId, page.messages as HistoryItem[], page.has_more_after ?? false);
  }

  /** The page around a message; it replaces the window. */
  async jumpToMessage(channelId: Id, messageId: Id, signal?: AbortSignal): Promise<boolean> {
    this.abortPending(channelId);
    const page = await this.request(channelId, { around: messageId }, signal, {
      log: 'Failed to jump to message',
      data: { messageId },
      shown: 'Failed to load message',
    });
    if (!page) return false;
    this.store.replaceAroundWindow(
      channelId,
      page.messages as HistoryItem[],
      page.has_more,
      page.has_more_after ?? false,
    );
    return true;
  }
}

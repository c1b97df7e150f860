// A channel's history held in memory that answers pages the way the server's
// history route does: newest first, at most 100 per page, `has_more` for
// older messages and `has_more_after` for newer ones on `after` and
// `around` requests, an `around` page split evenly around its message.
import type { ChatMessagePayload, HistoryItem, MessagePage } from '../model';

export interface PageQuery {
  before?: number;
  after?: number;
  around?: number;
  limit?: number;
}

export const PAGE_LIMIT_MAX = 100;

export function historyItem(channelId: number, id: number, extra: Partial<HistoryItem> = {}): HistoryItem {
  return {
    id,
    channel_id: channelId,
    user: { id: 1 + (id % 7), username: `user${id % 7}`, avatar: null },
    content: `message ${id}`,
    reply_to: null,
    attachments: [],
    reactions: [],
    pinned: false,
    edited_at: null,
    deleted: false,
    timestamp: new Date(Date.UTC(2026, 0, 1) + id * 1000).toISOString(),
    ...extra,
  };
}

export class HistorySource {
  /** Ascending by id. */
  readonly items: HistoryItem[] = [];

  constructor(
    readonly channelId: number,
    count: number,
    firstId = 1,
  ) {
    for (let i = 0; i < count; i++) this.items.push(historyItem(channelId, firstId + i));
  }

  /** Stores a new message, as a sent message would be. */
  add(id: number): HistoryItem {
    const item = historyItem(this.channelId, id);
    this.items.push(item);
    return item;
  }

  page(q: PageQuery): MessagePage {
    const limit = Math.min(Math.max(1, q.limit ?? 50), PAGE_LIMIT_MAX);
    const all = this.items;
    let start: number;
    let end: number;
    if (q.around !== undefined) {
      const at = all.findIndex((m) => m.id >= q.around!);
      const centre = at < 0 ? all.length : at;
      const older = Math.floor(limit / 2);
      start = Math.max(0, centre - older);
      end = Math.min(all.length, start + limit);
      start = Math.max(0, end - limit);
    } else if (q.after !== undefined) {
      start = all.findIndex((m) => m.id > q.after!);
      if (start < 0) start = all.length;
      end = Math.min(all.length, start + limit);
    } else {
      end = q.before !== undefined ? all.filter((m) => m.id < q.before!).length : all.length;
      start = Math.max(0, end - limit);
    }
    const page: MessagePage = { messages: all.slice(start, end).reverse(), has_more: start > 0 };
    if (q.after !== undefined || q.around !== undefined) page.has_more_after = end < all.length;
    return page;
  }
}

/** A live chat_message frame's payload for a stored message. */
export function liveMessage(channelId: number, id: number): ChatMessagePayload {
  const { user, content, timestamp } = historyItem(channelId, id);
  return { id, channel_id: channelId, user, content, attachments: [], reply_to: null, timestamp };
}

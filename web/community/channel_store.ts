// The channels of the active room, the channel open in the chat area and the
// display order of categories.
import { reconcileMap } from '../shell/store';
import type { ChannelType, Id } from '../connection/protocol';
import { serverCount, StoreBase } from './store_base';

export interface ChannelEntry {
  id: Id;
  name: string;
  type: ChannelType;
  /** null: uncategorised. */
  category: string | null;
  position: number;
  unreadCount: number;
  mentionCount: number;
  lastMessageId: Id | null;
}

/** A channel as the server sends it; the uncategorised channel has category null (or ""). */
export interface ChannelInput {
  id: Id;
  name: string;
  type: ChannelType;
  category?: string | null;
  position: number;
  unread_count?: number;
  mention_count?: number;
  last_message_id?: Id | null;
}

export interface ChannelPatch {
  id: Id;
  name?: string;
  position?: number;
  category?: string | null;
}

export interface CategoryPositionInput {
  name: string;
  position: number;
}

export interface ChannelState {
  channels: Map<Id, ChannelEntry>;
  activeChannelId: Id | null;
  categoryOrder: string[];
}

const initialChannelState = (): ChannelState => ({ channels: new Map(), activeChannelId: null, categoryOrder: [] });

/** "" and anything that is not a text mean uncategorised. */
export function categoryOf(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

function lastIdOf(value: unknown): Id | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function entryOf(record: ChannelInput): ChannelEntry {
  return {
    id: record.id,
    name: record.name,
    type: record.type,
    category: categoryOf(record.category),
    position: record.position,
    unreadCount: serverCount(record.unread_count),
    mentionCount: serverCount(record.mention_count),
    lastMessageId: lastIdOf(record.last_message_id),
  };
}

function withEntry(s: ChannelState, entry: ChannelEntry): ChannelState {
  const channels = new Map(s.channels);
  channels.set(entry.id, entry);
  return { ...s, channels };
}

const sameOrder = (a: readonly string[], b: readonly string[]): boolean =>
  a.length === b.length && a.every((name, i) => name === b[i]);

export class ChannelStore extends StoreBase<ChannelState> {
  constructor() {
    super(initialChannelState, 'channels');
  }

  /** Replaces the channels with the server's list; the active channel is not touched. */
  setChannels(records: readonly ChannelInput[]): void {
    const entries = records.map((r) => [r.id, entryOf(r)] as const);
    this.setState((s) => {
      const channels = reconcileMap(s.channels, entries);
      return channels === s.channels ? s : { ...s, channels };
    });
  }

  setCategoryOrder(positions: readonly CategoryPositionInput[]): void {
    const order = positions
      .map((p, index) => ({ name: p.name, position: p.position, index }))
      .sort((a, b) => a.position - b.position || a.index - b.index)
      .map((p) => p.name);
    this.setState((s) => (sameOrder(s.categoryOrder, order) ? s : { ...s, categoryOrder: order }));
  }

  addChannel(channel: ChannelInput): void {
    const entry = entryOf({ ...channel, unread_count: 0, mention_count: 0, last_message_id: null });
    this.setState((s) => withEntry(s, entry));
  }

  putChannelEntry(entry: ChannelEntry): void {
    this.setState((s) => withEntry(s, entry));
  }

  updateChannel(patch: ChannelPatch): void {
    this.setState((s) => {
      const old = s.channels.get(patch.id);
      if (!old) return s;
      const next = { ...old };
      if ('name' in patch && patch.name !== undefined) next.name = patch.name;
      if ('position' in patch && patch.position !== undefined) next.position = patch.position;
      if ('category' in patch) next.category = categoryOf(patch.category);
      if (next.name === old.name && next.position === old.position && next.category === old.category) return s;
      return withEntry(s, next);
    });
  }

  setChannelPosition(id: Id, position: number): void {
    this.setState((s) => {
      const old = s.channels.get(id);
      if (!old || old.position === position) return s;
      return withEntry(s, { ...old, position });
    });
  }

  removeChannel(id: Id): void {
    this.setState((s) => {
      if (!s.channels.has(id)) return s.activeChannelId === id ? { ...s, activeChannelId: null } : s;
      const channels = new Map(s.channels);
      channels.delete(id);
      return { ...s, channels, activeChannelId: s.activeChannelId === id ? null : s.activeChannelId };
    });
  }

  /** Back to the initial state: no channels, no active channel, no category order. */
  resetChannels(): void {
    this.resetState();
  }

  reset(): void {
    this.resetState();
  }

  /** Makes the channel active (an unknown id too) and zeroes its counters in the same update. */
  selectChannel(id: Id | null): void {
    this.setState((s) => {
      if (id === null) return s.activeChannelId === null ? s : { ...s, activeChannelId: null };
      const entry = s.channels.get(id);
      let next = s.activeChannelId === id ? s : { ...s, activeChannelId: id };
      if (entry && (entry.unreadCount !== 0 || entry.mentionCount !== 0)) {
        next = withEntry(next, { ...entry, unreadCount: 0, mentionCount: 0 });
      }
      return next;
    });
  }

  clearChannelUnread(id: Id): void {
    this.setState((s) => {
      const entry = s.channels.get(id);
      if (!entry || (entry.unreadCount === 0 && entry.mentionCount === 0)) return s;
      return withEntry(s, { ...entry, unreadCount: 0, mentionCount: 0 });
    });
  }

  incrementChannelUnread(id: Id): void {
    this.setState((s) => {
      const entry = s.channels.get(id);
      if (!entry || s.activeChannelId === id) return s;
      return withEntry(s, { ...entry, unreadCount: entry.unreadCount + 1 });
    });
  }

  incrementChannelMention(id: Id): void {
    this.setState((s) => {
      const entry = s.channels.get(id);
      if (!entry || s.activeChannelId === id) return s;
      return withEntry(s, { ...entry, mentionCount: entry.mentionCount + 1 });
    });
  }

  selectActiveChannel(): ChannelEntry | null {
    const s = this.getState();
    return s.activeChannelId === null ? null : (s.channels.get(s.activeChannelId) ?? null);
  }

  groupChannelsByCategory(): Map<string | null, ChannelEntry[]> {
    return groupChannelsByCategory(this.getState());
  }
}

/**
 * The channel list's groups in display order: by the category's rank in
 * `categoryOrder` (unlisted last, the uncategorised group under the empty
 * name), then groups with a non-voice channel first, then the smallest
 * position, then first appearance. Inside a group by position, ties in map order.
 */
export function groupChannelsByCategory(state: ChannelState): Map<string | null, ChannelEntry[]> {
  const groups = new Map<string | null, ChannelEntry[]>();
  for (const entry of state.channels.values()) {
    if (entry.type === 'dm') continue;
    let group = groups.get(entry.category);
    if (!group) groups.set(entry.category, (group = []));
    group.push(entry);
  }
  const rankOf = new Map<string, number>();
  state.categoryOrder.forEach((name, index) => rankOf.set(name, index));
  const ranked = [...groups].map(([category, channels], appearance) => {
    const sorted = channels
      .map((entry, index) => ({ entry, index }))
      .sort((a, b) => a.entry.position - b.entry.position || a.index - b.index)
      .map((x) => x.entry);
    return {
      category,
      channels: sorted,
      rank: rankOf.get(category ?? '') ?? Number.POSITIVE_INFINITY,
      voiceOnly: sorted.every((c) => c.type === 'voice') ? 1 : 0,
      minPosition: Math.min(...sorted.map((c) => c.position)),
      appearance,
    };
  });
  ranked.sort(
    (a, b) =>
      (a.rank === b.rank ? 0 : a.rank < b.rank ? -1 : 1) ||
      a.voiceOnly - b.voiceOnly ||
      a.minPosition - b.minPosition ||
      a.appearance - b.appearance,
  );
  return new Map(ranked.map((g) => [g.category, g.channels]));
}

export const channelStore = new ChannelStore();

// The arithmetic of the virtualised message list: item heights in a Fenwick
// tree, the timeline of dividers and grouped messages, height estimates for
// items not measured yet, and which items a scroll position needs drawn.
import { extractUrls, youtubeVideoId } from '../content/link_preview';
import { isVoiceFileName } from '../content/media';
import { isGroupedWith, isSameDay } from '../shell/time';
import type { ChatMessage } from './model';

/** Items drawn beyond each edge of the visible ones. */
export const OVERSCAN_ITEMS = 20;
/** DM items are measured 2 px taller than their boxes. */
export const DM_EXTRA_HEIGHT = 2;

/** Heights of n items with prefix sums and offset look-ups in O(log n). */
export class HeightIndex {
  readonly n: number;
  private readonly values: Float64Array;
  private readonly tree: Float64Array;

  constructor(n: number) {
    this.n = n;
    this.values = new Float64Array(n);
    this.tree = new Float64Array(n + 1);
  }

  set(index: number, height: number): void {
    const delta = height - this.values[index]!;
    if (delta === 0) return;
    this.values[index] = height;
    for (let pos = index + 1; pos <= this.n; pos += pos & -pos) this.tree[pos]! += delta;
  }

  get(index: number): number {
    return this.values[index]!;
  }

  /** Sum of the heights of items 0..index; 0 for a negative index. */
  prefixSum(index: number): number {
    let sum = 0;
    for (let pos = Math.min(index, this.n - 1) + 1; pos > 0; pos -= pos & -pos) sum += this.tree[pos]!;
    return sum;
  }

  get total(): number {
    return this.prefixSum(this.n - 1);
  }

  /** The item holding the offset; an offset on a boundary belongs to the item below it; capped at the last item. */
  findIndex(offset: number): number {
    let pos = 0;
    let sum = 0;
    let step = 1;
    while (step * 2 <= this.n) step *= 2;
    for (; step > 0; step >>= 1) {
      const next = pos + step;
      if (next <= this.n && sum + this.tree[next]! <= offset) {
        pos = next;
        sum += this.tree[next]!;
      }
    }
    return Math.min(pos, this.n - 1);
  }
}

export type TimelineItem =
  { kind: 'divider'; timestamp: string } | { kind: 'message'; message: ChatMessage; isGrouped: boolean };

/** A divider before the first message of each local day; a message is grouped by its predecessor, a divider between them or not. */
export function buildTimelineItems(messages: readonly ChatMessage[]): TimelineItem[] {
  const items: TimelineItem[] = [];
  let previous: ChatMessage | null = null;
  for (const message of messages) {
    if (previous === null || !isSameDay(previous.timestamp, message.timestamp)) {
      items.push({ kind: 'divider', timestamp: message.timestamp });
    }
    items.push({ kind: 'message', message, isGrouped: previous !== null && isGroupedWith(previous, message) });
    previous = message;
  }
  return items;
}

/** The key an item's measured height is remembered under across rebuilds. */
export function itemKey(item: TimelineItem): string {
  return item.kind === 'divider' ? `div-${item.timestamp}` : `msg-${item.message.id}`;
}

const IMAGE_LINK = /\.(png|jpe?g|gif|webp)(\?\S*)?(\s|$)/i;

/** The height an item is taken to have until it is measured. */
export function estimateItemHeight(item: TimelineItem, dm: boolean): number {
  if (item.kind === 'divider') return dm ? 34 : 32;
  const { message, isGrouped } = item;
  let height = dm ? (isGrouped ? 40 : 38) : isGrouped ? 22 : 61;
  for (const a of message.attachments) {
    if (a.mime.startsWith('image/')) height += 220;
    else if (a.mime.startsWith('audio/') || (a.mime === 'video/webm' && isVoiceFileName(a.filename))) height += 80;
    else if (a.mime.startsWith('video/')) {
      const { width, height: h } = a;
      if (width !== undefined && h !== undefined && width > 0 && h > 0) {
        const s = Math.min(1, 700 / width, 560 / h);
        height += Math.round(h * s) + 4;
      } else {
        height += 244;
      }
    }
  }
  if (IMAGE_LINK.test(message.content)) height += 220;
  if (extractUrls(message.content).some((url) => youtubeVideoId(url) !== null)) height += 320;
  return height;
}

/** The items a viewport needs drawn: the visible ones and 20 more on each side, as [first, end). */
export function wantedRange(index: HeightIndex, scrollTop: number, clientHeight: number): [number, number] {
  if (index.n === 0) return [0, 0];
  const first = index.findIndex(scrollTop);
  const last = index.findIndex(scrollTop + clientHeight);
  return [Math.max(0, first - OVERSCAN_ITEMS), Math.min(index.n, last + OVERSCAN_ITEMS + 1)];
}

/** The spacers' heights around the drawn range [first, end): they and the drawn items add up to the total. */
export function spacerHeights(index: HeightIndex, first: number, end: number): { top: number; bottom: number } {
  return { top: index.prefixSum(first - 1), bottom: index.total - index.prefixSum(end - 1) };
}

import { describe, expect, it } from 'vitest';
import {
  buildTimelineItems,
  estimateItemHeight,
  HeightIndex,
  itemKey,
  spacerHeights,
  wantedRange,
  type TimelineItem,
} from './message_list_layout';
import type { ChatMessage } from './model';

function msg(id: number, timestamp: string, fields: Partial<ChatMessage> = {}): ChatMessage {
  return {
    id,
    channelId: 1,
    user: { id: 2, username: 'friend', avatar: null },
    content: '',
    replyTo: null,
    attachments: [],
    reactions: [],
    pinned: false,
    editedAt: null,
    deleted: false,
    timestamp,
    forwardedFrom: null,
    ...fields,
  };
}

function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

describe('HeightIndex', () => {
  it('agrees with plain sums through random updates, and finds the item of every offset', () => {
    const random = rng(7);
    for (const n of [1, 2, 3, 7, 8, 9, 100, 513]) {
      const index = new HeightIndex(n);
      const plain = new Array<number>(n).fill(0);
      for (let step = 0; step < 3 * n; step++) {
        const i = Math.floor(random() * n);
        const h = Math.floor(random() * 300);
        index.set(i, h);
        plain[i] = h;
      }
      const prefix = (i: number) => plain.slice(0, i + 1).reduce((a, b) => a + b, 0);
      for (let i = -1; i < n; i++) expect(index.prefixSum(i)).toBe(prefix(i));
      expect(index.total).toBe(prefix(n - 1));
      for (let i = 0; i < n; i++) {
        if (plain[i] === 0) continue;
        const top = prefix(i - 1);
        expect(index.findIndex(top), `top of ${i} of ${n}`).toBe(i);
        expect(index.findIndex(top + plain[i]! - 0.5)).toBe(i);
      }
      expect(index.findIndex(index.total)).toBe(n - 1);
      expect(index.findIndex(index.total + 1000)).toBe(n - 1);
    }
  });

  it('puts an offset on a boundary in the item below it', () => {
    const index = new HeightIndex(3);
    [10, 20, 30].forEach((h, i) => index.set(i, h));
    expect([0, 9.9, 10, 29.9, 30, 60].map((o) => index.findIndex(o))).toEqual([0, 0, 1, 1, 2, 2]);
    expect(index.get(1)).toBe(20);
  });
});

describe('timeline', () => {
  const local = (d: number, h: number, m: number) => new Date(2026, 2, d, h, m).toISOString();

  it('a divider starts each local day, and a message is still grouped across it', () => {
    const items = buildTimelineItems([msg(1, local(1, 23, 58)), msg(2, local(2, 0, 1)), msg(3, local(2, 0, 10))]);
    expect(items.map((i) => (i.kind === 'divider' ? 'div' : `${i.message.id}${i.isGrouped ? 'g' : ''}`))).toEqual([
      'div',
      '1',
      'div',
      '2g',
      '3',
    ]);
    expect(itemKey(items[0]!)).toBe(`div-${local(1, 23, 58)}`);
    expect(itemKey(items[1]!)).toBe('msg-1');
  });
});

describe('estimates', () => {
  const item = (fields: Partial<ChatMessage>, isGrouped = false): TimelineItem => ({
    kind: 'message',
    message: msg(1, '2026-03-01T10:00:00Z', fields),
    isGrouped,
  });
  const file = (mime: string, filename = 'f', width?: number, height?: number) =>
    ({ id: '1', url: '/f', filename, mime, width, height }) as ChatMessage['attachments'][number];

  it.each([
    ['divider', { kind: 'divider', timestamp: 'x' } as TimelineItem, false, 32],
    ['DM divider', { kind: 'divider', timestamp: 'x' } as TimelineItem, true, 34],
    ['plain', item({}), false, 61],
    ['grouped', item({}, true), false, 22],
    ['DM', item({}), true, 38],
    ['DM grouped', item({}, true), true, 40],
    ['image and voice', item({ attachments: [file('image/png'), file('video/webm', 'voice-123.webm')] }), false, 361],
    ['wide video', item({ attachments: [file('video/mp4', 'v', 1400, 700)] }), false, 61 + 350 + 4],
    ['video without size', item({ attachments: [file('video/mp4')] }), false, 61 + 244],
    ['other file', item({ attachments: [file('application/zip')] }), false, 61],
    ['image link', item({ content: 'see https://a.test/x.JPG?s=1 ok' }), false, 281],
    ['YouTube link', item({ content: 'https://youtu.be/dQw4w9WgXcQ' }), false, 381],
  ])('%s', (_name, it, dm, expected) => {
    expect(estimateItemHeight(it, dm)).toBe(expected);
  });
});

describe('the drawn range', () => {
  it('covers the viewport and 20 items each side, and the spacers with it make the total', () => {
    const index = new HeightIndex(200);
    for (let i = 0; i < 200; i++) index.set(i, 50);
    expect(wantedRange(index, 0, 500)).toEqual([0, 31]);
    expect(wantedRange(index, 5000, 500)).toEqual([80, 131]);
    expect(wantedRange(index, 9500, 500)).toEqual([170, 200]);
    const random = rng(3);
    for (let i = 0; i < 200; i++) index.set(i, 10 + Math.floor(random() * 200));
    for (let k = 0; k < 50; k++) {
      const [first, end] = wantedRange(index, random() * index.total, 700);
      const { top, bottom } = spacerHeights(index, first, end);
      let drawn = 0;
      for (let i = first; i < end; i++) drawn += index.get(i);
      expect(top + drawn + bottom).toBeCloseTo(index.total, 6);
      expect(top).toBe(index.prefixSum(first - 1));
    }
    expect(wantedRange(new HeightIndex(0), 0, 500)).toEqual([0, 0]);
  });
});

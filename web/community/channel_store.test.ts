import { describe, expect, it } from 'vitest';
import { ChannelStore, type ChannelInput } from './channel_store';

const ch = (
  id: number,
  category: string | null,
  position: number,
  type: ChannelInput['type'] = 'text',
): ChannelInput => ({
  id,
  name: `c${id}`,
  type,
  category,
  position,
});

const groupsOf = (store: ChannelStore) =>
  [...store.groupChannelsByCategory()].map(([category, list]) => [category, list.map((c) => c.id)]);

describe('groupChannelsByCategory', () => {
  it.each([
    {
      label: 'the category order wins over positions',
      channels: [ch(1, 'B', 0), ch(2, 'A', 9)],
      order: ['A', 'B'],
      groups: [
        ['A', [2]],
        ['B', [1]],
      ],
    },
    {
      label: 'an unlisted voice-only category follows an unlisted text one whatever the positions',
      channels: [ch(1, 'Voice', 0, 'voice'), ch(2, 'Talk', 5), ch(3, 'Listed', 9)],
      order: ['Listed'],
      groups: [
        ['Listed', [3]],
        ['Talk', [2]],
        ['Voice', [1]],
      ],
    },
    {
      label: 'uncategorised channels rank under the empty name',
      channels: [ch(1, 'A', 0), ch(2, null, 0), ch(3, '', 1)],
      order: ['', 'A'],
      groups: [
        [null, [2, 3]],
        ['A', [1]],
      ],
    },
    {
      label: 'uncategorised channels come after listed ones when the empty name is not listed',
      channels: [ch(2, null, 0), ch(1, 'A', 4)],
      order: ['A'],
      groups: [
        ['A', [1]],
        [null, [2]],
      ],
    },
    {
      label: 'equal positions keep the server order, dm entries are left out',
      channels: [ch(4, 'A', 1), ch(3, 'A', 1), ch(5, 'A', 0), ch(6, null, 0, 'dm')],
      order: [],
      groups: [['A', [5, 4, 3]]],
    },
    {
      label: 'unlisted groups go by smallest position, then first appearance',
      channels: [ch(1, 'X', 3), ch(2, 'Y', 1), ch(3, 'Z', 3)],
      order: [],
      groups: [
        ['Y', [2]],
        ['X', [1]],
        ['Z', [3]],
      ],
    },
    {
      label: 'a name listed twice takes its last index',
      channels: [ch(1, 'A', 0), ch(2, 'B', 0)],
      order: ['A', 'B', 'A'],
      groups: [
        ['B', [2]],
        ['A', [1]],
      ],
    },
  ])('$label', ({ channels, order, groups }) => {
    const store = new ChannelStore();
    store.setChannels(channels);
    store.setCategoryOrder(order.map((name, position) => ({ name, position })));
    expect(groupsOf(store)).toEqual(groups);
  });
});

describe('ChannelStore', () => {
  it('reads missing and bad counters as 0 and keeps the map on an identical list', () => {
    const store = new ChannelStore();
    const list: ChannelInput[] = [
      { ...ch(1, 'A', 0), unread_count: 3, mention_count: 1, last_message_id: 40 },
      { ...ch(2, 'A', 1), unread_count: -1, mention_count: 0.5 },
      ch(3, 'A', 2),
    ];
    store.setChannels(list);
    const s = store.getState();
    expect([...s.channels.values()].map((c) => [c.unreadCount, c.mentionCount, c.lastMessageId])).toEqual([
      [3, 1, 40],
      [0, 0, null],
      [0, 0, null],
    ]);
    store.setChannels(list.map((c) => ({ ...c })));
    expect(store.getState()).toBe(s);
  });

  it('never counts on the active channel, and selecting zeroes both counters in one update', async () => {
    const store = new ChannelStore();
    store.setChannels([{ ...ch(1, 'A', 0), unread_count: 3, mention_count: 1 }, ch(2, 'A', 1)]);
    let deliveries = 0;
    store.subscribe(() => deliveries++);
    store.selectChannel(1);
    await Promise.resolve();
    expect(deliveries).toBe(1);
    expect(store.selectActiveChannel()).toMatchObject({ id: 1, unreadCount: 0, mentionCount: 0 });
    const before = store.getState();
    store.incrementChannelUnread(1);
    store.incrementChannelMention(1);
    expect(store.getState()).toBe(before);
    store.incrementChannelUnread(2);
    store.incrementChannelMention(2);
    store.incrementChannelUnread(99);
    expect(store.getState().channels.get(2)).toMatchObject({ unreadCount: 1, mentionCount: 1 });
    store.clearChannelUnread(2);
    expect(store.getState().channels.get(2)).toMatchObject({ unreadCount: 0, mentionCount: 0 });
  });

  it('makes an unknown channel active and clears the active id when its channel is removed', () => {
    const store = new ChannelStore();
    store.selectChannel(77);
    expect(store.getState().activeChannelId).toBe(77);
    expect(store.selectActiveChannel()).toBeNull();
    store.addChannel(ch(77, '', 0));
    expect(store.getState().channels.get(77)).toMatchObject({ category: null, unreadCount: 0, lastMessageId: null });
    store.removeChannel(77);
    expect(store.getState().activeChannelId).toBeNull();
  });

  it('updates present keys only and ignores unknown ids or unchanged positions', () => {
    const store = new ChannelStore();
    store.setChannels([ch(1, 'A', 0)]);
    const s = store.getState();
    store.updateChannel({ id: 9, name: 'x' });
    store.setChannelPosition(1, 0);
    store.setChannelPosition(9, 3);
    store.setCategoryOrder([]);
    expect(store.getState()).toBe(s);
    store.updateChannel({ id: 1, name: 'renamed', category: '' });
    expect(store.getState().channels.get(1)).toMatchObject({ name: 'renamed', category: null, position: 0 });
    store.setCategoryOrder([
      { name: 'B', position: 2 },
      { name: 'A', position: 1 },
      { name: 'C', position: 1 },
    ]);
    expect(store.getState().categoryOrder).toEqual(['A', 'C', 'B']);
  });
});

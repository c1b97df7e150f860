import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setSidebarMode, UiStore } from '../shell/ui_store';
import { channelStore } from './channel_store';
import { roomStore } from './room_store';
import { roomsSummary, ServerStrip, stripItem } from './server_strip';
import { channel, FakeWs, memoryMutes, resetCommunity, room, settle } from './testing/community_fixture';

beforeEach(() => resetCommunity());
afterEach(() => document.body.replaceChildren());

describe('strip items', () => {
  const mutes = new Set([3]);
  const muted = (id: number) => mutes.has(id);

  it.each([
    // [room, active, unread, mentions, mode, class, badge]
    [
      'active room sums its non-DM channels',
      1,
      2,
      1,
      'channels',
      'server-strip-item active server-strip-item--unread',
      '2',
    ],
    [
      'an inactive room with 150 unread shows 99+',
      2,
      150,
      0,
      'channels',
      'server-strip-item server-strip-item--unread',
      '99+',
    ],
    [
      'an inactive room with only mentions shows the mention count',
      4,
      0,
      3,
      'channels',
      'server-strip-item server-strip-item--unread',
      '3',
    ],
    ['a muted room with unread has a grey badge and no marker', 3, 5, 0, 'channels', 'server-strip-item', '5'],
    [
      'the active room is not marked active in mode "dms"',
      1,
      2,
      1,
      'dms',
      'server-strip-item server-strip-item--unread',
      '2',
    ],
  ] as const)('%s', (_name, id, unread, mentions, mode, className, badge) => {
    roomStore.setRooms([room(1), room(2), room(3), room(4)], 1);
    if (id === 1) {
      channelStore.setChannels([
        channel(10, 'text', null, 0, { unread_count: unread, mention_count: mentions }),
        channel(11, 'dm', null, 1, { unread_count: 40, mention_count: 9 }),
      ]);
    } else {
      roomStore.setRoomUnreadCounts(id, unread, mentions);
    }
    const s = roomStore.getState();
    const r = s.rooms.find((x) => x.id === id)!;
    const item = stripItem(r, s, channelStore.getState(), mode, muted);
    expect([item.className, item.badgeText]).toEqual([className, badge]);
    expect(item.badgeClass).toBe(id === 3 ? 'server-strip-badge' : 'server-strip-badge server-strip-badge--active');
  });

  it('keys its rebuilds on structured tuples: "ab"+"c" and "a"+"bc" differ', () => {
    const a = { rooms: [room(1, { name: 'ab' }), room(2, { name: 'c' })], activeRoomId: 1, roomUnread: new Map() };
    const b = { rooms: [room(1, { name: 'a' }), room(2, { name: 'bc' })], activeRoomId: 1, roomUnread: new Map() };
    expect(roomsSummary(a)).not.toBe(roomsSummary(b));
  });
});

describe('ServerStrip', () => {
  const mount = () => {
    const ws = new FakeWs();
    const strip = ServerStrip({ ws: ws.asClient(), mutes: memoryMutes(), onJoin: () => {}, onCreate: () => {} });
    document.body.appendChild(strip.element);
    return {
      ws,
      strip,
      items: () => [...strip.element.querySelectorAll<HTMLElement>('.server-strip-item[data-room-id]')],
    };
  };

  it('draws one icon per room with the first letter, the emoji whole', async () => {
    roomStore.setRooms([room(1, { name: 'halvo' }), room(2, { name: '😀 Fun' })], 1);
    const { items } = mount();
    await settle();
    expect(items().map((i) => [i.title, i.querySelector('.server-strip-icon')!.textContent])).toEqual([
      ['halvo', 'H'],
      ['😀 Fun', '😀'],
    ]);
  });

  it('a click on another room focuses it; the active room does nothing in mode "channels"', async () => {
    roomStore.setRooms([room(1), room(2)], 1);
    const { ws, items } = mount();
    await settle();
    items()[0]!.click();
    expect(ws.sent).toEqual([]);
    items()[1]!.click();
    expect(roomStore.getState().activeRoomId).toBe(2);
    expect(ws.of('room_focus')).toEqual([{ room_id: 2 }]);
  });

  it('in mode "dms" a click on the active room goes back to its channels without a room_focus', async () => {
    roomStore.setRooms([room(1), room(2)], 1);
    channelStore.setChannels([channel(10)]);
    channelStore.selectChannel(10);
    setSidebarMode('dms');
    const { ws, items } = mount();
    await settle();
    items()[0]!.click();
    expect(UiStore.getState().sidebarMode).toBe('channels');
    expect(channelStore.getState().activeChannelId).toBeNull();
    expect(ws.sent).toEqual([]);
  });

  it("rebuilds when the active room's counters change", async () => {
    roomStore.setRooms([room(1), room(2)], 1);
    channelStore.setChannels([channel(10)]);
    const { items } = mount();
    await settle();
    expect(items()[0]!.querySelector('.server-strip-badge')).toBeNull();
    channelStore.incrementChannelUnread(10);
    await settle();
    expect(items()[0]!.querySelector('.server-strip-badge')!.textContent).toBe('1');
  });
});

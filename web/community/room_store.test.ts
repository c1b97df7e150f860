import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Room } from '../connection/protocol';
import {
  LAST_ACTIVE_ROOM_KEY,
  loadLastActiveRoom,
  loadRoomAvatarCache,
  ROOM_AVATARS_KEY,
  RoomStore,
} from './room_store';

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

const room = (id: number, avatar: string | null = null): Room => ({
  id,
  name: `Room ${id}`,
  avatar,
  is_default: id === 1,
  description: '',
});

describe('room local-storage keys', () => {
  it.each([
    ['missing', null, null],
    ['empty', '', null],
    ['a number', '12', 12],
    ['letters', 'abc', null],
    ['the saved null', 'null', null],
  ])('last active room %s', (_label, raw, expected) => {
    if (raw !== null) localStorage.setItem(LAST_ACTIVE_ROOM_KEY, raw);
    expect(loadLastActiveRoom()).toBe(expected);
  });

  it.each([
    ['missing', null, {}],
    ['unparsable', '{', {}],
    ['null', 'null', {}],
    ['an array', '["a"]', {}],
    ['an object with wrong-typed values', '{"1":"/a.png","2":5,"3":"","4":{"x":1},"5":null}', { '1': '/a.png' }],
  ])('avatar cache %s', (_label, raw, expected) => {
    if (raw !== null) localStorage.setItem(ROOM_AVATARS_KEY, raw);
    expect(loadRoomAvatarCache()).toEqual(expected);
  });

  it('keeps working in memory when storage fails', () => {
    const fail = () => {
      throw new Error('denied');
    };
    vi.stubGlobal('localStorage', { getItem: fail, setItem: fail });
    const rooms = new RoomStore();
    rooms.setRooms([room(1, '/a.png')], 1);
    rooms.setRoomAvatarCache(1, '/b.png');
    expect(rooms.getState().rooms[0]!.avatar).toBe('/a.png');
    expect([loadLastActiveRoom(), loadRoomAvatarCache()]).toEqual([null, {}]);
  });

  it('replaces an array cache with an object at the next write', () => {
    localStorage.setItem(ROOM_AVATARS_KEY, '[1,2]');
    new RoomStore().setRoomAvatarCache(4, '/r4.png');
    expect(JSON.parse(localStorage.getItem(ROOM_AVATARS_KEY)!)).toEqual({ '4': '/r4.png' });
  });
});

describe('RoomStore', () => {
  it('merges avatars with the cache, saves the active room and keeps identity on a repeat', () => {
    localStorage.setItem(ROOM_AVATARS_KEY, JSON.stringify({ '2': '/cached2.png', '3': 7 }));
    const rooms = new RoomStore();
    rooms.setRooms([room(1, '/one.png'), room(2), room(3)], 2);
    const s = rooms.getState();
    expect(s.rooms.map((r) => r.avatar)).toEqual(['/one.png', '/cached2.png', null]);
    expect(s.activeRoomId).toBe(2);
    expect(localStorage.getItem(LAST_ACTIVE_ROOM_KEY)).toBe('2');
    expect(loadRoomAvatarCache()).toEqual({ '1': '/one.png', '2': '/cached2.png' });

    rooms.setRooms([room(1, '/one.png'), room(2), room(3)], 2);
    expect(rooms.getState()).toBe(s);
  });

  it('room_updated with a null avatar removes the avatar and its cache entry for later readies', () => {
    const rooms = new RoomStore();
    rooms.setRooms([room(5, '/five.png')], 5);
    rooms.patchRoom(5, { avatar: null });
    rooms.setRoomAvatarCache(5, null);
    rooms.setRooms([room(5)], 5);
    expect(rooms.getState().rooms[0]!.avatar).toBeNull();
    expect(loadRoomAvatarCache()).toEqual({});
  });

  it('keeps room_unread of valid keys with counters, reading bad counters as 0', () => {
    const rooms = new RoomStore();
    rooms.setRoomUnread({
      '2': { unread: 3, mentions: 1 },
      '3': { unread: 0, mentions: 0 },
      x: { unread: 4, mentions: 0 },
      '4': { unread: -2, mentions: 1.5 },
      '5': { unread: 2.5, mentions: 2 },
      '6': 'lots',
    });
    expect([...rooms.getState().roomUnread]).toEqual([
      [2, { unread: 3, mentions: 1 }],
      [5, { unread: 0, mentions: 2 }],
    ]);
  });

  it('moves counters in and out of roomUnread', () => {
    const rooms = new RoomStore();
    rooms.incrementRoomUnread(7, false);
    rooms.incrementRoomUnread(7, true);
    expect(rooms.getState().roomUnread.get(7)).toEqual({ unread: 2, mentions: 1 });
    const before = rooms.getState();
    rooms.setRoomUnreadCounts(7, 2, 1);
    expect(rooms.getState()).toBe(before);
    rooms.setRoomUnreadCounts(7, 0, 0);
    expect(rooms.getState().roomUnread.has(7)).toBe(false);
    rooms.setRoomUnreadCounts(8, -1, 0);
    expect(rooms.getState().roomUnread.size).toBe(0);
    rooms.setRoomUnreadCounts(8, 3, 1);
    rooms.clearRoomUnread(8);
    expect(rooms.getState().roomUnread.size).toBe(0);
  });

  it('adds, removes and patches rooms', () => {
    const rooms = new RoomStore();
    rooms.setRooms([room(1), room(2)], 2);
    rooms.addRoom({ ...room(1), name: 'again' });
    expect(rooms.getState().rooms.map((r) => [r.id, r.name])).toEqual([
      [2, 'Room 2'],
      [1, 'again'],
    ]);
    rooms.patchActiveRoom({ name: 'renamed' });
    expect(rooms.getState().rooms[0]!.name).toBe('renamed');
    rooms.removeRoom(2);
    expect(rooms.getState().activeRoomId).toBeNull();
    expect(localStorage.getItem(LAST_ACTIVE_ROOM_KEY)).toBe('2');
    rooms.replaceRooms([room(9)]);
    expect(rooms.getState().rooms.map((r) => r.id)).toEqual([9]);
  });
});

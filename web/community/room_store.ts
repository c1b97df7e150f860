// The rooms of the signed-in user (shown as "servers"), the active room, and
// the unread counters of rooms whose channels are not loaded. Two
// local-storage keys remember the last active room and the rooms' avatars.
import { reconcileList, reconcileMap } from '../shell/store';
import type { Id, Room } from '../connection/protocol';
import { isPlainObject, readStorage, readStorageJson, serverCount, StoreBase, writeStorage } from './store_base';

export type { Room } from '../connection/protocol';

export interface RoomUnreadCounts {
  unread: number;
  mentions: number;
}

export interface RoomState {
  rooms: Room[];
  activeRoomId: Id | null;
  roomUnread: Map<Id, RoomUnreadCounts>;
}

export const LAST_ACTIVE_ROOM_KEY = 'halvo_last_active_room';
export const ROOM_AVATARS_KEY = 'halvo_room_avatars';

const initialRoomState = (): RoomState => ({ rooms: [], activeRoomId: null, roomUnread: new Map() });

/** The last active room, or null when none is stored or the text is not a number. */
export function loadLastActiveRoom(): Id | null {
  const raw = readStorage(LAST_ACTIVE_ROOM_KEY);
  if (raw === null || raw === '') return null;
  const id = Number(raw);
  return Number.isFinite(id) ? id : null;
}

function saveLastActiveRoom(id: Id | null): void {
  writeStorage(LAST_ACTIVE_ROOM_KEY, String(id));
}

/** Room id text -> avatar; only entries whose value is a non-empty text are kept. */
export function loadRoomAvatarCache(): Record<string, string> {
  const value = readStorageJson(ROOM_AVATARS_KEY);
  const cache: Record<string, string> = {};
  if (!isPlainObject(value)) return cache;
  for (const [key, avatar] of Object.entries(value)) {
    if (typeof avatar === 'string' && avatar !== '') cache[key] = avatar;
  }
  return cache;
}

function saveRoomAvatarCache(cache: Record<string, string>): void {
  writeStorage(ROOM_AVATARS_KEY, JSON.stringify(cache));
}

const hasAvatar = (avatar: unknown): avatar is string => typeof avatar === 'string' && avatar !== '';

export class RoomStore extends StoreBase<RoomState> {
  constructor() {
    super(initialRoomState, 'rooms');
  }

  /** The ready's room list: avatars merged with the cache, the list reconciled, the active room saved. */
  setRooms(rooms: readonly Room[], activeRoomId: Id | null): void {
    const cache = loadRoomAvatarCache();
    let cacheChanged = false;
    const merged = rooms.map((room) => {
      const key = String(room.id);
      if (hasAvatar(room.avatar)) {
        if (cache[key] !== room.avatar) {
          cache[key] = room.avatar;
          cacheChanged = true;
        }
        return room;
      }
      const cached = cache[key] ?? null;
      return room.avatar === cached ? room : { ...room, avatar: cached };
    });
    if (cacheChanged) saveRoomAvatarCache(cache);
    this.setState((s) => {
      const next = reconcileList(s.rooms, merged, (r) => r.id);
      if (next === s.rooms && s.activeRoomId === activeRoomId) return s;
      return { ...s, rooms: next, activeRoomId };
    });
    saveLastActiveRoom(activeRoomId);
  }

  setActiveRoom(id: Id | null): void {
    this.setState((s) => (s.activeRoomId === id ? s : { ...s, activeRoomId: id }));
    saveLastActiveRoom(id);
  }

  /** The list exactly as given (the answer of GET /rooms). */
  replaceRooms(rooms: readonly Room[]): void {
    this.setState((s) => ({ ...s, rooms: [...rooms] }));
  }

  addRoom(room: Room): void {
    this.setState((s) => ({ ...s, rooms: [...s.rooms.filter((r) => r.id !== room.id), room] }));
  }

  /** Removes the room; the saved last active room is left as it is. */
  removeRoom(id: Id): void {
    this.setState((s) => {
      if (!s.rooms.some((r) => r.id === id)) return s.activeRoomId === id ? { ...s, activeRoomId: null } : s;
      return {
        ...s,
        rooms: s.rooms.filter((r) => r.id !== id),
        activeRoomId: s.activeRoomId === id ? null : s.activeRoomId,
      };
    });
  }

  patchActiveRoom(fields: Partial<Room>): void {
    const id = this.getState().activeRoomId;
    if (id !== null) this.patchRoom(id, fields);
    else this.setState((s) => s);
  }

  /** Merges the fields into the room; a field given as undefined overwrites the stored one. */
  patchRoom(id: Id, fields: Partial<Room>): void {
    this.setState((s) => {
      const index = s.rooms.findIndex((r) => r.id === id);
      if (index < 0) return s;
      const rooms = s.rooms.slice();
      rooms[index] = { ...rooms[index]!, ...fields };
      return { ...s, rooms };
    });
  }

  incrementRoomUnread(roomId: Id, isMention: boolean): void {
    this.setState((s) => {
      const old = s.roomUnread.get(roomId) ?? { unread: 0, mentions: 0 };
      const roomUnread = new Map(s.roomUnread);
      roomUnread.set(roomId, { unread: old.unread + 1, mentions: old.mentions + (isMention ? 1 : 0) });
      return { ...s, roomUnread };
    });
  }

  /** Replaces the counters from the ready's room_unread; bad keys and empty entries are skipped. */
  setRoomUnread(counts: Readonly<Record<string, unknown>> | null | undefined): void {
    const entries: Array<[Id, RoomUnreadCounts]> = [];
    if (isPlainObject(counts)) {
      for (const [key, value] of Object.entries(counts)) {
        const id = Number(key);
        if (key === '' || !Number.isFinite(id) || !isPlainObject(value)) continue;
        const unread = serverCount(value.unread);
        const mentions = serverCount(value.mentions);
        if (unread === 0 && mentions === 0) continue;
        entries.push([id, { unread, mentions }]);
      }
    }
    this.setState((s) => {
      const roomUnread = reconcileMap(s.roomUnread, entries);
      return roomUnread === s.roomUnread ? s : { ...s, roomUnread };
    });
  }

  setRoomUnreadCounts(roomId: Id, unread: number, mentions: number): void {
    const u = serverCount(unread);
    const m = serverCount(mentions);
    this.setState((s) => {
      const old = s.roomUnread.get(roomId);
      if (u === 0 && m === 0) {
        if (!old) return s;
        const roomUnread = new Map(s.roomUnread);
        roomUnread.delete(roomId);
        return { ...s, roomUnread };
      }
      if (old && old.unread === u && old.mentions === m) return s;
      const roomUnread = new Map(s.roomUnread);
      roomUnread.set(roomId, { unread: u, mentions: m });
      return { ...s, roomUnread };
    });
  }

  clearRoomUnread(roomId: Id): void {
    this.setState((s) => {
      if (!s.roomUnread.has(roomId)) return s;
      const roomUnread = new Map(s.roomUnread);
      roomUnread.delete(roomId);
      return { ...s, roomUnread };
    });
  }

  loadLastActiveRoom(): Id | null {
    return loadLastActiveRoom();
  }

  /** A non-empty avatar sets the room's cache entry, an empty or null one deletes it. */
  setRoomAvatarCache(roomId: Id, avatar: string | null | undefined): void {
    const cache = loadRoomAvatarCache();
    const key = String(roomId);
    if (hasAvatar(avatar)) cache[key] = avatar;
    else delete cache[key];
    saveRoomAvatarCache(cache);
  }

  /** Empties the store; the two local-storage keys stay. */
  reset(): void {
    this.resetState();
  }
}

export const roomStore = new RoomStore();

// The friend list, received and sent friend requests, and the platforms that
// online friends are connected with.
import { reconcileList } from '../shell/store';
import type { ClientPlatform, FriendEntry, Id } from '../connection/protocol';
import { StoreBase } from './store_base';

export type { FriendEntry } from '../connection/protocol';

export interface FriendState {
  friends: FriendEntry[];
  incoming: FriendEntry[];
  outgoing: FriendEntry[];
  platforms: Map<Id, ClientPlatform[]>;
}

export type FriendRelation = 'friend' | 'incoming' | 'outgoing' | 'none';

export interface FriendLists {
  friends?: FriendEntry[];
  incoming?: FriendEntry[];
  outgoing?: FriendEntry[];
}

const initialFriendState = (): FriendState => ({ friends: [], incoming: [], outgoing: [], platforms: new Map() });

const has = (list: readonly FriendEntry[], id: Id): boolean => list.some((f) => f.id === id);
const without = (list: FriendEntry[], id: Id): FriendEntry[] =>
  has(list, id) ? list.filter((f) => f.id !== id) : list;

export class FriendStore extends StoreBase<FriendState> {
  constructor() {
    super(initialFriendState, 'friends');
  }

  /** The answer of GET /friends; the platforms are kept. */
  setFriendLists(lists: FriendLists): void {
    const pick = (value: unknown): FriendEntry[] => (Array.isArray(value) ? (value as FriendEntry[]) : []);
    this.setState((s) => {
      const friends = reconcileList(s.friends, pick(lists?.friends), (f) => f.id);
      const incoming = reconcileList(s.incoming, pick(lists?.incoming), (f) => f.id);
      const outgoing = reconcileList(s.outgoing, pick(lists?.outgoing), (f) => f.id);
      if (friends === s.friends && incoming === s.incoming && outgoing === s.outgoing) return s;
      return { ...s, friends, incoming, outgoing };
    });
  }

  setFriendPresence(userId: Id, status: string, platforms: ClientPlatform[]): void {
    this.setState((s) => {
      const index = s.friends.findIndex((f) => f.id === userId);
      if (index < 0) return s;
      const friends = s.friends.slice();
      friends[index] = { ...friends[index]!, status: status as FriendEntry['status'] };
      const map = new Map(s.platforms);
      map.set(userId, Array.isArray(platforms) ? platforms : []);
      return { ...s, friends, platforms: map };
    });
  }

  addIncomingRequest(user: FriendEntry): void {
    this.setState((s) =>
      has(s.incoming, user.id) || has(s.friends, user.id) ? s : { ...s, incoming: [user, ...s.incoming] },
    );
  }

  addFriend(user: FriendEntry): void {
    this.setState((s) => ({
      ...s,
      friends: has(s.friends, user.id) ? s.friends : [user, ...s.friends],
      incoming: without(s.incoming, user.id),
      outgoing: without(s.outgoing, user.id),
    }));
  }

  removeFriendEverywhere(userId: Id): void {
    this.setState((s) => {
      const friends = without(s.friends, userId);
      const incoming = without(s.incoming, userId);
      const outgoing = without(s.outgoing, userId);
      if (friends === s.friends && incoming === s.incoming && outgoing === s.outgoing) return s;
      return { ...s, friends, incoming, outgoing };
    });
  }

  addOutgoingRequest(user: FriendEntry): void {
    this.setState((s) => (has(s.outgoing, user.id) ? s : { ...s, outgoing: [user, ...s.outgoing] }));
  }

  friendRelation(userId: Id): FriendRelation {
    const s = this.getState();
    if (has(s.friends, userId)) return 'friend';
    if (has(s.incoming, userId)) return 'incoming';
    if (has(s.outgoing, userId)) return 'outgoing';
    return 'none';
  }

  resetFriends(): void {
    this.resetState();
  }

  reset(): void {
    this.resetState();
  }
}

export const friendStore = new FriendStore();

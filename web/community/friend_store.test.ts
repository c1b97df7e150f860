import { describe, expect, it } from 'vitest';
import type { FriendEntry } from '../connection/protocol';
import { FriendStore } from './friend_store';

const user = (id: number): FriendEntry => ({ id, username: `f${id}`, avatar: null, status: 'offline' });
const idsOf = (list: FriendEntry[]) => list.map((f) => f.id);

describe('FriendStore', () => {
  it('ignores a request from a friend and moves an accepted user from outgoing to the top of friends', () => {
    const store = new FriendStore();
    store.setFriendLists({ friends: [user(1)], incoming: [], outgoing: [user(2), user(3)] });
    store.addIncomingRequest(user(1));
    store.addIncomingRequest(user(4));
    store.addIncomingRequest(user(4));
    store.addFriend(user(3));
    const s = store.getState();
    expect([idsOf(s.friends), idsOf(s.incoming), idsOf(s.outgoing)]).toEqual([[3, 1], [4], [2]]);
    store.removeFriendEverywhere(4);
    store.addOutgoingRequest(user(2));
    expect([idsOf(store.getState().incoming), idsOf(store.getState().outgoing)]).toEqual([[], [2]]);
  });

  it.each([
    [1, 'friend'],
    [2, 'incoming'],
    [3, 'outgoing'],
    [4, 'none'],
  ])('friendRelation of %d is %s (a stale request of a friend counts as friend)', (id, relation) => {
    const store = new FriendStore();
    store.setFriendLists({ friends: [user(1)], incoming: [user(1), user(2)], outgoing: [user(2), user(3)] });
    expect(store.friendRelation(id)).toBe(relation);
  });

  it('records presence of friends only, and keeps platforms across a new friend list', () => {
    const store = new FriendStore();
    store.setFriendLists({ friends: [user(1), user(2)] });
    store.setFriendPresence(2, 'online', ['desktop']);
    const s = store.getState();
    store.setFriendPresence(9, 'online', ['web']);
    expect(store.getState()).toBe(s);
    expect(s.friends[1]).toMatchObject({ id: 2, status: 'online' });
    expect(s.platforms.get(2)).toEqual(['desktop']);
    store.setFriendLists({ friends: [user(1), { ...user(2), status: 'online' }] });
    expect(store.getState()).toBe(s);
    store.resetFriends();
    expect(store.getState()).toEqual({ friends: [], incoming: [], outgoing: [], platforms: new Map() });
  });
});

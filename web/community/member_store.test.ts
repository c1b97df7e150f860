import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MemberRecord } from '../connection/protocol';
import { MemberStore } from './member_store';

const rec = (id: number, extra: Partial<MemberRecord> = {}): MemberRecord => ({
  id,
  username: `u${id}`,
  avatar: null,
  role: 'member',
  status: 'online',
  ...extra,
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('typing marks', () => {
  it('last 5 s after the last frame, per channel, and vanish with their channel', () => {
    const store = new MemberStore();
    store.setMembers([rec(1), rec(2), rec(3)]);
    store.addTypingUser(10, 1);
    vi.advanceTimersByTime(3_000);
    store.addTypingUser(10, 1);
    store.addTypingUser(20, 3);
    expect([...store.getState().typingUsers.keys()]).toEqual([10, 20]);
    vi.advanceTimersByTime(4_999);
    expect(store.getState().typingUsers.get(10)).toEqual(new Set([1]));
    vi.advanceTimersByTime(1);
    expect(store.getState().typingUsers.has(10)).toBe(false);
    expect(store.getState().typingUsers.has(20)).toBe(false);
  });

  it('lists typing members in start order, leaving out non-members', () => {
    const store = new MemberStore();
    store.setMembers([rec(1), rec(2)]);
    store.addTypingUser(10, 2);
    store.addTypingUser(10, 99);
    store.addTypingUser(10, 1);
    store.addTypingUser(10, 2);
    expect(store.selectTypingMembers(10).map((m) => m.id)).toEqual([2, 1]);
    expect(store.selectTypingMembers(11)).toEqual([]);
    store.removeTypingUser(10, 2);
    expect(store.selectTypingMembers(10).map((m) => m.id)).toEqual([1]);
  });

  it('setMembers with the same members changes nothing unless someone types, then drops every mark', () => {
    const store = new MemberStore();
    store.setMembers([rec(1), rec(2)]);
    const s = store.getState();
    store.setMembers([rec(1), rec(2)]);
    expect(store.getState()).toBe(s);
    store.addTypingUser(10, 1);
    store.setMembers([rec(1), rec(2)]);
    expect(store.getState().typingUsers.size).toBe(0);
    expect(store.getState().members).toBe(s.members);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('reset empties the members and cancels the timers', () => {
    const store = new MemberStore();
    store.setMembers([rec(1)]);
    store.addTypingUser(10, 1);
    store.reset();
    expect(vi.getTimerCount()).toBe(0);
    expect(store.getState().members.size).toBe(0);
    expect(store.getState().typingUsers.size).toBe(0);
  });
});

describe('MemberStore', () => {
  it('fills absent optional fields with defaults and bad counters with 0', () => {
    const store = new MemberStore();
    store.setMembers([rec(1), rec(2, { message_count: -4 }), rec(3, { message_count: 12, platforms: ['web'] })]);
    const [a, b, c] = [...store.getState().members.values()];
    expect(a).toEqual({
      id: 1,
      username: 'u1',
      avatar: null,
      profile_background: null,
      signature: null,
      role: 'member',
      status: 'online',
      platforms: [],
      tags: [],
      createdAt: null,
      joinedAt: null,
      messageCount: 0,
      lastSeenAt: null,
    });
    expect(b!.messageCount).toBe(0);
    expect(c).toMatchObject({ messageCount: 12, platforms: ['web'] });
  });

  it('member_join of a known user keeps what the payload lacks except tags, signature and background', () => {
    const store = new MemberStore();
    store.setMembers([
      rec(1, {
        platforms: ['desktop'],
        created_at: '2024-01-01',
        joined_at: '2025-01-01',
        message_count: 7,
        last_seen_at: '2026-01-01',
        tags: [{ id: 1, label: 't', color: '#fff' }],
        signature: 'sig',
        profile_background: '/bg.png',
      }),
    ]);
    store.addMember({
      user: { id: 1, username: 'renamed', avatar: '/a.png', role: 'admin', last_seen_at: '2030-01-01' } as MemberRecord,
    });
    expect(store.getState().members.get(1)).toEqual({
      id: 1,
      username: 'renamed',
      avatar: '/a.png',
      profile_background: null,
      signature: null,
      role: 'admin',
      status: 'online',
      platforms: ['desktop'],
      tags: [],
      createdAt: '2024-01-01',
      joinedAt: '2025-01-01',
      messageCount: 7,
      lastSeenAt: '2026-01-01',
    });
    store.addMember({ user: rec(2, { status: 'dnd', message_count: 3 }) });
    expect(store.getState().members.get(2)).toMatchObject({ status: 'dnd', messageCount: 3, lastSeenAt: null });
  });

  it.each([
    ['online with a time keeps the old time', 'online', '2030', undefined, '2020', ['desktop']],
    ['offline with a time takes it', 'offline', '2030', undefined, '2030', ['desktop']],
    ['offline without a time keeps the old one', 'offline', null, undefined, '2020', ['desktop']],
    ['an empty platform list empties platforms', 'idle', undefined, [], '2020', []],
    ['a platform list replaces them', 'dnd', undefined, ['android'], '2020', ['android']],
  ] as const)('presence: %s', (_label, status, seen, platforms, wantSeen, wantPlatforms) => {
    const store = new MemberStore();
    store.setMembers([rec(1, { last_seen_at: '2020', platforms: ['desktop'] })]);
    store.setMemberPresence(1, status, seen, platforms as never);
    expect(store.getState().members.get(1)).toMatchObject({ status, lastSeenAt: wantSeen, platforms: wantPlatforms });
  });

  it('ignores updates about unknown users and lists the online members', () => {
    const store = new MemberStore();
    store.setMembers([rec(1), rec(2, { status: 'offline' }), rec(3, { status: 'idle' })]);
    const s = store.getState();
    store.setMemberPresence(9, 'online');
    store.setMemberRole(9, 'admin');
    store.setMemberAvatar(9, '/x.png');
    store.incrementMessageCount(9);
    store.removeMember(9);
    expect(store.getState()).toBe(s);
    expect(store.selectOnlineMembers().map((m) => m.id)).toEqual([1, 3]);
    store.incrementMessageCount(1);
    store.setMemberSignature(1, 'hello');
    expect(store.getState().members.get(1)).toMatchObject({ messageCount: 1, signature: 'hello' });
    expect(store.getState().members.get(2)).toBe(s.members.get(2));
  });
});

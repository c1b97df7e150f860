// The active room's members with their presence, profile fields and
// counters, and who is typing in which channel. A typing mark lasts 5,000 ms
// after the user's last typing frame.
import { deepEqual, reconcileMap } from '../shell/store';
import type { ClientPlatform, Id, MemberRecord, MemberTag } from '../connection/protocol';
import { serverCount, StoreBase } from './store_base';

export type { MemberTag } from '../connection/protocol';

export interface MemberEntry {
  id: Id;
  username: string;
  avatar: string | null;
  profile_background: string | null;
  signature: string | null;
  role: string;
  status: string;
  platforms: ClientPlatform[];
  tags: MemberTag[];
  createdAt: string | null;
  joinedAt: string | null;
  messageCount: number;
  lastSeenAt: string | null;
}

export interface MemberState {
  members: Map<Id, MemberEntry>;
  /** Channel id -> ids of the users typing there, in the order they started. */
  typingUsers: Map<Id, Set<Id>>;
}

export const TYPING_MARK_MS = 5_000;

const initialMemberState = (): MemberState => ({ members: new Map(), typingUsers: new Map() });

const textOrNull = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const listOr = <T>(value: unknown, fallback: T[]): T[] => (Array.isArray(value) ? (value as T[]) : fallback);

function entryOf(record: MemberRecord): MemberEntry {
  return {
    id: record.id,
    username: record.username,
    avatar: record.avatar ?? null,
    profile_background: textOrNull(record.profile_background),
    signature: textOrNull(record.signature),
    role: record.role,
    status: record.status,
    platforms: listOr(record.platforms, []),
    tags: listOr(record.tags, []),
    createdAt: textOrNull(record.created_at),
    joinedAt: textOrNull(record.joined_at),
    messageCount: serverCount(record.message_count),
    lastSeenAt: textOrNull(record.last_seen_at),
  };
}

const sameList = <T>(a: readonly T[], b: readonly T[], same: (x: T, y: T) => boolean): boolean =>
  a === b || (a.length === b.length && a.every((x, i) => same(x, b[i]!)));

const sameTag = (a: MemberTag, b: MemberTag): boolean =>
  a === b || (a.id === b.id && a.label === b.label && a.color === b.color && deepEqual(a, b));

/** Field-by-field equality of two entries (the member list is large, and repeats itself on every ready). */
export function sameMember(a: MemberEntry, b: MemberEntry): boolean {
  return (
    a.id === b.id &&
    a.username === b.username &&
    a.avatar === b.avatar &&
    a.profile_background === b.profile_background &&
    a.signature === b.signature &&
    a.role === b.role &&
    a.status === b.status &&
    a.createdAt === b.createdAt &&
    a.joinedAt === b.joinedAt &&
    a.messageCount === b.messageCount &&
    a.lastSeenAt === b.lastSeenAt &&
    sameList(a.platforms, b.platforms, Object.is) &&
    sameList(a.tags, b.tags, sameTag)
  );
}

export function typingKey(channelId: Id, userId: Id): string {
  return `${channelId}:${userId}`;
}

export class MemberStore extends StoreBase<MemberState> {
  private readonly typingTimers = new Map<string, ReturnType<typeof setTimeout>>();

  constructor() {
    super(initialMemberState, 'members');
  }

  private cancelTypingTimers(): void {
    for (const timer of this.typingTimers.values()) clearTimeout(timer);
    this.typingTimers.clear();
  }

  /** Replaces the members with the server's list and drops every typing mark. */
  setMembers(records: readonly MemberRecord[]): void {
    this.cancelTypingTimers();
    const entries = records.map((r) => [r.id, entryOf(r)] as const);
    this.setState((s) => {
      const members = reconcileMap(s.members, entries, sameMember);
      if (members === s.members && s.typingUsers.size === 0) return s;
      return { members, typingUsers: s.typingUsers.size === 0 ? s.typingUsers : new Map() };
    });
  }

  /** member_join: a new entry, or a replacement that keeps what the payload lacks. */
  addMember(payload: { user: MemberRecord }): void {
    const user = payload.user;
    this.setState((s) => {
      const prev = s.members.get(user.id);
      const entry: MemberEntry = {
        id: user.id,
        username: user.username,
        avatar: user.avatar ?? null,
        profile_background: textOrNull(user.profile_background),
        signature: textOrNull(user.signature),
        role: user.role,
        status: typeof user.status === 'string' && (user.status as string) !== '' ? user.status : 'online',
        platforms: listOr(user.platforms, prev?.platforms ?? []),
        tags: listOr(user.tags, []),
        createdAt: textOrNull(user.created_at) ?? prev?.createdAt ?? null,
        joinedAt: textOrNull(user.joined_at) ?? prev?.joinedAt ?? null,
        messageCount: user.message_count !== undefined ? serverCount(user.message_count) : (prev?.messageCount ?? 0),
        lastSeenAt: prev?.lastSeenAt ?? null,
      };
      const members = new Map(s.members);
      members.set(user.id, entry);
      return { ...s, members };
    });
  }

  removeMember(userId: Id): void {
    this.setState((s) => {
      if (!s.members.has(userId)) return s;
      const members = new Map(s.members);
      members.delete(userId);
      return { ...s, members };
    });
  }

  private patch(userId: Id, change: (entry: MemberEntry) => MemberEntry): void {
    this.setState((s) => {
      const old = s.members.get(userId);
      if (!old) return s;
      const next = change(old);
      if (next === old) return s;
      const members = new Map(s.members);
      members.set(userId, next);
      return { ...s, members };
    });
  }

  private setField<K extends keyof MemberEntry>(userId: Id, key: K, value: MemberEntry[K]): void {
    this.patch(userId, (e) => (e[key] === value ? e : { ...e, [key]: value }));
  }

  setMemberUsername(userId: Id, username: string): void {
    this.setField(userId, 'username', username);
  }
  setMemberAvatar(userId: Id, avatar: string | null): void {
    this.setField(userId, 'avatar', avatar);
  }
  setMemberProfileBackground(userId: Id, value: string | null): void {
    this.setField(userId, 'profile_background', value);
  }
  setMemberSignature(userId: Id, value: string | null): void {
    this.setField(userId, 'signature', value);
  }
  setMemberTags(userId: Id, tags: MemberTag[]): void {
    this.setField(userId, 'tags', listOr(tags, []));
  }
  setMemberRole(userId: Id, role: string): void {
    this.setField(userId, 'role', role);
  }
  incrementMessageCount(userId: Id): void {
    this.patch(userId, (e) => ({ ...e, messageCount: e.messageCount + 1 }));
  }

  /** The last-seen time changes only with status "offline"; platforms only when a list is given. */
  setMemberPresence(userId: Id, status: string, lastSeenAt?: string | null, platforms?: ClientPlatform[]): void {
    this.patch(userId, (e) => {
      const seen = status === 'offline' && typeof lastSeenAt === 'string' ? lastSeenAt : e.lastSeenAt;
      const list = Array.isArray(platforms) ? platforms : e.platforms;
      if (e.status === status && e.lastSeenAt === seen && e.platforms === list) return e;
      return { ...e, status, lastSeenAt: seen, platforms: list };
    });
  }

  /** (Re)starts the user's typing mark in the channel. */
  addTypingUser(channelId: Id, userId: Id): void {
    const key = typingKey(channelId, userId);
    const pending = this.typingTimers.get(key);
    if (pending !== undefined) clearTimeout(pending);
    this.typingTimers.set(
      key,
      setTimeout(() => {
        this.typingTimers.delete(key);
        this.removeTypingUser(channelId, userId);
      }, TYPING_MARK_MS),
    );
    this.setState((s) => {
      const old = s.typingUsers.get(channelId);
      if (old?.has(userId)) return s;
      const typingUsers = new Map(s.typingUsers);
      typingUsers.set(channelId, new Set(old).add(userId));
      return { ...s, typingUsers };
    });
  }

  removeTypingUser(channelId: Id, userId: Id): void {
    const key = typingKey(channelId, userId);
    const pending = this.typingTimers.get(key);
    if (pending !== undefined) clearTimeout(pending);
    this.typingTimers.delete(key);
    this.setState((s) => {
      const old = s.typingUsers.get(channelId);
      if (!old?.has(userId)) return s;
      const typingUsers = new Map(s.typingUsers);
      const users = new Set(old);
      users.delete(userId);
      if (users.size === 0) typingUsers.delete(channelId);
      else typingUsers.set(channelId, users);
      return { ...s, typingUsers };
    });
  }

  selectOnlineMembers(): MemberEntry[] {
    return [...this.getState().members.values()].filter((m) => m.status !== 'offline');
  }

  selectTypingMembers(channelId: Id): MemberEntry[] {
    const s = this.getState();
    const out: MemberEntry[] = [];
    for (const id of s.typingUsers.get(channelId) ?? []) {
      const member = s.members.get(id);
      if (member) out.push(member);
    }
    return out;
  }

  /** Empties the store and cancels every typing timer. */
  reset(): void {
    this.cancelTypingTimers();
    this.resetState();
  }
}

export const memberStore = new MemberStore();

/** A member's role name, "member" when the user is unknown. */
export function memberRole(userId: Id): string {
  return memberStore.getState().members.get(userId)?.role ?? 'member';
}

/** A member's avatar reference, null when the user is unknown. */
export function memberAvatar(userId: Id): string | null {
  return memberStore.getState().members.get(userId)?.avatar ?? null;
}

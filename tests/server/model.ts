// The test server's in-memory world: users, rooms with their channels,
// categories and members, the roles, direct conversations, friends, the
// stored messages, and the sign-in sessions. The seeded worlds that fill it
// are in worlds.ts; the records built here are what the protocol sends.
import { randomBytes } from 'node:crypto';

export type Presence = 'online' | 'idle' | 'dnd' | 'offline';
export type Platform = 'android' | 'desktop' | 'web';
export type ChannelType = 'text' | 'voice' | 'announcement' | 'dm';

export interface User {
  id: number;
  username: string;
  password: string;
  avatar: string | null;
  /** The presence the world gives the user while no connection of theirs is open. */
  status: Presence;
  /** Clients the user is connected with; undefined leaves `platforms` out of the member record. */
  platforms?: Platform[];
  /** The status the user last picked ("presence_update"), kept across reconnects; none picked yet when absent. */
  chosenStatus?: Presence;
  /** Optional member-record fields of the user, sent exactly as given (a key that is absent is not sent). */
  profile: Record<string, unknown>;
  /** The account's e-mail address (none when absent). */
  email?: string;
  /** Whether `email` was confirmed with a mailed code. */
  emailVerified?: boolean;
  /** The login asks for a two-factor code first. */
  twoFactor?: boolean;
  /** The login asks for a verified e-mail (setup, then verification) before it hands out a session. */
  emailRequired?: boolean;
  /** Banned: the login is refused. */
  banned?: boolean;
}

export interface Room {
  id: number;
  name: string;
  avatar: string | null;
  is_default: boolean;
  description: string;
}

export interface Channel {
  id: number;
  room_id: number;
  name: string;
  type: 'text' | 'voice' | 'announcement';
  /** Null for a channel outside every category. */
  category: string | null;
  position: number;
}

export interface CategoryPosition {
  name: string;
  position: number;
}

/** A user's place in one room: the role name and the optional per-room member fields (tags, joined_at, message_count). */
export interface Membership {
  role: string;
  fields: Record<string, unknown>;
}

export interface RoomState {
  room: Room;
  channels: Channel[];
  /** Undefined leaves `category_positions` out of the room's answers. */
  categoryPositions?: CategoryPosition[];
  /** Members in the server's list order. */
  members: Map<number, Membership>;
}

export interface Attachment {
  id: string;
  url: string;
  filename: string;
  mime: string;
  width?: number;
  height?: number;
  size?: number;
}

export interface StoredMessage {
  id: number;
  channel_id: number;
  user_id: number;
  content: string;
  reply_to: number | null;
  attachments: Attachment[];
  /** In order of first reaction: the emoji and who gave it. */
  reactions: { emoji: string; users: number[] }[];
  pinned: boolean;
  edited_at: string | null;
  deleted: boolean;
  timestamp: string;
  forwarded_from?: { user_id: number; username: string; avatar?: string | null };
}

export interface DmChannel {
  id: number;
  /** The two users; both the same for a saved-messages conversation. */
  users: [number, number];
  /** Users in whose DM list the conversation is open. */
  openFor: Set<number>;
  /** Unread messages per user. */
  unread: Map<number, number>;
  /** The record carries only the required members (no counters, last message or saved flag). */
  sparse?: boolean;
}

/** What a session holds across its connections: the sequence counter and the frames it may replay. */
export interface Session {
  token: string;
  user: User;
  seq: number;
  /** Frames of live traffic (not the sign-in answers), with their seq, oldest first. */
  history: { seq: number; text: string }[];
  /** Direct conversations this session was told about (in a "ready", a "dm_channel_open" or a POST /dms answer). */
  seenDms: Set<number>;
}

export interface HistoryPage {
  messages: Record<string, unknown>[];
  has_more: boolean;
  has_more_after?: boolean;
}

export type HistoryPosition = { kind: 'newest' } | { kind: 'before' | 'after' | 'around'; id: number };

export const ADMINISTRATOR = 1073741824;
export const SEND_MESSAGES = 1;

/** How many frames of live traffic a session keeps for a reconnection. */
export const HISTORY_LIMIT = 1000;

/** A poll vote reaction: "p" and the option's number. */
const POLL_VOTE = /^p\d+$/;

export class World {
  readonly serverName = 'Halvo Test Server';
  readonly motd = 'Welcome to the Halvo test server.';
  readonly users: User[] = [];
  readonly rooms: RoomState[] = [];
  roles: { name: string; permissions: number }[] = [];
  readonly dms: DmChannel[] = [];
  /** Each user's active room in "ready"; a user without one gets the first room they are in. */
  readonly activeRoom = new Map<number, number>();
  /** Counters of rooms other than the active one, per user ("room_unread"). */
  readonly roomUnread = new Map<number, Record<string, { unread: number; mentions: number }>>();
  /** Unread and mention counters of room channels, keyed "user:channel". */
  readonly channelUnread = new Map<string, { unread: number; mentions: number }>();
  /** Pairs of friends, keyed "low:high". */
  readonly friendships = new Set<string>();
  /** Friend requests, newest first. */
  readonly friendRequests: { from: number; to: number }[] = [];
  private readonly messages = new Map<number, StoredMessage[]>();
  /** The room a newly registered account joins. */
  newcomerRoom: number | undefined;
  private readonly sessions = new Map<string, Session>();
  private readonly endedSessions = new Map<string, User>();
  private readonly usersById = new Map<number, User>();
  private readonly channelsById = new Map<number, Channel>();
  private nextMessageId = 1;

  addUser(user: User): User {
    this.users.push(user);
    this.usersById.set(user.id, user);
    return user;
  }

  addRoom(state: RoomState): RoomState {
    this.rooms.push(state);
    for (const channel of state.channels) this.channelsById.set(channel.id, channel);
    return state;
  }

  /** Adds a channel to a room; its id must be new. */
  addChannel(state: RoomState, channel: Channel): Channel {
    state.channels.push(channel);
    this.channelsById.set(channel.id, channel);
    return channel;
  }

  /** Removes a room channel. */
  removeChannel(id: number): void {
    const channel = this.channelsById.get(id);
    if (!channel) return;
    this.channelsById.delete(id);
    const state = this.roomState(channel.room_id);
    if (state) state.channels = state.channels.filter((c) => c.id !== id);
  }

  /** An id above every channel and conversation id. */
  freshChannelId(): number {
    let max = 0;
    for (const id of this.channelsById.keys()) max = Math.max(max, id);
    for (const dm of this.dms) max = Math.max(max, dm.id);
    return max + 1;
  }

  /** Stores a message; its id must be above every stored one (ids grow with time). */
  addMessage(message: StoredMessage): StoredMessage {
    if (message.id < this.nextMessageId) throw new Error(`message id ${message.id} is not above the newest`);
    this.nextMessageId = message.id + 1;
    let list = this.messages.get(message.channel_id);
    if (!list) this.messages.set(message.channel_id, (list = []));
    list.push(message);
    return message;
  }

  /** Forgets every stored message of a channel (a seed then writes its new history). */
  clearChannelMessages(channelId: number): void {
    this.messages.delete(channelId);
  }

  /** The id the next stored message takes: one above the newest. */
  freshMessageId(): number {
    return this.nextMessageId;
  }

  /** Every stored message of a channel, oldest first. */
  channelMessages(channelId: number): readonly StoredMessage[] {
    return this.messages.get(channelId) ?? [];
  }

  /** A new session for the user with these credentials, or undefined when they are wrong. */
  signIn(username: string, password: string): Session | undefined {
    const user = this.userNamed(username);
    if (!user || user.password !== password) return undefined;
    return this.openSession(user);
  }

  /** A new session for the user, without credentials (a completed sign-in step). */
  openSession(user: User): Session {
    const session: Session = {
      token: randomBytes(24).toString('hex'),
      user,
      seq: 0,
      history: [],
      seenDms: new Set(),
    };
    this.sessions.set(session.token, session);
    return session;
  }

  /** The user with exactly this name. */
  userNamed(username: string): User | undefined {
    return this.users.find((u) => u.username === username);
  }

  session(token: string): Session | undefined {
    return this.sessions.get(token);
  }

  allSessions(): Session[] {
    return [...this.sessions.values()];
  }

  sessionsOf(userId: number): Session[] {
    return this.allSessions().filter((s) => s.user.id === userId);
  }

  /** Ends a session: its token is refused from now on. */
  expire(token: string): boolean {
    const session = this.sessions.get(token);
    if (!session) return false;
    this.sessions.delete(token);
    this.endedSessions.set(token, session.user);
    return true;
  }

  /** Whose session a token was, once it has ended. */
  endedSessionUser(token: string): User | undefined {
    return this.endedSessions.get(token);
  }

  /**
   * A new account of the sign-up route: it needs its e-mail verified before
   * it signs in, and it joins the room for newcomers.
   */
  addAccount(username: string, password: string, email: string): User {
    const id = Math.max(...this.users.map((u) => u.id)) + 1;
    const user = this.addUser({
      id,
      username,
      password,
      avatar: null,
      status: 'online',
      profile: {},
      email,
      emailVerified: false,
      emailRequired: true,
    });
    const room = this.roomState(this.newcomerRoom);
    room?.members.set(id, { role: 'member', fields: {} });
    return user;
  }

  user(id: unknown): User | undefined {
    return typeof id === 'number' ? this.usersById.get(id) : undefined;
  }

  userRef(user: User) {
    return { id: user.id, username: user.username, avatar: user.avatar };
  }

  roomState(id: unknown): RoomState | undefined {
    return this.rooms.find((r) => r.room.id === id);
  }

  /** A room channel (not a direct conversation). */
  channel(id: unknown): Channel | undefined {
    return typeof id === 'number' ? this.channelsById.get(id) : undefined;
  }

  dm(id: unknown): DmChannel | undefined {
    return this.dms.find((d) => d.id === id);
  }

  /** Rooms the user is a member of, in the server's order. */
  roomsOf(user: User): RoomState[] {
    return this.rooms.filter((r) => r.members.has(user.id));
  }

  isMember(user: User, roomId: number): boolean {
    return this.roomState(roomId)?.members.has(user.id) ?? false;
  }

  /** The conversation of two users, made (closed for both) on first use. */
  dmBetween(a: User, b: User): DmChannel {
    const [x, y] = [a.id, b.id];
    let dm = this.dms.find((d) => (d.users[0] === x && d.users[1] === y) || (d.users[0] === y && d.users[1] === x));
    if (!dm) {
      const id = Math.max(999, ...this.dms.map((d) => d.id), ...this.channelsById.keys()) + 1;
      dm = { id, users: [a.id, b.id], openFor: new Set(), unread: new Map() };
      this.dms.push(dm);
    }
    return dm;
  }

  /** A connected user shows the status it picked, else its seeded one ("online" for a seeded "offline"). */
  presence(user: User, online: ReadonlySet<number>): Presence {
    if (!online.has(user.id)) return user.status;
    return user.chosenStatus ?? (user.status === 'offline' ? 'online' : user.status);
  }

  /** The conversation as `viewer` sees it in the DM list. */
  dmRecord(dm: DmChannel, viewer: User, online: ReadonlySet<number> = new Set()) {
    const other = this.user(dm.users[0] === viewer.id ? dm.users[1] : dm.users[0])!;
    if (dm.sparse) return { channel_id: dm.id, recipient: this.userRef(other) };
    const last = this.channelMessages(dm.id).at(-1);
    return {
      channel_id: dm.id,
      recipient: {
        ...this.userRef(other),
        status: this.presence(other, online),
        last_seen_at: (other.profile.last_seen_at as string | null | undefined) ?? null,
      },
      unread_count: dm.unread.get(viewer.id) ?? 0,
      last_message_id: last?.id ?? null,
      last_message: last ? last.content : null,
      last_message_at: last ? last.timestamp : null,
      is_saved: dm.users[0] === dm.users[1],
    };
  }

  memberRecord(user: User, membership: Membership, online: ReadonlySet<number>) {
    return {
      id: user.id,
      username: user.username,
      avatar: user.avatar,
      ...user.profile,
      role: membership.role,
      status: this.presence(user, online),
      ...(user.platforms ? { platforms: user.platforms } : {}),
      ...membership.fields,
    };
  }

  friendEntry(user: User, online: ReadonlySet<number>) {
    return { id: user.id, username: user.username, avatar: user.avatar, status: this.presence(user, online) };
  }

  /** The answer of GET /friends for a user. */
  friendLists(user: User, online: ReadonlySet<number>) {
    const entry = (id: number) => this.friendEntry(this.user(id)!, online);
    const friends = this.users.filter((u) => u.id !== user.id && this.friendships.has(friendKey(user.id, u.id)));
    return {
      friends: friends.map((u) => this.friendEntry(u, online)),
      incoming: this.friendRequests.filter((r) => r.to === user.id).map((r) => entry(r.from)),
      outgoing: this.friendRequests.filter((r) => r.from === user.id).map((r) => entry(r.to)),
    };
  }

  private channelRecord(channel: Channel, viewer: User) {
    const { id, name, type, category, position } = channel;
    if (type === 'voice') return { id, name, type, category, position };
    const counts = this.channelUnread.get(`${viewer.id}:${id}`);
    return {
      id,
      name,
      type,
      category,
      position,
      unread_count: counts?.unread ?? 0,
      mention_count: counts?.mentions ?? 0,
      last_message_id: this.channelMessages(id).at(-1)?.id ?? null,
    };
  }

  /** Channels, members and category order of one room, as "ready" and "room_ready" carry them. */
  private roomContents(state: RoomState, viewer: User, online: ReadonlySet<number>) {
    const members: Record<string, unknown>[] = [];
    for (const [userId, membership] of state.members)
      members.push(this.memberRecord(this.user(userId)!, membership, online));
    return {
      channels: state.channels.map((c) => this.channelRecord(c, viewer)),
      members,
      ...(state.categoryPositions ? { category_positions: state.categoryPositions } : {}),
    };
  }

  /** The "room_ready" payload of one room. */
  roomReadyPayload(state: RoomState, viewer: User, online: ReadonlySet<number>) {
    return { room_id: state.room.id, ...this.roomContents(state, viewer, online) };
  }

  activeRoomOf(user: User): RoomState | undefined {
    const chosen = this.activeRoom.get(user.id);
    const rooms = this.roomsOf(user);
    return rooms.find((r) => r.room.id === chosen) ?? rooms[0];
  }

  /** Conversations open in the user's DM list. */
  dmsOpenFor(user: User): DmChannel[] {
    return this.dms.filter((d) => d.openFor.has(user.id));
  }

  /** The "ready" payload for a user: rooms, the active room's contents, roles and the DM list. */
  readyPayload(user: User, online: ReadonlySet<number>) {
    const active = this.activeRoomOf(user);
    const roomUnread = this.roomUnread.get(user.id);
    const contents = active ? this.roomContents(active, user, online) : { channels: [], members: [] };
    return {
      rooms: this.roomsOf(user).map((r) => r.room),
      active_room_id: active?.room.id ?? null,
      ...(roomUnread ? { room_unread: roomUnread } : {}),
      roles: this.roles,
      voice_states: [],
      channels: contents.channels,
      members: contents.members,
      ...('category_positions' in contents ? { category_positions: contents.category_positions } : {}),
      dm_channels: this.dmsOpenFor(user).map((d) => this.dmRecord(d, user, online)),
    };
  }

  /** A stored message as the history route sends it to `viewer`. */
  historyItem(message: StoredMessage, viewer: User) {
    const author = this.user(message.user_id)!;
    return {
      id: message.id,
      channel_id: message.channel_id,
      user: this.userRef(author),
      content: message.content,
      reply_to: message.reply_to,
      attachments: message.attachments,
      reactions: message.reactions.map(({ emoji, users }) => ({
        emoji,
        count: users.length,
        me: users.includes(viewer.id),
        ...(POLL_VOTE.test(emoji) ? { voters: users.map((id) => this.user(id)!.username) } : {}),
      })),
      pinned: message.pinned,
      edited_at: message.edited_at,
      deleted: message.deleted,
      timestamp: message.timestamp,
      ...(message.forwarded_from ? { forwarded_from: message.forwarded_from } : {}),
    };
  }

  /**
   * One page of a channel's history, newest first. Without a position the
   * newest `limit` messages; `before` and `after` the nearest `limit` on
   * that side of the id; `around` half of them older than the id and the
   * rest from the id on. `has_more_after` comes with `after` and `around`.
   */
  historyPage(channelId: number, position: HistoryPosition, limit: number, viewer: User): HistoryPage {
    const all = this.channelMessages(channelId);
    // Index of the first message whose id is at least `id` (the list is in ascending id order).
    const firstAtLeast = (id: number) => {
      let lo = 0;
      let hi = all.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (all[mid]!.id < id) lo = mid + 1;
        else hi = mid;
      }
      return lo;
    };
    let start: number;
    let end: number;
    switch (position.kind) {
      case 'newest':
        end = all.length;
        start = Math.max(0, end - limit);
        break;
      case 'before':
        end = firstAtLeast(position.id);
        start = Math.max(0, end - limit);
        break;
      case 'after':
        start = firstAtLeast(position.id + 1);
        end = Math.min(all.length, start + limit);
        break;
      case 'around': {
        const at = firstAtLeast(position.id);
        const older = Math.floor(limit / 2);
        start = Math.max(0, at - older);
        end = Math.min(all.length, at + (limit - older));
        break;
      }
    }
    const page: HistoryPage = {
      messages: all
        .slice(start, end)
        .reverse()
        .map((m) => this.historyItem(m, viewer)),
      has_more: start > 0,
    };
    if (position.kind === 'after' || position.kind === 'around') page.has_more_after = end < all.length;
    return page;
  }
}

export function friendKey(a: number, b: number): string {
  return a < b ? `${a}:${b}` : `${b}:${a}`;
}

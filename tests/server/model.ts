// The test server's in-memory world: its users, one room with a few channels,
// the roles, and the sign-in sessions.
import { randomBytes } from 'node:crypto';

export interface DmChannel {
  id: number;
  users: [number, number];
  /** Users in whose DM list the conversation is open. */
  openFor: Set<number>;
}

export interface User {
  id: number;
  username: string;
  password: string;
  avatar: string | null;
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
  type: 'text' | 'voice' | 'announcement' | 'dm';
  category: string;
  position: number;
}

/** What a session holds across its connections: the sequence counter and the frames it may replay. */
export interface Session {
  token: string;
  user: User;
  seq: number;
  /** Frames of live traffic (not the sign-in answers), with their seq, oldest first. */
  history: { seq: number; text: string }[];
}

export const ADMINISTRATOR = 1073741824;
export const SEND_MESSAGES = 1;

/** How many frames of live traffic a session keeps for a reconnection. */
export const HISTORY_LIMIT = 1000;

export class World {
  readonly serverName = 'Halvo Test Server';
  readonly motd = 'Welcome to the Halvo test server.';
  readonly users: User[];
  readonly rooms: Room[] = [{ id: 1, name: 'Test Room', avatar: null, is_default: true, description: '' }];
  readonly channels: Channel[] = [
    { id: 1, room_id: 1, name: 'general', type: 'text', category: 'Text Channels', position: 0 },
    { id: 2, room_id: 1, name: 'news', type: 'announcement', category: 'Text Channels', position: 1 },
    { id: 3, room_id: 1, name: 'Lounge', type: 'voice', category: 'Voice Channels', position: 0 },
  ];
  readonly categoryPositions = [
    { name: 'Text Channels', position: 0 },
    { name: 'Voice Channels', position: 1 },
  ];
  readonly roles = [
    { name: 'owner', permissions: ADMINISTRATOR },
    { name: 'member', permissions: SEND_MESSAGES },
  ];
  private readonly sessions = new Map<string, Session>();
  private readonly dms: DmChannel[] = [];
  private nextMessageId = 1;

  constructor(password: string) {
    // A second account to talk to in direct messages, with the same password.
    this.users = [
      { id: 1, username: 'tester', password, avatar: null },
      { id: 2, username: 'friend', password, avatar: null },
    ];
  }

  /** A new session for the user with these credentials, or undefined when they are wrong. */
  signIn(username: string, password: string): Session | undefined {
    const user = this.users.find((u) => u.username === username);
    if (!user || user.password !== password) return undefined;
    const session: Session = { token: randomBytes(24).toString('hex'), user, seq: 0, history: [] };
    this.sessions.set(session.token, session);
    return session;
  }

  session(token: string): Session | undefined {
    return this.sessions.get(token);
  }

  /** The conversation of two users, made on first use; DM channel ids start at 1000. */
  dmBetween(a: User, b: User): DmChannel {
    let dm = this.dms.find((d) => d.users.includes(a.id) && d.users.includes(b.id));
    if (!dm) {
      dm = { id: 1000 + this.dms.length, users: [a.id, b.id], openFor: new Set() };
      this.dms.push(dm);
    }
    return dm;
  }

  dm(id: unknown): DmChannel | undefined {
    return this.dms.find((d) => d.id === id);
  }

  user(id: unknown): User | undefined {
    return this.users.find((u) => u.id === id);
  }

  /** The conversation as `viewer` sees it in the DM list. */
  dmRecord(dm: DmChannel, viewer: User) {
    const other = this.user(dm.users.find((id) => id !== viewer.id) ?? viewer.id)!;
    return { channel_id: dm.id, recipient: this.userRef(other), unread_count: 0, last_message_id: null };
  }

  allSessions(): Session[] {
    return [...this.sessions.values()];
  }

  /** Ends a session: its token is refused from now on. */
  expire(token: string): boolean {
    return this.sessions.delete(token);
  }

  channel(id: unknown): Channel | undefined {
    return this.channels.find((c) => c.id === id);
  }

  takeMessageId(): number {
    return this.nextMessageId++;
  }

  roleOf(user: User): string {
    return user.id === 1 ? 'owner' : 'member';
  }

  userRef(user: User) {
    return { id: user.id, username: user.username, avatar: user.avatar };
  }

  /** The "ready" payload for a user: the room, its channels and members. */
  /** The "room_ready" payload of one room, or undefined for a room the model does not have. */
  roomReadyPayload(roomId: unknown, user: User, online: ReadonlySet<number>) {
    const room = this.rooms.find((r) => r.id === roomId);
    if (!room) return undefined;
    const ready = this.readyPayload(user, online);
    return {
      room_id: room.id,
      channels: this.channels
        .filter((c) => c.room_id === room.id)
        .map(({ id, name, type, category, position }) => ({
          id,
          name,
          type,
          category,
          position,
          unread_count: 0,
          mention_count: 0,
          last_message_id: null,
        })),
      members: ready.members,
      category_positions: this.categoryPositions,
    };
  }

  readyPayload(user: User, online: ReadonlySet<number>) {
    const room = this.rooms[0];
    return {
      rooms: this.rooms,
      active_room_id: room.id,
      room_unread: {},
      roles: this.roles,
      voice_states: [],
      channels: this.channels
        .filter((c) => c.room_id === room.id)
        .map(({ id, name, type, category, position }) => ({
          id,
          name,
          type,
          category,
          position,
          unread_count: 0,
          mention_count: 0,
          last_message_id: null,
        })),
      members: this.users.map((u) => ({
        id: u.id,
        username: u.username,
        avatar: u.avatar,
        role: this.roleOf(u),
        status: online.has(u.id) || u.id === user.id ? 'online' : 'offline',
        platforms: [],
        tags: [],
      })),
      category_positions: this.categoryPositions,
      dm_channels: [],
    };
  }
}

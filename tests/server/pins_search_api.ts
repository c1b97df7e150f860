// Pinned messages and message search. Pins: GET, POST and DELETE
// /api/v1/channels/{id}/pins[/{messageId}]; anyone who sees the channel reads
// them, pinning and unpinning need MANAGE_MESSAGES in the room (any member of
// a direct conversation may). Search: GET /api/v1/search?q=... over every
// message the caller may see, newest first, case-insensitive, deleted
// messages left out; `channel_id` narrows it to one channel and `limit`
// (default 25) bounds it.
import type { IncomingMessage } from 'node:http';
import { HttpError } from './http.ts';
import { ADMINISTRATOR, type StoredMessage, type Session, type User, type World } from './model.ts';

/** The role bit that lets a member pin and unpin in a room. */
export const MANAGE_MESSAGES = 65536;
export const DEFAULT_SEARCH_LIMIT = 25;
export const MAX_SEARCH_LIMIT = 100;
export const SEARCH_PATH = '/api/v1/search';

type Answer = { status: number; body?: unknown };

const PINS_ROUTE = /^\/api\/v1\/channels\/([^/]+)\/pins(?:\/([^/]+))?$/;

/** The kind of answer `TestServer.hold` names for these routes ("pins", "search"), or undefined. */
export function pinsSearchKind(path: string): string | undefined {
  if (path === SEARCH_PATH) return 'search';
  if (PINS_ROUTE.test(path)) return 'pins';
  return undefined;
}

function positiveId(text: string, what: string): number {
  const id = Number(text);
  if (!/^[1-9][0-9]*$/.test(text) || !Number.isSafeInteger(id))
    throw new HttpError(400, 'BAD_REQUEST', `${what} must be a positive integer, not "${text}"`);
  return id;
}

/** The permission bits of a role name in the world's roles, compared ignoring letter case; 0 when none matches. */
export function rolePermissions(world: World, role: string | undefined): number {
  const wanted = (role ?? '').toLowerCase();
  return world.roles.find((r) => r.name.toLowerCase() === wanted)?.permissions ?? 0;
}

function holdsPermission(bits: number, permission: number): boolean {
  return (bits & ADMINISTRATOR) !== 0 || (bits & permission) === permission;
}

/** A channel the caller may read: a text or announcement channel of one of their rooms, or their conversation. */
interface Readable {
  channelId: number;
  /** 0 for a direct conversation. */
  roomId: number;
  roomName: string;
  channelName: string;
  /** Whether the caller may pin and unpin here. */
  mayManage: boolean;
}

export class PinsSearchRoutes {
  constructor(
    private readonly world: World,
    private readonly authorized: (req: IncomingMessage) => Session,
  ) {}

  /** The answer for a pins or search route, or undefined when the path is none of them. */
  handle(method: string, path: string, query: URLSearchParams, req: IncomingMessage): Answer | undefined {
    const notAllowed = () => new HttpError(405, 'METHOD_NOT_ALLOWED', `${method} is not allowed on ${path}`);
    if (path === SEARCH_PATH) {
      if (method !== 'GET') throw notAllowed();
      return this.search(this.authorized(req).user, query);
    }
    const pins = PINS_ROUTE.exec(path);
    if (!pins) return undefined;
    const user = this.authorized(req).user;
    const channel = this.readable(user, positiveId(pins[1]!, 'the channel id'));
    if (pins[2] === undefined) {
      if (method !== 'GET') throw notAllowed();
      return this.listPins(user, channel);
    }
    const messageId = positiveId(pins[2], 'the message id');
    if (method !== 'POST' && method !== 'DELETE') throw notAllowed();
    if (!channel.mayManage)
      throw new HttpError(403, 'FORBIDDEN', 'only members allowed to manage messages may pin them here');
    const message = this.world.channelMessages(channel.channelId).find((m) => m.id === messageId);
    if (!message || message.deleted)
      throw new HttpError(404, 'NOT_FOUND', `no message ${messageId} in channel ${channel.channelId}`);
    message.pinned = method === 'POST';
    return { status: 200, body: {} };
  }

  /** The channel as the caller may read it, or 404 / 403. */
  private readable(user: User, channelId: number): Readable {
    const dm = this.world.dm(channelId);
    if (dm) {
      if (!dm.users.includes(user.id)) throw new HttpError(403, 'FORBIDDEN', 'not your conversation');
      const partnerId = dm.users[0] === user.id ? dm.users[1] : dm.users[0];
      const partner = this.world.user(partnerId)!;
      return { channelId, roomId: 0, roomName: '', channelName: partner.username, mayManage: true };
    }
    const channel = this.world.channel(channelId);
    if (!channel || channel.type === 'voice') throw new HttpError(404, 'NOT_FOUND', `no text channel ${channelId}`);
    const state = this.world.roomState(channel.room_id)!;
    const membership = state.members.get(user.id);
    if (!membership) throw new HttpError(403, 'FORBIDDEN', 'you are not a member of this room');
    return {
      channelId,
      roomId: state.room.id,
      roomName: state.room.name,
      channelName: channel.name,
      mayManage: holdsPermission(rolePermissions(this.world, membership.role), MANAGE_MESSAGES),
    };
  }

  /** Every channel the caller may read: their rooms' text and announcement channels, then their conversations. */
  private allReadable(user: User): Readable[] {
    const out: Readable[] = [];
    for (const state of this.world.roomsOf(user))
      for (const channel of state.channels) if (channel.type !== 'voice') out.push(this.readable(user, channel.id));
    for (const dm of this.world.dms) if (dm.users.includes(user.id)) out.push(this.readable(user, dm.id));
    return out;
  }

  /** The channel's pinned messages that are not deleted, newest first, as history items. */
  private listPins(user: User, channel: Readable): Answer {
    const pinned = this.world
      .channelMessages(channel.channelId)
      .filter((m) => m.pinned && !m.deleted)
      .reverse();
    return { status: 200, body: { messages: pinned.map((m) => this.world.historyItem(m, user)) } };
  }

  private search(user: User, query: URLSearchParams): Answer {
    const texts = query.getAll('q');
    if (texts.length !== 1 || texts[0]!.trim() === '')
      throw new HttpError(400, 'BAD_REQUEST', 'give one search text q that is not blank');
    const needle = texts[0]!.toLowerCase();
    const one = (name: string): string | undefined => {
      const values = query.getAll(name);
      if (values.length > 1) throw new HttpError(400, 'BAD_REQUEST', `${name} is given more than once`);
      return values[0];
    };
    const channelText = one('channel_id');
    const limitText = one('limit');
    const limit =
      limitText === undefined ? DEFAULT_SEARCH_LIMIT : Math.min(MAX_SEARCH_LIMIT, positiveId(limitText, 'limit'));
    const channels =
      channelText === undefined
        ? this.allReadable(user)
        : [this.readable(user, positiveId(channelText, 'the channel id'))];
    const hits: { message: StoredMessage; channel: Readable }[] = [];
    for (const channel of channels)
      for (const message of this.world.channelMessages(channel.channelId))
        if (!message.deleted && message.content.toLowerCase().includes(needle)) hits.push({ message, channel });
    // Ids grow with time, so the highest id is the newest message.
    hits.sort((a, b) => b.message.id - a.message.id);
    const results = hits.slice(0, limit).map(({ message, channel }) => ({
      message_id: message.id,
      channel_id: channel.channelId,
      channel_name: channel.channelName,
      room_id: channel.roomId,
      room_name: channel.roomName,
      user: this.world.userRef(this.world.user(message.user_id)!),
      content: message.content,
      timestamp: message.timestamp,
    }));
    return { status: 200, body: { results } };
  }
}

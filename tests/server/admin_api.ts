// The administration routes under /admin/api that the channel list's staff
// actions use: channels (create, rename, move, delete) and categories
// (rename, delete, reorder), each announced to the room's members as the
// frame the client applies. A control makes the next admin request fail, and
// a test route fills a channel with seeded messages.
import type { IncomingMessage } from 'node:http';
import { HttpError, readJsonBody } from './http.ts';
import type { Channel, RoomState, Session, World } from './model.ts';
import type { OutFrame, ProtocolHub } from './protocol.ts';
import { MAX_SEED } from './seed.ts';

export const ADMIN_PREFIX = '/admin/api';
const CHANNEL_ROUTE = /^\/admin\/api\/channels\/([^/]+)$/;
const CATEGORY_ROUTE = /^\/admin\/api\/categories\/([^/]+)$/;
const CHANNEL_TYPES = new Set(['text', 'voice', 'announcement']);
const STAFF = new Set(['owner', 'admin', 'moderator']);

export interface AdminFailure {
  status: number;
  message: string;
}

export class AdminApi {
  /** Set by `failNext`: the next admin request answers this and changes nothing. */
  private pendingFailure: AdminFailure | null = null;
  /** Fills a channel with seeded messages (POST /admin/api/seed); the server sets it. */
  seed: (channelId: number, count: number) => { id: number }[] = () => {
    throw new HttpError(404, 'NOT_FOUND', 'seeding is not set up');
  };

  constructor(
    private readonly world: World,
    private readonly hub: ProtocolHub,
  ) {}

  /** The next request under /admin/api (after its token check) answers `status` with `message`. */
  failNext(status: number, message = 'the test asked for this failure'): void {
    this.pendingFailure = { status, message };
  }

  async handle(
    method: string,
    path: string,
    query: URLSearchParams,
    req: IncomingMessage,
    session: Session,
  ): Promise<{ status: number; body?: unknown }> {
    const failure = this.pendingFailure;
    if (failure) {
      this.pendingFailure = null;
      throw new HttpError(failure.status, failure.status === 403 ? 'FORBIDDEN' : 'INTERNAL', failure.message);
    }
    if (path === `${ADMIN_PREFIX}/channels`) {
      if (method !== 'POST') throw notAllowed(method, path);
      return { status: 200, body: this.createChannel(session, await readJsonBody(req)) };
    }
    if (path === `${ADMIN_PREFIX}/seed`) {
      if (method !== 'POST') throw notAllowed(method, path);
      return { status: 200, body: this.seedRoute(session, await readJsonBody(req)) };
    }
    if (path === `${ADMIN_PREFIX}/categories/reorder`) {
      if (method !== 'PUT') throw notAllowed(method, path);
      return { status: 200, body: this.reorderCategories(session, await readJsonBody(req)) };
    }
    const channelMatch = CHANNEL_ROUTE.exec(path);
    if (channelMatch) {
      const channel = this.channelOf(channelMatch[1]!);
      if (method === 'PATCH')
        return { status: 200, body: this.updateChannel(session, channel, await readJsonBody(req)) };
      if (method === 'DELETE') return { status: 200, body: this.deleteChannel(session, channel) };
      throw notAllowed(method, path);
    }
    const categoryMatch = CATEGORY_ROUTE.exec(path);
    if (categoryMatch) {
      let name: string;
      try {
        name = decodeURIComponent(categoryMatch[1]!);
      } catch {
        throw new HttpError(400, 'BAD_REQUEST', 'the category name is not valid percent-encoding');
      }
      if (method === 'PATCH') {
        const body = await readJsonBody(req);
        return { status: 200, body: this.renameCategory(session, name, body.room_id, body.new_name) };
      }
      if (method === 'DELETE') return { status: 200, body: this.deleteCategory(session, name, query.get('room_id')) };
      throw notAllowed(method, path);
    }
    throw new HttpError(404, 'NOT_FOUND', `no route for ${method} ${path}`);
  }

  /** The room a request names (0 or missing: the user's active room), for its staff only. */
  private staffRoom(session: Session, roomId: unknown): RoomState {
    const id = typeof roomId === 'string' && roomId !== '' ? Number(roomId) : roomId;
    const state =
      id === undefined || id === null || id === 0 ? this.world.activeRoomOf(session.user) : this.world.roomState(id);
    if (!state) throw new HttpError(404, 'NOT_FOUND', `no room ${String(roomId)}`);
    const membership = state.members.get(session.user.id);
    if (!membership) throw new HttpError(403, 'FORBIDDEN', 'you are not a member of this room');
    if (!STAFF.has(membership.role.toLowerCase()))
      throw new HttpError(403, 'FORBIDDEN', 'only the room\u2019s owner, admins and moderators may do this');
    return state;
  }

  private channelOf(idText: string): Channel {
    const id = Number(idText);
    const channel = /^[1-9][0-9]*$/.test(idText) ? this.world.channel(id) : undefined;
    if (!channel) throw new HttpError(404, 'NOT_FOUND', `no channel ${idText}`);
    return channel;
  }

  /** Live traffic for every session of the room's members. */
  private announce(state: RoomState, frame: OutFrame): void {
    for (const userId of state.members.keys())
      for (const session of this.world.sessionsOf(userId)) this.hub.deliver(session, frame);
  }

  /** {channel_id, count}: staff of the channel's room, or a user of the conversation, replace its history. */
  private seedRoute(session: Session, body: Record<string, unknown>) {
    const { channel_id: channelId, count } = body;
    if (!Number.isSafeInteger(channelId) || (channelId as number) <= 0)
      throw new HttpError(400, 'BAD_REQUEST', 'channel_id must be a channel id');
    if (!Number.isInteger(count) || (count as number) < 1 || (count as number) > MAX_SEED)
      throw new HttpError(400, 'BAD_REQUEST', `count must be an integer from 1 to ${MAX_SEED}`);
    const dm = this.world.dm(channelId);
    const channel = this.world.channel(channelId);
    if (dm) {
      if (!dm.users.includes(session.user.id)) throw new HttpError(403, 'FORBIDDEN', 'not your conversation');
    } else if (channel && channel.type !== 'voice') this.staffRoom(session, channel.room_id);
    else throw new HttpError(404, 'NOT_FOUND', `no text channel ${String(channelId)}`);
    const messages = this.seed(channelId as number, count as number);
    return { channel_id: channelId, count, first_id: messages[0]!.id, last_id: messages.at(-1)!.id };
  }

  private createChannel(session: Session, body: Record<string, unknown>) {
    const state = this.staffRoom(session, body.room_id);
    const name = blankChecked(body.name, 'the channel name');
    const type = body.type;
    if (typeof type !== 'string' || !CHANNEL_TYPES.has(type))
      throw new HttpError(400, 'BAD_REQUEST', `unknown channel type ${JSON.stringify(type)}`);
    const category = typeof body.category === 'string' && body.category.trim() !== '' ? body.category.trim() : null;
    const siblings = state.channels.filter((c) => c.category === category);
    const position = siblings.length === 0 ? 0 : Math.max(...siblings.map((c) => c.position)) + 1;
    const channel = this.world.addChannel(state, {
      id: this.world.freshChannelId(),
      room_id: state.room.id,
      name,
      type: type as Channel['type'],
      category,
      position,
    });
    this.announce(state, { type: 'channel_create', payload: { ...channel } });
    return { ...channel };
  }

  private updateChannel(session: Session, channel: Channel, body: Record<string, unknown>) {
    const state = this.staffRoom(session, channel.room_id);
    const payload: Record<string, unknown> = { room_id: state.room.id, id: channel.id };
    if ('name' in body) {
      channel.name = blankChecked(body.name, 'the channel name');
      payload.name = channel.name;
    }
    if ('position' in body) {
      const position = body.position;
      if (typeof position !== 'number' || !Number.isInteger(position) || position < 0)
        throw new HttpError(400, 'BAD_REQUEST', 'the position must be a non-negative integer');
      channel.position = position;
      payload.position = position;
    }
    if (!('name' in payload) && !('position' in payload))
      throw new HttpError(400, 'BAD_REQUEST', 'give a name or a position');
    this.announce(state, { type: 'channel_update', payload });
    return { ...channel };
  }

  private deleteChannel(session: Session, channel: Channel) {
    const state = this.staffRoom(session, channel.room_id);
    this.world.removeChannel(channel.id);
    this.announce(state, { type: 'channel_delete', payload: { room_id: state.room.id, id: channel.id } });
    return {};
  }

  private renameCategory(session: Session, name: string, roomId: unknown, newNameValue: unknown) {
    const state = this.staffRoom(session, roomId);
    const newName = blankChecked(newNameValue, 'the new category name');
    const channels = state.channels.filter((c) => c.category === name);
    if (channels.length === 0 && !state.categoryPositions?.some((p) => p.name === name))
      throw new HttpError(404, 'NOT_FOUND', `no category ${JSON.stringify(name)}`);
    for (const channel of channels) {
      channel.category = newName;
      this.announce(state, {
        type: 'channel_update',
        payload: { room_id: state.room.id, id: channel.id, category: newName },
      });
    }
    const positions = state.categoryPositions;
    if (positions?.some((p) => p.name === name)) {
      state.categoryPositions = positions.map((p) => (p.name === name ? { ...p, name: newName } : p));
      this.announceOrder(state);
    }
    return {};
  }

  private deleteCategory(session: Session, name: string, roomId: string | null) {
    const state = this.staffRoom(session, roomId ?? undefined);
    const channels = state.channels.filter((c) => c.category === name);
    const listed = state.categoryPositions?.some((p) => p.name === name) ?? false;
    if (channels.length === 0 && !listed) throw new HttpError(404, 'NOT_FOUND', `no category ${JSON.stringify(name)}`);
    for (const channel of channels) {
      channel.category = null;
      this.announce(state, {
        type: 'channel_update',
        payload: { room_id: state.room.id, id: channel.id, category: null },
      });
    }
    if (listed) {
      state.categoryPositions = state.categoryPositions!.filter((p) => p.name !== name);
      this.announceOrder(state);
    }
    return {};
  }

  private reorderCategories(session: Session, body: Record<string, unknown>) {
    const state = this.staffRoom(session, body.room_id);
    const positions = body.positions;
    if (
      !Array.isArray(positions) ||
      !positions.every(
        (p) =>
          typeof p === 'object' &&
          p !== null &&
          typeof (p as { name?: unknown }).name === 'string' &&
          Number.isInteger((p as { position?: unknown }).position),
      )
    )
      throw new HttpError(400, 'BAD_REQUEST', 'positions must be a list of {name, position}');
    state.categoryPositions = (positions as { name: string; position: number }[]).map((p) => ({
      name: p.name,
      position: p.position,
    }));
    this.announceOrder(state);
    return {};
  }

  private announceOrder(state: RoomState): void {
    this.announce(state, {
      type: 'categories_reorder',
      payload: { room_id: state.room.id, positions: (state.categoryPositions ?? []).map((p) => ({ ...p })) },
    });
  }
}

function blankChecked(value: unknown, what: string): string {
  if (typeof value !== 'string' || value.trim() === '') throw new HttpError(400, 'BAD_REQUEST', `${what} is blank`);
  return value.trim();
}

function notAllowed(method: string, path: string): HttpError {
  return new HttpError(405, 'METHOD_NOT_ALLOWED', `${method} is not allowed on ${path}`);
}

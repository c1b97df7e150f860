// The room routes under /api/v1/rooms: creating a room, joining one with an
// invite code, its invites, changing its name and avatar, and deleting it.
// Changes reach the room's members as live traffic: "room_updated",
// "member_join", "room_kicked".
import { randomBytes } from 'node:crypto';
import type { IncomingMessage } from 'node:http';
import { HttpError, readJsonBody } from './http.ts';
import type { MediaRoutes } from './media.ts';
import type { Channel, RoomState, Session, User, World } from './model.ts';
import type { OutFrame, ProtocolHub } from './protocol.ts';

export const ROOMS_PATH = '/api/v1/rooms';
/** Largest avatar form read, in bytes. */
export const MAX_AVATAR_FORM_BYTES = 8 * 1024 * 1024;
/** Longest room name taken, in characters. */
export const MAX_ROOM_NAME = 64;

export interface RoomInvite {
  code: string;
  room_id: number;
  created_by: number;
  uses: number;
}

type Answer = { status: number; body?: unknown };

const JOIN_ROUTE = /^\/api\/v1\/rooms\/join\/([^/]+)$/;
const ROOM_ROUTE = /^\/api\/v1\/rooms\/([^/]+)(\/invites|\/avatar)?$/;
const STAFF = new Set(['owner', 'admin']);
const CODE_ALPHABET = 'abcdefghijklmnopqrstuvwxyz0123456789';

/** A fresh invite code: nine lower-case letters and digits. */
function newCode(): string {
  const bytes = randomBytes(9);
  return [...bytes].map((b) => CODE_ALPHABET[b % CODE_ALPHABET.length]).join('');
}

function readBody(req: IncomingMessage, limit: number): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    req.on('data', (chunk: Buffer) => {
      size += chunk.length;
      if (size > limit) {
        reject(new HttpError(413, 'PAYLOAD_TOO_LARGE', `the form is larger than ${limit} bytes`));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('error', reject);
    req.on('end', () => resolve(Buffer.concat(chunks)));
  });
}

/** A room name from a body member: a text of 1 to 64 characters once trimmed, else a 400. */
function roomName(value: unknown): string {
  if (typeof value !== 'string' || value.trim() === '')
    throw new HttpError(400, 'BAD_REQUEST', 'the room name must not be blank');
  const name = value.trim();
  if ([...name].length > MAX_ROOM_NAME)
    throw new HttpError(400, 'BAD_REQUEST', `the room name is longer than ${MAX_ROOM_NAME} characters`);
  return name;
}

export class RoomRoutes {
  /** Invites per room, oldest first. */
  readonly invites = new Map<number, RoomInvite[]>();

  constructor(
    private readonly world: World,
    private readonly hub: ProtocolHub,
    private readonly media: MediaRoutes,
    private readonly authorized: (req: IncomingMessage) => Session,
  ) {}

  /** The answer for a room route, or undefined when the path is none of them (GET /rooms stays the caller's). */
  async handle(method: string, path: string, req: IncomingMessage): Promise<Answer | undefined> {
    if (path === ROOMS_PATH) {
      if (method !== 'POST') return undefined;
      return this.create(this.authorized(req).user, await readJsonBody(req));
    }
    const join = JOIN_ROUTE.exec(path);
    if (join) {
      if (method !== 'POST') throw new HttpError(405, 'METHOD_NOT_ALLOWED', `${method} is not allowed on ${path}`);
      return this.join(this.authorized(req).user, decodeURIComponent(join[1]!));
    }
    const room = ROOM_ROUTE.exec(path);
    if (!room) return undefined;
    const session = this.authorized(req);
    const state = this.memberRoom(session.user, room[1]!);
    const sub = room[2];
    const key = `${method} ${sub ?? ''}`;
    switch (key) {
      case 'GET /invites':
        return { status: 200, body: this.invites.get(state.room.id) ?? [] };
      case 'POST /invites': {
        await readJsonBody(req);
        const invite: RoomInvite = { code: newCode(), room_id: state.room.id, created_by: session.user.id, uses: 0 };
        const list = this.invites.get(state.room.id) ?? [];
        list.push(invite);
        this.invites.set(state.room.id, list);
        return { status: 200, body: invite };
      }
      case 'PATCH ':
        return this.update(session.user, state, await readJsonBody(req));
      case 'DELETE ':
        return this.remove(session.user, state);
      case 'POST /avatar':
        return this.uploadAvatar(session.user, state, req);
      case 'DELETE /avatar':
        this.requireStaff(session.user, state, 'change the room avatar');
        state.room.avatar = null;
        this.announceUpdate(state);
        return { status: 204 };
    }
    throw new HttpError(405, 'METHOD_NOT_ALLOWED', `${method} is not allowed on ${path}`);
  }

  /** The room of a path id that the user is a member of: 400, 404 or 403 otherwise. */
  private memberRoom(user: User, idText: string): RoomState {
    const id = Number(idText);
    if (!/^[1-9][0-9]*$/.test(idText) || !Number.isSafeInteger(id))
      throw new HttpError(400, 'BAD_REQUEST', `the room id must be a positive integer, not "${idText}"`);
    const state = this.world.roomState(id);
    if (!state) throw new HttpError(404, 'NOT_FOUND', `no room ${id}`);
    if (!state.members.has(user.id)) throw new HttpError(403, 'FORBIDDEN', 'you are not a member of this room');
    return state;
  }

  private requireStaff(user: User, state: RoomState, what: string): void {
    const role = state.members.get(user.id)?.role ?? '';
    if (!STAFF.has(role)) throw new HttpError(403, 'FORBIDDEN', `only the owner or an admin may ${what}`);
  }

  /** Live traffic to every session of the room's members, but `except`'s. */
  private toRoom(state: RoomState, frame: OutFrame, except?: User): void {
    for (const userId of state.members.keys()) {
      if (userId === except?.id) continue;
      for (const session of this.world.sessionsOf(userId)) this.hub.deliver(session, frame);
    }
  }

  private announceUpdate(state: RoomState): void {
    const { id, name, description, avatar } = state.room;
    this.toRoom(state, { type: 'room_updated', payload: { room_id: id, name, description, avatar } });
  }

  private create(user: User, body: Record<string, unknown>): Answer {
    const name = roomName(body.name);
    const description = typeof body.description === 'string' ? body.description : '';
    const id = Math.max(0, ...this.world.rooms.map((r) => r.room.id)) + 1;
    const channelId =
      Math.max(0, ...this.world.rooms.flatMap((r) => r.channels.map((c) => c.id)), ...this.world.dms.map((d) => d.id)) +
      1;
    const general: Channel = { id: channelId, room_id: id, name: 'general', type: 'text', category: null, position: 0 };
    const state = this.world.addRoom({
      room: { id, name, avatar: null, is_default: false, description },
      channels: [general],
      members: new Map([[user.id, { role: 'owner', fields: {} }]]),
    });
    return { status: 200, body: state.room };
  }

  private join(user: User, code: string): Answer {
    const invite = [...this.invites.values()].flat().find((i) => i.code === code);
    const state = invite && this.world.roomState(invite.room_id);
    if (!invite || !state) throw new HttpError(404, 'NOT_FOUND', 'no invite with this code');
    if (!state.members.has(user.id)) {
      const membership = { role: 'member', fields: {} };
      state.members.set(user.id, membership);
      invite.uses++;
      const record = this.world.memberRecord(user, membership, this.hub.onlineUsers());
      this.toRoom(state, { type: 'member_join', payload: { user: record } }, user);
    }
    return { status: 200, body: state.room };
  }

  private update(user: User, state: RoomState, body: Record<string, unknown>): Answer {
    this.requireStaff(user, state, 'change the room');
    const name = 'name' in body ? roomName(body.name) : undefined;
    if ('description' in body && typeof body.description !== 'string')
      throw new HttpError(400, 'BAD_REQUEST', 'the description must be a text');
    if (name !== undefined) state.room.name = name;
    if (typeof body.description === 'string') state.room.description = body.description;
    this.announceUpdate(state);
    return { status: 200, body: state.room };
  }

  private async uploadAvatar(user: User, state: RoomState, req: IncomingMessage): Promise<Answer> {
    this.requireStaff(user, state, 'change the room avatar');
    const type = req.headers['content-type'] ?? '';
    if (!/^multipart\/form-data/i.test(type))
      throw new HttpError(400, 'BAD_REQUEST', 'the avatar must come as multipart/form-data');
    const bytes = await readBody(req, MAX_AVATAR_FORM_BYTES);
    let form: FormData;
    try {
      form = await new Request('https://localhost/', {
        method: 'POST',
        headers: { 'content-type': type },
        body: new Uint8Array(bytes),
      }).formData();
    } catch (e) {
      throw new HttpError(400, 'BAD_REQUEST', `the form cannot be read: ${(e as Error).message}`);
    }
    const file = form.get('avatar');
    if (!(file instanceof Blob)) throw new HttpError(400, 'BAD_REQUEST', 'the form has no "avatar" file');
    if (!file.type.startsWith('image/')) throw new HttpError(400, 'BAD_REQUEST', 'the avatar must be an image');
    const name = file instanceof File && file.name ? file.name : 'avatar';
    const id = this.media.keep(Buffer.from(await file.arrayBuffer()), file.type, name);
    state.room.avatar = `/api/v1/files/${id}`;
    this.announceUpdate(state);
    return { status: 200, body: { avatar_url: state.room.avatar } };
  }

  private remove(user: User, state: RoomState): Answer {
    if (state.members.get(user.id)?.role !== 'owner')
      throw new HttpError(403, 'FORBIDDEN', 'only the owner may delete the room');
    const index = this.world.rooms.indexOf(state);
    if (index >= 0) this.world.rooms.splice(index, 1);
    this.invites.delete(state.room.id);
    for (const [userId, roomId] of this.world.activeRoom)
      if (roomId === state.room.id) this.world.activeRoom.delete(userId);
    this.toRoom(state, { type: 'room_kicked', payload: { room_id: state.room.id, reason: '' } }, user);
    return { status: 204 };
  }
}

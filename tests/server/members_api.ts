// The member routes: role changes, kicks and bans under the role ladder
// (owner > admin > moderator > member), the own signature, a member's tags in
// a room, and a user's chat statistics. Changes reach the room as live
// traffic: "member_update", "member_leave", "member_ban" (and "room_kicked"
// to whoever was removed), "member_signature_update", "member_tags_update".
import type { IncomingMessage } from 'node:http';
import { HttpError, readJsonBody } from './http.ts';
import type { Membership, RoomState, Session, User, World } from './model.ts';
import type { OutFrame, ProtocolHub } from './protocol.ts';

/** Longest signature taken, in UTF-16 code units (as the client's field counts). */
export const MAX_SIGNATURE = 128;
/** Longest tag label taken, in UTF-16 code units. */
export const MAX_TAG_LABEL = 32;

type Answer = { status: number; body?: unknown };

const ROOM_MEMBER = /^\/api\/v1\/rooms\/([^/]+)\/(members|bans)\/([^/]+)$/;
const USER_TAGS = /^\/api\/v1\/users\/([^/]+)\/tags(?:\/([^/]+))?$/;
const USER_STATS = /^\/api\/v1\/users\/([^/]+)\/stats$/;
const ROLES = ['owner', 'admin', 'moderator', 'member'];

const lower = (role: string | undefined): string => (role ?? '').toLowerCase();

/** Kick, ban and role change: the owner on anyone else; an admin on moderators and members. */
export function mayModerate(own: string, target: string): boolean {
  const o = lower(own);
  const t = lower(target);
  return o === 'owner' || (o === 'admin' && t !== 'owner' && t !== 'admin');
}

/** The roles a moderator of this rank may hand out. */
export function assignable(own: string): string[] {
  const o = lower(own);
  if (o === 'owner') return ROLES;
  if (o === 'admin') return ['moderator', 'member'];
  return [];
}

/** Tags: staff on themselves; the owner on anyone; an admin below admin; a moderator on members. */
export function mayEditTags(own: string, target: string, self: boolean): boolean {
  const o = lower(own);
  const t = lower(target);
  if (self) return o === 'owner' || o === 'admin' || o === 'moderator';
  if (o === 'owner') return true;
  if (o === 'admin') return t !== 'owner' && t !== 'admin';
  return o === 'moderator' && t === 'member';
}

function positiveId(text: string, what: string): number {
  const id = Number(text);
  if (!/^[1-9][0-9]*$/.test(text) || !Number.isSafeInteger(id))
    throw new HttpError(400, 'BAD_REQUEST', `the ${what} id must be a positive integer, not "${text}"`);
  return id;
}

function utcDay(time: string): string | null {
  const t = Date.parse(time);
  return Number.isNaN(t) ? null : new Date(t).toISOString().slice(0, 10);
}

export class MemberRoutes {
  private nextTagId = 1;

  constructor(
    private readonly world: World,
    private readonly hub: ProtocolHub,
    private readonly authorized: (req: IncomingMessage) => Session,
  ) {}

  /** The answer for a member route, or undefined when the path is none of them. */
  async handle(
    method: string,
    path: string,
    query: URLSearchParams,
    req: IncomingMessage,
  ): Promise<Answer | undefined> {
    const member = ROOM_MEMBER.exec(path);
    if (member) {
      const user = this.authorized(req).user;
      const state = this.memberRoom(user, member[1]!);
      const targetId = positiveId(member[3]!, 'user');
      if (member[2] === 'members' && method === 'PATCH')
        return this.changeRole(user, state, targetId, await readJsonBody(req));
      if (member[2] === 'members' && method === 'DELETE') return this.remove(user, state, targetId, 'member_leave');
      if (member[2] === 'bans' && method === 'POST') return this.remove(user, state, targetId, 'member_ban');
      throw new HttpError(405, 'METHOD_NOT_ALLOWED', `${method} is not allowed on ${path}`);
    }
    if (path === '/api/v1/users/me/signature') {
      const user = this.authorized(req).user;
      if (method === 'PUT') return this.setSignature(user, await readJsonBody(req));
      if (method === 'DELETE') return this.clearSignature(user);
      throw new HttpError(405, 'METHOD_NOT_ALLOWED', `${method} is not allowed on ${path}`);
    }
    const tags = USER_TAGS.exec(path);
    if (tags && tags[1] !== 'me') {
      const user = this.authorized(req).user;
      const targetId = positiveId(tags[1]!, 'user');
      if (tags[2] === undefined && method === 'POST')
        return this.addTag(user, targetId, query.get('room_id'), await readJsonBody(req));
      if (tags[2] !== undefined && method === 'DELETE')
        return this.removeTag(user, targetId, positiveId(tags[2], 'tag'));
      throw new HttpError(405, 'METHOD_NOT_ALLOWED', `${method} is not allowed on ${path}`);
    }
    const stats = USER_STATS.exec(path);
    if (stats) {
      const user = this.authorized(req).user;
      if (method !== 'GET') throw new HttpError(405, 'METHOD_NOT_ALLOWED', `${method} is not allowed on ${path}`);
      return this.stats(user, positiveId(stats[1]!, 'user'), query.get('room_id'));
    }
    return undefined;
  }

  private memberRoom(user: User, idText: string): RoomState {
    const id = positiveId(idText, 'room');
    const state = this.world.roomState(id);
    if (!state) throw new HttpError(404, 'NOT_FOUND', `no room ${id}`);
    if (!state.members.has(user.id)) throw new HttpError(403, 'FORBIDDEN', 'you are not a member of this room');
    return state;
  }

  private target(state: RoomState, targetId: number): Membership {
    const membership = state.members.get(targetId);
    if (!membership) throw new HttpError(404, 'NOT_FOUND', `user ${targetId} is not a member of this room`);
    return membership;
  }

  /** Live traffic to every session of the room's members. */
  private toRoom(state: RoomState, frame: OutFrame): void {
    for (const userId of state.members.keys())
      for (const session of this.world.sessionsOf(userId)) this.hub.deliver(session, frame);
  }

  /** Live traffic to every room the user is a member of. */
  private toRoomsOf(user: User, frame: OutFrame): void {
    const seen = new Set<number>();
    for (const state of this.world.rooms) {
      if (!state.members.has(user.id)) continue;
      for (const userId of state.members.keys()) {
        if (seen.has(userId)) continue;
        seen.add(userId);
        for (const session of this.world.sessionsOf(userId)) this.hub.deliver(session, frame);
      }
    }
  }

  private changeRole(user: User, state: RoomState, targetId: number, body: Record<string, unknown>): Answer {
    const own = state.members.get(user.id)!.role;
    const membership = this.target(state, targetId);
    const role = typeof body.role === 'string' ? body.role.toLowerCase() : '';
    if (!ROLES.includes(role))
      throw new HttpError(400, 'BAD_REQUEST', 'the role must be owner, admin, moderator or member');
    if (targetId === user.id) throw new HttpError(403, 'FORBIDDEN', 'you cannot change your own role');
    if (!mayModerate(own, membership.role))
      throw new HttpError(403, 'FORBIDDEN', "you may not change this member's role");
    if (!assignable(own).includes(role)) throw new HttpError(403, 'FORBIDDEN', `you may not hand out the role ${role}`);
    membership.role = role;
    this.toRoom(state, { type: 'member_update', payload: { user_id: targetId, role } });
    return { status: 200, body: { user_id: targetId, role } };
  }

  private remove(user: User, state: RoomState, targetId: number, type: 'member_leave' | 'member_ban'): Answer {
    const own = state.members.get(user.id)!.role;
    const membership = this.target(state, targetId);
    const what = type === 'member_ban' ? 'ban' : 'kick';
    if (targetId === user.id) throw new HttpError(403, 'FORBIDDEN', `you cannot ${what} yourself`);
    if (!mayModerate(own, membership.role)) throw new HttpError(403, 'FORBIDDEN', `you may not ${what} this member`);
    state.members.delete(targetId);
    if (this.world.activeRoom.get(targetId) === state.room.id) this.world.activeRoom.delete(targetId);
    for (const session of this.world.sessionsOf(targetId))
      this.hub.deliver(session, { type: 'room_kicked', payload: { room_id: state.room.id, reason: '' } });
    this.toRoom(state, { type, payload: { user_id: targetId } });
    return { status: 204 };
  }

  private setSignature(user: User, body: Record<string, unknown>): Answer {
    if (typeof body.signature !== 'string') throw new HttpError(400, 'BAD_REQUEST', 'the signature must be a text');
    const signature = body.signature.trim();
    if (signature.length > MAX_SIGNATURE)
      throw new HttpError(400, 'BAD_REQUEST', `the signature is longer than ${MAX_SIGNATURE} characters`);
    if (signature === '') delete user.profile.signature;
    else user.profile.signature = signature;
    this.toRoomsOf(user, { type: 'member_signature_update', payload: { user_id: user.id, signature } });
    return { status: 200, body: { signature } };
  }

  private clearSignature(user: User): Answer {
    delete user.profile.signature;
    this.toRoomsOf(user, { type: 'member_signature_update', payload: { user_id: user.id, signature: '' } });
    return { status: 204 };
  }

  /** The room of a tag request: the given room, else the user's active one; both must hold the two users. */
  private tagRoom(user: User, targetId: number, roomText: string | null): { state: RoomState; target: Membership } {
    const roomId = roomText === null || roomText === '' || roomText === '0' ? null : positiveId(roomText, 'room');
    const state = roomId === null ? this.world.activeRoomOf(user) : this.world.roomState(roomId);
    if (!state) throw new HttpError(404, 'NOT_FOUND', 'no such room');
    const own = state.members.get(user.id);
    if (!own) throw new HttpError(403, 'FORBIDDEN', 'you are not a member of this room');
    const target = this.target(state, targetId);
    if (!mayEditTags(own.role, target.role, targetId === user.id))
      throw new HttpError(403, 'FORBIDDEN', "you may not edit this member's tags");
    return { state, target };
  }

  private tagsOf(target: Membership): { id: number; label: string; color: string }[] {
    const tags = target.fields.tags;
    return Array.isArray(tags) ? (tags as { id: number; label: string; color: string }[]) : [];
  }

  private addTag(user: User, targetId: number, roomText: string | null, body: Record<string, unknown>): Answer {
    const label = typeof body.label === 'string' ? body.label.trim() : '';
    if (label === '') throw new HttpError(400, 'BAD_REQUEST', 'the tag label must not be blank');
    if (label.length > MAX_TAG_LABEL)
      throw new HttpError(400, 'BAD_REQUEST', `the tag label is longer than ${MAX_TAG_LABEL} characters`);
    const color = typeof body.color === 'string' && /^#[0-9a-fA-F]{6}$/.test(body.color) ? body.color : '#5865f2';
    const { state, target } = this.tagRoom(user, targetId, roomText);
    const tag = { id: this.nextTagId++, label, color };
    const tags = [...this.tagsOf(target), tag];
    target.fields.tags = tags;
    this.toRoom(state, { type: 'member_tags_update', payload: { user_id: targetId, tags } });
    return { status: 200, body: tag };
  }

  private removeTag(user: User, targetId: number, tagId: number): Answer {
    const state = this.world.rooms.find((r) =>
      this.tagsOf(r.members.get(targetId) ?? { role: '', fields: {} }).some((t) => t.id === tagId),
    );
    if (!state) throw new HttpError(404, 'NOT_FOUND', `no tag ${tagId} on user ${targetId}`);
    const { target } = this.tagRoom(user, targetId, String(state.room.id));
    const tags = this.tagsOf(target).filter((t) => t.id !== tagId);
    target.fields.tags = tags;
    this.toRoom(state, { type: 'member_tags_update', payload: { user_id: targetId, tags } });
    return { status: 204 };
  }

  /** The user's own chat statistics from the stored messages (of one room with room_id); another user's: 403. */
  private stats(user: User, targetId: number, roomText: string | null): Answer {
    if (targetId !== user.id) throw new HttpError(403, 'FORBIDDEN', "another user's statistics are private");
    const roomId = roomText === null || roomText === '' || roomText === '0' ? null : positiveId(roomText, 'room');
    const rooms = roomId === null ? this.world.rooms : this.world.rooms.filter((r) => r.room.id === roomId);
    const hourly = Array.from({ length: 24 }, () => 0);
    const daily = new Map<string, number>();
    for (const state of rooms)
      for (const channel of state.channels)
        for (const message of this.world.channelMessages(channel.id)) {
          if (message.user_id !== user.id || message.deleted) continue;
          const t = Date.parse(message.timestamp);
          if (Number.isNaN(t)) continue;
          hourly[new Date(t).getUTCHours()]!++;
          const day = utcDay(message.timestamp)!;
          daily.set(day, (daily.get(day) ?? 0) + 1);
        }
    const daily_counts = [...daily].sort(([a], [b]) => (a < b ? -1 : 1)).map(([date, count]) => ({ date, count }));
    return { status: 200, body: { hourly_counts: hourly, daily_counts, mutual: { reactions: 0, replies: 0 } } };
  }
}

// The people routes: friend requests, accepting them and ending a friendship
// ("friend_request", "friend_accepted", "friend_removed" to the other user),
// closing a direct conversation ("dm_channel_close" to the user's other
// sessions), a conversation's media counts, and accounts whose privacy
// refuses direct messages (POST /dms answers 403 "DM_NOT_ALLOWED").
import type { IncomingMessage } from 'node:http';
import { HttpError, readJsonBody } from './http.ts';
import { friendKey, type Session, type User, type World } from './model.ts';
import type { OutFrame, ProtocolHub } from './protocol.ts';

type Answer = { status: number; body?: unknown };
export type DmPrivacy = 'everyone' | 'friends' | 'nobody';

const ACCEPT_ROUTE = /^\/api\/v1\/friends\/requests\/([^/]+)\/accept$/;
const FRIEND_ROUTE = /^\/api\/v1\/friends\/([^/]+)$/;
const DM_ROUTE = /^\/api\/v1\/dms\/([^/]+)$/;
const STATS_ROUTE = /^\/api\/v1\/channels\/([^/]+)\/stats$/;
const LINK = /https?:\/\/[^\s<>"]*/g;
const VOICE_NAME = /^voice-\d+\./;

function idOf(text: string, what: string): number {
  const value = Number(text);
  if (!/^[1-9][0-9]*$/.test(text) || !Number.isSafeInteger(value))
    throw new HttpError(400, 'BAD_REQUEST', `${what} must be a positive integer, not "${text}"`);
  return value;
}

export class PeopleRoutes {
  /** Who may open a conversation with a user; "everyone" when absent. */
  readonly dmPrivacy = new Map<number, DmPrivacy>();

  constructor(
    private readonly world: World,
    private readonly hub: ProtocolHub,
    private readonly authorized: (req: IncomingMessage) => Session,
  ) {
    // "nadia" takes direct messages from nobody.
    const nadia = world.users.find((u) => u.username === 'nadia');
    if (nadia) this.dmPrivacy.set(nadia.id, 'nobody');
  }

  /** The answer for a people route, or undefined for a path that is not one. */
  async handle(method: string, path: string, req: IncomingMessage): Promise<Answer | undefined> {
    const only = (allowed: string) => {
      if (method !== allowed) throw new HttpError(405, 'METHOD_NOT_ALLOWED', `${method} is not allowed on ${path}`);
    };
    if (path === '/api/v1/friends/requests') {
      only('POST');
      return this.request(this.authorized(req).user, await readJsonBody(req));
    }
    const accept = ACCEPT_ROUTE.exec(path);
    if (accept) {
      only('POST');
      return this.accept(this.authorized(req).user, idOf(accept[1]!, 'the user id'));
    }
    const friend = FRIEND_ROUTE.exec(path);
    if (friend && friend[1] !== 'requests') {
      only('DELETE');
      return this.remove(this.authorized(req).user, idOf(friend[1]!, 'the user id'));
    }
    const dm = DM_ROUTE.exec(path);
    if (dm) {
      only('DELETE');
      return this.closeDm(this.authorized(req), idOf(dm[1]!, 'the channel id'));
    }
    const stats = STATS_ROUTE.exec(path);
    if (stats) {
      only('GET');
      return this.stats(this.authorized(req).user, idOf(stats[1]!, 'the channel id'));
    }
    return undefined;
  }

  private announce(userId: number, frame: OutFrame): void {
    for (const session of this.world.sessionsOf(userId)) this.hub.deliver(session, frame);
  }

  private entry(user: User) {
    return this.world.friendEntry(user, this.hub.onlineUsers());
  }

  /** Refuses a conversation the recipient's privacy does not allow (403 "DM_NOT_ALLOWED"). */
  checkDmAllowed(sender: User, recipientId: unknown): void {
    if (typeof recipientId !== 'number') return;
    const privacy = this.dmPrivacy.get(recipientId) ?? 'everyone';
    const friends = this.world.friendships.has(friendKey(sender.id, recipientId));
    if (privacy === 'nobody' || (privacy === 'friends' && !friends))
      throw new HttpError(403, 'DM_NOT_ALLOWED', 'this user does not accept direct messages from you');
  }

  private request(me: User, body: Record<string, unknown>): Answer {
    let other: User | undefined;
    if (typeof body.username === 'string') {
      const name = body.username.trim().toLowerCase();
      other = this.world.users.find((u) => u.username.toLowerCase() === name);
    } else if (typeof body.user_id === 'number') {
      other = this.world.user(body.user_id);
    } else {
      throw new HttpError(400, 'BAD_REQUEST', 'give username or user_id');
    }
    if (!other) throw new HttpError(404, 'NOT_FOUND', 'no such user');
    if (other.id === me.id) throw new HttpError(400, 'BAD_REQUEST', 'you cannot befriend yourself');
    if (this.world.friendships.has(friendKey(me.id, other.id)))
      throw new HttpError(409, 'ALREADY_FRIENDS', 'you are friends already');
    const requests = this.world.friendRequests;
    if (requests.some((r) => r.from === me.id && r.to === other.id))
      throw new HttpError(409, 'REQUEST_EXISTS', 'the request was sent already');
    const theirs = requests.findIndex((r) => r.from === other.id && r.to === me.id);
    if (theirs >= 0) {
      // They had asked first: the request completes the friendship.
      requests.splice(theirs, 1);
      this.world.friendships.add(friendKey(me.id, other.id));
      this.announce(other.id, { type: 'friend_accepted', payload: { user: this.entry(me) } });
      return { status: 200, body: { accepted: true } };
    }
    requests.unshift({ from: me.id, to: other.id });
    this.announce(other.id, { type: 'friend_request', payload: { user: this.entry(me) } });
    return { status: 200, body: { accepted: false } };
  }

  private accept(me: User, fromId: number): Answer {
    const requests = this.world.friendRequests;
    const index = requests.findIndex((r) => r.from === fromId && r.to === me.id);
    if (index < 0) throw new HttpError(404, 'NOT_FOUND', 'no request from this user');
    requests.splice(index, 1);
    this.world.friendships.add(friendKey(me.id, fromId));
    this.announce(fromId, { type: 'friend_accepted', payload: { user: this.entry(me) } });
    return { status: 200, body: { ok: true } };
  }

  private remove(me: User, otherId: number): Answer {
    const key = friendKey(me.id, otherId);
    const requests = this.world.friendRequests;
    const before = requests.length;
    for (let i = requests.length - 1; i >= 0; i--) {
      const r = requests[i]!;
      if ((r.from === me.id && r.to === otherId) || (r.from === otherId && r.to === me.id)) requests.splice(i, 1);
    }
    const wasFriend = this.world.friendships.delete(key);
    if (!wasFriend && requests.length === before)
      throw new HttpError(404, 'NOT_FOUND', 'no friendship or request with this user');
    this.announce(otherId, { type: 'friend_removed', payload: { user_id: me.id } });
    return { status: 204 };
  }

  private closeDm(session: Session, channelId: number): Answer {
    const dm = this.world.dm(channelId);
    if (!dm) throw new HttpError(404, 'NOT_FOUND', `no conversation ${channelId}`);
    if (!dm.users.includes(session.user.id)) throw new HttpError(403, 'FORBIDDEN', 'not your conversation');
    dm.openFor.delete(session.user.id);
    session.seenDms.delete(channelId);
    for (const other of this.world.sessionsOf(session.user.id)) {
      if (other === session) continue;
      other.seenDms.delete(channelId);
      this.hub.deliver(other, { type: 'dm_channel_close', payload: { channel_id: channelId } });
    }
    return { status: 204 };
  }

  private stats(me: User, channelId: number): Answer {
    const dm = this.world.dm(channelId);
    const channel = this.world.channel(channelId);
    if (!dm && !channel) throw new HttpError(404, 'NOT_FOUND', `no channel ${channelId}`);
    if (dm && !dm.users.includes(me.id)) throw new HttpError(403, 'FORBIDDEN', 'not your conversation');
    if (channel && !this.world.isMember(me, channel.room_id))
      throw new HttpError(403, 'FORBIDDEN', 'you are not a member of this room');
    const counts = {
      total_messages: 0,
      image_count: 0,
      video_count: 0,
      audio_count: 0,
      voice_count: 0,
      file_count: 0,
      link_count: 0,
    };
    for (const m of this.world.channelMessages(channelId)) {
      if (m.deleted) continue;
      counts.total_messages++;
      counts.link_count += (m.content.match(LINK) ?? []).length;
      for (const a of m.attachments) {
        const type = a.mime.toLowerCase();
        if (VOICE_NAME.test(a.filename) && (type.startsWith('audio/') || type === 'video/webm')) counts.voice_count++;
        else if (type.startsWith('image/')) counts.image_count++;
        else if (type.startsWith('video/')) counts.video_count++;
        else if (type.startsWith('audio/')) counts.audio_count++;
        else counts.file_count++;
      }
    }
    return { status: 200, body: counts };
  }
}

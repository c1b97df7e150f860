// What a client does to stored messages over the WebSocket: edits,
// deletions, forwards and reactions, each announced to everyone who sees the
// channel; and the scenario key that makes the server refuse "chat_send".
// Every refusal is an "error" frame carrying the id of the frame it answers.
import type { ClientConnection, ClientFrame, OutFrame, ProtocolHub } from './protocol.ts';
import { ADMINISTRATOR, type DmChannel, type StoredMessage, type User, type World } from './model.ts';

/** The role permission that lets a member delete other members' messages (outside conversations). */
export const MANAGE_MESSAGES = 65536;
/** Most messages one "chat_forward" may carry. */
export const MAX_FORWARD = 20;

export interface MessageOpsScenario {
  /**
   * While set, every "chat_send" that passes the protocol's checks is answered
   * with an "error" of this code (and message, "refused by the test" when
   * absent) and nothing is stored.
   */
  refuseChatSend?: { code: string; message?: string };
}

type Refusal = [code: string, message: string];

export class MessageOps {
  constructor(
    private readonly world: World,
    private readonly hub: ProtocolHub,
  ) {
    const serve = (type: string, run: (conn: ClientConnection, frame: ClientFrame) => Refusal | undefined) =>
      hub.handlers.set(type, (conn, frame) => {
        const refusal = run(conn, frame);
        if (refusal) hub.error(conn, frame, refusal[0], refusal[1]);
        return true;
      });
    // Refused sends are answered here; the others go on to the hub's own "chat_send".
    hub.handlers.set('chat_send', (conn, frame) => {
      const refuse = (hub.scenario as MessageOpsScenario).refuseChatSend;
      if (!refuse) return false;
      hub.error(conn, frame, refuse.code, refuse.message ?? 'refused by the test');
      return true;
    });
    serve('chat_edit', (conn, frame) => this.edit(conn.session!.user, frame.payload));
    serve('chat_delete', (conn, frame) => this.remove(conn.session!.user, frame.payload));
    serve('chat_forward', (conn, frame) => this.forward(conn.session!.user, frame.payload));
    serve('reaction_add', (conn, frame) => this.react(conn.session!.user, frame.payload, 'add'));
    serve('reaction_remove', (conn, frame) => this.react(conn.session!.user, frame.payload, 'remove'));
  }

  /** A stored message by id, wherever it is, or undefined. */
  findMessage(id: number): StoredMessage | undefined {
    const channelIds = [
      ...this.world.rooms.flatMap((r) => r.channels.map((c) => c.id)),
      ...this.world.dms.map((d) => d.id),
    ];
    for (const channelId of channelIds) {
      const list = this.world.channelMessages(channelId);
      let lo = 0;
      let hi = list.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (list[mid]!.id < id) lo = mid + 1;
        else hi = mid;
      }
      if (list[lo]?.id === id) return list[lo];
    }
    return undefined;
  }

  /** The permission bits of `user` in a room: its role's, matched by name in any letter case; 0 for none. */
  permissionsIn(user: User, roomId: number): number {
    const role = this.world.roomState(roomId)?.members.get(user.id)?.role.toLowerCase();
    if (role === undefined) return 0;
    return this.world.roles.find((r) => r.name.toLowerCase() === role)?.permissions ?? 0;
  }

  private mayManageMessages(user: User, roomId: number): boolean {
    const bits = this.permissionsIn(user, roomId);
    return (bits & ADMINISTRATOR) !== 0 || (bits & MANAGE_MESSAGES) !== 0;
  }

  /** The live message `user` names, or why it cannot be used. */
  private visibleMessage(user: User, id: number): StoredMessage | Refusal {
    const message = this.findMessage(id);
    if (!message || this.hub.channelFault(user, message.channel_id, false)) return ['NOT_FOUND', 'no such message'];
    if (message.deleted) return ['NOT_FOUND', 'the message was deleted'];
    return message;
  }

  /** Live traffic to every session whose user sees the channel (room members, or the conversation's users). */
  private toChannel(channelId: number, frame: OutFrame): void {
    const dm = this.world.dm(channelId);
    const roomId = dm ? undefined : this.world.channel(channelId)?.room_id;
    const room = roomId === undefined ? undefined : this.world.roomState(roomId);
    for (const session of this.world.allSessions()) {
      const sees = dm ? dm.users.includes(session.user.id) : (room?.members.has(session.user.id) ?? false);
      if (sees) this.hub.deliver(session, frame);
    }
  }

  private edit(user: User, payload: Record<string, unknown>): Refusal | undefined {
    const found = this.visibleMessage(user, payload.message_id as number);
    if (Array.isArray(found)) return found;
    if (found.user_id !== user.id) return ['FORBIDDEN', 'only the author may edit the message'];
    const content = payload.content as string;
    if (content.trim() === '') return ['BAD_REQUEST', 'the message cannot be empty'];
    found.content = content;
    found.edited_at = new Date().toISOString();
    this.toChannel(found.channel_id, {
      type: 'chat_edited',
      payload: {
        channel_id: found.channel_id,
        message_id: found.id,
        content,
        edited_at: found.edited_at,
        attachments: found.attachments,
      },
    });
    return undefined;
  }

  private remove(user: User, payload: Record<string, unknown>): Refusal | undefined {
    const found = this.visibleMessage(user, payload.message_id as number);
    if (Array.isArray(found)) return found;
    if (found.user_id !== user.id) {
      const channel = this.world.channel(found.channel_id);
      if (!channel) return ['FORBIDDEN', 'only the author may delete a message of a conversation'];
      if (!this.mayManageMessages(user, channel.room_id))
        return ['FORBIDDEN', "you may not delete other members' messages here"];
    }
    // As the seeded deleted messages are: the record stays, its contents go.
    found.deleted = true;
    found.content = '';
    found.attachments = [];
    found.reactions = [];
    found.pinned = false;
    this.toChannel(found.channel_id, {
      type: 'chat_deleted',
      payload: { channel_id: found.channel_id, message_id: found.id },
    });
    return undefined;
  }

  private forward(user: User, payload: Record<string, unknown>): Refusal | undefined {
    const ids = payload.message_ids as number[];
    const targetIds = [...new Set(payload.target_channel_ids as number[])];
    if (ids.length === 0) return ['BAD_REQUEST', 'no message to forward'];
    if (ids.length > MAX_FORWARD) return ['BAD_REQUEST', `at most ${MAX_FORWARD} messages are forwarded at once`];
    if (new Set(ids).size !== ids.length) return ['BAD_REQUEST', 'a message is named twice'];
    if (targetIds.length === 0) return ['BAD_REQUEST', 'no channel to forward to'];
    // Everything is checked before anything is posted: a refusal forwards nothing.
    const originals: StoredMessage[] = [];
    for (const id of ids) {
      const found = this.visibleMessage(user, id);
      if (Array.isArray(found)) return [found[0], `message ${id}: ${found[1]}`];
      originals.push(found);
    }
    for (const target of targetIds) {
      const channel = this.world.channel(target);
      if (channel && channel.type !== 'text')
        return ['BAD_REQUEST', `channel ${target}: messages are forwarded to text channels and conversations only`];
      const fault = this.hub.channelFault(user, target, true);
      if (fault) return [fault[0], `channel ${target}: ${fault[1]}`];
    }
    for (const target of targetIds) for (const original of originals) this.post(user, target, original);
    return undefined;
  }

  /** A copy of `original` by `user` in `channelId`, naming its first author, stored and delivered as "chat_message". */
  private post(user: User, channelId: number, original: StoredMessage): void {
    const author = this.world.user(original.user_id)!;
    const forwardedFrom = original.forwarded_from ?? {
      user_id: author.id,
      username: author.username,
      avatar: author.avatar,
    };
    const stored = this.world.addMessage({
      id: this.world.freshMessageId(),
      channel_id: channelId,
      user_id: user.id,
      content: original.content,
      reply_to: null,
      attachments: original.attachments,
      reactions: [],
      pinned: false,
      edited_at: null,
      deleted: false,
      timestamp: new Date().toISOString(),
      forwarded_from: forwardedFrom,
    });
    const channel = this.world.channel(channelId);
    const message = {
      id: stored.id,
      channel_id: channelId,
      ...(channel ? { room_id: channel.room_id, channel_name: channel.name } : {}),
      user: this.world.userRef(user),
      content: stored.content,
      attachments: stored.attachments,
      reply_to: null,
      timestamp: stored.timestamp,
      forwarded_from: forwardedFrom,
    };
    const dm: DmChannel | undefined = this.world.dm(channelId);
    if (dm) this.hub.deliverDm(dm, message);
    else this.toChannel(channelId, { type: 'chat_message', payload: message });
  }

  private react(user: User, payload: Record<string, unknown>, action: 'add' | 'remove'): Refusal | undefined {
    const found = this.visibleMessage(user, payload.message_id as number);
    if (Array.isArray(found)) return found;
    const emoji = payload.emoji as string;
    const at = found.reactions.findIndex((r) => r.emoji === emoji);
    const entry = found.reactions[at];
    const mine = entry?.users.includes(user.id) ?? false;
    if (action === 'add') {
      if (mine) return ['BAD_REQUEST', `you already reacted with "${emoji}"`];
      if (entry) entry.users.push(user.id);
      else found.reactions.push({ emoji, users: [user.id] });
    } else {
      if (!mine) return ['BAD_REQUEST', `you have no reaction "${emoji}" on this message`];
      entry!.users = entry!.users.filter((id) => id !== user.id);
      if (entry!.users.length === 0) found.reactions.splice(at, 1);
    }
    this.toChannel(found.channel_id, {
      type: 'reaction_update',
      payload: { message_id: found.id, channel_id: found.channel_id, emoji, user_id: user.id, action },
    });
    return undefined;
  }
}

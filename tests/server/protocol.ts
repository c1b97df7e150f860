// The chat protocol on "/api/v1/ws": JSON frames {type, payload, id?, seq?}.
// Sign-in with "auth" (with the replay of what a session missed), "ping",
// "chat_send", "room_focus", "channel_focus" (with the read receipts of a
// conversation), and the scripted parts of a scenario. Every
// client frame is checked against the protocol before it is served.
import { EventEmitter } from 'node:events';
import { CLIENT_TYPES, envelopeFault, payloadFault } from './client_frames.ts';
import type { Holds } from './holds.ts';
import type { WsConnection } from './ws_connection.ts';
import { CLOSE_NORMAL } from './ws_frames.ts';
import {
  HISTORY_LIMIT,
  type Attachment,
  type DmChannel,
  type Presence,
  type Session,
  type User,
  type World,
} from './model.ts';
import type { UploadScenario } from './media.ts';
import type { MessageOpsScenario } from './message_ops.ts';
import { PresenceRelay } from './presence.ts';
import type { SeedRequest } from './seed.ts';

/** A frame as the server sends it, before its seq is set. */
export interface OutFrame {
  type: string;
  payload: Record<string, unknown>;
  id?: string;
}

/** A frame a client sent, as the server read it. */
export interface ClientFrame {
  type: string;
  payload: Record<string, unknown>;
  id?: string;
}

/** What a test can script for every connection. */
export interface Scenario extends UploadScenario, MessageOpsScenario {
  /** Frames sent after "ready" on every signed-in connection. */
  afterAuth?: OutFrame[];
  /** The server closes a connection once it has read this many text frames on it ("auth" included). */
  closeAfterFrames?: number;
  /** Close code and reason for `closeAfterFrames` (default 1000, ""). */
  closeCode?: number;
  closeReason?: string;
  /** Whether `restart` switches to a new certificate (default true). */
  newCertificateOnRestart?: boolean;
  /** A resumed connection's replay writes its first frame twice in a row (a faulty resend). */
  duplicateInReplay?: boolean;
  /** Routes that send a mail (sign-up, set-email, resend, forgot-password) answer 503 "EMAIL_UNAVAILABLE". */
  emailUnavailable?: boolean;
  /** After this many failed logins with one user name, its logins answer 429 "RATE_LIMITED". */
  loginFailureLimit?: number;
  /** REST kinds (as `TestServer.hold` names them: "login", "register", "rooms", ...) answered 500 "INTERNAL". */
  failRoutes?: string[];
  /**
   * Read at start: the world gets a member whose name, signature and tag
   * label are markup and whose tag colour is a list of declarations
   * (`addHostileMember` of worlds.ts).
   */
  hostileMember?: boolean;
  /** Channels filled with seeded messages when the server starts (see seed.ts). */
  seed?: SeedRequest[];
}

/** Server frames that belong to one sign-in and are never replayed. */
const NOT_REPLAYED = new Set(['auth_ok', 'auth_error', 'ready', 'pong']);

/** One client's WebSocket connection, as tests see it. */
export class ClientConnection {
  /** Valid frames read from the client, in order. */
  readonly received: ClientFrame[] = [];
  /** Texts of every frame written to the client, in order. */
  readonly sent: string[] = [];
  /** Text frames that were not valid protocol frames. */
  invalidFrames = 0;
  session: Session | undefined;
  platform: string | undefined;
  /** The channel of the last accepted "channel_focus" (0: none open); undefined before the first. */
  focusedChannel: number | undefined;
  closed = false;
  readonly ended: Promise<{ code?: number; reason: string; clean: boolean }>;
  private textFrames = 0;

  constructor(
    readonly index: number,
    readonly ws: WsConnection,
    private readonly hub: ProtocolHub,
  ) {
    this.ended = new Promise((resolve) => {
      ws.attach({
        onText: (text) => this.hub.handleText(this, text),
        onClose: (info) => {
          this.closed = true;
          this.hub.emit('close', this, info);
          resolve(info);
        },
      });
    });
  }

  /** Counts a text frame; true when the scenario closes the connection now. */
  countFrame(limit: number | undefined): boolean {
    this.textFrames++;
    return limit !== undefined && this.textFrames >= limit;
  }

  write(text: string): void {
    if (this.ws.sendText(text)) this.sent.push(text);
  }
}

export interface ProtocolEvents {
  connection: [ClientConnection];
  frame: [ClientConnection, ClientFrame];
  close: [ClientConnection, { code?: number; reason: string; clean: boolean }];
  /** A TLS handshake ended (see `TestServer.handshakes`). */
  handshake: [];
  /** An HTTP answer was sent in full (see `TestServer.requests`). */
  request: [];
}

export class ProtocolHub extends EventEmitter<ProtocolEvents> {
  readonly connections: ClientConnection[] = [];
  scenario: Scenario;
  readonly presence: PresenceRelay;
  /** The record of a stored file id, for "chat_send" attachments; none known without it. */
  attachmentOf: (id: string) => Attachment | undefined = () => undefined;
  /**
   * Client types served by other modules (message_ops.ts), asked first once a
   * frame passed the checks; a handler answers true when it served the frame.
   */
  readonly handlers = new Map<string, (conn: ClientConnection, frame: ClientFrame) => boolean>();

  constructor(
    readonly world: World,
    scenario: Scenario,
    private readonly log: (line: string) => void,
    private readonly holds: Holds,
  ) {
    super();
    this.scenario = scenario;
    this.presence = new PresenceRelay(this);
  }

  accept(ws: WsConnection): ClientConnection {
    const conn = new ClientConnection(this.connections.length, ws, this);
    this.connections.push(conn);
    this.emit('connection', conn);
    return conn;
  }

  openConnections(): ClientConnection[] {
    return this.connections.filter((c) => !c.closed);
  }

  /** Sends a frame to one connection; it takes the next seq of the connection's session, if any. */
  sendTo(conn: ClientConnection, frame: OutFrame): void {
    const session = conn.session;
    if (!session) {
      conn.write(JSON.stringify(frame));
      return;
    }
    const seq = ++session.seq;
    conn.write(JSON.stringify({ ...frame, seq }));
  }

  /** A direct answer to one connection; a test may hold it back (see holds.ts). */
  answer(conn: ClientConnection, frame: OutFrame): void {
    const hold = this.holds.take(frame.type);
    if (hold) hold.park(() => this.sendTo(conn, frame));
    else this.sendTo(conn, frame);
  }

  /**
   * Live traffic for a session: it takes the session's next seq, is kept for
   * replay, and goes to every signed-in connection of the session.
   */
  deliver(session: Session, frame: OutFrame): void {
    const seq = ++session.seq;
    const text = JSON.stringify({ ...frame, seq });
    if (!NOT_REPLAYED.has(frame.type)) {
      session.history.push({ seq, text });
      if (session.history.length > HISTORY_LIMIT) session.history.shift();
    }
    for (const conn of this.openConnections()) if (conn.session === session) conn.write(text);
  }

  /** Live traffic for everyone signed in (every session, connected or not). */
  broadcast(frame: OutFrame): void {
    for (const session of this.world.allSessions()) this.deliver(session, frame);
  }

  handleText(conn: ClientConnection, text: string): void {
    const closeNow = conn.countFrame(this.scenario.closeAfterFrames);
    let frame: ClientFrame | undefined;
    try {
      frame = parseClientFrame(text);
    } catch (e) {
      conn.invalidFrames++;
      this.log(`connection ${conn.index}: dropped a frame: ${(e as Error).message}`);
    }
    if (frame) {
      conn.received.push(frame);
      try {
        this.dispatch(conn, frame);
      } finally {
        // Told after the frame took effect, so a waiter sees what it changed.
        this.emit('frame', conn, frame);
      }
    }
    if (closeNow) conn.ws.close(this.scenario.closeCode ?? CLOSE_NORMAL, this.scenario.closeReason ?? '');
  }

  /** Users with an open signed-in connection. */
  onlineUsers(): Set<number> {
    return new Set(this.openConnections().flatMap((c) => (c.session ? [c.session.user.id] : [])));
  }

  error(conn: ClientConnection, frame: { id?: string }, code: string, message: string): void {
    this.answer(conn, { type: 'error', payload: { code, message }, ...(frame.id ? { id: frame.id } : {}) });
  }

  private dispatch(conn: ClientConnection, frame: ClientFrame): void {
    if (!CLIENT_TYPES.has(frame.type)) {
      return this.error(conn, frame, 'UNKNOWN_TYPE', `unknown message type "${frame.type}"`);
    }
    const badId = envelopeFault(frame.type, frame.id);
    if (badId) return this.error(conn, frame, 'BAD_REQUEST', badId);
    if (frame.type === 'auth') return this.auth(conn, frame);
    if (!conn.session) return this.error(conn, frame, 'NOT_AUTHENTICATED', 'sign in with "auth" first');
    const badPayload = payloadFault(frame.type, frame.payload);
    if (badPayload) return this.error(conn, frame, 'BAD_REQUEST', badPayload);
    if (this.handlers.get(frame.type)?.(conn, frame)) return;
    switch (frame.type) {
      case 'ping':
        return this.answer(conn, { type: 'pong', payload: {} });
      case 'chat_send':
        return this.chatSend(conn, frame);
      case 'typing_start':
        return this.typingStart(conn, frame);
      case 'presence_update':
        return this.presence.picked(conn, frame.payload.status as Presence);
      case 'channel_focus': {
        const channelId = frame.payload.channel_id as number;
        if (channelId !== 0) {
          const fault = this.channelFault(conn.session.user, channelId, false);
          if (fault) return this.error(conn, frame, fault[0], fault[1]);
        }
        conn.focusedChannel = channelId;
        const dm = this.world.dm(channelId);
        const last = dm ? this.world.channelMessages(dm.id).at(-1) : undefined;
        if (dm && last) this.readReceipt(dm, conn.session.user, last.id);
        return;
      }
      case 'room_focus': {
        const state = this.world.roomState(frame.payload.room_id);
        if (!state) return this.error(conn, frame, 'NOT_FOUND', 'no such room');
        if (!state.members.has(conn.session.user.id))
          return this.error(conn, frame, 'FORBIDDEN', 'you are not a member of this room');
        const ready = this.world.roomReadyPayload(state, conn.session.user, this.onlineUsers());
        return this.answer(conn, { type: 'room_ready', payload: ready });
      }
      default:
        return this.error(conn, frame, 'NOT_AVAILABLE', `"${frame.type}" is not available yet on the test server`);
    }
  }

  private auth(conn: ClientConnection, frame: ClientFrame): void {
    const { token, last_seq: lastSeq } = frame.payload;
    const refuse = (message: string) => {
      conn.write(JSON.stringify({ type: 'auth_error', payload: { message }, ...(frame.id ? { id: frame.id } : {}) }));
      conn.ws.close(4001, 'authentication failed');
    };
    if (conn.session) return this.error(conn, frame, 'BAD_REQUEST', 'this connection is already signed in');
    if (typeof token !== 'string' || token === '') return refuse('token is missing');
    const fault = payloadFault('auth', frame.payload);
    if (fault) return refuse(fault);
    const session = this.world.session(token);
    if (!session) return refuse('Invalid or expired token');
    conn.session = session;
    conn.platform = frame.payload.platform as string;
    this.presence.connected(conn);
    if ((lastSeq as number) > 0) {
      const later = session.history.filter((old) => old.seq > (lastSeq as number));
      later.forEach((old, i) => {
        conn.write(old.text);
        if (i === 0 && this.scenario.duplicateInReplay) conn.write(old.text);
      });
    }
    const online = this.onlineUsers();
    this.answer(conn, {
      type: 'auth_ok',
      payload: { user: this.world.userRef(session.user), server_name: this.world.serverName, motd: this.world.motd },
      ...(frame.id ? { id: frame.id } : {}),
    });
    const ready = this.world.readyPayload(session.user, online);
    for (const dm of ready.dm_channels) session.seenDms.add(dm.channel_id);
    this.answer(conn, { type: 'ready', payload: ready });
    for (const scripted of this.scenario.afterAuth ?? []) this.deliver(session, scripted);
  }

  /**
   * Why `user` may not write in (or, `textOnly` false, open) the channel:
   * an error code and text, or undefined when they may.
   */
  channelFault(user: User, channelId: number, textOnly: boolean): [string, string] | undefined {
    const dm = this.world.dm(channelId);
    const channel = this.world.channel(channelId);
    if (dm) return dm.users.includes(user.id) ? undefined : ['FORBIDDEN', 'not your conversation'];
    if (!channel || (textOnly && channel.type === 'voice'))
      return ['NOT_FOUND', textOnly ? 'no such text channel' : 'no such channel'];
    if (!this.world.isMember(user, channel.room_id)) return ['FORBIDDEN', 'you are not a member of this room'];
    return undefined;
  }

  /** "typing" {channel_id, user_id} to the other sessions of the channel's room members or conversation. */
  private typingStart(conn: ClientConnection, frame: ClientFrame): void {
    const user = conn.session!.user;
    const channelId = frame.payload.channel_id as number;
    const fault = this.channelFault(user, channelId, true);
    if (fault) return this.error(conn, frame, fault[0], fault[1]);
    const dm = this.world.dm(channelId);
    const room = dm ? undefined : this.world.roomState(this.world.channel(channelId)!.room_id)!;
    const typing = { type: 'typing', payload: { channel_id: channelId, user_id: user.id } };
    for (const session of this.world.allSessions()) {
      const reaches = dm ? dm.users.includes(session.user.id) : room!.members.has(session.user.id);
      if (reaches && session !== conn.session) this.deliver(session, typing);
    }
  }

  private chatSend(conn: ClientConnection, frame: ClientFrame): void {
    const {
      channel_id: channelId,
      content,
      reply_to: replyTo,
      attachments,
    } = frame.payload as {
      channel_id: number;
      content: string;
      reply_to: number | null;
      attachments: string[];
    };
    const user = conn.session!.user;
    const dm = this.world.dm(channelId);
    const channel = this.world.channel(channelId);
    const fault = this.channelFault(user, channelId, true);
    if (fault) return this.error(conn, frame, fault[0], fault[1]);
    const records: Attachment[] = [];
    for (const id of attachments) {
      const record = this.attachmentOf(id);
      if (!record) return this.error(conn, frame, 'BAD_REQUEST', `no stored file "${id}"`);
      records.push(record);
    }
    if (content.trim() === '' && records.length === 0)
      return this.error(conn, frame, 'BAD_REQUEST', 'the message is empty');
    const stored = this.world.addMessage({
      id: this.world.freshMessageId(),
      channel_id: channelId,
      user_id: user.id,
      content,
      reply_to: replyTo,
      attachments: records,
      reactions: [],
      pinned: false,
      edited_at: null,
      deleted: false,
      timestamp: new Date().toISOString(),
    });
    this.answer(conn, {
      type: 'chat_send_ok',
      payload: { message_id: stored.id, timestamp: stored.timestamp },
      ...(frame.id ? { id: frame.id } : {}),
    });
    const message = {
      id: stored.id,
      channel_id: channelId,
      ...(channel ? { room_id: channel.room_id, channel_name: channel.name } : {}),
      user: this.world.userRef(user),
      content,
      attachments: records,
      reply_to: replyTo,
      timestamp: stored.timestamp,
    };
    if (dm) return this.deliverDm(dm, message);
    const room = this.world.roomState(channel!.room_id)!;
    for (const session of this.world.allSessions())
      if (room.members.has(session.user.id)) this.deliver(session, { type: 'chat_message', payload: message });
  }

  /**
   * "dm_read" {channel_id, last_message_id} to the sessions of the reader's
   * partner: the reader has seen the conversation up to that message. Not
   * for the saved messages, which have no partner.
   */
  private readReceipt(dm: DmChannel, reader: User, lastMessageId: number): void {
    const partner = dm.users[0] === reader.id ? dm.users[1] : dm.users[0];
    if (partner === reader.id) return;
    for (const session of this.world.sessionsOf(partner))
      this.deliver(session, { type: 'dm_read', payload: { channel_id: dm.id, last_message_id: lastMessageId } });
  }

  /**
   * A message of a direct conversation goes to its users' sessions; a session
   * that has not seen the conversation yet first gets "dm_channel_open". A
   * user with a connection focused on the conversation reads it at once,
   * and the partner hears so.
   */
  deliverDm(dm: DmChannel, message: Record<string, unknown>): void {
    const online = this.onlineUsers();
    for (const userId of new Set(dm.users)) {
      const participant = this.world.user(userId)!;
      dm.openFor.add(userId);
      for (const session of this.world.sessionsOf(userId)) {
        if (!session.seenDms.has(dm.id)) {
          session.seenDms.add(dm.id);
          this.deliver(session, { type: 'dm_channel_open', payload: this.world.dmRecord(dm, participant, online) });
        }
        this.deliver(session, { type: 'chat_message', payload: message });
      }
    }
    for (const userId of new Set(dm.users)) {
      const focused = this.openConnections().some((c) => c.session?.user.id === userId && c.focusedChannel === dm.id);
      if (focused) this.readReceipt(dm, this.world.user(userId)!, message.id as number);
    }
  }
}

/** Reads one client frame; throws with the reason when it is not one. */
export function parseClientFrame(text: string): ClientFrame {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error('not valid JSON');
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new Error('not a JSON object');
  const { type, payload, id } = value as Record<string, unknown>;
  if (typeof type !== 'string' || type === '') throw new Error('missing type');
  if (typeof payload !== 'object' || payload === null || Array.isArray(payload)) throw new Error('missing payload');
  if (id !== undefined && typeof id !== 'string') throw new Error('id must be a string');
  return { type, payload: payload as Record<string, unknown>, ...(id !== undefined ? { id } : {}) };
}

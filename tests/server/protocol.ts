// The chat protocol on "/api/v1/ws": JSON frames {type, payload, id?, seq?}.
// Sign-in with "auth" (with the replay of what a session missed), "ping",
// "chat_send", and the scripted parts of a scenario.
import { EventEmitter } from 'node:events';
import type { WsConnection } from './ws_connection.ts';
import { CLOSE_NORMAL } from './ws_frames.ts';
import { HISTORY_LIMIT, type Session, type World } from './model.ts';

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
export interface Scenario {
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
}

/** The client message types of the protocol that this server does not serve yet. */
const KNOWN_CLIENT_TYPES = new Set([
  'auth',
  'ping',
  'chat_send',
  'chat_edit',
  'chat_delete',
  'chat_forward',
  'reaction_add',
  'reaction_remove',
  'typing_start',
  'presence_update',
  'room_focus',
  'channel_focus',
  'voice_join',
  'voice_leave',
  'voice_mute',
  'voice_deafen',
  'voice_camera',
  'voice_screenshare',
  'voice_token_refresh',
  'call_ring',
  'call_ring_cancel',
  'music_play',
  'music_pause',
  'music_skip',
  'music_stop',
  'music_seek',
  'music_shuffle',
  'music_repeat',
  'music_remove',
]);

/** Server frames that belong to one sign-in and are never replayed. */
const NOT_REPLAYED = new Set(['auth_ok', 'auth_error', 'ready', 'pong']);

const PLATFORMS = new Set(['android', 'desktop', 'web']);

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
}

export class ProtocolHub extends EventEmitter<ProtocolEvents> {
  readonly connections: ClientConnection[] = [];
  scenario: Scenario;

  constructor(
    readonly world: World,
    scenario: Scenario,
    private readonly log: (line: string) => void,
  ) {
    super();
    this.scenario = scenario;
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
      this.emit('frame', conn, frame);
      this.dispatch(conn, frame);
    }
    if (closeNow) conn.ws.close(this.scenario.closeCode ?? CLOSE_NORMAL, this.scenario.closeReason ?? '');
  }

  private onlineUsers(): Set<number> {
    return new Set(this.openConnections().flatMap((c) => (c.session ? [c.session.user.id] : [])));
  }

  private error(conn: ClientConnection, frame: ClientFrame, code: string, message: string): void {
    this.sendTo(conn, { type: 'error', payload: { code, message }, ...(frame.id ? { id: frame.id } : {}) });
  }

  private dispatch(conn: ClientConnection, frame: ClientFrame): void {
    if (frame.type === 'auth') return this.auth(conn, frame);
    if (!KNOWN_CLIENT_TYPES.has(frame.type)) {
      return this.error(conn, frame, 'UNKNOWN_TYPE', `unknown message type "${frame.type}"`);
    }
    if (!conn.session) return this.error(conn, frame, 'NOT_AUTHENTICATED', 'sign in with "auth" first');
    switch (frame.type) {
      case 'ping':
        return this.sendTo(conn, { type: 'pong', payload: {} });
      case 'chat_send':
        return this.chatSend(conn, frame);
      case 'room_focus': {
        const ready = this.world.roomReadyPayload(frame.payload.room_id, conn.session.user, this.onlineUsers());
        if (!ready) return this.error(conn, frame, 'NOT_FOUND', 'no such room');
        return this.sendTo(conn, { type: 'room_ready', payload: ready });
      }
      default:
        return this.error(conn, frame, 'NOT_AVAILABLE', `"${frame.type}" is not available yet on the test server`);
    }
  }

  private auth(conn: ClientConnection, frame: ClientFrame): void {
    const { token, last_seq: lastSeq, platform } = frame.payload;
    const refuse = (message: string) => {
      conn.write(JSON.stringify({ type: 'auth_error', payload: { message }, ...(frame.id ? { id: frame.id } : {}) }));
      conn.ws.close(4001, 'authentication failed');
    };
    if (conn.session) return this.error(conn, frame, 'BAD_REQUEST', 'this connection is already signed in');
    if (typeof token !== 'string' || token === '') return refuse('token is missing');
    if (typeof lastSeq !== 'number' || !Number.isInteger(lastSeq) || lastSeq < 0) {
      return refuse('last_seq must be a non-negative integer');
    }
    if (typeof platform !== 'string' || !PLATFORMS.has(platform)) {
      return refuse('platform must be "android", "desktop" or "web"');
    }
    const session = this.world.session(token);
    if (!session) return refuse('Invalid or expired token');
    conn.session = session;
    conn.platform = platform;
    if (lastSeq > 0) {
      const later = session.history.filter((old) => old.seq > lastSeq);
      later.forEach((old, i) => {
        conn.write(old.text);
        if (i === 0 && this.scenario.duplicateInReplay) conn.write(old.text);
      });
    }
    const online = this.onlineUsers();
    this.sendTo(conn, {
      type: 'auth_ok',
      payload: { user: this.world.userRef(session.user), server_name: this.world.serverName, motd: this.world.motd },
      ...(frame.id ? { id: frame.id } : {}),
    });
    this.sendTo(conn, { type: 'ready', payload: this.world.readyPayload(session.user, online) });
    for (const scripted of this.scenario.afterAuth ?? []) this.deliver(session, scripted);
  }

  private chatSend(conn: ClientConnection, frame: ClientFrame): void {
    const { channel_id: channelId, content, reply_to: replyTo, attachments } = frame.payload;
    const dm = this.world.dm(channelId);
    const channel = this.world.channel(channelId);
    if (dm && !dm.users.includes(conn.session!.user.id))
      return this.error(conn, frame, 'FORBIDDEN', 'not your conversation');
    if (!dm && (!channel || channel.type === 'voice'))
      return this.error(conn, frame, 'NOT_FOUND', 'no such text channel');
    if (typeof content !== 'string') return this.error(conn, frame, 'BAD_REQUEST', 'content must be a string');
    if (replyTo !== undefined && replyTo !== null && !Number.isInteger(replyTo)) {
      return this.error(conn, frame, 'BAD_REQUEST', 'reply_to must be a message id or null');
    }
    if (attachments !== undefined && !Array.isArray(attachments)) {
      return this.error(conn, frame, 'BAD_REQUEST', 'attachments must be a list');
    }
    if (Array.isArray(attachments) && attachments.length > 0) {
      return this.error(conn, frame, 'NOT_AVAILABLE', 'attachments are not available yet on the test server');
    }
    if (content.trim() === '') return this.error(conn, frame, 'BAD_REQUEST', 'the message is empty');
    const user = conn.session!.user;
    const messageId = this.world.takeMessageId();
    const timestamp = new Date().toISOString();
    this.sendTo(conn, {
      type: 'chat_send_ok',
      payload: { message_id: messageId, timestamp },
      ...(frame.id ? { id: frame.id } : {}),
    });
    if (dm) {
      // A conversation appears in a participant's list before its first message there.
      const message = {
        id: messageId,
        channel_id: dm.id,
        room_id: null,
        channel_name: null,
        user: this.world.userRef(user),
        content,
        attachments: [],
        reply_to: replyTo ?? null,
        timestamp,
      };
      for (const userId of dm.users) {
        const participant = this.world.user(userId)!;
        const sessions = this.world.allSessions().filter((s) => s.user.id === userId);
        if (!dm.openFor.has(userId)) {
          dm.openFor.add(userId);
          for (const s of sessions)
            this.deliver(s, { type: 'dm_channel_open', payload: this.world.dmRecord(dm, participant) });
        }
        for (const s of sessions) this.deliver(s, { type: 'chat_message', payload: message });
      }
      return;
    }
    this.broadcast({
      type: 'chat_message',
      payload: {
        id: messageId,
        channel_id: channel!.id,
        room_id: channel!.room_id,
        channel_name: channel!.name,
        user: this.world.userRef(user),
        content,
        attachments: [],
        reply_to: replyTo ?? null,
        timestamp,
      },
    });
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

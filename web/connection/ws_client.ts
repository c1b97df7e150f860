// The page's one WebSocket connection to the chat server. On the desktop the
// host's proxy carries it (commands "ws_connect", "ws_send", "ws_disconnect"
// and the events "ws-message", "ws-state", "ws-error", "cert-tofu"); in the
// plain web page the web view's own WebSocket to the page's origin does.
import { createLogger } from '../shell/logger';
import { hasNativeBridge, invokeCommand, listenEvent } from '../shell/native';
import { platformName } from '../shell/platform';
import {
  KEEPALIVE_INTERVAL_MS,
  MAX_FRAME_CHARS,
  WS_PATH,
  type ClientFrame,
  type ServerMessageType,
  type ServerPayloads,
} from './protocol';

const log = createLogger('ws');

export type WsConnectionState = 'disconnected' | 'connecting' | 'authenticating' | 'connected' | 'reconnecting';

export interface WsClientConfig {
  /** Server address, "host" or "host:port". */
  host: string;
  token: string;
  maxReconnectDelayMs?: number;
  /** Longest accepted incoming frame, in characters. */
  maxMessageSizeBytes?: number;
}

export type CertStatus = 'trusted' | 'trusted_first_use' | 'mismatch';

/** The host's "cert-tofu" report. */
export interface TofuResult {
  host: string;
  fingerprint: string;
  status: CertStatus;
  message?: string;
}

export interface CertMismatchInfo extends TofuResult {
  /** The fingerprint the trust store holds, read from the host's message. */
  storedFingerprint?: string;
}

export type MessageListener<P = unknown> = (payload: P, id: string | undefined) => void;

export const RECONNECT_BASE_DELAY_MS = 500;
export const DEFAULT_MAX_RECONNECT_DELAY_MS = 30_000;
export const REPLAY_KEY_LIMIT = 1000;
const PING_FRAME = JSON.stringify({ type: 'ping', payload: {} });
const ALWAYS_PASS_REPLAY = new Set(['auth_ok', 'auth_error', 'ready']);

/** The reconnection delay after `attempts` failed attempts. */
export function reconnectDelay(attempts: number, maxDelayMs = DEFAULT_MAX_RECONNECT_DELAY_MS): number {
  return Math.min(RECONNECT_BASE_DELAY_MS * 2 ** attempts, maxDelayMs);
}

/** The stored fingerprint quoted in a mismatch message after "Stored:". */
export function storedFingerprintFrom(message: string | undefined): string | undefined {
  if (typeof message !== 'string') return undefined;
  return /Stored:\s+(\S+)/.exec(message)?.[1];
}

/**
 * Whether two server addresses name the same server by the trust store's
 * rule: host names compared without regard to case, and port 443 (the
 * default port of a wss:// URL) written or left out.
 */
export function sameServer(a: string, b: string): boolean {
  const key = (address: string): string => {
    const lower = address.toLowerCase();
    return lower.endsWith(':443') ? lower.slice(0, -4) : lower;
  };
  return typeof a === 'string' && typeof b === 'string' && key(a) === key(b);
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** A version 4 UUID in its 36-character text form. */
export function randomUuid(): string {
  const c = globalThis.crypto;
  if (typeof c?.randomUUID === 'function') return c.randomUUID();
  const b = new Uint8Array(16);
  c.getRandomValues(b);
  b[6] = (b[6]! & 0x0f) | 0x40;
  b[8] = (b[8]! & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export class WsClient {
  private state: WsConnectionState = 'disconnected';
  private config: WsClientConfig | null = null;
  private attempts = 0;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private pingTimer: ReturnType<typeof setInterval> | null = null;
  private intentional = false;
  private certBlocked = false;
  private open = false;
  private lastSeq = 0;
  private replayKeys: Set<string> | null = null;
  private readonly messageListeners = new Map<string, Set<MessageListener<never>>>();
  private readonly stateListeners = new Set<(state: WsConnectionState) => void>();
  private readonly certListeners = new Set<(info: CertMismatchInfo) => void>();
  private registrations: Array<() => void> = [];
  private socket: WebSocket | null = null;
  private transport: 'native' | 'web' | null = null;
  /** Grows with every connect and disconnect; late answers of older ones are ignored. */
  private generation = 0;

  connect(config: WsClientConfig): void {
    this.config = { ...config };
    this.intentional = false;
    this.clearReconnectTimer();
    this.setState('connecting');
    const generation = ++this.generation;
    if (hasNativeBridge()) {
      this.transport = 'native';
      void this.connectNative(this.config, generation);
    } else {
      this.transport = 'web';
      this.connectWeb();
    }
  }

  disconnect(): void {
    this.generation++;
    this.intentional = true;
    this.certBlocked = false;
    this.clearReconnectTimer();
    this.stopPing();
    this.removeRegistrations();
    this.closeTransport();
    this.replayKeys = null;
    this.setState('disconnected');
    this.lastSeq = 0;
  }

  /** Writes the frame with a fresh id and returns the id, also when it could not be written. */
  send(frame: ClientFrame): string {
    const id = randomUuid();
    this.write(JSON.stringify({ type: frame.type, payload: frame.payload, id }), frame.type);
    return id;
  }

  on<K extends ServerMessageType>(type: K, listener: MessageListener<ServerPayloads[K]>): () => void {
    let set = this.messageListeners.get(type);
    if (!set) {
      set = new Set();
      this.messageListeners.set(type, set);
    }
    const entry = listener as MessageListener<never>;
    set.add(entry);
    return () => {
      this.messageListeners.get(type)?.delete(entry);
    };
  }

  onStateChange(listener: (state: WsConnectionState) => void): () => void {
    this.stateListeners.add(listener);
    return () => {
      this.stateListeners.delete(listener);
    };
  }

  onCertMismatch(listener: (info: CertMismatchInfo) => void): () => void {
    this.certListeners.add(listener);
    return () => {
      this.certListeners.delete(listener);
    };
  }

  /**
   * Trusts the new fingerprint for the host and lifts the block on
   * reconnecting. Does not reconnect: the caller calls `connect` again.
   */
  async acceptCertFingerprint(host: string, fingerprint: string): Promise<void> {
    await invokeCommand('accept_cert_fingerprint', { host, fingerprint });
    this.certBlocked = false;
  }

  getState(): WsConnectionState {
    return this.state;
  }

  isReplaying(): boolean {
    return this.replayKeys !== null;
  }

  // -------------------------------------------------------------------------
  // Transports

  private connectWeb(): void {
    this.removeRegistrations();
    // A second connect replaces the connection: the old socket is closed,
    // so that it does not stay signed in at the server.
    this.closeSocket();
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const url = `${scheme}//${location.host}${WS_PATH}`;
    let socket: WebSocket;
    try {
      socket = new WebSocket(url);
    } catch (err) {
      log.error('native WebSocket construction failed', { error: errorText(err) });
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket === socket) this.opened();
    };
    socket.onclose = () => {
      if (this.socket === socket) this.closed();
    };
    socket.onerror = () => {
      if (this.socket === socket) log.warn('WebSocket error');
    };
    socket.onmessage = (event: MessageEvent) => {
      if (this.socket === socket) this.incoming(event.data);
    };
  }

  private async connectNative(config: WsClientConfig, generation: number): Promise<void> {
    const url = `wss://${config.host}${WS_PATH}`;
    this.removeRegistrations();
    const handlers: Array<[string, (payload: unknown) => void]> = [
      ['ws-message', (p) => this.incoming(p)],
      ['ws-state', (p) => this.nativeState(p)],
      ['ws-error', (p) => log.warn('WebSocket proxy error', { error: typeof p === 'string' ? p : String(p) })],
      ['cert-tofu', (p) => this.certCheck(p)],
    ];
    try {
      for (const [name, handler] of handlers) {
        const stop = await listenEvent<unknown>(name, (e) => {
          if (generation === this.generation) handler(e.payload);
        });
        if (generation !== this.generation) {
          stop();
          return;
        }
        this.registrations.push(stop);
      }
    } catch (err) {
      if (generation !== this.generation) return;
      log.warn('Native bridge functions could not be loaded; the WebSocket proxy will not work', {
        error: errorText(err),
      });
      this.removeRegistrations();
      this.setState('disconnected');
      return;
    }
    try {
      await invokeCommand('ws_connect', { url });
    } catch (err) {
      if (generation !== this.generation) return;
      log.error('ws_connect failed', { error: errorText(err) });
      this.open = false;
      this.scheduleReconnect();
    }
  }

  private nativeState(payload: unknown): void {
    if (payload === 'open') this.opened();
    else if (payload === 'closed') this.closed();
  }

  private removeRegistrations(): void {
    const stops = this.registrations;
    this.registrations = [];
    for (const stop of stops) {
      try {
        stop();
      } catch {
        /* nothing left to remove */
      }
    }
  }

  private detachSocket(): WebSocket | null {
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      socket.onopen = null;
      socket.onclose = null;
      socket.onerror = null;
      socket.onmessage = null;
    }
    return socket;
  }

  private closeSocket(): void {
    const socket = this.detachSocket();
    try {
      socket?.close();
    } catch {
      /* already closed */
    }
  }

  private closeTransport(): void {
    if (this.transport === 'web') {
      this.closeSocket();
    } else if (this.transport === 'native') {
      void invokeCommand('ws_disconnect').catch(() => {
        /* nothing to close */
      });
    }
    this.open = false;
  }

  private write(text: string, type: string): void {
    if (!this.open) {
      log.warn('Cannot send, WebSocket not open', { type });
      return;
    }
    if (this.transport === 'web') {
      try {
        this.socket?.send(text);
      } catch (err) {
        log.error('WebSocket send failed', { type, error: errorText(err) });
      }
    } else {
      invokeCommand('ws_send', { message: text }).catch((err: unknown) => {
        log.error('ws_send failed', { type, error: errorText(err) });
      });
    }
  }

  // -------------------------------------------------------------------------
  // Connection life

  private opened(): void {
    this.open = true;
    if (this.attempts > 0 && this.lastSeq > 0) this.replayKeys = new Set();
    this.setState('authenticating');
    const config = this.config;
    this.send({
      type: 'auth',
      payload: { token: config?.token ?? '', last_seq: this.lastSeq, platform: platformName() },
    });
  }

  private closed(): void {
    this.open = false;
    this.stopPing();
    log.info('WebSocket closed', { intentional: this.intentional, certBlocked: this.certBlocked });
    if (this.intentional) this.setState('disconnected');
    else this.scheduleReconnect();
  }

  private scheduleReconnect(): void {
    if (this.intentional || this.certBlocked || !this.config) return;
    this.clearReconnectTimer();
    const config = this.config;
    const delay = reconnectDelay(this.attempts, config.maxReconnectDelayMs ?? DEFAULT_MAX_RECONNECT_DELAY_MS);
    log.info('WebSocket reconnecting', {
      delay,
      attempt: this.attempts + 1,
      host: config.host,
      lastSeq: this.lastSeq,
    });
    this.setState('reconnecting');
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.attempts += 1;
      this.connect(config);
    }, delay);
  }

  private clearReconnectTimer(): void {
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  private startPing(): void {
    this.stopPing();
    this.pingTimer = setInterval(() => {
      if (this.open) this.write(PING_FRAME, 'ping');
    }, KEEPALIVE_INTERVAL_MS);
  }

  private stopPing(): void {
    if (this.pingTimer !== null) clearInterval(this.pingTimer);
    this.pingTimer = null;
  }

  private certCheck(payload: unknown): void {
    if (payload === null || typeof payload !== 'object') return;
    const report = payload as Partial<TofuResult>;
    if (report.status !== 'mismatch') {
      log.info('Server certificate checked', { host: report.host, status: report.status });
      return;
    }
    // The host reports every mismatch, also those of requests to other
    // servers; only the client's own server concerns this connection.
    const own = this.config?.host;
    if (own === undefined || typeof report.host !== 'string' || !sameServer(report.host, own)) {
      log.warn('Certificate mismatch for another server, not this connection', { host: report.host });
      return;
    }
    const info: CertMismatchInfo = {
      host: String(report.host ?? ''),
      fingerprint: String(report.fingerprint ?? ''),
      status: 'mismatch',
    };
    if (typeof report.message === 'string') info.message = report.message;
    const stored = storedFingerprintFrom(report.message);
    if (stored !== undefined) info.storedFingerprint = stored;
    log.error('Certificate fingerprint mismatch!', {
      host: info.host,
      fingerprint: info.fingerprint,
      storedFingerprint: info.storedFingerprint,
    });
    this.certBlocked = true;
    this.setState('disconnected');
    for (const listener of [...this.certListeners]) {
      try {
        listener({ ...info });
      } catch (err) {
        log.error('Certificate mismatch listener error', { error: errorText(err) });
      }
    }
  }

  // -------------------------------------------------------------------------
  // Incoming frames

  private incoming(data: unknown): void {
    if (typeof data !== 'string') return;
    const limit = this.config?.maxMessageSizeBytes ?? MAX_FRAME_CHARS;
    if (data.length > limit) {
      log.warn('Message exceeds size limit, dropping', { size: data.length });
      return;
    }
    let frame: unknown;
    try {
      frame = JSON.parse(data);
    } catch {
      log.warn('Failed to parse WS message', { size: data.length });
      return;
    }
    const record = frame !== null && typeof frame === 'object' ? (frame as Record<string, unknown>) : {};
    const seq = typeof record.seq === 'number' && Number.isFinite(record.seq) ? record.seq : 0;
    if (seq > this.lastSeq) this.lastSeq = seq;

    const type = record.type;
    if (type === 'pong') return;
    const payload = record.payload;
    if (typeof type !== 'string' || payload === undefined || payload === null || typeof payload !== 'object') {
      log.warn('Invalid WS message: missing type or payload');
      return;
    }
    const id = typeof record.id === 'string' ? record.id : undefined;

    const replay = this.replayKeys;
    if (replay && !ALWAYS_PASS_REPLAY.has(type)) {
      const key = id ?? `${type}:${seq}`;
      if (replay.has(key)) {
        log.debug('Dedup: skipping duplicate message', { type, seq });
        return;
      }
      replay.add(key);
      if (replay.size > REPLAY_KEY_LIMIT) {
        const oldest = replay.values().next().value;
        if (oldest !== undefined) replay.delete(oldest);
      }
    }

    if (type === 'auth_error') {
      const message = (payload as { message?: unknown }).message;
      log.error('Authentication failed', { message: typeof message === 'string' ? message : undefined });
      this.intentional = true;
      this.dispatch(type, payload, id);
      this.stopPing();
      this.closeTransport();
      this.setState('disconnected');
      return;
    }
    if (type === 'auth_ok') {
      if (this.attempts > 0) log.info('WebSocket reconnected successfully', { attempts: this.attempts });
      this.replayKeys = null;
      this.setState('connected');
      this.attempts = 0;
      this.startPing();
    }
    this.dispatch(type, payload, id);
  }

  private dispatch(type: string, payload: object, id: string | undefined): void {
    const set = this.messageListeners.get(type);
    if (!set || set.size === 0) {
      log.debug('No listener for message type', { type });
      return;
    }
    for (const listener of [...set]) {
      try {
        (listener as MessageListener<object>)(payload, id);
      } catch (err) {
        log.error('Listener error for ' + type, { error: errorText(err) });
      }
    }
  }

  private setState(next: WsConnectionState): void {
    if (this.state === next) return;
    this.state = next;
    for (const listener of [...this.stateListeners]) {
      try {
        listener(next);
      } catch (err) {
        log.error('State listener error', { error: errorText(err) });
      }
    }
  }
}

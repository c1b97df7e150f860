// One accepted WebSocket connection: the upgrade answer, reading messages,
// answering pings and closes, and writing text frames.
import type { IncomingMessage } from 'node:http';
import type { Duplex } from 'node:stream';
import {
  acceptKey,
  CLOSE_PROTOCOL_ERROR,
  closePayload,
  encodeFrame,
  FrameDecoder,
  isValidClientKey,
  OP_BINARY,
  OP_CLOSE,
  OP_PONG,
  OP_TEXT,
  WsProtocolError,
  type CloseInfo,
} from './ws_frames.ts';

export interface WsConnectionHandlers {
  onText: (text: string) => void;
  onClose: (info: { code?: number; reason: string; clean: boolean }) => void;
}

/** How long a closing side waits for the peer's close frame before dropping the socket. */
const CLOSE_WAIT_MS = 2000;

function refuse(socket: Duplex, status: string, text: string): void {
  socket.end(
    `HTTP/1.1 ${status}\r\nContent-Type: text/plain\r\nContent-Length: ${Buffer.byteLength(text)}\r\nConnection: close\r\n\r\n${text}`,
  );
}

/**
 * Checks an upgrade request and, when it is a valid WebSocket opening
 * handshake, answers 101 and returns the connection. Otherwise it answers
 * with an HTTP error and returns undefined.
 */
export function acceptUpgrade(
  req: IncomingMessage,
  socket: Duplex,
  head: Buffer,
  maxMessageBytes: number,
): WsConnection | undefined {
  const upgrade = String(req.headers.upgrade ?? '').toLowerCase();
  const connection = String(req.headers.connection ?? '')
    .toLowerCase()
    .split(',')
    .map((s) => s.trim());
  const key = req.headers['sec-websocket-key'];
  if (req.method !== 'GET' || upgrade !== 'websocket' || !connection.includes('upgrade')) {
    refuse(socket, '400 Bad Request', 'not a WebSocket upgrade');
    return undefined;
  }
  if (req.headers['sec-websocket-version'] !== '13') {
    socket.end(
      'HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\nContent-Length: 0\r\nConnection: close\r\n\r\n',
    );
    return undefined;
  }
  if (!isValidClientKey(typeof key === 'string' ? key : undefined)) {
    refuse(socket, '400 Bad Request', 'bad Sec-WebSocket-Key');
    return undefined;
  }
  socket.write(
    'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Accept: ${acceptKey(key as string)}\r\n\r\n`,
  );
  return new WsConnection(socket, head, maxMessageBytes);
}

export class WsConnection {
  private readonly decoder: FrameDecoder;
  private handlers: WsConnectionHandlers | undefined;
  private pendingText: string[] = [];
  private closeSent = false;
  private closeReceived: CloseInfo | undefined;
  private finished = false;
  private closeTimer: NodeJS.Timeout | undefined;

  constructor(
    readonly socket: Duplex,
    head: Buffer,
    maxMessageBytes: number,
  ) {
    this.decoder = new FrameDecoder({ expectMasked: true, maxMessageBytes });
    socket.on('data', (chunk: Buffer) => this.receive(chunk));
    socket.on('error', () => undefined);
    socket.on('close', () => this.finish());
    if (head.length) queueMicrotask(() => this.receive(head));
  }

  /** Starts delivering messages; text that arrived before is handed over first. */
  attach(handlers: WsConnectionHandlers): void {
    this.handlers = handlers;
    const early = this.pendingText;
    this.pendingText = [];
    for (const text of early) handlers.onText(text);
  }

  get open(): boolean {
    return !this.finished && !this.closeSent && this.closeReceived === undefined;
  }

  sendText(text: string): boolean {
    if (!this.open) return false;
    this.socket.write(encodeFrame(OP_TEXT, text));
    return true;
  }

  sendBinary(data: Buffer): boolean {
    if (!this.open) return false;
    this.socket.write(encodeFrame(OP_BINARY, data));
    return true;
  }

  /** Writes bytes as they are, for tests of how a client meets a broken frame. */
  sendRaw(bytes: Buffer): void {
    if (!this.finished) this.socket.write(bytes);
  }

  /** Starts the closing handshake; the socket is dropped after the answer or a short wait. */
  close(code = 1000, reason = ''): void {
    if (this.finished || this.closeSent) return;
    this.closeSent = true;
    this.socket.write(encodeFrame(OP_CLOSE, closePayload(code, reason)));
    if (this.closeReceived) {
      this.socket.end();
      return;
    }
    this.closeTimer = setTimeout(() => this.socket.destroy(), CLOSE_WAIT_MS);
  }

  /** Ends the connection at once, without a close frame. */
  drop(): void {
    this.socket.destroy();
  }

  /** Stops reading from the socket, so the peer's writes pile up. */
  stall(): void {
    this.socket.pause();
  }

  resume(): void {
    this.socket.resume();
  }

  private receive(chunk: Buffer): void {
    if (this.finished) return;
    let events;
    try {
      events = this.decoder.push(chunk);
    } catch (e) {
      const code = e instanceof WsProtocolError ? e.code : CLOSE_PROTOCOL_ERROR;
      this.close(code, e instanceof Error ? e.message.slice(0, 100) : '');
      return;
    }
    for (const ev of events) {
      if (this.closeReceived) break;
      switch (ev.kind) {
        case 'text':
          if (this.closeSent) break;
          if (this.handlers) this.handlers.onText(ev.text);
          else this.pendingText.push(ev.text);
          break;
        case 'binary':
          // The protocol is text only; bytes carry nothing for us.
          break;
        case 'ping':
          if (!this.closeSent) this.socket.write(encodeFrame(OP_PONG, ev.data));
          break;
        case 'pong':
          break;
        case 'close':
          this.closeReceived = ev.close;
          if (!this.closeSent) {
            this.closeSent = true;
            this.socket.write(encodeFrame(OP_CLOSE, closePayload(ev.close.code)));
          }
          this.socket.end();
          break;
      }
    }
  }

  private finish(): void {
    if (this.finished) return;
    this.finished = true;
    if (this.closeTimer) clearTimeout(this.closeTimer);
    const info = this.closeReceived;
    this.handlers?.onClose({ code: info?.code, reason: info?.reason ?? '', clean: info !== undefined });
  }
}

// The server side of the WebSocket wire format (RFC 6455): the opening
// handshake's accept key, frame encoding and an incremental frame decoder that
// reassembles fragmented messages. Small on purpose: one text or binary
// message at a time, control frames in between, no extensions.
import { createHash, randomBytes } from 'node:crypto';

const HANDSHAKE_GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

export const OP_CONTINUATION = 0x0;
export const OP_TEXT = 0x1;
export const OP_BINARY = 0x2;
export const OP_CLOSE = 0x8;
export const OP_PING = 0x9;
export const OP_PONG = 0xa;

/** Close codes the server uses. */
export const CLOSE_NORMAL = 1000;
export const CLOSE_GOING_AWAY = 1001;
export const CLOSE_PROTOCOL_ERROR = 1002;
export const CLOSE_INVALID_DATA = 1007;
export const CLOSE_TOO_BIG = 1009;

/** The Sec-WebSocket-Accept value for a client's Sec-WebSocket-Key. */
export function acceptKey(key: string): string {
  return createHash('sha1')
    .update(key + HANDSHAKE_GUID)
    .digest('base64');
}

/** A client key is the base64 text of exactly 16 bytes. */
export function isValidClientKey(key: string | undefined): key is string {
  if (!key || !/^[A-Za-z0-9+/]{22}==$/.test(key)) return false;
  return Buffer.from(key, 'base64').length === 16;
}

export interface EncodeOptions {
  fin?: boolean;
  /** Mask the payload (what a client must do); a fixed key may be given for fixtures. */
  mask?: boolean | Buffer;
}

/** One frame on the wire. Servers send unmasked frames; clients mask theirs. */
export function encodeFrame(
  opcode: number,
  payload: Buffer | string = Buffer.alloc(0),
  options: EncodeOptions = {},
): Buffer {
  const data = typeof payload === 'string' ? Buffer.from(payload, 'utf8') : payload;
  const fin = options.fin ?? true;
  const maskKey = options.mask === true ? randomBytes(4) : options.mask instanceof Buffer ? options.mask : undefined;
  if (maskKey && maskKey.length !== 4) throw new Error('a mask key has 4 bytes');
  const len = data.length;
  const lenBytes = len < 126 ? 0 : len <= 0xffff ? 2 : 8;
  const head = Buffer.alloc(2 + lenBytes + (maskKey ? 4 : 0));
  head[0] = (fin ? 0x80 : 0) | (opcode & 0x0f);
  head[1] = (maskKey ? 0x80 : 0) | (lenBytes === 0 ? len : lenBytes === 2 ? 126 : 127);
  if (lenBytes === 2) head.writeUInt16BE(len, 2);
  if (lenBytes === 8) head.writeBigUInt64BE(BigInt(len), 2);
  if (!maskKey) return Buffer.concat([head, data]);
  maskKey.copy(head, 2 + lenBytes);
  const body = Buffer.from(data);
  for (let i = 0; i < body.length; i++) body[i] ^= maskKey[i & 3];
  return Buffer.concat([head, body]);
}

/** The payload of a close frame: a code and an optional UTF-8 reason. */
export function closePayload(code?: number, reason = ''): Buffer {
  if (code === undefined) return Buffer.alloc(0);
  const text = Buffer.from(reason, 'utf8');
  const out = Buffer.alloc(2 + text.length);
  out.writeUInt16BE(code, 0);
  text.copy(out, 2);
  return out;
}

export interface CloseInfo {
  code?: number;
  reason: string;
}

/** A complete message or a control frame, as the decoder hands it out. */
export type WsEvent =
  | { kind: 'text'; text: string }
  | { kind: 'binary'; data: Buffer }
  | { kind: 'ping'; data: Buffer }
  | { kind: 'pong'; data: Buffer }
  | { kind: 'close'; close: CloseInfo };

/** A violation of the wire format; `code` is the close code to answer with. */
export class WsProtocolError extends Error {
  constructor(
    message: string,
    readonly code: number,
  ) {
    super(message);
    this.name = 'WsProtocolError';
  }
}

export interface DecoderOptions {
  /** Frames from a client must be masked; frames from a server must not. */
  expectMasked: boolean;
  /** Longest message accepted, in bytes of payload (all fragments together). */
  maxMessageBytes?: number;
}

const utf8 = new TextDecoder('utf-8', { fatal: true });

function decodeUtf8(data: Buffer, what: string): string {
  try {
    return utf8.decode(data);
  } catch {
    throw new WsProtocolError(`${what} is not valid UTF-8`, CLOSE_INVALID_DATA);
  }
}

function parseClose(data: Buffer): CloseInfo {
  if (data.length === 0) return { reason: '' };
  if (data.length === 1) throw new WsProtocolError('close frame with a 1-byte payload', CLOSE_PROTOCOL_ERROR);
  const code = data.readUInt16BE(0);
  const valid = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
  if (!valid) throw new WsProtocolError(`close code ${code} is not allowed on the wire`, CLOSE_PROTOCOL_ERROR);
  return { code, reason: decodeUtf8(data.subarray(2), 'close reason') };
}

/**
 * Feed it the bytes of a connection as they arrive; it returns every event
 * completed by them. After it throws, the connection must be failed: the
 * decoder's state is no longer meaningful.
 */
export class FrameDecoder {
  private buffered: Buffer[] = [];
  private bufferedBytes = 0;
  private fragments: Buffer[] = [];
  private fragmentBytes = 0;
  private fragmentOpcode: number | undefined;
  private readonly maxMessageBytes: number;

  constructor(private readonly options: DecoderOptions) {
    this.maxMessageBytes = options.maxMessageBytes ?? 16 * 1024 * 1024;
  }

  push(chunk: Buffer): WsEvent[] {
    if (chunk.length) {
      this.buffered.push(chunk);
      this.bufferedBytes += chunk.length;
    }
    const events: WsEvent[] = [];
    for (;;) {
      const event = this.nextFrame();
      if (event === undefined) break;
      if (event !== null) events.push(event);
    }
    return events;
  }

  /** undefined: need more bytes; null: a frame was consumed that completes nothing yet. */
  private nextFrame(): WsEvent | null | undefined {
    if (this.bufferedBytes < 2) return undefined;
    const buf = this.buffered.length === 1 ? this.buffered[0] : Buffer.concat(this.buffered);
    this.buffered = [buf];
    const b0 = buf[0];
    const b1 = buf[1];
    const fin = (b0 & 0x80) !== 0;
    if (b0 & 0x70) throw new WsProtocolError('reserved bits set without an extension', CLOSE_PROTOCOL_ERROR);
    const opcode = b0 & 0x0f;
    const masked = (b1 & 0x80) !== 0;
    if (masked !== this.options.expectMasked) {
      throw new WsProtocolError(
        masked ? 'masked frame from the server' : 'unmasked frame from a client',
        CLOSE_PROTOCOL_ERROR,
      );
    }
    let len = b1 & 0x7f;
    let offset = 2;
    if (len === 126) {
      if (buf.length < 4) return undefined;
      len = buf.readUInt16BE(2);
      offset = 4;
    } else if (len === 127) {
      if (buf.length < 10) return undefined;
      const big = buf.readBigUInt64BE(2);
      if (big >> 63n) throw new WsProtocolError('64-bit length with its top bit set', CLOSE_PROTOCOL_ERROR);
      if (big > BigInt(this.maxMessageBytes)) throw new WsProtocolError('message too big', CLOSE_TOO_BIG);
      len = Number(big);
      offset = 10;
    }
    const control = opcode >= 0x8;
    if (control) {
      if (opcode !== OP_CLOSE && opcode !== OP_PING && opcode !== OP_PONG) {
        throw new WsProtocolError(`unknown opcode ${opcode}`, CLOSE_PROTOCOL_ERROR);
      }
      if (!fin) throw new WsProtocolError('fragmented control frame', CLOSE_PROTOCOL_ERROR);
      if (len > 125) throw new WsProtocolError('control frame longer than 125 bytes', CLOSE_PROTOCOL_ERROR);
    } else if (opcode !== OP_CONTINUATION && opcode !== OP_TEXT && opcode !== OP_BINARY) {
      throw new WsProtocolError(`unknown opcode ${opcode}`, CLOSE_PROTOCOL_ERROR);
    }
    if (!control && this.fragmentBytes + len > this.maxMessageBytes) {
      throw new WsProtocolError('message too big', CLOSE_TOO_BIG);
    }
    const maskBytes = masked ? 4 : 0;
    if (buf.length < offset + maskBytes + len) return undefined;
    const payload = Buffer.from(buf.subarray(offset + maskBytes, offset + maskBytes + len));
    if (masked) {
      const key = buf.subarray(offset, offset + 4);
      for (let i = 0; i < payload.length; i++) payload[i] ^= key[i & 3];
    }
    const rest = buf.subarray(offset + maskBytes + len);
    this.buffered = rest.length ? [rest] : [];
    this.bufferedBytes = rest.length;

    if (control) {
      if (opcode === OP_PING) return { kind: 'ping', data: payload };
      if (opcode === OP_PONG) return { kind: 'pong', data: payload };
      return { kind: 'close', close: parseClose(payload) };
    }
    if (opcode === OP_CONTINUATION) {
      if (this.fragmentOpcode === undefined)
        throw new WsProtocolError('continuation without a message', CLOSE_PROTOCOL_ERROR);
    } else {
      if (this.fragmentOpcode !== undefined)
        throw new WsProtocolError('new message inside a fragmented one', CLOSE_PROTOCOL_ERROR);
      this.fragmentOpcode = opcode;
    }
    this.fragments.push(payload);
    this.fragmentBytes += payload.length;
    if (!fin) return null;
    const whole = this.fragments.length === 1 ? this.fragments[0] : Buffer.concat(this.fragments);
    const kind = this.fragmentOpcode;
    this.fragments = [];
    this.fragmentBytes = 0;
    this.fragmentOpcode = undefined;
    return kind === OP_TEXT
      ? { kind: 'text', text: decodeUtf8(whole, 'text message') }
      : { kind: 'binary', data: whole };
  }
}

// Small clients for tests of the test server itself: a WebSocket client (TLS
// that trusts exactly the server's current certificate, the opening
// handshake, masked frames out, and the events that come back) and a JSON
// request over the same TLS.
import { randomBytes } from 'node:crypto';
import { request } from 'node:https';
import { connect, type TLSSocket } from 'node:tls';
import { acceptKey, encodeFrame, FrameDecoder, OP_CLOSE, OP_TEXT, closePayload, type WsEvent } from './ws_frames.ts';

export interface RawClient {
  socket: TLSSocket;
  /** Every event read so far, in order. */
  events: WsEvent[];
  /** The JSON frames among them. */
  frames: () => any[];
  sendText: (text: string) => void;
  sendJson: (frame: unknown) => void;
  sendFrame: (opcode: number, payload?: Buffer | string) => void;
  close: (code?: number, reason?: string) => void;
  /** Resolves with the events once `check` holds on them. */
  until: (check: (events: WsEvent[]) => boolean, what: string, timeoutMs?: number) => Promise<WsEvent[]>;
  ended: Promise<void>;
}

export function tlsConnect(port: number, ca: string): Promise<TLSSocket> {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: '127.0.0.1', port, ca, servername: 'localhost' }, () => resolve(socket));
    socket.once('error', reject);
  });
}

/** Opens a WebSocket to `path`; rejects with the status line when the server refuses the upgrade. */
export async function openWs(
  port: number,
  ca: string,
  path = '/api/v1/ws',
  key = randomBytes(16).toString('base64'),
): Promise<RawClient> {
  const socket = await tlsConnect(port, ca);
  socket.write(
    `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
  );
  const decoder = new FrameDecoder({ expectMasked: false });
  const events: WsEvent[] = [];
  const waiters = new Set<() => void>();
  let closeSent = false;
  const ended = new Promise<void>((resolve) => socket.once('close', () => resolve()));
  socket.on('close', () => waiters.forEach((w) => w()));
  socket.on('error', () => undefined);

  await new Promise<void>((resolve, reject) => {
    let head = Buffer.alloc(0);
    const onData = (chunk: Buffer) => {
      head = Buffer.concat([head, chunk]);
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) return;
      socket.off('data', onData);
      const lines = head.subarray(0, end).toString('latin1').split('\r\n');
      if (!/^HTTP\/1\.1 101 /.test(lines[0])) {
        socket.destroy();
        reject(new Error(lines[0]));
        return;
      }
      const accept = lines
        .find((l) => /^sec-websocket-accept:/i.test(l))
        ?.split(':')[1]
        ?.trim();
      if (accept !== acceptKey(key)) {
        socket.destroy();
        reject(new Error(`wrong Sec-WebSocket-Accept: ${accept}`));
        return;
      }
      const rest = head.subarray(end + 4);
      const take = (data: Buffer) => {
        for (const ev of decoder.push(data)) {
          events.push(ev);
          // Answer the server's close as a browser does, then let the server end the socket.
          if (ev.kind === 'close' && !closeSent) {
            closeSent = true;
            socket.write(encodeFrame(OP_CLOSE, closePayload(ev.close.code), { mask: true }));
          }
        }
        waiters.forEach((w) => w());
      };
      socket.on('data', take);
      if (rest.length) take(rest);
      resolve();
    };
    socket.on('data', onData);
    socket.once('close', () => reject(new Error('closed during the handshake')));
  });

  const sendFrame = (opcode: number, payload: Buffer | string = Buffer.alloc(0)) => {
    if (opcode === OP_CLOSE) closeSent = true;
    socket.write(encodeFrame(opcode, payload, { mask: true }));
  };
  return {
    socket,
    events,
    frames: () => events.flatMap((e) => (e.kind === 'text' ? [JSON.parse(e.text)] : [])),
    sendText: (text) => sendFrame(OP_TEXT, text),
    sendJson: (frame) => sendFrame(OP_TEXT, JSON.stringify(frame)),
    sendFrame,
    close: (code = 1000, reason = '') => sendFrame(OP_CLOSE, closePayload(code, reason)),
    until: (check, what, timeoutMs = 10_000) =>
      new Promise((resolve, reject) => {
        const look = () => {
          if (check(events)) {
            done();
            resolve(events);
          } else if (socket.destroyed) {
            done();
            reject(new Error(`connection ended while waiting for ${what}`));
          }
        };
        const timer = setTimeout(() => {
          done();
          reject(new Error(`timed out waiting for ${what}`));
        }, timeoutMs);
        const done = () => {
          clearTimeout(timer);
          waiters.delete(look);
        };
        waiters.add(look);
        look();
      }),
    ended,
  };
}

/** One HTTPS request trusting exactly `ca`; answers the status and the body read as JSON (null when empty). */
export function restJson(
  port: number,
  ca: string,
  method: string,
  path: string,
  body?: string,
  headers: Record<string, string> = {},
): Promise<{ status: number; body: any }> {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path, method, headers, ca, servername: 'localhost' }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode!, body: text === '' ? null : JSON.parse(text) }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

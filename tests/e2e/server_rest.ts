// A raw client's view of the test server's REST routes and WebSocket frames,
// for the route tests: one HTTPS request at a time and signed-in sockets.
import { randomUUID } from 'node:crypto';
import { request } from 'node:https';
import type { TestServer } from '../server/server.ts';
import { openWs, type RawClient } from '../server/test_client.ts';

/** One HTTPS request with a JSON or raw body; the answer's status and JSON (null when empty). */
export function serverCall(
  server: TestServer,
  method: string,
  path: string,
  token: string | undefined,
  body?: unknown,
  raw?: { bytes: Buffer; type: string },
): Promise<{ status: number; body: any }> {
  const headers: Record<string, string> = token ? { authorization: `Bearer ${token}` } : {};
  let payload: Buffer | undefined;
  if (raw) {
    headers['content-type'] = raw.type;
    payload = raw.bytes;
  } else if (body !== undefined) {
    headers['content-type'] = 'application/json';
    payload = Buffer.from(JSON.stringify(body));
  }
  return new Promise((resolve, reject) => {
    const req = request(
      {
        host: '127.0.0.1',
        port: server.port,
        path,
        method,
        headers,
        ca: server.certificate.cert,
        servername: 'localhost',
      },
      (res) => {
        const chunks: Buffer[] = [];
        res.on('data', (d: Buffer) => chunks.push(d));
        res.on('end', () => {
          const text = Buffer.concat(chunks).toString('utf8');
          resolve({ status: res.statusCode!, body: text === '' ? null : JSON.parse(text) });
        });
      },
    );
    req.on('error', reject);
    req.end(payload);
  });
}

/** A WebSocket signed in as `username`, once its "ready" came; kept in `clients` for closing. */
export async function signedInSocket(
  server: TestServer,
  clients: RawClient[],
  username: string,
): Promise<{ c: RawClient; token: string }> {
  const token = server.world.signIn(username, server.password)!.token;
  const c = await openWs(server.port, server.certificate.cert);
  clients.push(c);
  c.sendJson({ type: 'auth', id: randomUUID(), payload: { token, last_seq: 0, platform: 'desktop' } });
  await c.until(() => c.frames().some((f) => f.type === 'ready'), 'ready');
  return { c, token };
}

export const framesOf = (c: RawClient, type: string) => c.frames().filter((f) => f.type === type);

/** The `count`-th frame of `type` the client got, once it came. */
export async function waitFrame(c: RawClient, type: string, count = 1) {
  await c.until(() => framesOf(c, type).length >= count, type);
  return framesOf(c, type)[count - 1];
}

// The project's protocol test server: REST and the WebSocket endpoint over TLS
// on loopback, with a throwaway certificate, scripted scenarios and controls
// that end-to-end tests drive (inject a frame, drop or stall connections,
// switch the certificate, restart).
import { randomBytes } from 'node:crypto';
import { readFile, stat } from 'node:fs/promises';
import { createServer, type Server } from 'node:https';
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, isAbsolute, relative, resolve as resolvePath, sep } from 'node:path';
import { makeCertificate, type TestCertificate } from './certs.ts';
import { World } from './model.ts';
import { ProtocolHub, type ClientConnection, type OutFrame, type Scenario } from './protocol.ts';
import { acceptUpgrade } from './ws_connection.ts';

export type { ClientConnection, ClientFrame, OutFrame, Scenario } from './protocol.ts';
export { certFingerprint, makeCertificate, type TestCertificate } from './certs.ts';

export const WS_PATH = '/api/v1/ws';
const LOOPBACK = '127.0.0.1';
/** Longest WebSocket message the server reads; longer ones close the connection (1009). */
const MAX_WS_MESSAGE_BYTES = 4 * 1024 * 1024;
/** Longest REST request body. */
const MAX_BODY_BYTES = 1024 * 1024;

export interface TestServerOptions {
  /** TCP port on 127.0.0.1; 0 (the default) picks a free one. */
  port?: number;
  scenario?: Scenario;
  /** Password of the test user "tester"; a random one when absent. */
  password?: string;
  /** Where log lines go; silent by default. */
  log?: (line: string) => void;
  /** Folder of the built web application, served under "/web/". */
  webRoot?: string;
}

export const WEB_PREFIX = '/web/';

/** Content types of the files a built web application holds. */
const CONTENT_TYPES: Readonly<Record<string, string>> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.map': 'application/json',
  '.webmanifest': 'application/manifest+json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.webp': 'image/webp',
  '.ico': 'image/x-icon',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.ttf': 'font/ttf',
  '.wasm': 'application/wasm',
  '.mp3': 'audio/mpeg',
  '.ogg': 'audio/ogg',
  '.wav': 'audio/wav',
  '.txt': 'text/plain; charset=utf-8',
};

export function contentTypeOf(path: string): string {
  return CONTENT_TYPES[extname(path).toLowerCase()] ?? 'application/octet-stream';
}

class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

function sendJson(res: ServerResponse, status: number, body: unknown): void {
  const text = JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': 'application/json',
    'Content-Length': Buffer.byteLength(text),
    'Cache-Control': 'no-store',
  });
  res.end(text);
}

function readJsonBody(req: IncomingMessage): Promise<Record<string, unknown>> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    req.on('data', (chunk: Buffer) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        reject(new HttpError(413, 'PAYLOAD_TOO_LARGE', 'request body too large'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('error', reject);
    req.on('end', () => {
      let value: unknown;
      try {
        value = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch {
        reject(new HttpError(400, 'BAD_REQUEST', 'the body is not valid JSON'));
        return;
      }
      if (typeof value !== 'object' || value === null || Array.isArray(value)) {
        reject(new HttpError(400, 'BAD_REQUEST', 'the body must be a JSON object'));
        return;
      }
      resolve(value as Record<string, unknown>);
    });
  });
}

export class TestServer {
  readonly world: World;
  readonly hub: ProtocolHub;
  /** Password of the test user "tester". */
  readonly password: string;
  private cert: TestCertificate;
  private readonly https: Server;
  private readonly log: (line: string) => void;
  private listeningPort = 0;
  private readonly webRoot: string | undefined;
  private handshakeCount = 0;

  private constructor(options: TestServerOptions) {
    this.log = options.log ?? (() => undefined);
    this.webRoot = options.webRoot === undefined ? undefined : resolvePath(options.webRoot);
    this.password = options.password ?? randomBytes(9).toString('base64url');
    this.world = new World(this.password);
    this.hub = new ProtocolHub(this.world, options.scenario ?? {}, this.log);
    this.cert = makeCertificate();
    this.https = createServer({ key: this.cert.key, cert: this.cert.cert }, (req, res) => void this.route(req, res));
    this.https.on('upgrade', (req, socket, head) => {
      const path = (req.url ?? '').split('?')[0];
      if (path !== WS_PATH) {
        socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
        return;
      }
      const ws = acceptUpgrade(req, socket, head, MAX_WS_MESSAGE_BYTES);
      if (!ws) return;
      const conn = this.hub.accept(ws);
      this.log(`connection ${conn.index} opened`);
    });
    this.https.on('tlsClientError', (err) => this.log(`TLS handshake failed: ${err.message}`));
    this.https.on('secureConnection', () => this.handshakeCount++);
  }

  static async start(options: TestServerOptions = {}): Promise<TestServer> {
    const server = new TestServer(options);
    await new Promise<void>((resolve, reject) => {
      server.https.once('error', reject);
      server.https.listen(options.port ?? 0, LOOPBACK, () => {
        server.https.off('error', reject);
        resolve();
      });
    });
    server.listeningPort = (server.https.address() as AddressInfo).port;
    return server;
  }

  get port(): number {
    return this.listeningPort;
  }

  /** TLS handshakes completed so far: shows whether clients reuse connections. */
  get handshakes(): number {
    return this.handshakeCount;
  }

  /** "127.0.0.1:port": what a client writes as the server's address. */
  get host(): string {
    return `${LOOPBACK}:${this.port}`;
  }

  get url(): string {
    return `https://${this.host}`;
  }

  /** Address of the web application's boot page. */
  get webUrl(): string {
    return `${this.url}${WEB_PREFIX}`;
  }

  get wsUrl(): string {
    return `wss://${this.host}${WS_PATH}`;
  }

  /** The certificate presented now (PEM) and its fingerprint. */
  get certificate(): TestCertificate {
    return this.cert;
  }

  get fingerprint(): string {
    return this.cert.fingerprint;
  }

  get scenario(): Scenario {
    return this.hub.scenario;
  }

  set scenario(next: Scenario) {
    this.hub.scenario = next;
  }

  get connections(): ClientConnection[] {
    return this.hub.connections;
  }

  /** Signs the test user in without REST; answers the session token. */
  signIn(): string {
    return this.world.signIn('tester', this.password)!.token;
  }

  /** Sends a frame as live traffic to every session (kept for replay). */
  inject(frame: OutFrame): void {
    this.hub.broadcast(frame);
  }

  /** Ends every WebSocket and HTTP connection at once, without a close frame. */
  dropConnections(): void {
    for (const conn of this.hub.openConnections()) conn.ws.drop();
    this.https.closeAllConnections();
  }

  /** Presents a new throwaway certificate from the next TLS handshake on. */
  switchCertificate(): TestCertificate {
    this.cert = makeCertificate();
    this.https.setSecureContext({ key: this.cert.key, cert: this.cert.cert });
    // Old session tickets would let a client resume without seeing the new certificate.
    this.https.setTicketKeys(randomBytes(48));
    return this.cert;
  }

  /**
   * What a client sees of a server restart: an optional "server_restart"
   * notice, then every connection ends, and (unless told otherwise) the next
   * handshake presents a new certificate. Sessions survive, so a client can
   * resume with its token and last seq.
   */
  restart(options: { reason?: string; newCertificate?: boolean } = {}): void {
    if (options.reason !== undefined) {
      for (const conn of this.hub.openConnections()) {
        if (conn.session)
          this.hub.sendTo(conn, { type: 'server_restart', payload: { reason: options.reason, delay_seconds: 0 } });
      }
    }
    if (options.newCertificate ?? this.scenario.newCertificateOnRestart ?? true) this.switchCertificate();
    this.dropConnections();
  }

  /**
   * Resolves once `check` holds, looking again after every connection, frame
   * and close; rejects with `what` when it has not held within the limit.
   */
  until<T>(check: () => T | undefined | false, what: string, timeoutMs = 15_000): Promise<T> {
    return new Promise((resolve, reject) => {
      const look = () => {
        const value = check();
        if (value === undefined || value === false) return false;
        cleanup();
        resolve(value);
        return true;
      };
      const timer = setTimeout(() => {
        cleanup();
        reject(new Error(`test server: timed out waiting for ${what}`));
      }, timeoutMs);
      const cleanup = () => {
        clearTimeout(timer);
        this.hub.off('connection', look);
        this.hub.off('frame', look);
        this.hub.off('close', look);
      };
      this.hub.on('connection', look);
      this.hub.on('frame', look);
      this.hub.on('close', look);
      look();
    });
  }

  async stop(): Promise<void> {
    for (const conn of this.hub.openConnections()) conn.ws.drop();
    await new Promise<void>((resolve) => {
      this.https.close(() => resolve());
      this.https.closeAllConnections();
    });
  }

  private async route(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const method = req.method ?? 'GET';
    const path = new URL(req.url ?? '/', 'https://localhost').pathname;
    if (path === '/web' || path.startsWith(WEB_PREFIX)) {
      await this.serveWeb(method, path, res);
      return;
    }
    try {
      const answer = await this.handle(method, path, req);
      this.log(`${method} ${path} ${answer.status}`);
      if (answer.status === 204) {
        res.writeHead(204);
        res.end();
      } else sendJson(res, answer.status, answer.body);
    } catch (e) {
      const err = e instanceof HttpError ? e : new HttpError(500, 'INTERNAL', 'internal error');
      if (!(e instanceof HttpError)) this.log(`${method} ${path} failed: ${(e as Error).stack ?? String(e)}`);
      this.log(`${method} ${path} ${err.status} ${err.code}`);
      if (!res.headersSent) sendJson(res, err.status, { error: err.code, message: err.message });
      else res.destroy();
    }
  }

  /**
   * The built web application: a file of the folder with its content type,
   * and the boot page (index.html) for any other path under "/web/", so that
   * the page's own routes load it too. Nothing outside the folder is served.
   */
  private async serveWeb(method: string, path: string, res: ServerResponse): Promise<void> {
    const fail = (status: number, code: string, message: string) => {
      this.log(`${method} ${path} ${status} ${code}`);
      sendJson(res, status, { error: code, message });
    };
    if (method !== 'GET' && method !== 'HEAD')
      return fail(405, 'METHOD_NOT_ALLOWED', `${method} is not allowed on ${path}`);
    if (path === '/web') {
      this.log(`${method} ${path} 301`);
      res.writeHead(301, { Location: WEB_PREFIX, 'Content-Length': 0 });
      res.end();
      return;
    }
    const root = this.webRoot;
    if (root === undefined)
      return fail(
        404,
        'NOT_FOUND',
        'the web application is not available: the server was started without a web folder',
      );
    let rel: string;
    try {
      rel = decodeURIComponent(path.slice(WEB_PREFIX.length));
    } catch {
      return fail(400, 'BAD_REQUEST', 'the path is not valid percent-encoding');
    }
    if (rel.includes('\0')) return fail(400, 'BAD_REQUEST', 'the path holds a NUL character');
    const target = resolvePath(root, rel);
    const inside = relative(root, target);
    if (inside === '..' || inside.startsWith('..' + sep) || isAbsolute(inside))
      return fail(404, 'NOT_FOUND', `no file for ${path}`);
    let file = target;
    const info = await stat(target).catch(() => undefined);
    if (!info?.isFile()) file = resolvePath(root, 'index.html');
    let body: Buffer;
    try {
      body = await readFile(file);
    } catch (e) {
      return fail(404, 'NOT_FOUND', `the web folder has no boot page: ${(e as Error).message}`);
    }
    this.log(`${method} ${path} 200`);
    res.writeHead(200, {
      'Content-Type': contentTypeOf(file),
      'Content-Length': body.length,
      'Cache-Control': 'no-store',
      'X-Content-Type-Options': 'nosniff',
    });
    res.end(method === 'HEAD' ? undefined : body);
  }

  /** The session of the request's bearer token, or a 401. */
  private authorized(req: IncomingMessage) {
    const header = req.headers.authorization ?? '';
    const match = /^Bearer\s+(\S+)$/i.exec(header);
    const session = match ? this.world.session(match[1]!) : undefined;
    if (!session)
      throw new HttpError(
        401,
        'UNAUTHORIZED',
        match ? 'the token is not valid or has expired' : 'a bearer token is required',
      );
    return session;
  }

  private async handle(
    method: string,
    path: string,
    req: IncomingMessage,
  ): Promise<{ status: number; body?: unknown }> {
    if (path === '/admin/api' || path.startsWith('/admin/api/')) {
      this.authorized(req);
      throw new HttpError(404, 'NOT_FOUND', `${method} ${path} is not available yet on the test server`);
    }
    const only = (allowed: string) => {
      if (method !== allowed) throw new HttpError(405, 'METHOD_NOT_ALLOWED', `${method} is not allowed on ${path}`);
    };
    switch (path) {
      case '/api/v1/health':
        only('GET');
        return { status: 200, body: { status: 'ok' } };
      case '/api/v1/auth/login': {
        only('POST');
        const { username, password } = await readJsonBody(req);
        if (typeof username !== 'string' || typeof password !== 'string') {
          throw new HttpError(400, 'BAD_REQUEST', 'username and password are required');
        }
        const session = this.world.signIn(username, password);
        if (!session) throw new HttpError(401, 'INVALID_CREDENTIALS', 'Invalid username or password');
        return { status: 200, body: { token: session.token, user: this.world.userRef(session.user) } };
      }
      case '/api/v1/dms': {
        only('POST');
        const session = this.authorized(req);
        const { recipient_id: recipientId } = await readJsonBody(req);
        const recipient = this.world.user(recipientId);
        if (!recipient || recipient.id === session.user.id)
          throw new HttpError(400, 'BAD_REQUEST', 'no such recipient');
        const dm = this.world.dmBetween(session.user, recipient);
        dm.openFor.add(session.user.id);
        return { status: 200, body: this.world.dmRecord(dm, session.user) };
      }
      default:
        throw new HttpError(404, 'NOT_FOUND', `no route for ${method} ${path}`);
    }
  }
}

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
import { AdminApi } from './admin_api.ts';
import { certificateFile, makeCertificate, type TestCertificate } from './certs.ts';
import { Holds, type Hold } from './holds.ts';
import { HttpError, readJsonBody, sendJson } from './http.ts';
import { FILES_PREFIX, MediaRoutes, UPLOADS_PATH, type UploadRecord } from './media.ts';
import { CountingHost, PREVIEW_PREFIX, servePreview } from './previews.ts';
import { seedChannel } from './seed.ts';
import { SignIn, type BearerOwner, type Mail } from './sign_in.ts';
import { routeStickers } from './stickers.ts';
import type { HistoryPosition, User, World } from './model.ts';
import { ProtocolHub, type ClientConnection, type OutFrame, type Scenario } from './protocol.ts';
import { PeopleRoutes } from './people_api.ts';
import { MemberRoutes } from './members_api.ts';
import { MessageOps } from './message_ops.ts';
import { PinsSearchRoutes, pinsSearchKind } from './pins_search_api.ts';
import { RoomRoutes } from './rooms_api.ts';
import { acceptUpgrade } from './ws_connection.ts';
import { addHostileMember, buildWorld, type WorldName } from './worlds.ts';

export type { ClientConnection, ClientFrame, OutFrame, Scenario } from './protocol.ts';
export type { Hold } from './holds.ts';
export { WORLD_NAMES, type WorldName } from './worlds.ts';
export { certFingerprint, makeCertificate, type TestCertificate } from './certs.ts';
export type { Mail, MailPurpose } from './sign_in.ts';
export type { UploadRecord } from './media.ts';
export { hostileTexts, MAX_SEED, type SeedRequest } from './seed.ts';

export const WS_PATH = '/api/v1/ws';
const LOOPBACK = '127.0.0.1';
/** Longest WebSocket message the server reads; longer ones close the connection (1009). */
const MAX_WS_MESSAGE_BYTES = 4 * 1024 * 1024;
/** Messages in a history page: the default and the most a request gets. */
const DEFAULT_PAGE = 50;
const MAX_PAGE = 100;
const MESSAGES_ROUTE = /^\/api\/v1\/channels\/([^/]*)\/messages$/;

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
  /** The seeded world: "demo" (the default) or "large". */
  world?: WorldName;
  /**
   * A file holding the certificate and its key: read when it exists, else
   * made (valid for a year) and written; without it every start makes a new one.
   */
  certFile?: string;
  /** Called with every mail the server sends (the codes of the sign-in steps). */
  onMail?: (mail: Mail) => void;
}

/** One REST request as the server read it, in the order of arrival. */
export interface RequestRecord {
  method: string;
  path: string;
  /** The query without its "?" ("" when there is none). */
  query: string;
  /** The answer's status; undefined while it is being made or held. */
  status: number | undefined;
  /** The bearer token sent, or null without one. */
  bearer: string | null;
  /** Whose the token is (or was), null without one or when unknown. */
  user: string | null;
  /** What the token is: a live session, a sign-in step, an ended one, unknown; null without one. */
  bearerKind: BearerOwner['kind'] | null;
}

/** One TLS handshake a client began, with the certificate the server presented. */
export interface HandshakeRecord {
  ok: boolean;
  fingerprint: string;
  /** Why it failed (a client that refuses the certificate ends it). */
  error?: string;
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

export class TestServer {
  readonly world: World;
  readonly hub: ProtocolHub;
  /** The /admin/api routes; `admin.failNext(status, message)` makes the next admin request fail. */
  readonly admin: AdminApi;
  /** Password of the test user "tester". */
  readonly password: string;
  private cert: TestCertificate;
  private readonly https: Server;
  private readonly log: (line: string) => void;
  private listeningPort = 0;
  private readonly webRoot: string | undefined;
  private readonly holds = new Holds();
  private restartTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly signInRoutes: SignIn;
  /** Every REST request, in the order of arrival. */
  readonly requests: RequestRecord[] = [];
  /** Every TLS handshake, in the order of their ends. */
  readonly handshakes: HandshakeRecord[] = [];
  private readonly media: MediaRoutes;
  private readonly roomRoutes: RoomRoutes;
  readonly people: PeopleRoutes;
  private readonly memberRoutes: MemberRoutes;
  /** The outside host: a second listener whose certificate no authority signed. */
  private readonly outside: Server;
  private readonly outsideCert: TestCertificate;
  private outsideListeningPort = 0;
  /** Requests to the outside host, in the order of arrival. */
  readonly outsideRequests: { method: string; path: string; status: number | undefined }[] = [];
  /** While true, WebSocket upgrades are answered 503 (with `dropConnections`, a server that is down for clients). */
  refuseUpgrades = false;
  /** The probe host: counts every connection made to it (see `probeUrl`). */
  private probeHost: CountingHost | undefined;

  private constructor(options: TestServerOptions) {
    this.log = options.log ?? (() => undefined);
    this.webRoot = options.webRoot === undefined ? undefined : resolvePath(options.webRoot);
    this.password = options.password ?? randomBytes(9).toString('base64url');
    this.world = buildWorld(options.world ?? 'demo', this.password);
    if (options.scenario?.hostileMember) addHostileMember(this.world, this.password);
    this.hub = new ProtocolHub(this.world, options.scenario ?? {}, this.log, this.holds);
    this.admin = new AdminApi(this.world, this.hub);
    this.admin.seed = (channelId, count) => this.seedChannel(channelId, count);
    const onMail = options.onMail ?? (() => undefined);
    this.signInRoutes = new SignIn(
      this.world,
      () => this.scenario,
      (mail) => {
        this.log(`mail to ${mail.to} (${mail.username}): ${mail.purpose} code ${mail.code}`);
        onMail(mail);
      },
    );
    this.media = new MediaRoutes(() => this.scenario, this.log);
    this.hub.attachmentOf = (id) => this.media.attachment(id);
    this.roomRoutes = new RoomRoutes(this.world, this.hub, this.media, (req) => this.authorized(req));
    this.people = new PeopleRoutes(this.world, this.hub, (req) => this.authorized(req));
    this.memberRoutes = new MemberRoutes(this.world, this.hub, (req) => this.authorized(req));
    new MessageOps(this.world, this.hub);
    this.cert = options.certFile === undefined ? makeCertificate() : certificateFile(options.certFile);
    this.https = createServer({ key: this.cert.key, cert: this.cert.cert }, (req, res) => void this.route(req, res));
    this.outsideCert = makeCertificate();
    this.outside = createServer({ key: this.outsideCert.key, cert: this.outsideCert.cert }, (req, res) =>
      this.routeOutside(req, res),
    );
    this.https.on('upgrade', (req, socket, head) => {
      const path = (req.url ?? '').split('?')[0];
      if (path !== WS_PATH) {
        socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
        return;
      }
      if (this.refuseUpgrades) {
        socket.end('HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
        return;
      }
      const ws = acceptUpgrade(req, socket, head, MAX_WS_MESSAGE_BYTES);
      if (!ws) return;
      const conn = this.hub.accept(ws);
      this.log(`connection ${conn.index} opened`);
    });
    this.https.on('secureConnection', () => this.handshakeEnded({ ok: true, fingerprint: this.fingerprint }));
    this.https.on('tlsClientError', (err) => {
      this.log(`TLS handshake failed: ${err.message}`);
      this.handshakeEnded({ ok: false, fingerprint: this.fingerprint, error: err.message });
    });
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
    await new Promise<void>((resolve, reject) => {
      server.outside.once('error', reject);
      server.outside.listen(0, LOOPBACK, () => {
        server.outside.off('error', reject);
        resolve();
      });
    });
    server.outsideListeningPort = (server.outside.address() as AddressInfo).port;
    server.probeHost = await CountingHost.start((line) => server.log(`probe host: ${line}`));
    try {
      for (const seed of server.scenario.seed ?? []) server.seedChannel(seed.channel_id, seed.count);
    } catch (e) {
      await server.stop();
      throw e;
    }
    return server;
  }

  get port(): number {
    return this.listeningPort;
  }

  /** TLS handshakes completed so far: shows whether clients reuse connections. */
  get completedHandshakes(): number {
    return this.handshakes.filter((h) => h.ok).length;
  }

  /** "127.0.0.1:port": what a client writes as the server's address. */
  get host(): string {
    return `${LOOPBACK}:${this.port}`;
  }

  get url(): string {
    return `https://${this.host}`;
  }

  /**
   * An outside host on loopback ("https://127.0.0.1:{port}"): its own
   * throwaway certificate that no authority signed, serving the same media
   * under /api/v1/files/ (GET and HEAD) and nothing else.
   */
  get outsideUrl(): string {
    return `https://${LOOPBACK}:${this.outsideListeningPort}`;
  }

  /**
   * An image address on the probe host, a third loopback listener with its
   * own certificate. Seeded hostile texts carry it as `<img src="...">`: a
   * client that made markup of them would connect to it.
   */
  get probeUrl(): string {
    return `${this.probeHost!.url}/probe.png`;
  }

  /** Connections (TCP, whether a TLS handshake and a request followed or not) and requests the probe host saw. */
  get probeHits(): { connections: number; requests: readonly string[] } {
    return { connections: this.probeHost!.connections, requests: this.probeHost!.requests };
  }

  /**
   * Replaces the stored history of a channel or conversation with `count`
   * deterministic messages (see seed.ts) and answers them, oldest first.
   * The clients are not told; a client that had the channel open reloads it.
   */
  seedChannel(channelId: number, count: number) {
    const messages = seedChannel(this.world, channelId, count, this.probeUrl);
    this.log(`seeded channel ${channelId} with ${count} messages (ids ${messages[0]!.id} to ${messages.at(-1)!.id})`);
    return messages;
  }

  /** The outside host's certificate (PEM) and fingerprint. */
  get outsideCertificate(): TestCertificate {
    return this.outsideCert;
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

  /** Every upload to POST /api/v1/uploads, in the order of arrival (401 ones too). */
  get uploads(): readonly UploadRecord[] {
    return this.media.uploads;
  }

  /** The bytes served for a file id (seeded fixture or upload), or undefined. */
  fileBytes(id: string): Buffer | undefined {
    return this.media.file(id)?.body;
  }

  /** Signs the test user in without REST; answers the session token. */
  signIn(): string {
    return this.world.signIn('tester', this.password)!.token;
  }

  /** The two-factor code of the accounts that ask for one ("totp"); fixed for the server's run. */
  get totpCode(): string {
    return this.signInRoutes.totpCode;
  }

  /** Every mail sent (verification and reset codes), oldest first. */
  get mailbox(): readonly Mail[] {
    return this.signInRoutes.mailbox;
  }

  /** The newest mail to an address, if any. */
  lastMail(to: string): Mail | undefined {
    return [...this.mailbox].reverse().find((m) => m.to === to);
  }

  /**
   * Ends a session as if it had expired: its token gets 401 over REST and
   * "auth_error" at the next "auth", and its open connections close (4001).
   * False when no such session is live.
   */
  expireSession(token: string): boolean {
    return this.endSession(token, 4001, 'session expired');
  }

  /**
   * Bans an account: each of its signed-in connections gets the "error"
   * "BANNED" with `message`, its sessions and sign-in steps end, its
   * connections close (4003), and its logins answer 403 "BANNED".
   */
  ban(username: string, message = ''): void {
    const user = this.userNamed(username);
    user.banned = true;
    for (const conn of this.hub.openConnections())
      if (conn.session?.user === user) this.hub.sendTo(conn, { type: 'error', payload: { code: 'BANNED', message } });
    for (const session of this.world.sessionsOf(user.id)) this.endSession(session.token, 4003, 'banned');
    this.signInRoutes.dropSteps(user);
  }

  /**
   * Removes an account from a room: it is no longer a member (so its
   * "room_focus" of the room is refused) and each of its sessions gets
   * "room_kicked" {room_id, reason} as live traffic.
   */
  kick(username: string, roomId: number, reason = ''): void {
    const user = this.userNamed(username);
    const state = this.world.roomState(roomId);
    if (!state?.members.has(user.id)) throw new Error(`${username} is not a member of room ${roomId}`);
    state.members.delete(user.id);
    if (this.world.activeRoom.get(user.id) === roomId) this.world.activeRoom.delete(user.id);
    for (const session of this.world.sessionsOf(user.id))
      this.hub.deliver(session, { type: 'room_kicked', payload: { room_id: roomId, reason } });
  }

  private handshakeEnded(record: HandshakeRecord): void {
    this.handshakes.push(record);
    this.hub.emit('handshake');
  }

  private userNamed(username: string) {
    const user = this.world.userNamed(username);
    if (!user) throw new Error(`the world has no user "${username}"`);
    return user;
  }

  /** Ends a live session and closes its open connections with `code`. */
  private endSession(token: string, code: number, reason: string): boolean {
    if (!this.world.expire(token)) return false;
    for (const conn of this.hub.openConnections()) if (conn.session?.token === token) conn.ws.close(code, reason);
    return true;
  }

  /** Sends a frame as live traffic to every session (kept for replay). */
  inject(frame: OutFrame): void {
    this.hub.broadcast(frame);
  }

  /**
   * Keeps the next answer of `kind` until the returned hold is released. A
   * kind is a REST route ("login" and the other sign-in routes by their last
   * path part, "dms", "rooms", "friends", "messages", "pins", "search", "health"), a history
   * page by its position ("messages:before", "messages:after",
   * "messages:around", "messages:newest"), or the type of a WebSocket answer
   * to one connection ("auth_ok", "ready", "room_ready", "chat_send_ok",
   * "pong", "error"). The answer is made when the request arrives; only
   * writing it waits. With `every`, each answer of the kind waits until the
   * release (`held.count` says how many do).
   */
  hold(kind: string, options: { every?: boolean } = {}): Hold {
    return this.holds.hold(kind, options.every ?? false);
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
   * What a client sees of a server restart: a "server_restart" notice when a
   * reason or a delay is given, `delaySeconds` later (at once without one)
   * every connection ends, and (unless told otherwise) the next handshake
   * presents a new certificate. Sessions survive, so a client can resume with
   * its token and last seq. Resolves once the connections have ended.
   */
  restart(options: { reason?: string; delaySeconds?: number; newCertificate?: boolean } = {}): Promise<void> {
    const delay = options.delaySeconds ?? 0;
    if (!Number.isInteger(delay) || delay < 0) throw new Error('delaySeconds must be an integer from 0');
    if (options.reason !== undefined || options.delaySeconds !== undefined) {
      const payload = { ...(options.reason !== undefined ? { reason: options.reason } : {}), delay_seconds: delay };
      for (const conn of this.hub.openConnections()) {
        if (conn.session) this.hub.sendTo(conn, { type: 'server_restart', payload });
      }
    }
    const go = () => {
      this.restartTimer = undefined;
      if (options.newCertificate ?? this.scenario.newCertificateOnRestart ?? true) this.switchCertificate();
      this.dropConnections();
    };
    if (delay === 0) {
      go();
      return Promise.resolve();
    }
    clearTimeout(this.restartTimer);
    return new Promise((resolve) => {
      this.restartTimer = setTimeout(() => {
        go();
        resolve();
      }, delay * 1000);
    });
  }

  /**
   * Resolves once `check` holds, looking again after every TLS handshake,
   * connection, frame, close and answered request; rejects with `what` when it has not held within the limit.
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
        this.hub.off('handshake', look);
        this.hub.off('request', look);
      };
      this.hub.on('connection', look);
      this.hub.on('frame', look);
      this.hub.on('close', look);
      this.hub.on('handshake', look);
      this.hub.on('request', look);
      look();
    });
  }

  async stop(): Promise<void> {
    clearTimeout(this.restartTimer);
    await this.probeHost?.stop();
    for (const conn of this.hub.openConnections()) conn.ws.drop();
    await new Promise<void>((resolve) => {
      this.outside.close(() => resolve());
      this.outside.closeAllConnections();
    });
    await new Promise<void>((resolve) => {
      this.https.close(() => resolve());
      this.https.closeAllConnections();
    });
  }

  private routeOutside(req: IncomingMessage, res: ServerResponse): void {
    const method = req.method ?? 'GET';
    const path = new URL(req.url ?? '/', 'https://localhost').pathname;
    const record = { method, path, status: undefined as number | undefined };
    this.outsideRequests.push(record);
    this.log(`outside host: ${method} ${path}`);
    // Both answers are written at once, so the status is known here.
    if (path.startsWith(FILES_PREFIX)) this.media.serve(method, path, req, res);
    else sendJson(res, 404, { error: 'NOT_FOUND', message: `the outside host has no ${path}` });
    record.status = res.statusCode;
  }

  private async route(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const method = req.method ?? 'GET';
    const url = new URL(req.url ?? '/', 'https://localhost');
    const path = url.pathname;
    const bearer = bearerOf(req);
    const owner = bearer === undefined ? undefined : this.signInRoutes.bearerOwner(bearer);
    const record: RequestRecord = {
      method,
      path,
      query: url.search.slice(1),
      status: undefined,
      bearer: bearer ?? null,
      user: owner?.user ?? null,
      bearerKind: owner?.kind ?? null,
    };
    this.requests.push(record);
    res.on('finish', () => {
      record.status = res.statusCode;
      this.hub.emit('request');
    });
    if (path.startsWith(PREVIEW_PREFIX)) return servePreview(req, res);
    if (path === '/web' || path.startsWith(WEB_PREFIX)) {
      await this.serveWeb(method, path, res);
      return;
    }
    if (path === UPLOADS_PATH && method === 'POST') {
      this.media.upload(req, res, owner?.kind === 'session');
      return;
    }
    if (path.startsWith(FILES_PREFIX)) {
      this.media.serve(method, path, req, res);
      this.log(`${method} ${path} ${res.statusCode}`);
      return;
    }
    if (routeStickers(this, method, path, req, res)) return;
    const as = owner ? ` (bearer: ${owner.user ?? 'unknown'}, ${owner.kind})` : '';
    let answer: { status: number; body?: unknown };
    try {
      if (this.scenario.failRoutes?.includes(restKind(path)))
        throw new HttpError(500, 'INTERNAL', 'internal error (the test asked for it)');
      answer = await this.handle(method, path, url.searchParams, req);
      this.log(`${method} ${path} ${answer.status}${as}`);
    } catch (e) {
      const err = e instanceof HttpError ? e : new HttpError(500, 'INTERNAL', 'internal error');
      if (!(e instanceof HttpError)) this.log(`${method} ${path} failed: ${(e as Error).stack ?? String(e)}`);
      this.log(`${method} ${path} ${err.status} ${err.code}${as}`);
      answer = { status: err.status, body: { error: err.code, message: err.message } };
    }
    const kind = restKind(path);
    const hold =
      (kind === 'messages' ? this.holds.take(`messages:${historyPositionOf(url.searchParams)}`) : undefined) ??
      this.holds.take(kind);
    if (hold) await new Promise<void>((resolve) => hold.park(resolve));
    if (res.destroyed) return;
    if (res.headersSent) res.destroy();
    else if (answer.status === 204) {
      res.writeHead(204);
      res.end();
    } else sendJson(res, answer.status, answer.body);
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
    const token = bearerOf(req);
    const session = token === undefined ? undefined : this.world.session(token);
    if (!session)
      throw new HttpError(
        401,
        'UNAUTHORIZED',
        token !== undefined ? 'the token is not valid or has expired' : 'a bearer token is required',
      );
    return session;
  }

  private async handle(
    method: string,
    path: string,
    query: URLSearchParams,
    req: IncomingMessage,
  ): Promise<{ status: number; body?: unknown }> {
    if (path === '/admin/api' || path.startsWith('/admin/api/')) {
      return this.admin.handle(method, path, query, req, this.authorized(req));
    }
    const rooms = await this.roomRoutes.handle(method, path, req);
    if (rooms) return rooms;
    const people = await this.people.handle(method, path, req);
    if (people) return people;
    const members = await this.memberRoutes.handle(method, path, query, req);
    if (members) return members;
    const pinsSearch = new PinsSearchRoutes(this.world, (r) => this.authorized(r)).handle(method, path, query, req);
    if (pinsSearch) return pinsSearch;
    const only = (allowed: string) => {
      if (method !== allowed) throw new HttpError(405, 'METHOD_NOT_ALLOWED', `${method} is not allowed on ${path}`);
    };
    switch (path) {
      case '/api/v1/health':
        only('GET');
        return { status: 200, body: { status: 'ok' } };
      case '/api/v1/auth/login':
        only('POST');
        return { status: 200, body: this.signInRoutes.login(await readJsonBody(req)) };
      case '/api/v1/auth/register':
        only('POST');
        return { status: 200, body: this.signInRoutes.register(await readJsonBody(req)) };
      case '/api/v1/auth/forgot-password':
        only('POST');
        return { status: 200, body: this.signInRoutes.forgotPassword(await readJsonBody(req)) };
      case '/api/v1/auth/verify-totp':
        only('POST');
        return { status: 200, body: this.signInRoutes.verifyTotp(bearerOf(req), await readJsonBody(req)) };
      case '/api/v1/auth/set-email':
        only('POST');
        return { status: 200, body: this.signInRoutes.setEmail(bearerOf(req), await readJsonBody(req)) };
      case '/api/v1/auth/verify-email':
        only('POST');
        return { status: 200, body: this.signInRoutes.verifyEmail(bearerOf(req), await readJsonBody(req)) };
      case '/api/v1/auth/resend-email-code':
        only('POST');
        return { status: 200, body: this.signInRoutes.resendEmailCode(bearerOf(req)) };
      case '/api/v1/auth/reset-password':
        only('POST');
        return { status: 200, body: this.signInRoutes.resetPassword(bearerOf(req), await readJsonBody(req)) };
      case '/api/v1/auth/logout': {
        only('POST');
        // This session only; the user's other sessions stay.
        this.endSession(this.authorized(req).token, 1000, 'signed out');
        return { status: 204 };
      }
      case '/api/v1/dms': {
        only('POST');
        const session = this.authorized(req);
        const { recipient_id: recipientId } = await readJsonBody(req);
        const recipient = this.world.user(recipientId);
        if (!recipient || recipient.id === session.user.id)
          throw new HttpError(400, 'BAD_REQUEST', 'no such recipient');
        this.people.checkDmAllowed(session.user, recipientId);
        const dm = this.world.dmBetween(session.user, recipient);
        dm.openFor.add(session.user.id);
        session.seenDms.add(dm.id);
        return { status: 200, body: this.world.dmRecord(dm, session.user, this.hub.onlineUsers(), true) };
      }
      case '/api/v1/rooms': {
        only('GET');
        const session = this.authorized(req);
        return { status: 200, body: this.world.roomsOf(session.user).map((r) => r.room) };
      }
      case '/api/v1/friends': {
        only('GET');
        const session = this.authorized(req);
        return { status: 200, body: this.world.friendLists(session.user, this.hub.onlineUsers()) };
      }
    }
    const messages = MESSAGES_ROUTE.exec(path);
    if (messages) {
      only('GET');
      return { status: 200, body: this.history(this.authorized(req).user, messages[1]!, query) };
    }
    throw new HttpError(404, 'NOT_FOUND', `no route for ${method} ${path}`);
  }

  /** GET /api/v1/channels/{id}/messages with `before`, `after`, `around` (one at most) and `limit`. */
  private history(user: User, idText: string, query: URLSearchParams) {
    const channelId = positiveInteger('the channel id', [idText]);
    const dm = this.world.dm(channelId);
    const channel = this.world.channel(channelId);
    if (!dm && !channel) throw new HttpError(404, 'NOT_FOUND', `no channel ${channelId}`);
    if (dm && !dm.users.includes(user.id)) throw new HttpError(403, 'FORBIDDEN', 'not your conversation');
    if (channel && !this.world.isMember(user, channel.room_id))
      throw new HttpError(403, 'FORBIDDEN', 'you are not a member of this room');
    const given = (['before', 'after', 'around'] as const).filter((k) => query.has(k));
    if (given.length > 1)
      throw new HttpError(400, 'BAD_REQUEST', `give one of before, after and around, not ${given.join(' and ')}`);
    let position: HistoryPosition = { kind: 'newest' };
    if (given.length === 1) position = { kind: given[0]!, id: positiveInteger(given[0]!, query.getAll(given[0]!)) };
    const limit = query.has('limit')
      ? Math.min(MAX_PAGE, positiveInteger('limit', query.getAll('limit')))
      : DEFAULT_PAGE;
    return this.world.historyPage(channelId, position, limit, user);
  }
}

/** The one value of a query member or path part as a positive integer, or a 400. */
function positiveInteger(name: string, values: string[]): number {
  if (values.length !== 1) throw new HttpError(400, 'BAD_REQUEST', `${name} is given more than once`);
  const text = values[0]!;
  const value = Number(text);
  if (!/^[1-9][0-9]*$/.test(text) || !Number.isSafeInteger(value))
    throw new HttpError(400, 'BAD_REQUEST', `${name} must be a positive integer, not "${text}"`);
  return value;
}

/** The request's bearer token, if it has one. */
function bearerOf(req: IncomingMessage): string | undefined {
  const match = /^Bearer\s+(\S+)$/i.exec(req.headers.authorization ?? '');
  return match ? match[1] : undefined;
}

/** Which page a history request asks for: the position given ("before", "after", "around"), else "newest". */
function historyPositionOf(query: URLSearchParams): string {
  return (['before', 'after', 'around'] as const).find((k) => query.has(k)) ?? 'newest';
}

const AUTH_ROUTE = /^\/api\/v1\/auth\/([a-z-]+)$/;

/** The kind of a REST answer that `TestServer.hold` and the scenario's `failRoutes` name. */
function restKind(path: string): string {
  if (MESSAGES_ROUTE.test(path)) return 'messages';
  const pinsOrSearch = pinsSearchKind(path);
  if (pinsOrSearch) return pinsOrSearch;
  const auth = AUTH_ROUTE.exec(path);
  if (auth) return auth[1]!;
  const kinds: Record<string, string> = {
    '/api/v1/health': 'health',
    '/api/v1/dms': 'dms',
    '/api/v1/rooms': 'rooms',
    '/api/v1/friends': 'friends',
  };
  return kinds[path] ?? path;
}

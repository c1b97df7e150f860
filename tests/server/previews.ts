// Pages for link previews under /preview/ on the chat server itself (a link
// to the own server is the one private address a preview may fetch), and a
// second loopback listener that only counts what reaches it: links to it
// are private, so a client that respects that sends it nothing.
import { createServer, type Server } from 'node:https';
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { makeCertificate } from './certs.ts';

export const PREVIEW_PREFIX = '/preview/';
/** How long /preview/slow waits before it answers: longer than a client's 5 s limit. */
export const SLOW_PAGE_MS = 6_000;

const HTML = 'text/html; charset=utf-8';

function page(head: string, body = ''): string {
  return `<!doctype html><html><head>${head}</head><body>${body}</body></html>`;
}

/** "Привет, мир" as windows-1251 bytes. */
function cp1251(text: string): Buffer {
  const bytes: number[] = [];
  for (const ch of text) {
    const code = ch.codePointAt(0)!;
    if (code < 0x80) bytes.push(code);
    else if (code >= 0x410 && code <= 0x44f) bytes.push(code - 0x410 + 0xc0);
    else if (code === 0x401) bytes.push(0xa8);
    else if (code === 0x451) bytes.push(0xb8);
    else bytes.push(0x3f);
  }
  return Buffer.from(bytes);
}

function attribute(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

interface PreviewAnswer {
  status: number;
  type?: string;
  location?: string;
  body?: string | Buffer;
  delayMs?: number;
}

/** The preview pages, by the path after /preview/. */
const PAGES: Record<string, (query: URLSearchParams, req: IncomingMessage) => PreviewAnswer> = {
  og: () => ({
    status: 200,
    type: HTML,
    body: page(
      '<title>The title element</title>' +
        '<meta property="og:title" content="Open Graph title">' +
        '<meta property="og:description" content="A page with every tag, property before content.">' +
        '<meta property="og:site_name" content="Preview Pages">' +
        '<meta property="og:image" content="/api/v1/files/att-1">',
    ),
  }),
  'og-reversed': () => ({
    status: 200,
    type: HTML,
    body: page(
      "<meta content='Content before the name' name='og:title'>" +
        "<meta content='Single quotes, content first.' property='og:description'>",
    ),
  }),
  references: () => ({
    status: 200,
    type: HTML,
    body: page(
      '<meta property="og:title" content="Tom &amp; Jerry &#8212; &lt;b&gt;live&lt;/b&gt;">' +
        '<meta property="og:site_name" content="Caf&eacute; &quot;Noir&quot;">',
    ),
  }),
  // What the client sent: its header names as the title, its User-Agent as the description.
  headers: (_query, req) => ({
    status: 200,
    type: HTML,
    body: page(
      `<meta property="og:title" content="${attribute(Object.keys(req.headers).sort().join(' '))}">` +
        `<meta property="og:description" content="${attribute(req.headers['user-agent'] ?? '')}">`,
    ),
  }),
  'title-only': () => ({ status: 200, type: HTML, body: page('<title>  Only a title  </title>') }),
  plain: () => ({
    status: 200,
    type: 'text/plain; charset=utf-8',
    body: '<meta property="og:title" content="not HTML">',
  }),
  long: () => ({
    status: 200,
    type: HTML,
    body: page('<title>Early title</title>', `${'x'.repeat(60_000)}<meta property="og:title" content="Too late">`),
  }),
  slow: () => ({ status: 200, type: HTML, body: page('<title>Slow page</title>'), delayMs: SLOW_PAGE_MS }),
  redirect: () => ({ status: 301, location: '/preview/redirect-2' }),
  'redirect-2': () => ({ status: 302, location: '/preview/og' }),
  // A redirect to another loopback port: a private address, never the own server.
  'to-port': (query) => ({
    status: 302,
    location: `https://127.0.0.1:${Number(query.get('port') ?? '0')}/preview/og`,
  }),
  cp1251: () => ({
    status: 200,
    type: 'text/html; charset=windows-1251',
    body: Buffer.concat([
      Buffer.from('<html><head><title>'),
      cp1251('Привет, мир'),
      Buffer.from('</title></head></html>'),
    ]),
  }),
  'cp1251-meta': () => ({
    status: 200,
    type: 'text/html',
    body: Buffer.concat([
      Buffer.from('<html><head><meta charset="windows-1251"><meta property="og:title" content="'),
      cp1251('Ёлка'),
      Buffer.from('"></head></html>'),
    ]),
  }),
};

/** Answers a request under /preview/; anything but GET or HEAD is 405, an unknown page 404. */
export function servePreview(req: IncomingMessage, res: ServerResponse): void {
  const url = new URL(req.url ?? '/', 'https://localhost');
  const name = url.pathname.slice(PREVIEW_PREFIX.length);
  const make = Object.prototype.hasOwnProperty.call(PAGES, name) ? PAGES[name] : undefined;
  const method = req.method ?? 'GET';
  let answer: PreviewAnswer;
  if (!make) answer = { status: 404, type: 'text/plain', body: `no preview page ${name}` };
  else if (method !== 'GET' && method !== 'HEAD') answer = { status: 405, type: 'text/plain', body: 'GET only' };
  else answer = make(url.searchParams, req);
  const send = () => {
    if (res.destroyed) return;
    const body = answer.body === undefined ? Buffer.alloc(0) : Buffer.from(answer.body);
    const headers: Record<string, string | number> = { 'Content-Length': body.length, 'Cache-Control': 'no-store' };
    if (answer.type) headers['Content-Type'] = answer.type;
    if (answer.location) headers.Location = answer.location;
    res.writeHead(answer.status, headers);
    res.end(method === 'HEAD' ? undefined : body);
  };
  if (answer.delayMs) setTimeout(send, answer.delayMs).unref();
  else send();
}

/**
 * A second HTTPS listener on loopback with its own throwaway certificate,
 * answering every request with a small page and counting them and the
 * connections made to it.
 */
export class CountingHost {
  readonly requests: string[] = [];
  /** TCP connections accepted, whether or not a TLS handshake and a request followed. */
  connections = 0;
  private constructor(private readonly server: Server) {}

  /** `log` hears of each connection and request. */
  static async start(log: (line: string) => void = () => undefined): Promise<CountingHost> {
    const cert = makeCertificate();
    let host: CountingHost | null = null;
    const server = createServer({ key: cert.key, cert: cert.cert }, (req, res) => {
      host?.requests.push(`${req.method ?? 'GET'} ${req.url ?? '/'}`);
      log(`${req.method ?? 'GET'} ${req.url ?? '/'}`);
      const body = page('<meta property="og:title" content="Counted">');
      res.writeHead(200, { 'Content-Type': HTML, 'Content-Length': Buffer.byteLength(body) });
      res.end(body);
    });
    host = new CountingHost(server);
    server.on('connection', (socket) => {
      host!.connections++;
      log(`connection from port ${(socket as { remotePort?: number }).remotePort ?? '?'}`);
    });
    await new Promise<void>((resolve, reject) => {
      server.once('error', reject);
      server.listen(0, '127.0.0.1', () => {
        server.off('error', reject);
        resolve();
      });
    });
    return host;
  }

  get port(): number {
    return (this.server.address() as AddressInfo).port;
  }

  get url(): string {
    return `https://127.0.0.1:${this.port}`;
  }

  async stop(): Promise<void> {
    await new Promise<void>((resolve) => {
      this.server.close(() => resolve());
      this.server.closeAllConnections();
    });
  }
}

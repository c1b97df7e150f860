// The web shell as the test server serves it under /web/: the built
// application's files over HTTPS, and in Debian's Chromium (trusting exactly
// the server's certificate by its key hash) the page connects to the
// server's WebSocket, signs in and exchanges a frame.
import { readdirSync, rmSync } from 'node:fs';
import { request } from 'node:https';
import { join } from 'node:path';
import { type Browser } from 'playwright-core';
import { buildWebShell, launchTrustingChromium } from './web_shell_served.ts';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { TestServer } from '../server/server.ts';

function get(
  server: TestServer,
  path: string,
  method = 'GET',
): Promise<{ status: number; type: string; body: string; location?: string }> {
  return new Promise((done, fail) => {
    const req = request(new URL(path, server.url), { method, ca: server.certificate.cert }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (c: Buffer) => chunks.push(c));
      res.on('end', () =>
        done({
          status: res.statusCode ?? 0,
          type: String(res.headers['content-type'] ?? ''),
          body: Buffer.concat(chunks).toString('utf8'),
          ...(res.headers.location ? { location: res.headers.location } : {}),
        }),
      );
    });
    req.on('error', fail);
    req.end();
  });
}

let webDir: string;
let server: TestServer;
let bootPage: string;

beforeAll(async () => {
  webDir = await buildWebShell();
  server = await TestServer.start({ webRoot: webDir });
  bootPage = (await get(server, '/web/index.html')).body;
});

afterAll(async () => {
  await server?.stop();
  if (webDir) rmSync(webDir, { recursive: true, force: true });
});

describe('the built web application under /web/', () => {
  it('serves its files with their content types and its asset paths under /web/', async () => {
    expect(bootPage).toMatch(/<html/i);
    const script = readdirSync(join(webDir, 'assets')).find((n) => n.endsWith('.js'))!;
    expect(bootPage).toContain(`/web/assets/${script}`);
    const cases: Array<[string, string]> = [
      ['/web/', 'text/html'],
      [`/web/assets/${script}`, 'text/javascript'],
      ['/web/manifest.webmanifest', 'application/manifest+json'],
      ['/web/halvo-logo.svg', 'image/svg+xml'],
      ['/web/rnnoise.wasm', 'application/wasm'],
    ];
    for (const [path, type] of cases) {
      const answer = await get(server, path);
      expect([path, answer.status, answer.type.split(';')[0]]).toEqual([path, 200, type]);
    }
  });

  it.each([
    ['an unknown page path', '/web/rooms/7/channel/3'],
    ['an unknown file', '/web/assets/missing-0000.js'],
    ['a folder', '/web/assets/'],
  ])('answers %s with the boot page', async (_case, path) => {
    const answer = await get(server, path);
    expect(answer.status).toBe(200);
    expect(answer.type).toMatch(/^text\/html/);
    expect(answer.body).toBe(bootPage);
  });

  it.each([
    '/web/..%2F..%2F..%2Fetc%2Fpasswd',
    '/web/%2E%2E/%2E%2E/%2E%2E/etc/passwd',
    '/web/assets/..%2F..%2Fpackage.json',
  ])('serves nothing outside the folder for %s', async (path) => {
    const answer = await get(server, path);
    expect(answer.status).toBe(404);
    expect(answer.body).not.toMatch(/root:|"devDependencies"/);
  });

  it('redirects /web to /web/ and refuses other methods', async () => {
    expect(await get(server, '/web')).toMatchObject({ status: 301, location: '/web/' });
    expect(await get(server, '/web/index.html', 'POST')).toMatchObject({ status: 405 });
  });

  it('answers the admin area without a token with 401', async () => {
    const answer = await get(server, '/admin/api/users');
    expect(answer.status).toBe(401);
    expect(JSON.parse(answer.body)).toMatchObject({ error: 'UNAUTHORIZED' });
  });
});

describe('the web shell in Chromium', () => {
  let browser: Browser;

  beforeAll(async () => {
    browser = await launchTrustingChromium(server.certificate.cert, ['--disable-component-update']);
  });
  afterAll(async () => {
    await browser?.close();
  });

  it('loads the application from the server and exchanges frames over its WebSocket', async () => {
    const page = await browser.newPage();
    const failures: string[] = [];
    page.on('requestfailed', (r) => failures.push(`${r.url()}: ${r.failure()?.errorText}`));
    const scripts: Array<[string, number]> = [];
    page.on('response', (r) => {
      if (r.request().resourceType() === 'script') scripts.push([new URL(r.url()).pathname, r.status()]);
    });

    const response = await page.goto(server.webUrl, { waitUntil: 'load' });
    expect(response?.status()).toBe(200);
    expect(failures).toEqual([]);
    expect(scripts.length).toBeGreaterThan(0);
    expect(scripts.every(([path, status]) => path.startsWith('/web/assets/') && status === 200)).toBe(true);

    const ids = { auth: 'b6f0a3c2-1d4e-4f5a-9b8c-7d6e5f4a3b2c', send: '0e9d8c7b-6a5f-4e3d-8c2b-1a0f9e8d7c6b' };
    const frames = await page.evaluate(
      ({ token, ids }) =>
        new Promise<any[]>((done, fail) => {
          const seen: any[] = [];
          const ws = new WebSocket(`wss://${location.host}/api/v1/ws`);
          const timer = setTimeout(() => fail(new Error('no answer: ' + JSON.stringify(seen))), 10_000);
          ws.onerror = () => fail(new Error('WebSocket error'));
          ws.onopen = () =>
            ws.send(JSON.stringify({ type: 'auth', payload: { token, last_seq: 0, platform: 'web' }, id: ids.auth }));
          ws.onmessage = (event) => {
            const frame = JSON.parse(String(event.data));
            seen.push(frame);
            if (frame.type === 'ready') {
              const channel = frame.payload.channels.find((c: any) => c.type === 'text');
              ws.send(
                JSON.stringify({
                  type: 'chat_send',
                  payload: { channel_id: channel.id, content: 'from the page', reply_to: null, attachments: [] },
                  id: ids.send,
                }),
              );
            }
            if (frame.type === 'chat_message') {
              clearTimeout(timer);
              ws.close();
              done(seen);
            }
          };
        }),
      { token: server.signIn(), ids },
    );
    expect(frames.map((f) => f.type)).toEqual(['auth_ok', 'ready', 'chat_send_ok', 'chat_message']);
    expect(frames[0]).toMatchObject({ id: ids.auth });
    expect(frames[2]).toMatchObject({ id: ids.send });
    expect(frames[3].payload).toMatchObject({ content: 'from the page' });
    const conn = server.connections.at(-1)!;
    expect(conn.platform).toBe('web');
    expect(conn.received.map((f) => f.type)).toEqual(['auth', 'chat_send']);
    await page.close();
  });
});

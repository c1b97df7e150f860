// `npm run dev` against a running test server: the development server serves
// the application, which runs from it in Debian's Chromium, and passes REST
// (/api, /admin/api) and the WebSocket on to the test server over its
// throwaway certificate.
import { spawn, type ChildProcess } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { freePort } from './host.ts';
import { TestServer } from '../server/server.ts';

const ROOT = resolve(import.meta.dirname, '../..');

let server: TestServer;
let dev: ChildProcess;
let base: string;
let output = '';

/** Starts `npm run dev` on a free port and resolves with the address it prints. */
function startDevServer(port: number, testServer: string): Promise<string> {
  dev = spawn('npm', ['run', 'dev', '--', '--port', String(port)], {
    cwd: ROOT,
    env: { ...process.env, HALVO_DEV_SERVER: testServer, NO_COLOR: '1', FORCE_COLOR: '0' },
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  return new Promise((done, fail) => {
    const read = (chunk: Buffer): void => {
      output += chunk.toString('utf8');
      const local = /Local:\s+(http:\/\/\S+?)\/?\s/.exec(output.replace(/\x1b\[[0-9;]*m/g, ''));
      if (local) done(local[1]!);
    };
    dev.stdout!.on('data', read);
    dev.stderr!.on('data', read);
    dev.once('exit', (code) => fail(new Error(`npm run dev ended with ${code}:\n${output}`)));
  });
}

beforeAll(async () => {
  server = await TestServer.start();
  base = await startDevServer(await freePort(), server.url);
});

afterAll(async () => {
  if (dev?.pid !== undefined && dev.exitCode === null) {
    const ended = new Promise((done) => dev.once('exit', done));
    process.kill(-dev.pid, 'SIGTERM');
    await ended;
  }
  await server?.stop();
});

describe('npm run dev', () => {
  it('serves the boot page, and the application runs from it in Chromium', async () => {
    const page = await fetch(`${base}/`);
    expect(page.status).toBe(200);
    expect(page.headers.get('content-type')).toContain('text/html');
    const html = await page.text();
    expect(html).toContain('<div id="app"');
    expect(html).toContain('/@vite/client');

    const browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
    });
    try {
      const tab = await browser.newPage();
      const failures: string[] = [];
      tab.on('requestfailed', (r) => failures.push(`${r.url()}: ${r.failure()?.errorText}`));
      tab.on('pageerror', (e) => failures.push(e.message));
      await tab.goto(`${base}/`, { waitUntil: 'load' });
      await tab.waitForSelector('#app > *');
      expect(await tab.locator('#boot-splash').count()).toBe(0);
      // The page's own fetch of a same-origin path reaches the test server.
      expect(await tab.evaluate(async () => (await fetch('/api/v1/health')).json())).toEqual({ status: 'ok' });
      expect(failures).toEqual([]);
    } finally {
      await browser.close();
    }
  });

  it('passes REST on to the test server', async () => {
    const health = await fetch(`${base}/api/v1/health`);
    expect(health.status).toBe(200);
    expect(await health.json()).toEqual({ status: 'ok' });

    // The password is made at this server's start: only it knows the account.
    const login = await fetch(`${base}/api/v1/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: 'tester', password: server.password }),
    });
    expect(login.status).toBe(200);
    const { token } = (await login.json()) as { token: string };
    expect(typeof token).toBe('string');

    const anonymous = await fetch(`${base}/admin/api/stats`);
    expect(anonymous.status).toBe(401);
    const admin = await fetch(`${base}/admin/api/stats`, { headers: { Authorization: `Bearer ${token}` } });
    expect(admin.status).toBe(404);
  });

  it('passes the WebSocket on to the test server', async () => {
    const token = server.signIn();
    const ws = new WebSocket(`${base.replace(/^http/, 'ws')}/api/v1/ws`);
    const types: string[] = [];
    const signedIn = new Promise<void>((done, fail) => {
      ws.onmessage = (e) => {
        const frame = JSON.parse(String(e.data)) as { type: string };
        types.push(frame.type);
        if (frame.type === 'ready') done();
      };
      ws.onerror = () => fail(new Error('the WebSocket failed'));
      ws.onclose = (e) => fail(new Error(`the WebSocket closed with ${e.code}`));
    });
    ws.onopen = () =>
      ws.send(JSON.stringify({ type: 'auth', id: randomUUID(), payload: { token, last_seq: 0, platform: 'web' } }));
    await signedIn;
    expect(types.slice(0, 2)).toEqual(['auth_ok', 'ready']);
    expect(server.connections).toHaveLength(1);
    ws.onclose = null;
    ws.close();
  });
});

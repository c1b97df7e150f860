// The WebSocket proxy against the page's own WebSocket, to the project's test
// server on loopback, at 1 KB frames.
//   node --experimental-websocket bench/ws_proxy.mjs
// Prints frames per second from the server through the proxy into page
// events, and the round trip of a 1 KB chat_send through the proxy and
// through the page's own WebSocket to the same server in the same run.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { compileServer } from '../tests/server/compile.mjs';
import { connectPage, freePort, waitForPage } from './cdp_util.mjs';

const out = compileServer();
const { TestServer } = await import(pathToFileURL(join(out, 'server.js')).href);
const server = await TestServer.start({ quiet: true });
const token = server.signIn();
const bin = process.env.HALVO_BIN ?? resolve(import.meta.dirname, '../build/halvo');
const home = mkdtempSync(join(tmpdir(), 'halvo-bench-'));
mkdirSync(join(home, 'run'), { mode: 0o700 });
const port = await freePort();
const child = spawn(bin, [], {
  env: { ...process.env, HOME: home, XDG_RUNTIME_DIR: join(home, 'run'), XDG_DATA_HOME: join(home, 'data'),
    XDG_STATE_HOME: join(home, 'state'), QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` },
  stdio: 'ignore',
});
const page = await connectPage(await waitForPage(port));
await page.evaluateSettled(`new Promise((r) => document.readyState === 'complete' ? r() : addEventListener('load', r))`);

const text = 'x'.repeat(1024);
const N = 5000;
const SAMPLES = 300;
const r = await page.evaluate(`(async () => {
  const ipc = window.__HALVO_IPC__;
  const waiters = [];
  let count = 0, first = 0, last = 0;
  ipc.listen('ws-message', (e) => {
    const f = JSON.parse(e.payload);
    if (f.type === 'bench') { if (count++ === 0) first = performance.now(); last = performance.now(); }
    for (const w of waiters.splice(0)) w(f);
  });
  const nextOf = (type, id) => new Promise((res) => {
    const check = (f) => { if (f.type === type && (!id || f.id === id)) res(f); else waiters.push(check); };
    waiters.push(check);
  });
  await ipc.invoke('ws_connect', { url: ${JSON.stringify(server.wsUrl)} });
  const ready = nextOf('ready');
  await ipc.invoke('ws_send', { message: JSON.stringify({ type: 'auth', id: 'a1', payload: { token: ${JSON.stringify(token)}, last_seq: 0, platform: 'desktop' } }) });
  await ready;
  window.__benchCount = () => count;
  window.__benchSpan = () => last - first;
  const proxy = [];
  for (let i = 0; i < ${SAMPLES}; i++) {
    const id = 'p' + i;
    const t = performance.now();
    const ok = nextOf('chat_send_ok', id);
    await ipc.invoke('ws_send', { message: JSON.stringify({ type: 'chat_send', id, payload: { channel_id: 1, content: ${JSON.stringify(text)} } }) });
    await ok;
    proxy.push(performance.now() - t);
  }
  const own = await new Promise((resolve, reject) => {
    const ws = new WebSocket(${JSON.stringify(server.wsUrl)});
    const times = [];
    let t = 0, i = 0;
    const send = () => { t = performance.now(); ws.send(JSON.stringify({ type: 'chat_send', id: 'o' + i, payload: { channel_id: 1, content: ${JSON.stringify(text)} } })); };
    ws.onerror = () => reject('the page\\'s own WebSocket failed');
    ws.onopen = () => ws.send(JSON.stringify({ type: 'auth', id: 'a2', payload: { token: ${JSON.stringify(token)}, last_seq: 0, platform: 'web' } }));
    ws.onmessage = (e) => {
      const f = JSON.parse(e.data);
      if (f.type === 'ready') send();
      if (f.type === 'chat_send_ok' && f.id === 'o' + i) {
        times.push(performance.now() - t);
        if (++i === ${SAMPLES}) { ws.close(); resolve(times); } else send();
      }
    };
  });
  const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  return { proxy: med(proxy), own: med(own) };
})()`);

// Throughput: the server sends N frames of 1 KB; the page counts them.
for (let i = 0; i < N; i++) server.inject({ type: 'bench', payload: { i, text } });
for (let i = 0; i < 600 && (await page.evaluate('window.__benchCount()')) < N; i++) await new Promise((res) => setTimeout(res, 50));
const seen = await page.evaluate('window.__benchCount()');
const span = await page.evaluate('window.__benchSpan()');
console.log(`server frames into page events through the proxy: ${seen} of ${N} frames of 1 KB, ${(seen / (span / 1000)).toFixed(0)} frames/s`);
console.log(`1 KB chat_send round trip, median of ${SAMPLES}: proxy ${r.proxy.toFixed(2)} ms, page's own WebSocket ${r.own.toFixed(2)} ms, added ${(r.proxy - r.own).toFixed(2)} ms`);
page.close();
child.kill('SIGTERM');
await new Promise((res) => child.on('exit', res));
await server.stop();
rmSync(home, { recursive: true, force: true });
rmSync(out, { recursive: true, force: true });
process.exit(0);

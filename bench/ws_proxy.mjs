// The WebSocket proxy against the page's own WebSocket, to the project's test
// server on loopback, at 1 KB frames.
//   node --experimental-websocket bench/ws_proxy.mjs
// Prints frames per second from the server through the proxy into page
// events, and the round trip of a 1 KB chat_send through the proxy and
// through the page's own WebSocket to the same server in the same run.
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { compileServer } from '../tests/server/compile.mjs';
import { launchHalvo } from './cdp_util.mjs';

const out = compileServer();
const { TestServer } = await import(pathToFileURL(join(out, 'server.js')).href);
const server = await TestServer.start({ quiet: true });
const token = server.signIn();
const { page, stop } = await launchHalvo();
await page.evaluateSettled(
  `new Promise((r) => document.readyState === 'complete' ? r() : addEventListener('load', r))`,
);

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
  await ipc.invoke('ws_send', { message: JSON.stringify({ type: 'auth', id: crypto.randomUUID(), payload: { token: ${JSON.stringify(token)}, last_seq: 0, platform: 'desktop' } }) });
  await ready;
  window.__benchCount = () => count;
  window.__benchSpan = () => last - first;
  const proxy = [];
  for (let i = 0; i < ${SAMPLES}; i++) {
    const id = crypto.randomUUID();
    const t = performance.now();
    const ok = nextOf('chat_send_ok', id);
    await ipc.invoke('ws_send', { message: JSON.stringify({ type: 'chat_send', id, payload: { channel_id: 1, content: ${JSON.stringify(text)}, reply_to: null, attachments: [] } }) });
    await ok;
    proxy.push(performance.now() - t);
  }
  const own = await new Promise((resolve, reject) => {
    const ws = new WebSocket(${JSON.stringify(server.wsUrl)});
    const times = [];
    let t = 0, i = 0, id = '';
    const send = () => { t = performance.now(); id = crypto.randomUUID(); ws.send(JSON.stringify({ type: 'chat_send', id, payload: { channel_id: 1, content: ${JSON.stringify(text)}, reply_to: null, attachments: [] } })); };
    ws.onerror = () => reject('the page\\'s own WebSocket failed');
    ws.onopen = () => ws.send(JSON.stringify({ type: 'auth', id: crypto.randomUUID(), payload: { token: ${JSON.stringify(token)}, last_seq: 0, platform: 'web' } }));
    ws.onmessage = (e) => {
      const f = JSON.parse(e.data);
      if (f.type === 'ready') send();
      if (f.type === 'chat_send_ok' && f.id === id) {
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
for (let i = 0; i < 600 && (await page.evaluate('window.__benchCount()')) < N; i++)
  await new Promise((res) => setTimeout(res, 50));
const seen = await page.evaluate('window.__benchCount()');
const span = await page.evaluate('window.__benchSpan()');
console.log(
  `server frames into page events through the proxy: ${seen} of ${N} frames of 1 KB, ${(seen / (span / 1000)).toFixed(0)} frames/s`,
);
console.log(
  `1 KB chat_send round trip, median of ${SAMPLES}: proxy ${r.proxy.toFixed(2)} ms, page's own WebSocket ${r.own.toFixed(2)} ms, added ${(r.proxy - r.own).toFixed(2)} ms`,
);
await stop();
await server.stop();
rmSync(out, { recursive: true, force: true });
process.exit(0);

// 200 small GETs to the project's test server through the host's HTTPS
// (hostFetch's road: the fetch operation with a byte channel, then
// fetch_read_body until the end), from the real program's page: one after
// another and 6 at a time, with kept connections and with a new connection
// for each request (the program started with HALVO_BENCH_NO_POOL=1).
//   DISPLAY=:99 node --experimental-websocket bench/host_fetch.mjs
// Prints the wall time, the median and 99th percentile per request, and the
// TLS handshakes the server saw, for each of the four runs.
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { compileServer } from '../tests/server/compile.mjs';
import { launchHalvo } from './cdp_util.mjs';

const out = compileServer();
const { TestServer } = await import(pathToFileURL(join(out, 'server.js')).href);
const server = await TestServer.start({ quiet: true });
const REQUESTS = 200;

const script = (url, parallel, firstRid) => `(async () => {
  const ipc = window.__HALVO_IPC__;
  let rid = ${firstRid};
  const one = async () => {
    const id = rid++;
    const t = performance.now();
    let ended;
    const done = new Promise((resolve) => (ended = resolve));
    let bytes = 0;
    const channel = ipc.channel((data) => {
      const view = new Uint8Array(data);
      if (view[0] === 0) bytes += view.length - 1;
      else ended(view[0]);
    });
    const head = await ipc.invoke('plugin:http|fetch', { rid: id, url: ${JSON.stringify(url)}, method: 'GET',
      headers: [], body: null, serverTrust: true, channel });
    if (head.status !== 200) throw new Error('status ' + head.status);
    await ipc.invoke('plugin:http|fetch_read_body', { rid: id });
    if ((await done) !== 1 || bytes === 0) throw new Error('body did not end');
    return performance.now() - t;
  };
  const times = [];
  const start = performance.now();
  let left = ${REQUESTS};
  const lane = async () => { while (left > 0) { left--; times.push(await one()); } };
  await Promise.all(Array.from({ length: ${parallel} }, lane));
  const wall = performance.now() - start;
  times.sort((a, b) => a - b);
  return { wall, median: times[Math.floor(times.length / 2)], p99: times[Math.floor(times.length * 0.99)] };
})()`;

const rows = [];
for (const [mode, env] of [
  ['kept connections', {}],
  ['new connection each', { HALVO_BENCH_NO_POOL: '1' }],
]) {
  const { page, stop } = await launchHalvo(env);
  await page.evaluateSettled(
    `new Promise((r) => document.readyState === 'complete' ? r() : addEventListener('load', r))`,
  );
  const url = server.url + '/api/v1/health';
  let rid = 1_000_000;
  // The first request records the server's certificate; not measured.
  await page.evaluate(script(url, 1, rid));
  rid += REQUESTS;
  for (const parallel of [1, 6]) {
    const before = server.completedHandshakes;
    const r = await page.evaluate(script(url, parallel, rid));
    rid += REQUESTS;
    rows.push({ mode, parallel, ...r, handshakes: server.completedHandshakes - before });
  }
  await stop();
}
await server.stop();

for (const r of rows) {
  console.log(
    `${REQUESTS} GETs, ${r.parallel === 1 ? 'one after another' : `${r.parallel} at a time`}, ${r.mode}: ` +
      `${r.wall.toFixed(0)} ms in all, median ${r.median.toFixed(2)} ms, p99 ${r.p99.toFixed(2)} ms, ` +
      `${r.handshakes} TLS handshakes`,
  );
}

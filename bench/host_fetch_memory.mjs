// Memory of the whole process tree while the page makes hostFetch calls to
// the project's test server on loopback, each with its byte channel for the
// body, as the page's hostFetch does.
//   node --experimental-websocket bench/host_fetch_memory.mjs [calls]
// Prints the proportional set size after 100 calls and after `calls`
// (10,000 by default), garbage collected in the page before each figure;
// then the same count again with the page keeping every channel, for scale.
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { compileServer } from '../tests/server/compile.mjs';
import { launchHalvo, treePssKiB } from './cdp_util.mjs';

const CALLS = Number(process.argv[2] ?? 10_000);
const out = compileServer();
const { TestServer } = await import(pathToFileURL(join(out, 'server.js')).href);
const server = await TestServer.start({ quiet: true });
const { child, page, stop } = await launchHalvo();
await page.evaluateSettled(
  `new Promise((r) => document.readyState === 'complete' ? r() : addEventListener('load', r))`,
);

// The first connection records the server's certificate, which the host's
// HTTPS then trusts.
await page.evaluate(`(async () => {
  const ipc = window.__HALVO_IPC__;
  await ipc.invoke('ws_connect', { url: ${JSON.stringify(server.wsUrl)} });
  await ipc.invoke('ws_disconnect', {});
  let rid = 1;
  window.__fetchMany = async (n, release) => {
    for (let i = 0; i < n; i++) {
      const id = rid++;
      let ended;
      const done = new Promise((r) => (ended = r));
      const channel = ipc.channel((data) => { if (new Uint8Array(data)[0] !== 0) ended(); });
      const head = await ipc.invoke('plugin:http|fetch', { rid: id, url: ${JSON.stringify(server.url + '/api/v1/health')},
        method: 'GET', headers: [], body: null, serverTrust: true, channel });
      if (head.status !== 200) throw new Error('status ' + head.status);
      await ipc.invoke('plugin:http|fetch_read_body', { rid: id });
      await done;
      if (release) channel.release();
    }
  };
})()`);

const settled = async () => {
  await page.send('HeapProfiler.collectGarbage');
  await new Promise((r) => setTimeout(r, 1000));
  return treePssKiB(child.pid);
};
const mib = (kib) => (kib / 1024).toFixed(1);

await page.evaluate('window.__fetchMany(100, true)');
const after100 = await settled();
let t = Date.now();
await page.evaluate(`window.__fetchMany(${CALLS - 100}, true)`);
const seconds = (Date.now() - t) / 1000;
const afterAll = await settled();
t = Date.now();
await page.evaluate(`window.__fetchMany(${CALLS}, false)`);
const kept = await settled();

console.log(`hostFetch calls, channels released: ${CALLS} in ${seconds.toFixed(1)} s`);
console.log(`process tree PSS after 100 calls: ${mib(after100)} MiB`);
console.log(`process tree PSS after ${CALLS} calls: ${mib(afterAll)} MiB (${mib(afterAll - after100)} MiB more)`);
console.log(
  `then ${CALLS} more with every channel kept by the page: ${mib(kept)} MiB (${mib(kept - afterAll)} MiB more)`,
);
await stop();
await server.stop?.();
process.exit(0);

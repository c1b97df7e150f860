// Round trips of the command bridge in the real program.
//   node --experimental-websocket bench/bridge.mjs
// Prints the median and 99th percentile of 1,000 sequential invocations of a
// trivial synchronous command, the total time of 1,000 concurrent ones, and
// the time until the page has seen 10,000 events broadcast by the host.
import { launchHalvo } from './cdp_util.mjs';

const { page, stop } = await launchHalvo();
await page.evaluateSettled(
  `new Promise((r) => document.readyState === 'complete' ? r() : addEventListener('load', r))`,
);
const r = await page.evaluate(`(async () => {
  const ipc = window.__HALVO_IPC__;
  for (let i = 0; i < 50; i++) await ipc.invoke('ptt_get_key', {});
  const times = [];
  for (let i = 0; i < 1000; i++) {
    const t = performance.now();
    await ipc.invoke('ptt_get_key', {});
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  const t1 = performance.now();
  await Promise.all(Array.from({ length: 1000 }, () => ipc.invoke('ptt_get_key', {})));
  const concurrent = performance.now() - t1;
  let seen = 0;
  const t2 = performance.now();
  const all = new Promise((res) => ipc.listen('halvo:bench', () => { if (++seen === 10000) res(); }));
  for (let i = 0; i < 10000; i++) ipc.emit('halvo:bench', i);
  await all;
  const events = performance.now() - t2;
  return { median: times[500], p99: times[990], concurrent, events };
})()`);
console.log(`1,000 sequential round trips: median ${r.median.toFixed(3)} ms, p99 ${r.p99.toFixed(3)} ms`);
console.log(`1,000 concurrent invocations: ${r.concurrent.toFixed(1)} ms in all`);
console.log(`10,000 page-emitted events broadcast back by the host: ${r.events.toFixed(1)} ms until all were seen`);
await stop();

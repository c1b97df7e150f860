// Start-up and memory figures of the real program under the current display.
//   node --experimental-websocket bench/launch.mjs [runs]
// Prints: launch to the boot page's load event (window hidden), launch to the
// first paint once the page shows the window, and the proportional set size
// of the whole process tree with the page idle.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { connectPage, freePort, treePssKiB, waitForPage } from './cdp_util.mjs';

const bin = process.env.HALVO_BIN ?? resolve(import.meta.dirname, '../build/halvo');
const runs = Number(process.argv[2] ?? 5);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const load = [],
  paint = [],
  pss = [];
for (let i = 0; i < runs; i++) {
  const home = mkdtempSync(join(tmpdir(), 'halvo-bench-'));
  mkdirSync(join(home, 'run'), { mode: 0o700 });
  const port = await freePort();
  const t0 = Date.now();
  const child = spawn(bin, [], {
    env: {
      ...process.env,
      HOME: home,
      XDG_RUNTIME_DIR: join(home, 'run'),
      XDG_DATA_HOME: join(home, 'data'),
      XDG_STATE_HOME: join(home, 'state'),
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    },
    stdio: 'ignore',
  });
  const page = await connectPage(await waitForPage(port));
  const timing = await page.evaluateSettled(`new Promise((res) => {
    const done = () => res({ origin: performance.timeOrigin, loadEnd: performance.timing.loadEventEnd - performance.timeOrigin });
    if (document.readyState === 'complete' && performance.timing.loadEventEnd) done(); else addEventListener('load', () => setTimeout(done, 0));
  })`);
  load.push(timing.origin + timing.loadEnd - t0);
  const shown =
    await page.evaluate(`window.__HALVO_IPC__.invoke('plugin:window|show', {}).then(() => new Promise((res) => {
    const seen = () => performance.getEntriesByType('paint').find((e) => e.name === 'first-paint');
    const poll = () => { const e = seen(); if (e) res(performance.timeOrigin + e.startTime); else setTimeout(poll, 5); };
    poll();
  }))`);
  paint.push(shown - t0);
  await new Promise((r) => setTimeout(r, 5000));
  pss.push(treePssKiB(child.pid));
  page.close();
  child.kill('SIGTERM');
  await new Promise((r) => child.on('exit', r));
  rmSync(home, { recursive: true, force: true });
}
console.log(`runs: ${runs}`);
console.log(
  `launch to boot page load (hidden): median ${median(load).toFixed(0)} ms (min ${Math.min(...load).toFixed(0)}, max ${Math.max(...load).toFixed(0)})`,
);
console.log(
  `launch to first paint (shown by the page): median ${median(paint).toFixed(0)} ms (min ${Math.min(...paint).toFixed(0)}, max ${Math.max(...paint).toFixed(0)})`,
);
console.log(`process tree PSS, page idle: median ${(median(pss) / 1024).toFixed(1)} MiB`);

// Animated stickers in the real program, signed in to the project's test
// server: the media picker of the asset set with a pack of 30 animated
// stickers, all in view in the shown window.
//   DISPLAY=:99 node --experimental-websocket bench/stickers.mjs [seconds]
// Prints the page's frames per second while the 30 play, and the renderer
// process's CPU (share of one core) while they play, once the picker is
// moved out of view, and with no picker at all, each over the given seconds
// (default 5).
import { cpSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { compileServer } from '../tests/server/compile.mjs';
import { launchHalvo } from './cdp_util.mjs';

const SECONDS = Number(process.argv[2] ?? 5);
const COUNT = 30;
const out = compileServer();
cpSync(resolve(import.meta.dirname, '../tests/server/fixtures'), join(out, 'fixtures'), { recursive: true });
const { TestServer } = await import(pathToFileURL(join(out, 'server.js')).href);
const { setSpinnerPack } = await import(pathToFileURL(join(out, 'stickers.js')).href);
const server = await TestServer.start({ quiet: true });
setSpinnerPack(server, COUNT);

const bin = process.env.HALVO_BIN ?? resolve(import.meta.dirname, '../build/halvo');
const dist = resolve(dirname(bin), 'web-dist');
const entry = `/assets/${readdirSync(join(dist, 'assets')).find((f) => f.startsWith('media_picker-') && f.endsWith('.js'))}`;
const page0 = readFileSync(join(dist, 'index.html'), 'utf8');
const styles = readdirSync(join(dist, 'assets'))
  .filter((f) => f.endsWith('.css') && !page0.includes(f))
  .map((f) => `/assets/${f}`);

const { child, page, stop } = await launchHalvo();
const until = async (expr, what, ms = 20_000) => {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    try {
      if (await page.evaluate(expr)) return;
    } catch {}
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
};

// Signs in through the connect page as a user would.
await page.evaluateSettled('1');
await until(`!!document.querySelector('[data-field="username"]')`, 'the connect page');
for (const [field, text] of [
  ['address', server.host],
  ['username', 'tester'],
  ['password', server.password],
]) {
  await page.evaluate(
    `(() => { const f = document.querySelector('[data-field="${field}"]'); f.focus(); f.select?.(); })()`,
  );
  await page.send('Input.insertText', { text });
}
await page.evaluate(`document.querySelector('[data-testid="submit"]').click()`);
await until(`!!document.querySelector('[data-testid="main-page"]')`, 'the main page');
await page.evaluate(`window.__HALVO_IPC__.invoke('plugin:window|show', {})`);
await page.send('Emulation.setDeviceMetricsOverride', {
  width: 1280,
  height: 800,
  deviceScaleFactor: 1,
  mobile: false,
});

// The program's process tree, and in it the renderers: the web engine forks
// them from its zygote, whose command line they keep.
function tree() {
  const parentOf = new Map();
  for (const e of readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = readFileSync(`/proc/${e}/stat`, 'utf8');
      parentOf.set(Number(e), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}
  }
  const all = [child.pid];
  for (let i = 0; i < all.length; i++) for (const [pid, pp] of parentOf) if (pp === all[i]) all.push(pid);
  const cmd = (pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    } catch {
      return '';
    }
  };
  const renderers = all.filter(
    (pid) =>
      cmd(pid).includes('--type=renderer') ||
      (cmd(pid).includes('--type=zygote') && cmd(parentOf.get(pid)).includes('--type=zygote')),
  );
  if (renderers.length === 0) throw new Error('no renderer process');
  return { all, renderers };
}
const ticks = (pids) => {
  let sum = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      sum += Number(f[11]) + Number(f[12]);
    } catch {}
  }
  return sum;
};
const CLK = 100;
/** CPU of the renderers and of the whole tree over the measuring time, as shares of one core. */
async function cpuShare(procs) {
  const r0 = ticks(procs.renderers);
  const a0 = ticks(procs.all);
  const w0 = Date.now();
  await new Promise((r) => setTimeout(r, SECONDS * 1000));
  const wall = (Date.now() - w0) / 1000;
  return { renderer: (ticks(procs.renderers) - r0) / CLK / wall, all: (ticks(procs.all) - a0) / CLK / wall };
}
const fps = () =>
  page.evaluate(`new Promise((res) => {
    let n = 0; const start = performance.now();
    const tick = (t) => { n++; if (t - start < ${SECONDS * 1000}) requestAnimationFrame(tick); else res(n / ((t - start) / 1000)); };
    requestAnimationFrame(tick);
  })`);

const renderer = tree();
const idle = await cpuShare(renderer);

await page.evaluate(`(async () => {
  for (const href of ${JSON.stringify(styles)}) {
    const link = document.createElement('link'); link.rel = 'stylesheet'; link.href = href; document.head.appendChild(link);
  }
  const m = await import(${JSON.stringify(entry)});
  const host = document.createElement('div');
  host.id = 'bench-host';
  const s = host.style; s.position = 'fixed'; s.left = '20px'; s.top = '20px'; s.zIndex = '5000';
  document.body.appendChild(host);
  const picker = m.MediaPicker({ initialTab: 'sticker', initialStickerPack: 'Spinners', onEmojiSelect() {}, onStickerSelect() {}, onClose() {} });
  host.appendChild(picker.element);
  picker.element.style.width = '1000px';
  picker.element.style.height = '760px';
})()`);
await until(
  `document.querySelectorAll('#bench-host .sp-grid .sp-lottie svg').length === ${COUNT}`,
  'the 30 animations',
);
await page.evaluate(`document.querySelector('#bench-host .sp-grid').style.gridTemplateColumns = 'repeat(6, 1fr)'`);
const inView =
  await page.evaluate(`Array.from(document.querySelectorAll('#bench-host .sp-grid .sp-lottie')).filter((b) => {
  const r = b.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth;
}).length`);
await new Promise((r) => setTimeout(r, 500));
const [playingFps, playingCpu] = await Promise.all([fps(), cpuShare(renderer)]);

await page.evaluate(`document.getElementById('bench-host').style.top = '-5000px'`);
await new Promise((r) => setTimeout(r, 500));
const awayCpu = await cpuShare(renderer);

const pct = (x) => `${(x.renderer * 100).toFixed(1)} % (whole program ${(x.all * 100).toFixed(1)} %)`;
console.log(`animated stickers in view: ${inView} of ${COUNT}`);
console.log(`frames per second while they play: ${playingFps.toFixed(1)}`);
console.log(`renderer CPU while they play: ${pct(playingCpu)} of one core`);
console.log(`renderer CPU once moved out of view: ${pct(awayCpu)} of one core`);
console.log(`renderer CPU before any sticker (signed in, idle page): ${pct(idle)} of one core`);
await stop();
await server.stop();

// Sign-in figures.
//   DISPLAY=:99 node --experimental-websocket bench/signin.mjs [runs]
// Prints
//   - launch to the connect page's first paint, in the real program;
//   - submit to the main page's shell, less the connected overlay's 800 ms,
//     against the protocol test server;
//   - in the real program, the "large" world's "ready" from its arrival at
//     the page to "Ready payload applied" (shape check and store updates);
//   - the dispatch rate of a live frame mix in the protocol's shapes, through
//     the WebSocket client and the dispatcher into the stores, in Debian's
//     Chromium.
// The program runs without a Secret Service here, so the credential save
// fails (and only warns); that does not hold up the sign-in.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { build } from 'vite';
import { connectPage, freePort, waitForPage } from './cdp_util.mjs';
import { compileServer } from '../tests/server/compile.mjs';

const ROOT = resolve(import.meta.dirname, '..');
const bin = process.env.HALVO_BIN ?? resolve(ROOT, 'build/halvo');
const runs = Number(process.argv[2] ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function launch() {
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
      XDG_CONFIG_HOME: join(home, 'config'),
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
    },
    stdio: 'ignore',
  });
  const page = await connectPage(await waitForPage(port));
  const stop = async () => {
    page.close();
    child.kill('SIGTERM');
    await new Promise((r) => child.on('exit', r));
    rmSync(home, { recursive: true, force: true });
  };
  return { t0, page, stop };
}

async function until(page, expr, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    try {
      const v = await page.evaluateSettled(expr);
      if (v) return v;
    } catch {}
    await sleep(5);
  }
  throw new Error(`timed out: ${expr}`);
}

/** Types the sign-in into the connect page and submits; answers the page's clock at submit. */
function submitScript(address, password) {
  return `(() => {
    const set = (n, v) => { const f = document.querySelector('[data-field="' + n + '"]'); f.value = v; };
    set('address', ${JSON.stringify(address)});
    set('username', 'tester');
    set('password', ${JSON.stringify(password)});
    const t = performance.now();
    document.querySelector('[data-testid="submit"]').click();
    return t;
  })()`;
}

const { TestServer } = await import(pathToFileURL(join(compileServer(), 'server.js')).href);

// 1. Launch to the connect page's first paint.
const firstPaint = [];
for (let i = 0; i < runs; i++) {
  const { t0, page, stop } = await launch();
  const at = await until(
    page,
    `(() => { const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
      return document.querySelector('[data-testid="connect-page"]') && p ? performance.timeOrigin + p.startTime : 0; })()`,
  );
  firstPaint.push(at - t0);
  await stop();
}

// 2. Submit to the shell, less the overlay's 800 ms.
const demo = await TestServer.start({ quiet: true });
const toShell = [];
for (let i = 0; i < runs; i++) {
  const { page, stop } = await launch();
  await until(page, `!!document.querySelector('[data-field="username"]')`);
  const submitted = await page.evaluateSettled(submitScript(demo.host, demo.password));
  const shown = await until(page, `document.querySelector('[data-testid="main-page"]') ? performance.now() : 0`);
  toShell.push(shown - submitted - 800);
  await stop();
}
await demo.stop();

// 3. The large world's ready, from arrival to applied.
const large = await TestServer.start({ quiet: true, world: 'large' });
const readyApplied = [];
let readySize = 0;
for (let i = 0; i < runs; i++) {
  const { page, stop } = await launch();
  await until(page, `!!document.querySelector('[data-field="username"]')`);
  await page.evaluateSettled(`(() => {
    const b = window.__halvoBench = { arrived: 0, applied: 0, size: 0 };
    window.__HALVO_IPC__.listen('ws-message', (e) => {
      if (!b.arrived && typeof e.payload === 'string' && e.payload.startsWith('{"type":"ready"')) {
        b.arrived = performance.now(); b.size = e.payload.length;
      }
    });
    const info = console.info;
    console.info = (...args) => { if (!b.applied && args[1] === 'Ready payload applied') b.applied = performance.now(); info(...args); };
    return true;
  })()`);
  await page.evaluateSettled(submitScript(large.host, large.password));
  const b = await until(page, `window.__halvoBench.applied ? window.__halvoBench : 0`, 60_000);
  if (!b.arrived) throw new Error('the ready frame was not seen arriving');
  readyApplied.push(b.applied - b.arrived);
  readySize = b.size;
  await stop();
}
await large.stop();

// 4. The dispatch rate of a live frame mix, in Chromium.
function liveMix(count) {
  const frames = [];
  for (let i = 0; i < count; i++) {
    const ch = 1 + (i % 5);
    const user = { id: 2 + (i % 8), username: `user${2 + (i % 8)}`, avatar: i % 3 ? null : `/a/${i % 8}.png` };
    switch (i % 10) {
      case 0:
      case 1:
      case 2:
      case 3:
        frames.push({
          type: 'chat_message',
          payload: {
            id: 100_000 + i,
            channel_id: ch,
            room_id: 1,
            channel_name: `c${ch}`,
            user,
            content: i % 7 ? `message ${i}` : `@bench look at ${i}`,
            attachments: i % 9 ? [] : [{ id: `u${i}`, url: `/f/${i}.png`, filename: 'a.png', mime: 'image/png' }],
            reply_to: i % 6 ? null : 100_000 + i - 1,
            timestamp: '2026-12-16T10:00:00Z',
          },
        });
        break;
      case 4:
      case 5:
        frames.push({ type: 'typing', payload: { channel_id: ch, user_id: user.id } });
        break;
      case 6:
        frames.push({
          type: 'reaction_update',
          payload: {
            message_id: 100_000 + i - 6,
            channel_id: ch,
            emoji: '👍',
            user_id: user.id,
            action: i % 20 ? 'add' : 'remove',
          },
        });
        break;
      case 7:
        frames.push({
          type: 'presence',
          payload: { user_id: user.id, status: ['online', 'idle', 'dnd'][i % 3], platforms: ['desktop'] },
        });
        break;
      case 8:
        frames.push({
          type: 'chat_edited',
          payload: {
            channel_id: ch,
            message_id: 100_000 + i - 8,
            content: `edited ${i}`,
            edited_at: '2026-12-16T10:01:00Z',
            attachments: [],
          },
        });
        break;
      default:
        frames.push({ type: 'dm_read', payload: { channel_id: 1000, last_message_id: i } });
    }
  }
  return frames.map((f, i) => JSON.stringify({ ...f, seq: 10 + i }));
}

function benchReady() {
  const members = Array.from({ length: 10 }, (_, i) => ({
    id: i + 1,
    username: i === 0 ? 'bench' : `user${i + 1}`,
    avatar: null,
    role: i ? 'member' : 'owner',
    status: 'online',
  }));
  return JSON.stringify({
    type: 'ready',
    seq: 1,
    payload: {
      rooms: [{ id: 1, name: 'Bench', avatar: null, is_default: true, description: '' }],
      active_room_id: 1,
      roles: [{ name: 'owner', permissions: 1073741824 }],
      voice_states: [],
      channels: Array.from({ length: 5 }, (_, i) => ({
        id: i + 1,
        name: `c${i + 1}`,
        type: 'text',
        category: null,
        position: i,
      })),
      members,
      dm_channels: [{ channel_id: 1000, recipient: { id: 2, username: 'user2', avatar: null } }],
    },
  });
}

function measureDispatch(H, mix, ready) {
  let socket = null;
  globalThis.WebSocket = class {
    constructor() {
      socket = this;
    }
    send() {}
    close() {}
  };
  const client = new H.WsClient();
  const remove = H.wireDispatcher(client);
  client.connect({ host: location.host, token: 'bench' });
  socket.onopen();
  H.AuthStore.setState((s) => ({ ...s, token: 'bench' }));
  socket.onmessage({
    data: JSON.stringify({
      type: 'auth_ok',
      payload: { user: { id: 1, username: 'bench' }, server_name: 'B', motd: '' },
    }),
  });
  socket.onmessage({ data: ready });
  const feed = () => {
    for (const data of mix) socket.onmessage({ data });
  };
  feed(); // warm-up
  const rounds = 5;
  const t0 = performance.now();
  for (let r = 0; r < rounds; r++) feed();
  const ms = performance.now() - t0;
  remove();
  client.disconnect();
  return { framesPerSecond: Math.round((rounds * mix.length) / (ms / 1000)), frames: rounds * mix.length };
}

async function bundleDispatcher() {
  const dir = mkdtempSync(join(tmpdir(), 'halvo-bench-entry-'));
  const entry = join(dir, 'entry.ts');
  writeFileSync(
    entry,
    `export { WsClient } from ${JSON.stringify(join(ROOT, 'web/connection/ws_client.ts'))};
     export { wireDispatcher } from ${JSON.stringify(join(ROOT, 'web/app/dispatcher.ts'))};
     export { AuthStore } from ${JSON.stringify(join(ROOT, 'web/connection/auth_store.ts'))};`,
  );
  try {
    const out = await build({
      configFile: false,
      logLevel: 'silent',
      build: {
        write: false,
        target: 'chrome102',
        minify: true,
        lib: { entry, formats: ['iife'], name: 'HalvoBench', fileName: () => 'b.js' },
      },
    });
    const result = Array.isArray(out) ? out[0] : out;
    return result.output.find((o) => o.type === 'chunk').code;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

let dispatch = null;
let where = 'not measured (no /usr/bin/chromium)';
if (existsSync('/usr/bin/chromium')) {
  const { chromium } = await import('playwright-core');
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
  });
  try {
    where = `Chromium ${browser.version()}`;
    const page = await browser.newPage();
    await page.route('https://halvo.bench/**', (route) =>
      route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>bench</title>' }),
    );
    await page.goto('https://halvo.bench/');
    await page.addScriptTag({ content: await bundleDispatcher() });
    await page.evaluate('console.log = console.info = console.debug = console.warn = console.error = () => {}');
    dispatch = await page.evaluate(
      `(${measureDispatch.toString()})(HalvoBench, ${JSON.stringify(liveMix(20_000))}, ${JSON.stringify(benchReady())})`,
    );
  } finally {
    await browser.close();
  }
}

const f = (ms) => `${ms.toFixed(0)} ms`;
console.log(`Sign-in (${runs} runs each, medians)`);
console.log(
  `  launch to the connect page's first paint: ${f(median(firstPaint))} (goal 700 ms; all: ${firstPaint.map(f).join(', ')})`,
);
console.log(
  `  submit to the shell, less the overlay's 800 ms: ${f(median(toShell))} (all: ${toShell.map(f).join(', ')})`,
);
console.log(
  `  "large" ready (${(readySize / 1024).toFixed(0)} KiB) from arrival to applied in the program: ${f(median(readyApplied))} (target 100 ms; all: ${readyApplied.map(f).join(', ')})`,
);
console.log(
  dispatch
    ? `  dispatch of a live mix (chat_message, typing, reaction_update, presence, chat_edited, dm_read) in ${where}: ${dispatch.framesPerSecond.toLocaleString('en')} frames/s over ${dispatch.frames.toLocaleString('en')} frames`
    : `  dispatch of a live mix: ${where}`,
);
process.exit(0);

// Parse-and-route cost of server frames in the page's WebSocket client.
//   node bench/protocol.mjs [--node]
// Bundles web/connection/ws_client.ts, runs it in Debian's Chromium (or in
// Node with --node) over a stand-in WebSocket, and feeds it text frames the
// way the socket's message event does: size limit, JSON parse, seq, frame
// shape and dispatch to the listeners of each type. Prints
//   - frames per second for a recorded mix of live message types;
//   - the time to parse and route one "ready" frame with 50 rooms,
//     500 channels and 5,000 members (and its size against the frame limit).
import { existsSync } from 'node:fs';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { build } from 'vite';

const ROOT = resolve(import.meta.dirname, '..');
const inNode = process.argv.includes('--node');

// ---------------------------------------------------------------------------
// Frames

const at = (i) => new Date(Date.UTC(2026, 11, 14, 12, 0, i % 60)).toISOString().replace('Z', '+00:00');
const author = (i) => ({
  id: 1 + (i % 40),
  username: `member${i % 40}`,
  avatar: i % 3 ? null : `/uploads/avatars/${i % 40}.png`,
});

/** One recorded minute of a busy room, as the server sends it (counts are per 100 frames). */
const MIX = [
  [
    30,
    (i) => ({
      type: 'chat_message',
      payload: {
        id: 10_000 + i,
        channel_id: 3,
        content: `message number ${i}: the quick brown fox jumps over the lazy dog`,
        timestamp: at(i),
        author: author(i),
        reply_to: i % 7 ? null : 9_000 + i,
        attachments: [],
        reactions: [],
        edited_at: null,
      },
    }),
  ],
  [25, (i) => ({ type: 'typing', payload: { channel_id: 3, user_id: 1 + (i % 40) } })],
  [
    12,
    (i) => ({
      type: 'presence',
      payload: { user_id: 1 + (i % 40), status: i % 2 ? 'online' : 'idle', platforms: ['desktop'] },
    }),
  ],
  [
    10,
    (i) => ({
      type: 'reaction_update',
      payload: {
        message_id: 10_000 + i,
        channel_id: 3,
        reactions: [{ emoji: '👍', count: 1 + (i % 5), user_ids: [1, 2, 3].slice(0, 1 + (i % 3)) }],
      },
    }),
  ],
  [
    8,
    (i) => ({
      type: 'voice_state',
      payload: {
        channel_id: 5,
        user_id: 1 + (i % 40),
        username: `member${i % 40}`,
        muted: i % 2 === 0,
        deafened: false,
        speaking: i % 3 === 0,
        camera: false,
        screenshare: false,
      },
    }),
  ],
  [5, (i) => ({ type: 'voice_speakers', payload: { channel_id: 5, speakers: [1 + (i % 40), 2 + (i % 40)] } })],
  [
    4,
    (i) => ({
      type: 'chat_edited',
      payload: { id: 10_000 + i, channel_id: 3, content: `edited text ${i}`, edited_at: at(i) },
    }),
  ],
  [2, (i) => ({ type: 'chat_deleted', payload: { id: 10_000 + i, channel_id: 3 } })],
  [2, (i) => ({ type: 'member_update', payload: { id: 1 + (i % 40), username: `member${i % 40}`, role: 'member' } })],
  [
    2,
    (i) => ({
      type: 'music_state',
      payload: { channel_id: 5, playing: true, position_ms: i * 1000, queue: [], repeat_mode: 'off', shuffle: false },
    }),
  ],
];

function recordedMix(count) {
  const pattern = MIX.flatMap(([n, make]) => Array.from({ length: n }, () => make));
  // A fixed interleaving, so that runs compare.
  const texts = [];
  for (let i = 0; i < count; i++) {
    const make = pattern[(i * 37) % pattern.length];
    texts.push(JSON.stringify({ ...make(i), seq: 100 + i }));
  }
  return texts;
}

function readyFrame(rooms, channels, members) {
  const roomList = Array.from({ length: rooms }, (_, i) => ({
    id: i + 1,
    name: `Room ${i + 1}`,
    avatar: null,
    is_default: i === 0,
    description: `The room number ${i + 1}`,
  }));
  const channelList = Array.from({ length: channels }, (_, i) => ({
    id: i + 1,
    name: `channel-${i + 1}`,
    type: i % 5 === 4 ? 'voice' : 'text',
    category: `Category ${i % 8}`,
    position: i,
    unread_count: i % 4,
    mention_count: i % 9 === 0 ? 1 : 0,
    last_message_id: 50_000 + i,
  }));
  const memberList = Array.from({ length: members }, (_, i) => ({
    id: i + 1,
    username: `member${i + 1}`,
    avatar: i % 2 ? `/uploads/avatars/${i + 1}.png` : null,
    role: i === 0 ? 'owner' : 'member',
    status: i % 3 ? 'offline' : 'online',
    platforms: i % 3 ? [] : ['desktop'],
    tags: [],
  }));
  const payload = {
    rooms: roomList,
    active_room_id: 1,
    room_unread: Object.fromEntries(roomList.map((r) => [r.id, r.id % 3])),
    roles: [
      { name: 'owner', permissions: 0x7fffffff },
      { name: 'admin', permissions: 0xffff },
      { name: 'member', permissions: 0x3 },
    ],
    voice_states: [],
    channels: channelList,
    members: memberList,
    category_positions: Array.from({ length: 8 }, (_, i) => ({ name: `Category ${i}`, position: i })),
    dm_channels: [],
  };
  return JSON.stringify({ type: 'ready', payload, seq: 1 });
}

// ---------------------------------------------------------------------------
// What runs in the page (or in Node): the client over a stand-in socket.

function measure(Client, mix, ready) {
  let socket = null;
  class BenchSocket {
    constructor() {
      socket = this;
      this.onopen = this.onclose = this.onerror = this.onmessage = null;
    }
    send() {}
    close() {}
  }
  globalThis.WebSocket = BenchSocket;
  const client = new Client();
  const routed = {};
  const types = ['auth_ok', 'ready', ...new Set(mix.map((t) => JSON.parse(t).type))];
  for (const type of types) client.on(type, () => (routed[type] = (routed[type] ?? 0) + 1));
  client.connect({ host: location.host, token: 'bench' });
  socket.onopen();
  socket.onmessage({
    data: JSON.stringify({ type: 'auth_ok', payload: { user: { id: 1, username: 'bench', avatar: null } } }),
  });

  const feed = (texts) => {
    for (const data of texts) socket.onmessage({ data });
  };
  feed(mix); // warm-up
  const liveRouted = () => types.slice(2).reduce((n, t) => n + (routed[t] ?? 0), 0);
  const mixBefore = liveRouted();
  const rounds = 5;
  const t0 = performance.now();
  for (let r = 0; r < rounds; r++) feed(mix);
  const mixMs = performance.now() - t0;

  for (let i = 0; i < 5; i++) socket.onmessage({ data: ready }); // warm-up
  const readyBefore = routed.ready ?? 0;
  const times = [];
  for (let i = 0; i < 30; i++) {
    const t = performance.now();
    socket.onmessage({ data: ready });
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  const readyRouted = (routed.ready ?? 0) - readyBefore;
  client.disconnect();
  return {
    framesPerSecond: Math.round((rounds * mix.length) / (mixMs / 1000)),
    mixFrames: rounds * mix.length,
    mixRouted: liveRouted() - mixBefore,
    readyMedianMs: times[15],
    readyP90Ms: times[27],
    readyRouted,
  };
}

// ---------------------------------------------------------------------------

async function bundleClient(format) {
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    build: {
      write: false,
      target: 'chrome102',
      minify: true,
      lib: {
        entry: join(ROOT, 'web/connection/ws_client.ts'),
        formats: [format],
        name: 'HalvoWs',
        fileName: () => 'ws.js',
      },
    },
  });
  const result = Array.isArray(out) ? out[0] : out;
  return result.output.find((o) => o.type === 'chunk').code;
}

const mix = recordedMix(20_000);
const ready = readyFrame(50, 500, 5_000);
const LIMIT = 1_048_576;

let figures;
let where;
if (inNode || !existsSync('/usr/bin/chromium')) {
  where = `Node ${process.version}`;
  const dir = mkdtempSync(join(tmpdir(), 'halvo-bench-'));
  try {
    writeFileSync(join(dir, 'ws.mjs'), await bundleClient('es'));
    const { WsClient } = await import(pathToFileURL(join(dir, 'ws.mjs')).href);
    globalThis.location = { protocol: 'https:', host: '127.0.0.1:1' };
    // The client logs to the console; keep the figures readable.
    const quiet = ['log', 'info', 'debug', 'warn', 'error'].map((k) => [k, console[k]]);
    for (const [k] of quiet) console[k] = () => {};
    try {
      figures = measure(WsClient, mix, ready);
    } finally {
      for (const [k, f] of quiet) console[k] = f;
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
} else {
  const { chromium } = await import('playwright-core');
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
    ],
  });
  try {
    where = `Chromium ${browser.version()}`;
    const page = await browser.newPage();
    await page.route('https://halvo.bench/**', (route) =>
      route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>bench</title>' }),
    );
    await page.goto('https://halvo.bench/');
    await page.addScriptTag({ content: await bundleClient('iife') });
    await page.evaluate('console.log = console.info = console.debug = console.warn = console.error = () => {}');
    figures = await page.evaluate(
      `(${measure.toString()})(HalvoWs.WsClient, ${JSON.stringify(mix)}, ${JSON.stringify(ready)})`,
    );
  } finally {
    await browser.close();
  }
}

console.log(`WsClient parse and route (${where})`);
console.log(
  `  recorded mix of ${MIX.length} live types: ${figures.framesPerSecond.toLocaleString('en')} frames/s (${figures.mixRouted} of ${figures.mixFrames} frames reached their listeners)`,
);
console.log(
  `  ready, 50 rooms / 500 channels / 5,000 members: ${(ready.length / 1024).toFixed(0)} KiB (limit ${LIMIT / 1024} KiB)`,
);
console.log(
  `    median ${figures.readyMedianMs.toFixed(2)} ms, 90th percentile ${figures.readyP90Ms.toFixed(2)} ms per frame; routed ${figures.readyRouted} of 30`,
);

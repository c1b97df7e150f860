// Cost of the community and message stores in Debian's Chromium.
//   node bench/stores.mjs
// Bundles the stores, loads them into a blank page and drives them through
// their operations the way the frame dispatcher does. Prints
//   - applying a "large" ready (50 rooms, a room of 500 channels in 30
//     categories and 5,000 members, 1,000 direct conversations): the first
//     time, and again identically, with the number of selectors notified;
//   - a room switch to another room of 500 channels and 5,000 members;
//   - 10,000 live messages into one full window: time per append;
//   - 200 users typing at once in one channel;
//   - the heap held by 50 full message windows (500 messages each).
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';

const ROOT = resolve(import.meta.dirname, '..');

// ---------------------------------------------------------------------------
// What runs in the page. Everything it needs is built here, from plain data.

async function measure() {
  const S = globalThis.HalvoStores;
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const now = () => performance.now();
  const tick = () => new Promise((r) => setTimeout(r, 0));
  // Collections between runs, so that one run does not pay for the garbage of another.
  const gc = () => globalThis.gc?.();

  const STATUSES = ['online', 'idle', 'dnd', 'offline'];
  const channelsOf = (roomId) =>
    Array.from({ length: 500 }, (_, i) => ({
      id: roomId * 10_000 + i + 1,
      name: `channel-${i + 1}`,
      type: i % 10 === 9 ? 'voice' : i % 25 === 0 ? 'announcement' : 'text',
      category: i % 17 === 16 ? null : `Category ${i % 30}`,
      position: Math.floor(i / 30),
      unread_count: i % 4,
      mention_count: i % 9 === 0 ? 1 : 0,
      last_message_id: 50_000 + i,
    }));
  const membersOf = (roomId) =>
    Array.from({ length: 5_000 }, (_, i) => {
      const id = i + 1 + (roomId % 2) * 3_000; // the two big rooms share 2,000 members
      return {
        id,
        username: `member${id}`,
        avatar: id % 2 ? `/uploads/avatars/${id}.png` : null,
        role: id === 1 ? 'owner' : id % 50 === 0 ? 'moderator' : 'member',
        status: STATUSES[id % 4],
        platforms: id % 4 === 3 ? [] : ['desktop'],
        tags: id % 100 === 0 ? [{ id: 1, label: 'tag', color: '#ff0' }] : [],
        created_at: '2024-03-01T10:00:00Z',
        joined_at: '2025-03-01T10:00:00Z',
        message_count: id % 300,
        last_seen_at: id % 4 === 3 ? '2026-12-01T10:00:00Z' : null,
      };
    });
  const ready = {
    rooms: Array.from({ length: 50 }, (_, i) => ({
      id: i + 1,
      name: `Room ${i + 1}`,
      avatar: i % 3 ? null : `/uploads/rooms/${i + 1}.png`,
      is_default: i === 0,
      description: `The room number ${i + 1}`,
    })),
    active_room_id: 2,
    room_unread: Object.fromEntries(
      Array.from({ length: 50 }, (_, i) => [String(i + 1), { unread: i % 5, mentions: i % 7 === 0 ? 1 : 0 }]),
    ),
    roles: [
      { name: 'owner', permissions: 1073741824 },
      { name: 'admin', permissions: 0x3ffffff },
      { name: 'moderator', permissions: 65536 + 3 },
      { name: 'member', permissions: 3 },
    ],
    voice_states: [],
    channels: channelsOf(2),
    members: membersOf(2),
    category_positions: Array.from({ length: 30 }, (_, i) => ({ name: `Category ${i}`, position: 29 - i })),
    dm_channels: Array.from({ length: 1_000 }, (_, i) => ({
      channel_id: 900_000 + i,
      recipient: {
        id: 20_000 + i,
        username: `partner${i}`,
        avatar: i % 2 ? null : `/a/${i}.png`,
        status: STATUSES[i % 4],
      },
      last_message_id: 70_000 + i,
      last_message: i % 10 === 0 ? '{"_t":"poll","q":"Lunch?","opts":["a","b"],"anon":false}' : `see you at ${i}`,
      last_message_at: '2026-12-01T10:00:00Z',
      unread_count: i % 3,
      is_saved: i === 0,
    })),
  };
  const readyText = JSON.stringify(ready);

  const applyReady = (r) => {
    S.roleStore.setRoles(r.roles);
    S.channelStore.setChannels(r.channels);
    S.memberStore.setMembers(r.members);
    S.channelStore.setCategoryOrder(r.category_positions);
    S.dmStore.setDmChannels(r.dm_channels.map((d) => S.dmStore.buildDmConversation(d)));
    S.roomStore.setRooms(r.rooms, r.active_room_id);
    S.roomStore.setRoomUnread(r.room_unread);
    S.roomStore.clearRoomUnread(r.active_room_id);
  };

  // Selectors as the views hold them: every top-level field of every store,
  // and one per channel row, member row and conversation row.
  let notified = 0;
  let subscribed = 0;
  const count = () => notified++;
  const subscribeViews = () => {
    const stores = [S.roomStore, S.channelStore, S.memberStore, S.roleStore, S.dmStore];
    for (const store of stores) {
      const plain = store.subscribeSelector.bind(store);
      store.subscribeSelector = (...args) => (subscribed++, plain(...args));
    }
    for (const store of stores) {
      for (const key of Object.keys(store.getState())) store.subscribeSelector((s) => s[key], count);
    }
    for (const id of S.channelStore.getState().channels.keys()) {
      S.channelStore.subscribeSelector((s) => s.channels.get(id), count, Object.is);
    }
    for (const id of S.memberStore.getState().members.keys()) {
      S.memberStore.subscribeSelector((s) => s.members.get(id), count, Object.is);
    }
    const byChannel = new WeakMap();
    const conversation = (s, id) => {
      let index = byChannel.get(s.channels);
      if (!index) byChannel.set(s.channels, (index = new Map(s.channels.map((c) => [c.channelId, c]))));
      return index.get(id);
    };
    for (const c of S.dmStore.getState().channels) {
      S.dmStore.subscribeSelector((s) => conversation(s, c.channelId), count, Object.is);
    }
    // The channel list regroups when the channels or the category order change.
    S.channelStore.subscribeSelector((s) => [s.channels, s.categoryOrder], count);
  };
  const flushAll = () => {
    for (const s of [S.roomStore, S.channelStore, S.memberStore, S.roleStore, S.dmStore, S.messageStore]) s.flush();
  };

  const out = {};
  // First application: fresh stores each run.
  const first = [];
  for (let run = 0; run < 9; run++) {
    for (const s of [S.roomStore, S.channelStore, S.memberStore, S.roleStore, S.dmStore]) s.reset();
    flushAll();
    const r = JSON.parse(readyText);
    gc();
    const t = now();
    applyReady(r);
    flushAll();
    first.push(now() - t);
  }
  out.readyColdMs = first[0];
  out.readyFirstMs = median(first.slice(2));

  subscribeViews();
  const repeat = [];
  for (let run = 0; run < 15; run++) {
    const r = JSON.parse(readyText); // a new frame: equal values, new objects
    gc();
    const t = now();
    applyReady(r);
    flushAll();
    repeat.push(now() - t);
  }
  out.readyRepeatMs = median(repeat);
  out.readyRepeatNotified = notified;
  out.selectorCount = subscribed;

  // Room switch between two rooms of 500 channels and 5,000 members.
  const roomReady = [3, 2].map((id) =>
    JSON.stringify({
      room_id: id,
      channels: channelsOf(id),
      members: membersOf(id),
      category_positions: ready.category_positions,
    }),
  );
  const switches = [];
  let loaded = 2;
  for (let run = 0; run < 10; run++) {
    const rr = JSON.parse(roomReady[run % 2]);
    gc();
    const t = now();
    let u = 0;
    let m = 0;
    for (const c of S.channelStore.getState().channels.values()) {
      if (c.type !== 'dm') {
        u += c.unreadCount;
        m += c.mentionCount;
      }
    }
    S.roomStore.setRoomUnreadCounts(loaded, u, m);
    S.roomStore.clearRoomUnread(rr.room_id);
    S.roomStore.setActiveRoom(rr.room_id);
    loaded = rr.room_id;
    S.channelStore.selectChannel(null);
    S.channelStore.setChannels(rr.channels);
    S.memberStore.setMembers(rr.members);
    S.channelStore.setCategoryOrder(rr.category_positions);
    flushAll();
    switches.push(now() - t);
  }
  out.switchMs = median(switches);

  // 10,000 live messages into one full window, one delivery per message as
  // frames arrive one per task.
  const CH = 20_001;
  const history = Array.from({ length: 500 }, (_, i) => ({
    id: 500 - i,
    channel_id: CH,
    user: { id: 1 + (i % 40), username: `member${i % 40}`, avatar: null },
    content: `history message ${500 - i}`,
    reply_to: null,
    attachments: [],
    reactions: [],
    pinned: false,
    edited_at: null,
    deleted: false,
    timestamp: '2026-12-01T10:00:00Z',
  }));
  S.messageStore.replaceChannelHistory(CH, history, true);
  const livesFor = (channelId) =>
    Array.from({ length: 10_000 }, (_, i) => ({
      id: 501 + i,
      channel_id: channelId,
      user: { id: 1 + (i % 40), username: `member${i % 40}`, avatar: null },
      content: `live message number ${i}: the quick brown fox jumps over the lazy dog`,
      attachments: [],
      reply_to: null,
      timestamp: '2026-12-01T10:00:00Z',
    }));
  // Warm-up in another channel, so that the figure is not the compiler's.
  S.messageStore.replaceChannelHistory(
    CH + 1,
    history.map((h) => ({ ...h, channel_id: CH + 1 })),
    true,
  );
  for (const p of livesFor(CH + 1)) {
    S.messageStore.appendLiveMessage(p);
    S.messageStore.flush();
  }
  let listSeen = 0;
  S.messageStore.subscribeSelector(
    (s) => s.messagesByChannel.get(CH),
    () => listSeen++,
    Object.is,
  );
  const lives = livesFor(CH);
  gc();
  let t = now();
  for (const p of lives) {
    S.messageStore.appendLiveMessage(p);
    S.messageStore.flush();
  }
  out.appendUs = ((now() - t) / lives.length) * 1000;
  out.appendDeliveries = listSeen;
  out.windowLength = S.messageStore.selectChannelMessages(CH).length;

  // 200 users typing at once in one channel of the active room.
  const typingChannel = S.channelStore.getState().channels.keys().next().value;
  const typingUsers = [...S.memberStore.getState().members.keys()].slice(0, 200);
  const typing = [];
  for (let run = 0; run < 9; run++) {
    S.memberStore.setMembers(JSON.parse(roomReady[1]).members); // drops the marks
    flushAll();
    gc();
    t = now();
    for (const id of typingUsers) {
      S.memberStore.addTypingUser(typingChannel, id);
      S.memberStore.flush();
    }
    typing.push(now() - t);
  }
  out.typingMs = median(typing);
  out.typingShown = S.memberStore.selectTypingMembers(typingChannel).length;
  t = now();
  for (const id of typingUsers) {
    S.memberStore.addTypingUser(typingChannel, id);
    S.memberStore.flush();
  }
  out.typingRenewMs = now() - t;
  S.memberStore.reset();
  // The same 200 marks in a member store that no view watches: the store's own share.
  const bare = new S.MemberStore();
  bare.setMembers(JSON.parse(roomReady[1]).members);
  gc();
  t = now();
  for (const id of typingUsers) {
    bare.addTypingUser(typingChannel, id);
    bare.flush();
  }
  out.typingBareMs = now() - t;
  bare.reset();

  await tick();
  return out;
}

/** 50 channels of 500 messages each, from history pages as the server sends them. */
function fillWindows() {
  const S = globalThis.HalvoStores;
  const text = 'a message of ordinary length, with a few words more than a greeting and a link https://example.org/x';
  for (let c = 0; c < 50; c++) {
    const channelId = 30_000 + c;
    const page = Array.from({ length: 500 }, (_, i) => ({
      id: 100_000 * (c + 1) + 500 - i,
      channel_id: channelId,
      user: { id: 1 + (i % 40), username: `member${i % 40}`, avatar: i % 3 ? null : `/uploads/avatars/${i % 40}.png` },
      content: `${text} ${c}:${i}`,
      reply_to: i % 9 ? null : 100_000 * (c + 1) + 400 - i,
      attachments:
        i % 10 === 0
          ? [
              {
                id: `u${c}-${i}`,
                url: `/uploads/${c}-${i}.png`,
                filename: `photo-${i}.png`,
                mime: 'image/png',
                width: 800,
                height: 600,
                size: 120_000,
              },
            ]
          : [],
      reactions: i % 7 === 0 ? [{ emoji: '👍', count: 2, me: false, voters: ['member1', 'member2'] }] : [],
      pinned: i === 0,
      edited_at: i % 20 ? null : '2026-12-01T11:00:00Z',
      deleted: false,
      timestamp: '2026-12-01T10:00:00Z',
    }));
    // The page arrives as JSON text, so that every string is the page's own.
    S.messageStore.replaceChannelHistory(channelId, JSON.parse(JSON.stringify(page)), true);
  }
  let n = 0;
  for (const list of S.messageStore.getState().messagesByChannel.values()) n += list.length;
  return n;
}

// ---------------------------------------------------------------------------

async function bundleStores() {
  const dir = mkdtempSync(join(tmpdir(), 'halvo-bench-'));
  const entry = join(dir, 'entry.ts');
  const from = (p) => JSON.stringify(join(ROOT, p));
  writeFileSync(
    entry,
    [
      `export { roomStore } from ${from('web/community/room_store.ts')};`,
      `export { channelStore, groupChannelsByCategory } from ${from('web/community/channel_store.ts')};`,
      `export { memberStore, MemberStore } from ${from('web/community/member_store.ts')};`,
      `export { roleStore } from ${from('web/community/role_store.ts')};`,
      `export { dmStore } from ${from('web/community/dm_store.ts')};`,
      `export { messageStore } from ${from('web/messages/model.ts')};`,
    ].join('\n'),
  );
  try {
    const out = await build({
      configFile: false,
      logLevel: 'silent',
      root: ROOT,
      build: {
        write: false,
        target: 'chrome102',
        minify: true,
        lib: { entry, formats: ['iife'], name: 'HalvoStores', fileName: () => 'stores.js' },
      },
    });
    const result = Array.isArray(out) ? out[0] : out;
    return result.output.find((o) => o.type === 'chunk').code;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const { chromium } = await import('playwright-core');
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: [
    '--headless',
    '--js-flags=--expose-gc',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--no-first-run',
  ],
});
let figures;
let heap;
let where;
try {
  where = `Chromium ${browser.version()}`;
  const page = await browser.newPage();
  await page.route('https://halvo.bench/**', (route) =>
    route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>bench</title>' }),
  );
  await page.goto('https://halvo.bench/');
  await page.addScriptTag({ content: await bundleStores() });
  await page.evaluate('console.log = console.info = console.debug = console.warn = console.error = () => {}');
  figures = await page.evaluate(`(${measure.toString()})()`);

  // Heap held by 50 full windows: used heap after a full collection, with and without them.
  const cdp = await page.context().newCDPSession(page);
  const usedHeap = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize;
  };
  await page.evaluate('HalvoStores.messageStore.reset()');
  const before = await usedHeap();
  const messages = await page.evaluate(`(${fillWindows.toString()})()`);
  const after = await usedHeap();
  heap = { messages, bytes: after - before };
} finally {
  await browser.close();
}

const ms = (x) => `${x.toFixed(2)} ms`;
console.log(`Community and message stores (${where})`);
console.log(`  large ready (50 rooms, 500 channels in 30 categories, 5,000 members, 1,000 conversations)`);
console.log(
  `    first time:         ${ms(figures.readyFirstMs)} (median of 7 after two warm-up runs; the very first ${ms(figures.readyColdMs)})`,
);
console.log(
  `    again identically:  ${ms(figures.readyRepeatMs)} (median of 15); selectors notified: ${figures.readyRepeatNotified} of ${figures.selectorCount}`,
);
console.log(`  room switch to another 5,000-member room: ${ms(figures.switchMs)} (median of 10)`);
console.log(
  `  10,000 live messages into a full window: ${figures.appendUs.toFixed(2)} µs per append with its delivery (window ${figures.windowLength}, list selector called ${figures.appendDeliveries} times)`,
);
console.log(
  `  200 users typing at once: ${ms(figures.typingMs)} for all 200 marks, one delivery each to 5,006 member selectors (${figures.typingShown} shown); renewing all 200: ${ms(figures.typingRenewMs)}; with no selector: ${ms(figures.typingBareMs)}`,
);
console.log(
  `  heap held by 50 full windows (${heap.messages.toLocaleString('en')} messages): ${(heap.bytes / 1048576).toFixed(1)} MiB, ${Math.round(heap.bytes / heap.messages)} bytes per message`,
);

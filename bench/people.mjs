// The people views in the real program, against the test server's "large"
// world (two rooms of 5,000 members, 1,000 conversations for "tester").
//   DISPLAY=:99 node --experimental-websocket bench/people.mjs [runs]
// Prints medians (and the worst run), each to the moment the page's script
// has updated the document and to the next animation frame after it, of
//   - a room's "room_ready" arriving at the page to its member list of
//     5,000 rows in the document (switching between the two big rooms);
//   - one "presence" frame arriving to its row's dot redrawn;
//   - a keystroke in the DM list's search to its rows over 1,000
//     conversations;
// and, over 10 s of 100 "presence" frames a second, the animation frames
// that took longer than 16.7 ms (next to the same 10 s with no frames sent).
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchHalvo, until } from './cdp_util.mjs';
import { compileServer } from '../tests/server/compile.mjs';

const runs = Number(process.argv[2] ?? 9);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const stat = (xs) => `median ${median(xs).toFixed(1)} ms, worst ${Math.max(...xs).toFixed(1)} ms`;
/** Each run gives [script and DOM done, next animation frame]. */
const fmt = (pairs) =>
  `DOM updated ${stat(pairs.map((p) => p[0]))}; next frame ${stat(pairs.map((p) => p[1]))} (${pairs.length} runs)`;

const { TestServer } = await import(pathToFileURL(join(compileServer(), 'server.js')).href);
const server = await TestServer.start({ quiet: true, world: 'large' });

const { page, stop } = await launchHalvo({ DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent' });

/** Rows of the member list now. */
const ROWS = `document.querySelectorAll('[data-testid="member-list"] .member-item').length`;
/** The first row of the owner group: the two big rooms have different owners (user 100, user 101). */
const FIRST_ROW = `document.querySelector('[data-testid="member-list"] .member-item')?.dataset.testid`;

try {
  await until(page, `!!document.querySelector('[data-field="username"]')`, 60_000);
  // The hidden window draws no frames: show it, at a desktop size (the right panel is shown from 800 px).
  await page.evaluateSettled(`window.__HALVO_IPC__.invoke('plugin:window|show', { label: 'main' }).then(() => true)`);
  await page.send('Emulation.setDeviceMetricsOverride', {
    width: 1280,
    height: 800,
    deviceScaleFactor: 1,
    mobile: false,
  });
  await page.evaluateSettled(`(() => {
    const set = (n, v) => { const f = document.querySelector('[data-field="' + n + '"]'); f.value = v; };
    set('address', ${JSON.stringify(server.host)});
    set('username', 'tester');
    set('password', ${JSON.stringify(server.password)});
    document.querySelector('[data-testid="submit"]').click();
    return true;
  })()`);
  // "Big Hall" (room 4) is the active room: 5,000 members, tester an admin.
  await until(page, `${ROWS} === 5000`, 120_000);
  await page.evaluateSettled(`(() => {
    const tab = document.querySelector('.right-panel-tab');
    if (tab && tab.getAttribute('aria-selected') !== 'true') tab.click();
    return true;
  })()`);

  // Frame arrival times, by the start of the frame's text.
  await page.evaluateSettled(`(() => {
    const b = window.__bench = { arrivals: {} };
    window.__HALVO_IPC__.listen('ws-message', (e) => {
      if (typeof e.payload !== 'string') return;
      const m = /^\\{"type":"([a-z_]+)"/.exec(e.payload);
      if (m) b.arrivals[m[1]] = performance.now();
    });
    b.frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
    return true;
  })()`);

  // 1. room_ready to the member list of 5,000 rows, switching between the two big rooms.
  const roomReady = [];
  for (let i = 0; i < runs; i++) {
    const [target, owner] = i % 2 === 0 ? [5, 'member-101'] : [4, 'member-100'];
    const t = await page.evaluateSettled(`new Promise((resolve) => {
      const b = window.__bench;
      b.arrivals.room_ready = 0;
      const done = () => b.arrivals.room_ready && ${FIRST_ROW} === '${owner}' && ${ROWS} === 5000;
      const observer = new MutationObserver(() => {
        if (!done()) return;
        observer.disconnect();
        const updated = performance.now() - b.arrivals.room_ready;
        b.frame().then((painted) => resolve([updated, painted - b.arrivals.room_ready]));
      });
      observer.observe(document.querySelector('[data-testid="member-list"]'), { childList: true, subtree: true });
      document.querySelector('.server-strip-item[data-room-id="${target}"]').click();
    })`);
    roomReady.push(t);
    await sleep(300);
  }
  // The loop ends in "Big Hall" when runs is even, else in "Second Hall"; both hold the same users.
  await sleep(500);

  // 2. One presence frame to its row's dot redrawn.
  const presence = [];
  const statuses = ['online', 'idle', 'dnd'];
  for (let i = 0; i < runs; i++) {
    const userId = 200 + i * 37;
    // A status the row does not show yet.
    const shown = await page.evaluateSettled(
      `document.querySelector('[data-testid="member-${userId}"] .mi-status')?.dataset.status ?? ''`,
    );
    const status =
      statuses.find((s, k) => s !== shown && k >= i % statuses.length) ?? statuses.find((s) => s !== shown);
    const waiting = page.evaluateSettled(`new Promise((resolve) => {
      const b = window.__bench;
      b.arrivals.presence = 0;
      const dot = () => document.querySelector('[data-testid="member-${userId}"] .mi-status');
      const observer = new MutationObserver(() => {
        if (!b.arrivals.presence || dot()?.dataset.status !== '${status}') return;
        observer.disconnect();
        const updated = performance.now() - b.arrivals.presence;
        b.frame().then((painted) => resolve([updated, painted - b.arrivals.presence]));
      });
      observer.observe(document.querySelector('[data-testid="member-list"]'), {
        childList: true, subtree: true, attributes: true, attributeFilter: ['data-status'],
      });
      window.__benchReady = true;
    })`);
    await until(page, `window.__benchReady === true`, 60_000);
    await page.evaluateSettled(`(window.__benchReady = false, true)`);
    server.inject({ type: 'presence', payload: { user_id: userId, status, platforms: ['web'] } });
    presence.push(await waiting);
    await sleep(100);
  }

  // 3. 100 presence frames a second for 10 s: animation frames over 16.7 ms, against 10 s with none.
  const frameWatch = (seconds) =>
    page.evaluateSettled(`new Promise((resolve) => {
      const deltas = [];
      let last = 0;
      const end = performance.now() + ${seconds * 1000};
      const tick = (t) => {
        if (last) deltas.push(t - last);
        last = t;
        if (t < end) requestAnimationFrame(tick);
        else resolve(deltas);
      };
      requestAnimationFrame(tick);
    })`);
  const describeFrames = (deltas) => {
    const over = deltas.filter((d) => d > 16.7).length;
    const twice = deltas.filter((d) => d > 33.4).length;
    return `${deltas.length} frames, ${over} over 16.7 ms (${twice} over 33.4 ms), longest ${Math.max(...deltas).toFixed(1)} ms`;
  };
  const idle = await frameWatch(10);
  const flooded = frameWatch(10);
  const start = Date.now();
  let sent = 0;
  for (let i = 0; i < 1000; i++) {
    const wait = start + i * 10 - Date.now();
    if (wait > 0) await sleep(wait);
    const userId = 100 + ((i * 7919) % 5000);
    server.inject({
      type: 'presence',
      payload: { user_id: userId, status: statuses[i % statuses.length], platforms: ['desktop'] },
    });
    sent++;
  }
  const floodedDeltas = await flooded;
  const floodSeconds = (Date.now() - start) / 1000;

  // Let the page catch up with the flood before the next figure (frames back to their pace).
  await until(
    page,
    `new Promise((resolve) => {
      const t = [];
      const tick = (now) => { t.push(now); if (t.length < 30) requestAnimationFrame(tick); else resolve(t); };
      requestAnimationFrame(tick);
    }).then((t) => t.slice(1).every((now, i) => now - t[i] < 20))`,
    120_000,
  );

  // 4. A DM-list search keystroke over 1,000 conversations.
  await page.evaluateSettled(`(document.querySelector('[data-testid="user-bar-dm-btn"]').click(), true)`);
  await until(page, `document.querySelectorAll('.dm-list .dm-item').length >= 1000`, 60_000);
  await sleep(300);
  const keystroke = [];
  const queries = ['u', 'us', 'use', 'user', 'user1', 'user12', 'user123', '', 'x', 'no', 'user9', ''];
  for (let i = 0; i < Math.max(runs, queries.length); i++) {
    const q = queries[i % queries.length];
    keystroke.push(
      await page.evaluateSettled(`(() => {
        const input = document.querySelector('.dm-search');
        const t0 = performance.now();
        input.value = ${JSON.stringify(q)};
        input.dispatchEvent(new InputEvent('input', { bubbles: true, data: ${JSON.stringify(q.slice(-1) || null)} }));
        const updated = performance.now() - t0;
        return window.__bench.frame().then((painted) => [updated, painted - t0]);
      })()`),
    );
    await sleep(50);
  }
  const rows = await page.evaluateSettled(`document.querySelectorAll('.dm-list .dm-item').length`);

  console.log('People views, real program, large world (5,000 members, 1,000 conversations):');
  console.log(`  room_ready to the member list painted:   ${fmt(roomReady)}  (target under 100 ms)`);
  console.log(`  one presence frame to its dot redrawn:   ${fmt(presence)}  (target under 16 ms)`);
  console.log(`  ${sent} presence frames in ${floodSeconds.toFixed(1)} s:     ${describeFrames(floodedDeltas)}`);
  console.log(`  the same 10 s with no frames sent:       ${describeFrames(idle)}`);
  console.log(`  DM-list search keystroke to its rows:    ${fmt(keystroke)}  (target under 16 ms; ${rows} rows after)`);
} finally {
  await stop();
  await server.stop();
}

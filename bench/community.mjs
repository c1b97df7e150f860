// The main page's community views in the real program, against the test
// server's "large" world (rooms of 500 channels in 30 categories and 5,000
// members each).
//   DISPLAY=:99 node --experimental-websocket bench/community.mjs [runs]
// Prints medians (and the worst run), each to the moment the page's script
// has updated the document and to the next animation frame after it, of
//   - a room's "room_ready" arriving at the page to its channel list painted
//     (the last row in the document);
//   - a message raising one channel's unread counter, from its frame arriving
//     to the badge in the document;
//   - a keystroke in the quick switcher to its results over the room's 500
//     channels.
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

try {
  await until(page, `!!document.querySelector('[data-field="username"]')`);
  // The hidden window draws no frames: show it, at a desktop size.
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
  await until(page, `document.querySelectorAll('.channel-list .channel-item').length >= 500`, 60_000);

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

  // 1. room_ready to the list painted, switching between the two big rooms.
  const roomReady = [];
  for (let i = 0; i < runs; i++) {
    const [target, firstChannel] = i % 2 === 0 ? [5, 2500] : [4, 2000];
    const t = await page.evaluateSettled(`new Promise((resolve) => {
      const b = window.__bench;
      b.arrivals.room_ready = 0;
      const list = () => document.querySelector('.channel-list');
      const done = () => {
        const last = document.querySelector('[data-testid="channel-${firstChannel + 499}"]');
        return b.arrivals.room_ready && last && document.querySelectorAll('.channel-list .channel-item').length === 500;
      };
      const observer = new MutationObserver(() => {
        if (!done()) return;
        observer.disconnect();
        const updated = performance.now() - b.arrivals.room_ready;
        b.frame().then((painted) => resolve([updated, painted - b.arrivals.room_ready]));
      });
      observer.observe(document.querySelector('.unified-sidebar-list'), { childList: true, subtree: true });
      document.querySelector('.server-strip-item[data-room-id="${target}"]').click();
    })`);
    roomReady.push(t);
    await sleep(300);
  }

  // Back to "Big Hall", no channel open.
  await page.evaluateSettled(`(document.querySelector('.server-strip-item[data-room-id="4"]').click(), true)`);
  await until(page, `!!document.querySelector('[data-testid="channel-2499"]')`);
  await sleep(300);

  // 2. One message raising one unread counter, to the badge redrawn.
  const unread = [];
  for (let i = 0; i < runs; i++) {
    // Text channels of "Big Hall" (every fifth channel is a voice channel, which has no counter).
    const channelId = 2001 + 5 * i;
    const waiting = page.evaluateSettled(`new Promise((resolve) => {
      const b = window.__bench;
      b.arrivals.chat_message = 0;
      const row = document.querySelector('[data-testid="channel-${channelId}"]');
      const observer = new MutationObserver(() => {
        const row = document.querySelector('[data-testid="channel-${channelId}"]');
        const badge = row && row.querySelector('.unread-badge');
        if (!badge || !b.arrivals.chat_message) return;
        observer.disconnect();
        const updated = performance.now() - b.arrivals.chat_message;
        b.frame().then((painted) => resolve([updated, painted - b.arrivals.chat_message]));
      });
      observer.observe(document.querySelector('.channel-list'), { childList: true, subtree: true, characterData: true });
      window.__benchReady = true;
    })`);
    await until(page, `window.__benchReady === true`);
    await page.evaluateSettled(`(window.__benchReady = false, true)`);
    server.inject({
      type: 'chat_message',
      payload: {
        id: 9_000_000 + i,
        channel_id: channelId,
        room_id: 4,
        channel_name: `channel-${channelId - 2000}`,
        user: { id: 5001, username: 'bench', avatar: null },
        content: 'a benchmark message',
        attachments: [],
        reply_to: null,
        timestamp: '2026-12-16T10:00:00Z',
      },
    });
    unread.push(await waiting);
    await sleep(100);
  }

  // 3. A keystroke in the quick switcher to its results.
  await page.send('Input.dispatchKeyEvent', {
    type: 'keyDown',
    key: 'k',
    code: 'KeyK',
    modifiers: 2,
    windowsVirtualKeyCode: 75,
  });
  await page.send('Input.dispatchKeyEvent', {
    type: 'keyUp',
    key: 'k',
    code: 'KeyK',
    modifiers: 2,
    windowsVirtualKeyCode: 75,
  });
  await until(page, `!!document.querySelector('.qs__input')`);
  const keystroke = [];
  const queries = ['c', 'ch', 'cha', 'chan', 'channel-1', 'channel-12', 'v', 'vo', 'voice-4', 'x', '4', '49'];
  for (let i = 0; i < Math.max(runs, queries.length); i++) {
    const q = queries[i % queries.length];
    keystroke.push(
      await page.evaluateSettled(`(() => {
        const input = document.querySelector('.qs__input');
        const t0 = performance.now();
        input.value = ${JSON.stringify(q)};
        input.dispatchEvent(new InputEvent('input', { bubbles: true, data: ${JSON.stringify(q.slice(-1))} }));
        const updated = performance.now() - t0;
        return window.__bench.frame().then((painted) => [updated, painted - t0]);
      })()`),
    );
    await sleep(50);
  }

  console.log('Community views, real program, large world (500 channels in 30 categories, 5,000 members):');
  console.log(`  room_ready to the channel list painted:      ${fmt(roomReady)}  (target under 100 ms)`);
  console.log(`  one unread counter raised to the redraw:     ${fmt(unread)}  (target under 16 ms)`);
  console.log(`  quick switcher keystroke to its results:     ${fmt(keystroke)}  (target under 16 ms)`);
} finally {
  await stop();
  await server.stop();
}

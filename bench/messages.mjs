// Reading a channel in the real program (window shown at 1280 × 800) against
// the test server, "general" seeded with 10,000 messages.
//   DISPLAY=:99 node --experimental-websocket bench/messages.mjs [opens]
// Prints
//   - the channel scrolled by wheel events at a fixed pace from the newest
//     message to the oldest and back: median and 99th-percentile frame time
//     and the frames over 16.7, 25 and 50 ms, each way; the JS heap (garbage
//     collected first) and the DOM node count every 1,000 messages passed;
//     the process tree's proportional set size before and after;
//   - opening the channel to its first 50 messages painted, from the click
//     and from the history answer's release by the server (the REST time
//     apart), medians and the worst of [opens] runs (default 9);
//   - 500 live messages at 20 a second, from the server's write to the page's
//     arrival, to the message in the document and to the next animation
//     frame (median and 99th percentile);
//   - a burst of 200 frames written at once, to its last message in the
//     document and to the next frame.
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';
import { launchHalvo, treePssKiB, until } from './cdp_util.mjs';
import { compileServer } from '../tests/server/compile.mjs';

const opens = Number(process.argv[2] ?? 9);
const GENERAL = 1;
const OTHER = 4; // "random", to switch away and back
const SEEDED = 10_000;
/** One wheel notch, and the pace of the notches. */
const WHEEL_PX = 240;
const WHEEL_EVERY_MS = 25;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const pct = (xs, p) => sorted(xs)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];
const median = (xs) => pct(xs, 50);
const ms = (v) => `${v.toFixed(1)} ms`;
const wall = () => performance.timeOrigin + performance.now();

const { TestServer } = await import(pathToFileURL(join(compileServer(), 'server.js')).href);
const server = await TestServer.start({ scenario: { seed: [{ channel_id: GENERAL, count: SEEDED }] } });
const seeded = server.world.channelMessages(GENERAL);
const firstId = seeded[0].id;
const lastId = seeded.at(-1).id;

const { child, page, stop } = await launchHalvo({ DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent' });

/** Every message shown so far: the page's own record of when each entered the document. */
const PAGE_SETUP = `(() => {
  const b = (window.__bench = { arrivals: new Map(), inserted: new Map(), framed: new Map(), frames: [], recording: false });
  window.__HALVO_IPC__.listen('ws-message', (e) => {
    if (typeof e.payload !== 'string' || !e.payload.startsWith('{"type":"chat_message"')) return;
    const m = /"id":(\\d+)/.exec(e.payload);
    if (m) b.arrivals.set(Number(m[1]), performance.timeOrigin + performance.now());
  });
  b.frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.timeOrigin + performance.now())));
  let last = 0;
  const tick = (t) => {
    if (b.recording && last) b.frames.push(t - last);
    last = t;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  b.watch = () => {
    const c = document.querySelector('.messages-container');
    new MutationObserver((records) => {
      const now = performance.timeOrigin + performance.now();
      const fresh = [];
      for (const r of records)
        for (const n of r.addedNodes) {
          const els = n.nodeType === 1 ? [n, ...n.querySelectorAll('[data-testid^="message-"]')] : [];
          for (const e of els) {
            const t = e.dataset && e.dataset.testid;
            if (!t || !t.startsWith('message-')) continue;
            const id = Number(t.slice(8));
            if (!b.inserted.has(id)) { b.inserted.set(id, now); fresh.push(id); }
          }
        }
      if (fresh.length) b.frame().then((t) => { for (const id of fresh) b.framed.set(id, t); });
    }).observe(c, { childList: true, subtree: true });
    return true;
  };
  b.top = () => {
    const c = document.querySelector('.messages-container');
    const top = c.getBoundingClientRect().top;
    for (const e of c.querySelectorAll('.message[data-testid^="message-"]')) {
      const r = e.getBoundingClientRect();
      if (r.bottom > top + 1) return Number(e.dataset.testid.slice(8));
    }
    return 0;
  };
  b.bottom = () => {
    const c = document.querySelector('.messages-container');
    const bottom = c.getBoundingClientRect().bottom;
    let last = 0;
    for (const e of c.querySelectorAll('.message[data-testid^="message-"]'))
      if (e.getBoundingClientRect().top < bottom - 1) last = Number(e.dataset.testid.slice(8));
    return last;
  };
  b.atBottom = () => { const c = document.querySelector('.messages-container'); return c.scrollHeight - c.scrollTop - c.clientHeight < 2; };
  return true;
})()`;

async function openChannel(id) {
  await page.evaluateSettled(`(document.querySelector('[data-testid="channel-${id}"]').click(), true)`);
}

try {
  await until(page, `!!document.querySelector('[data-field="username"]')`);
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
  await until(page, `!!document.querySelector('[data-testid="channel-${GENERAL}"]')`, 60_000);
  await page.evaluateSettled(PAGE_SETUP);

  // Opening the channel: from the click, and from the answer's release, to the newest 50 painted.
  const fromClick = [];
  const fromAnswer = [];
  const toRequest = [];
  for (let i = 0; i < opens + 1; i++) {
    await openChannel(OTHER);
    await until(page, `!!document.querySelector('.messages-container .message')`);
    await sleep(200);
    const held = server.hold('messages:newest');
    const clicked = await page.evaluateSettled(`performance.timeOrigin + performance.now()`);
    const painted = page.evaluateSettled(`new Promise((resolve) => {
      const look = () => {
        const c = document.querySelector('.messages-container');
        if (c && c.querySelector('[data-testid="message-${lastId}"]')) return window.__bench.frame().then(resolve);
        requestAnimationFrame(look);
      };
      look();
    })`);
    await openChannel(GENERAL);
    let requested = 0;
    await held.arrived.then(() => (requested = wall()));
    const released = wall();
    held.release();
    const t = await painted;
    // The first open warms the code paths; it is not counted.
    if (i > 0) {
      fromClick.push(t - clicked);
      fromAnswer.push(t - released);
      toRequest.push(requested - clicked);
    }
    await sleep(200);
  }
  await page.evaluateSettled(`window.__bench.watch()`);

  // Scrolling the whole channel up and back down.
  const list = await page.evaluateSettled(`(() => {
    const r = document.querySelector('.messages-container').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  const counters = async () => {
    await page.call('HeapProfiler.collectGarbage');
    const heap = await page.call('Runtime.getHeapUsage');
    const dom = await page.call('Memory.getDOMCounters');
    return { heapMiB: heap.usedSize / 1048576, nodes: dom.nodes };
  };
  const pssStart = treePssKiB(child.pid);
  const samples = [];
  const ways = {};
  for (const way of ['up', 'down']) {
    await page.evaluateSettled(`(window.__bench.frames = [], window.__bench.recording = true, true)`);
    const started = Date.now();
    let nextMark = way === 'up' ? SEEDED - 1000 : 1000;
    // The notches go out at a fixed pace without waiting for the page's answer;
    // while four are still unanswered the page is behind, and a notch is held back.
    let sent = 0;
    let heldBack = 0;
    let inFlight = 0;
    let paused = false;
    const ticker = setInterval(() => {
      if (paused) return;
      if (inFlight >= 4) return void heldBack++;
      inFlight++;
      sent++;
      page
        .send('Input.dispatchMouseEvent', {
          type: 'mouseWheel',
          x: list.x,
          y: list.y,
          deltaX: 0,
          deltaY: way === 'up' ? -WHEEL_PX : WHEEL_PX,
        })
        .finally(() => inFlight--);
    }, WHEEL_EVERY_MS);
    for (;;) {
      await sleep(200);
      const edge = await page.evaluateSettled(way === 'up' ? `window.__bench.top()` : `window.__bench.bottom()`);
      const passed = edge ? (way === 'up' ? lastId - edge : edge - firstId) : 0;
      if (edge && (way === 'up' ? edge - firstId <= nextMark : edge - firstId >= nextMark)) {
        paused = true;
        while (inFlight > 0) await sleep(5);
        await page.evaluateSettled(`(window.__bench.recording = false, true)`);
        samples.push({ way, at: edge - firstId, ...(await counters()) });
        nextMark += way === 'up' ? -1000 : 1000;
        await page.evaluateSettled(`(window.__bench.recording = true, true)`);
        paused = false;
      }
      const done =
        way === 'up'
          ? edge === firstId &&
            (await page.evaluateSettled(`document.querySelector('.messages-container').scrollTop === 0`))
          : edge === lastId && (await page.evaluateSettled(`window.__bench.atBottom()`));
      if (done) break;
      if (Date.now() - started > 600_000) {
        clearInterval(ticker);
        throw new Error(`scrolling ${way} stopped ${passed} messages in`);
      }
    }
    clearInterval(ticker);
    while (inFlight > 0) await sleep(5);
    await page.evaluateSettled(`(window.__bench.recording = false, true)`);
    ways[way] = {
      frames: await page.evaluateSettled(`window.__bench.frames`),
      seconds: (Date.now() - started) / 1000,
      sent,
      heldBack,
    };
    samples.push({ way, at: way === 'up' ? 0 : SEEDED - 1, ...(await counters()) });
  }
  const pssEnd = treePssKiB(child.pid);

  // 500 live messages at 20 a second, then a burst of 200 written at once.
  await sleep(500);
  const inject = (content) => {
    const stored = server.world.addMessage({
      id: server.world.freshMessageId(),
      channel_id: GENERAL,
      user_id: 2,
      content,
      reply_to: null,
      attachments: [],
      reactions: [],
      pinned: false,
      edited_at: null,
      deleted: false,
      timestamp: new Date().toISOString(),
    });
    const written = wall();
    server.inject({
      type: 'chat_message',
      payload: {
        id: stored.id,
        channel_id: GENERAL,
        room_id: 1,
        channel_name: 'general',
        user: { id: 2, username: 'friend', avatar: '/api/v1/files/avatar-friend.png' },
        content,
        attachments: [],
        reply_to: null,
        timestamp: stored.timestamp,
      },
    });
    return [stored.id, written];
  };
  const live = [];
  for (let i = 0; i < 500; i++) {
    live.push(inject(`live message ${i + 1} of 500`));
    await sleep(50);
  }
  await sleep(1000);
  const liveTimes = await page.evaluateSettled(`(() => {
    const b = window.__bench;
    return ${JSON.stringify(live.map((l) => l[0]))}.map((id) => [b.arrivals.get(id), b.inserted.get(id), b.framed.get(id)]);
  })()`);
  const arrive = [];
  const inDoc = [];
  const toFrame = [];
  const arrivalToDoc = [];
  const arrivalToFrame = [];
  let missing = 0;
  liveTimes.forEach(([arrived, inserted, framed], i) => {
    if (!arrived || !inserted || !framed) return void missing++;
    arrive.push(arrived - live[i][1]);
    inDoc.push(inserted - live[i][1]);
    toFrame.push(framed - live[i][1]);
    arrivalToDoc.push(inserted - arrived);
    arrivalToFrame.push(framed - arrived);
  });

  const burst = [];
  for (let i = 0; i < 200; i++) burst.push(inject(`burst message ${i + 1} of 200`));
  const lastBurst = burst.at(-1)[0];
  await until(page, `!!window.__bench.framed.get(${lastBurst})`, 30_000);
  const burstDone = await page.evaluateSettled(
    `[window.__bench.inserted.get(${lastBurst}), window.__bench.framed.get(${lastBurst})]`,
  );

  console.log(`Reading "general" (${SEEDED} seeded messages), real program, window 1280 × 800:`);
  for (const [way, { frames, seconds, sent, heldBack }] of Object.entries(ways)) {
    const over = (t) => frames.filter((f) => f > t).length;
    console.log(
      `  scroll ${way === 'up' ? 'newest to oldest' : 'oldest to newest'} (${seconds.toFixed(0)} s, ${frames.length} frames; a ${WHEEL_PX} px notch every ${WHEEL_EVERY_MS} ms: ${sent} sent, ${heldBack} held back while the page was four behind): ` +
        `frame time median ${ms(median(frames))}, 99th percentile ${ms(pct(frames, 99))}; ` +
        `over 16.7 ms ${over(16.7)}, over 25 ms ${over(25)}, over 50 ms ${over(50)} (target 60 frames a second)`,
    );
  }
  console.log('  every 1,000 messages passed (index of the edge message; heap after a collection):');
  for (const s of samples)
    console.log(
      `    ${s.way.padEnd(4)} at ${String(s.at).padStart(5)}: JS heap ${s.heapMiB.toFixed(1)} MiB, ${s.nodes} DOM nodes`,
    );
  console.log(
    `  process tree PSS: ${(pssStart / 1024).toFixed(1)} MiB before the scroll, ${(pssEnd / 1024).toFixed(1)} MiB after (target flat)`,
  );
  console.log(
    `  opening the channel to its newest 50 painted (${fromClick.length} runs): from the click median ${ms(median(fromClick))} (worst ${ms(Math.max(...fromClick))}); ` +
      `from the history answer's release median ${ms(median(fromAnswer))} (worst ${ms(Math.max(...fromAnswer))}) (target under 100 ms after the answer); the click to the request at the server median ${ms(median(toRequest))}`,
  );
  console.log(
    `  500 live messages at 20 a second (${500 - missing} timed): server write to the page ${ms(median(arrive))} median, ${ms(pct(arrive, 99))} p99; ` +
      `to the document ${ms(median(inDoc))} median, ${ms(pct(inDoc, 99))} p99; to the animation frame after it ${ms(median(toFrame))} median, ${ms(pct(toFrame, 99))} p99`,
  );
  console.log(
    `    from the arrival at the page: to the document ${ms(median(arrivalToDoc))} median, ${ms(pct(arrivalToDoc, 99))} p99; ` +
      `to the animation frame after it ${ms(median(arrivalToFrame))} median, ${ms(pct(arrivalToFrame, 99))} p99 (target within one frame)`,
  );
  console.log(
    `  a burst of 200 frames written at once: its last message in the document ${ms(burstDone[0] - burst[0][1])}, next frame ${ms(burstDone[1] - burst[0][1])} after the first write`,
  );
} finally {
  await stop();
  await server.stop();
}

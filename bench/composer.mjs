// Writing in the real program (window shown at 1280 × 800) against the test
// server's "large" world: "channel-0" of "Big Hall" (5,000 members) seeded
// with 500 messages and open, while the server sends 10 messages and 10
// typing frames a second into it.
//   DISPLAY=:99 node --experimental-websocket bench/composer.mjs [keys]
// Prints
//   - typing latency: [keys] key presses (default 500) at 10 a second through
//     the DevTools protocol, from the key's dispatch to the first frame drawn
//     with the character in the field (the frame after the input event's
//     animation frame), median and 99th percentile; the same from the page's
//     own event time;
//   - "@" and two letters in the empty field (5,000 members to match), from
//     the "@" key's dispatch to the mention popup drawn for the whole query,
//     median and worst of 20;
//   - Enter to the own message on screen (sent through the test server and
//     back as its "chat_message"), median and 90th percentile of 100.
import { randomUUID } from 'node:crypto';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';
import { launchHalvo, until } from './cdp_util.mjs';
import { compileServer } from '../tests/server/compile.mjs';

const KEYS = Number(process.argv[2] ?? 500);
const CHANNEL = 2000; // "channel-0" of "Big Hall", the large world's active room
const SEEDED = 500;
const MENTION_RUNS = 20;
const ENTER_RUNS = 100;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const pct = (xs, p) => sorted(xs)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];
const median = (xs) => pct(xs, 50);
const ms = (v) => `${v.toFixed(1)} ms`;
const wall = () => performance.timeOrigin + performance.now();
const step = (what) => process.env.HALVO_BENCH_VERBOSE && console.error(`[${new Date().toISOString()}] ${what}`);

const dir = compileServer();
const { TestServer } = await import(pathToFileURL(join(dir, 'server.js')).href);
const { openWs } = await import(pathToFileURL(join(dir, 'test_client.js')).href);
const server = await TestServer.start({ world: 'large', scenario: { seed: [{ channel_id: CHANNEL, count: SEEDED }] } });
const lastSeeded = server.world.channelMessages(CHANNEL).at(-1).id;

const { page, stop } = await launchHalvo({ DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent' });

/**
 * The page's record of each input event of the composer's field: the value,
 * the event's own time, and when the frame after its animation frame began
 * (the frame that shows it has been drawn by then), with the mention rows
 * drawn at that moment.
 */
const PAGE_SETUP = `(() => {
  const b = (window.__bench = { inputs: [] });
  const now = () => performance.timeOrigin + performance.now();
  document.addEventListener('input', (e) => {
    const f = e.target;
    if (!(f instanceof HTMLTextAreaElement) || !f.classList.contains('msg-textarea')) return;
    const entry = { value: f.value, event: performance.timeOrigin + e.timeStamp, drawn: 0, rows: 0 };
    b.inputs.push(entry);
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => {
        entry.drawn = now();
        entry.rows = document.querySelectorAll('.mention-popup .mention-item').length;
      };
      ch.port2.postMessage(0);
    });
  }, true);
  b.field = () => document.querySelector('[data-testid="input-slot"] .msg-textarea');
  b.clear = () => { const f = b.field(); f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true })); return true; };
  /** Resolves once a frame after the one in which the list shows \`text\` as a message's text began. */
  b.shown = (text) => new Promise((resolve) => {
    const look = () => {
      const texts = document.querySelectorAll('.messages-container .msg-text');
      for (let i = texts.length - 1; i >= 0; i--)
        if (texts[i].textContent === text) {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => resolve(now());
          ch.port2.postMessage(0);
          return;
        }
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
  return true;
})()`;

const press = async (key, code, keyCode, text, modifiers = 0) => {
  const base = { key, code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode, modifiers };
  await page.send('Input.dispatchKeyEvent', {
    ...base,
    type: text === undefined ? 'rawKeyDown' : 'keyDown',
    ...(text === undefined ? {} : { text, unmodifiedText: text }),
  });
  await page.send('Input.dispatchKeyEvent', { ...base, type: 'keyUp' });
};
const letter = (ch) =>
  ch === ' ' ? press(' ', 'Space', 32, ' ') : press(ch, `Key${ch.toUpperCase()}`, ch.toUpperCase().charCodeAt(0), ch);

let traffic = null;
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
  await until(page, `!!document.querySelector('[data-testid="channel-${CHANNEL}"]')`, 60_000);
  await page.evaluateSettled(PAGE_SETUP);
  step('signed in');
  await page.evaluateSettled(`(document.querySelector('[data-testid="channel-${CHANNEL}"]').click(), true)`);
  await until(page, `!!document.querySelector('[data-testid="message-${lastSeeded}"]')`);
  await until(page, `!!window.__bench.field()`);
  step('channel open');

  // The background: another member's messages and typing frames of several members, 10 a second each.
  const sender = await openWs(server.port, server.certificate.cert);
  const token = server.world.signIn('user101', server.password).token;
  sender.sendJson({ type: 'auth', id: randomUUID(), payload: { token, last_seq: 0, platform: 'desktop' } });
  await sender.until(() => sender.frames().some((f) => f.type === 'ready'), 'ready');
  let tick = 0;
  traffic = setInterval(() => {
    tick++;
    sender.sendJson({
      type: 'chat_send',
      id: randomUUID(),
      payload: { channel_id: CHANNEL, content: `background ${tick}`, reply_to: null, attachments: [] },
    });
    server.inject({ type: 'typing', payload: { channel_id: CHANNEL, user_id: 102 + (tick % 5) } });
  }, 100);
  await sleep(2_000);
  step('background running');

  // Typing latency: keys at 10 a second.
  await page.evaluateSettled(`(window.__bench.field().focus(), window.__bench.clear())`);
  await sleep(300);
  const phrase = 'the quick brown fox jumps over the lazy dog ';
  const sent = [];
  const before = await page.evaluateSettled(`window.__bench.inputs.length`);
  for (let i = 0; i < KEYS; i++) {
    const at = wall();
    sent.push(at);
    await letter(phrase[i % phrase.length]);
    const wait = at + 100 - wall();
    if (wait > 0) await sleep(wait);
  }
  await sleep(500);
  const inputs = (await page.evaluateSettled(`window.__bench.inputs`)).slice(before);
  const fromKey = [];
  const fromEvent = [];
  for (const entry of inputs) {
    const i = entry.value.length - 1;
    if (i < 0 || i >= sent.length || !entry.drawn) continue;
    fromKey.push(entry.drawn - sent[i]);
    fromEvent.push(entry.drawn - entry.event);
  }

  console.log(
    `channel of ${SEEDED} messages open in a room of 5,000 members; background 10 messages and 10 typing frames a second (${tick} ticks)`,
  );
  console.log(
    `typing latency, key dispatch to the frame showing it (${fromKey.length} of ${KEYS} keys): median ${ms(median(fromKey))}, p99 ${ms(pct(fromKey, 99))}, worst ${ms(Math.max(...fromKey))}`,
  );
  console.log(`  from the page's event time: median ${ms(median(fromEvent))}, p99 ${ms(pct(fromEvent, 99))}`);

  // "@" and two letters, 5,000 members to match.
  step('typed');
  const mention = [];
  const mentionRows = [];
  for (let r = 0; r < MENTION_RUNS; r++) {
    await page.evaluateSettled(`(window.__bench.field().focus(), window.__bench.clear())`);
    await until(page, `!document.querySelector('.mention-popup')`);
    await sleep(200);
    const from = await page.evaluateSettled(`window.__bench.inputs.length`);
    const at = wall();
    await press('@', 'Digit2', 50, '@', 8);
    await letter('u');
    await letter('s');
    const done = await until(
      page,
      `(() => { const e = window.__bench.inputs.slice(${from}).find((x) => x.value === '@us' && x.drawn); return e ? [e.drawn, e.rows] : null; })()`,
    );
    mention.push(done[0] - at);
    mentionRows.push(done[1]);
  }
  await page.evaluateSettled(`window.__bench.clear()`);
  await until(page, `!document.querySelector('.mention-popup')`);

  console.log(
    `"@us" typed to the mention popup drawn for it (${MENTION_RUNS} runs, ${median(mentionRows)} rows drawn): median ${ms(median(mention))}, worst ${ms(Math.max(...mention))}`,
  );

  // Enter to the own message on screen.
  step('mentions done');
  const enter = [];
  for (let r = 0; r < ENTER_RUNS; r++) {
    const text = `bench enter ${r}`;
    await page.send('Input.insertText', { text });
    await sleep(120);
    const drawn = page.evaluate(`window.__bench.shown(${JSON.stringify(text)})`);
    const at = wall();
    await press('Enter', 'Enter', 13, '\r');
    const late = sleep(30_000).then(async () => {
      const seen = await page.evaluate(
        `JSON.stringify({ field: window.__bench.field().value, texts: [...document.querySelectorAll('.messages-container .msg-text')].slice(-3).map((e) => e.textContent) })`,
      );
      const sends = server.connections
        .flatMap((c) => c.received)
        .filter((f) => f.type === 'chat_send' && f.payload.content === text).length;
      throw new Error(`"${text}" not shown: ${seen}, chat_send ${sends}`);
    });
    await Promise.race([drawn, late]);
    enter.push((await drawn) - at);
    await sleep(150 + Math.floor(Math.random() * 50));
  }

  console.log(
    `Enter to the own message on screen through the server (${ENTER_RUNS} runs): median ${ms(median(enter))}, p90 ${ms(pct(enter, 90))}, worst ${ms(Math.max(...enter))}`,
  );
  clearInterval(traffic);
  traffic = null;
  sender.socket.destroy();
} finally {
  if (traffic) clearInterval(traffic);
  await stop();
  await server.stop();
}

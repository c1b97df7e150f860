// The emoji picker in the real program's web view, window shown (hidden, the
// window draws no frames):
//   DISPLAY=:99 node --experimental-websocket bench/emoji_picker.mjs
// Prints: loading the picker's module (the table parsed and its search texts
// made), the first open to its first frame, a re-open to its first frame and
// a search keystroke to its frame (medians of 20; the keystrokes come back to
// back, so the results' drawings wait, as they do while a user types), one
// search after a pause to the frame in which every visible result is drawn,
// and for scale a frame in which the page changed nothing. A frame counts as reached
// at the first task after the next animation frame's callbacks, that is once
// style, layout and paint of that frame have run.
import { resolve } from 'node:path';
import { build, loadConfigFromFile } from 'vite';
import { launchHalvo } from './cdp_util.mjs';

const ROOT = resolve(import.meta.dirname, '..');
const ENTRY_ID = '\0bench-emoji';
const ENTRY = `
import { EmojiPicker } from '${ROOT}/web/content/emoji_picker.ts';

const afterFrame = () =>
  new Promise((res) => requestAnimationFrame(() => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => res(performance.now());
    ch.port2.postMessage(0);
  }));

let picker = null;
function open() {
  picker?.destroy();
  const box = document.getElementById('bench-box');
  const t = performance.now();
  picker = EmojiPicker({ onSelect() {}, onClose() {} });
  box.appendChild(picker.element);
  return afterFrame().then((end) => end - t);
}

// Typing "smiling face" and "флаг", then clearing the field: 20 keystrokes.
const QUERIES = ['s', 'sm', 'smi', 'smil', 'smili', 'smiling', 'smiling ', 'smiling f', 'smiling fa', 'smiling face',
  '', 'ф', 'фл', 'фла', 'флаг', 'фла', 'фл', 'ф', '', 'o'];

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

window.emojiBench = async () => {
  document.getElementById('app').hidden = true;
  const box = document.createElement('div');
  box.id = 'bench-box';
  box.style.setProperty('position', 'fixed');
  box.style.setProperty('left', '40px');
  box.style.setProperty('top', '40px');
  document.body.appendChild(box);
  await afterFrame();
  const first = await open();
  const reopen = [];
  for (let i = 0; i < 20; i++) reopen.push(await open());
  const input = picker.element.querySelector('.ep-search');
  const keys = [];
  for (const q of QUERIES) {
    const t = performance.now();
    input.value = q;
    input.dispatchEvent(new Event('input'));
    keys.push((await afterFrame()) - t);
  }
  const cells = picker.element.querySelectorAll(".ep-emoji").length;
  // One search after a pause: from the keystroke to the frame in which every
  // visible result has its drawing (drawings wait while keystrokes come fast).
  await new Promise((r) => setTimeout(r, 500));
  const area = picker.element.querySelector('.ep-scroll-area');
  const t0 = performance.now();
  input.value = 'cat';
  input.dispatchEvent(new Event('input'));
  let drawn = NaN;
  for (;;) {
    const end = await afterFrame();
    const box = area.getBoundingClientRect();
    const shown = [...area.querySelectorAll('.ep-emoji')].filter((c) => {
      const r = c.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom;
    });
    const ready = shown.every((c) => { const i = c.querySelector('img'); return !i || (i.complete && i.hasAttribute('src')); });
    if (shown.length > 0 && ready) { drawn = end - t0; break; }
    if (end - t0 > 5000) break;
  }
  // For scale: a frame in which the page changed nothing.
  const idle = [];
  for (let i = 0; i < 20; i++) {
    const t = performance.now();
    idle.push((await afterFrame()) - t);
  }
  return { drawn, idle: median(idle), first, reopen: median(reopen), key: median(keys), keyMax: Math.max(...keys), cells };
};
`;

async function bundle() {
  // The picker's table comes from the build's own plugin.
  const loaded = await loadConfigFromFile({ command: 'build', mode: 'production' }, resolve(ROOT, 'vite.config.ts'));
  const table = loaded.config.plugins.flat().find((p) => p?.name === 'halvo-emoji-table');
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    plugins: [
      {
        name: 'bench-entry',
        resolveId: (id) => (id === ENTRY_ID ? ENTRY_ID : null),
        load: (id) => (id === ENTRY_ID ? ENTRY : null),
      },
      table,
    ],
    build: {
      write: false,
      target: 'chrome102',
      minify: true,
      cssCodeSplit: false,
      rollupOptions: {
        input: ENTRY_ID,
        output: { format: 'iife', entryFileNames: 'bench.js', assetFileNames: 'bench[extname]' },
      },
    },
  });
  const result = Array.isArray(out) ? out[0] : out;
  const js = result.output.find((o) => o.type === 'chunk').code;
  const css = result.output
    .filter((o) => o.type === 'asset' && o.fileName.endsWith('.css'))
    .map((o) => String(o.source))
    .join('\n');
  return { js, css };
}

const { js, css } = await bundle();
const halvo = await launchHalvo();
const page = halvo.page;
await page.evaluateSettled(
  `new Promise((r) => document.readyState === 'complete' ? r() : addEventListener('load', r))`,
);
await page.evaluate(`window.__HALVO_IPC__.invoke('plugin:window|show', {}).then(() => true)`);
await page.evaluate(`(() => {
  const sheet = document.createElement('style');
  sheet.textContent = ${JSON.stringify(css)};
  document.head.appendChild(sheet);
})()`);
const loadMs = await page.evaluate(`(() => { const t = performance.now(); ${js}; return performance.now() - t; })()`);
const engine = await page.evaluate(`/Chrome\\/([\\d.]+)/.exec(navigator.userAgent)[1]`);
const r = await page.evaluate('window.emojiBench()');
await halvo.stop();

console.log(
  `the real program (Chromium ${engine}), window shown, ${r.cells} cells in the list after the last keystroke`,
);
console.log(`  module load (table parsed, search texts made): ${loadMs.toFixed(1)} ms`);
console.log(`  first open to first frame: ${r.first.toFixed(1)} ms`);
console.log(`  re-open to first frame: median of 20 ${r.reopen.toFixed(1)} ms`);
console.log(`  a frame with nothing changed, for scale: median of 20 ${r.idle.toFixed(1)} ms`);
console.log(`  one search after a pause, to the frame with every visible drawing: ${r.drawn.toFixed(1)} ms`);
console.log(`  search keystroke to its frame: median of 20 ${r.key.toFixed(1)} ms (slowest ${r.keyMax.toFixed(1)} ms)`);

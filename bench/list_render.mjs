// A keyed list of 5,000 rows drawn with the view layer's templates (lit-html
// with keyed `repeat`) against the same list built with `makeElement` and
// rebuilt whole, in Debian's Chromium and in the real program's web view.
//   DISPLAY=:99 node --experimental-websocket bench/list_render.mjs
// Prints, per engine and per way: the first render of the list, and one row's
// change until it is drawn again (medians; each figure includes the style and
// layout pass that reading the list's size forces, the script part of the
// first render is given apart), and how many of the
// 5,000 row elements survive that change.
import { resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { launchHalvo } from './cdp_util.mjs';

const SHELL = resolve(import.meta.dirname, '../web/shell');
const ENTRY_ID = '\0bench-list';
const ENTRY = `
import { html, render } from 'lit-html';
import { repeat } from 'lit-html/directives/repeat.js';
import { clearChildren, makeElement } from '${SHELL}/dom.ts';

const ROWS = 5000;
const rows = Array.from({ length: ROWS }, (_, i) => ({
  id: i + 1,
  name: 'user' + (i + 1),
  text: 'Message number ' + (i + 1) + ' in the channel',
  unread: i % 7,
}));

const litRow = (r) => html\`<li class="row" data-id=\${r.id}><span class="name">\${r.name}</span><span class="text">\${r.text}</span><span class="badge">\${r.unread}</span></li>\`;
const litList = (container, list) =>
  render(html\`<ul class="bench-list">\${repeat(list, (r) => r.id, litRow)}</ul>\`, container);

function domList(container, list) {
  clearChildren(container);
  const ul = makeElement('ul', { class: 'bench-list' });
  for (const r of list) {
    const li = makeElement('li', { class: 'row', 'data-id': r.id });
    li.append(
      makeElement('span', { class: 'name' }, r.name),
      makeElement('span', { class: 'text' }, r.text),
      makeElement('span', { class: 'badge' }, String(r.unread)),
    );
    ul.appendChild(li);
  }
  container.appendChild(ul);
}

const WAYS = { lit: litList, makeElement: domList };

function freshContainer() {
  const c = document.createElement('div');
  c.style.setProperty('width', '800px');
  c.style.setProperty('position', 'absolute');
  c.style.setProperty('left', '0');
  c.style.setProperty('top', '0');
  document.body.appendChild(c);
  return c;
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

window.listBench = (firstRuns, updates) => {
  const out = {};
  for (const [name, draw] of Object.entries(WAYS)) {
    // First render: a new container each time.
    const first = [];
    const firstScript = [];
    for (let i = 0; i < firstRuns + 2; i++) {
      const c = freshContainer();
      const t = performance.now();
      draw(c, rows);
      const drawn = performance.now();
      c.getBoundingClientRect();
      const ms = performance.now() - t;
      if (i >= 2) {
        // the first two warm up the engine
        first.push(ms);
        firstScript.push(drawn - t);
      }
      c.remove();
    }
    // One row's change: a new list in which one row object is replaced.
    const c = freshContainer();
    draw(c, rows);
    c.getBoundingClientRect();
    const before = Array.from(c.querySelectorAll('li'));
    let list = rows;
    const change = [];
    for (let i = 0; i < updates; i++) {
      const at = (i * 997) % ROWS;
      list = list.slice();
      list[at] = { ...list[at], text: 'Edited ' + i, unread: list[at].unread + 1 };
      const t = performance.now();
      draw(c, list);
      c.getBoundingClientRect();
      change.push(performance.now() - t);
    }
    const after = Array.from(c.querySelectorAll('li'));
    const kept = after.filter((li, i) => li === before[i]).length;
    const shown = c.querySelectorAll('li')[(updates - 1) * 997 % ROWS].children[1].textContent;
    c.remove();
    out[name] = { first: median(first), firstScript: median(firstScript), change: median(change), kept, shown };
  }
  return out;
};
`;

async function bundle() {
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    plugins: [
      {
        name: 'bench-entry',
        resolveId: (id) => (id === ENTRY_ID ? ENTRY_ID : null),
        load: (id) => (id === ENTRY_ID ? ENTRY : null),
      },
    ],
    build: {
      write: false,
      target: 'chrome102',
      minify: true,
      rollupOptions: { input: ENTRY_ID, output: { format: 'iife', entryFileNames: 'bench.js' } },
    },
  });
  const result = Array.isArray(out) ? out[0] : out;
  return result.output.find((o) => o.type === 'chunk').code;
}

const FIRST_RUNS = 10;
const UPDATES = 50;
const script = await bundle();
const call = `window.listBench(${FIRST_RUNS}, ${UPDATES})`;

function print(engine, r) {
  console.log(`${engine}:`);
  for (const [name, f] of Object.entries(r)) {
    console.log(
      `  ${name.padEnd(12)} first render ${f.first.toFixed(1)} ms (script ${f.firstScript.toFixed(1)} ms), one row changed ${f.change.toFixed(2)} ms, ` +
        `${f.kept} of 5,000 row elements kept (redrawn row shows "${f.shown}")`,
    );
  }
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'],
});
const page = await browser.newPage({ viewport: { width: 1100, height: 700 } });
await page.setContent('<!doctype html><html><body></body></html>');
await page.addScriptTag({ content: script });
const version = browser.version();
print(`Debian's Chromium ${version}`, await page.evaluate(call));
await browser.close();

const halvo = await launchHalvo();
await halvo.page.evaluateSettled(
  `new Promise((r) => document.readyState === 'complete' ? r() : addEventListener('load', r))`,
);
await halvo.page.evaluate(script);
const engine = await halvo.page.evaluate(`/Chrome\\/([\\d.]+)/.exec(navigator.userAgent)[1]`);
print(`the real program (Chromium ${engine})`, await halvo.page.evaluate(call));
await halvo.stop();

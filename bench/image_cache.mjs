// Memory of the real program's page while 500 distinct images of about
// 300 KB each come from the test server through the image cache and are
// shown, and after the views that showed them are gone.
//   DISPLAY=:99 node --experimental-websocket bench/image_cache.mjs [images]
// Two ways of showing them: a list of image boxes that keeps every image
// shown (a long chat scrolled through), then the lightbox paging through a
// gallery of all of them. Prints, after each, the renderer's proportional set
// size and the page's JS heap (DevTools protocol, garbage collected first),
// the same once its views are gone (and once more after a critical
// memory-pressure signal, for what the engine still keeps), and the most the
// cache's memory map held at any moment against its bounds.
import { randomBytes } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { request } from 'node:https';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { deflateSync } from 'node:zlib';
import { build } from 'vite';
import { compileServer } from '../tests/server/compile.mjs';
import { launchHalvo } from './cdp_util.mjs';

const IMAGES = Number(process.argv[2] ?? 500);
const WEB = resolve(import.meta.dirname, '../web');

// ---- the images: PNGs of random pixels, stored (not compressed), about 300 KB each

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
function png(width, height) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA
  const rows = [];
  for (let y = 0; y < height; y++) rows.push(Buffer.from([0]), randomBytes(width * 4));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.concat(rows), { level: 0 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// ---- the server and the uploads

const out = compileServer();
const { TestServer } = await import(pathToFileURL(join(out, 'server.js')).href);
const server = await TestServer.start({ quiet: true });
const token = server.signIn();

function upload(name, body) {
  const boundary = '----halvo-bench-image-cache';
  const form = Buffer.concat([
    Buffer.from(
      `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${name}"\r\nContent-Type: image/png\r\n\r\n`,
    ),
    body,
    Buffer.from(`\r\n--${boundary}--\r\n`),
  ]);
  return new Promise((resolveUpload, reject) => {
    const req = request(
      {
        host: '127.0.0.1',
        port: server.port,
        path: '/api/v1/uploads',
        method: 'POST',
        ca: server.certificate.cert,
        servername: 'localhost',
        agent: false,
        headers: {
          'Content-Type': `multipart/form-data; boundary=${boundary}`,
          'Content-Length': form.length,
          Authorization: `Bearer ${token}`,
        },
      },
      (res) => {
        let text = '';
        res.on('data', (d) => (text += d));
        res.on('end', () =>
          res.statusCode === 200 || res.statusCode === 201 ? resolveUpload(JSON.parse(text)) : reject(new Error(text)),
        );
      },
    );
    req.on('error', reject);
    req.end(form);
  });
}

const urls = [];
let bytes = 0;
for (let i = 0; i < IMAGES; i++) {
  const body = png(280, 268);
  bytes += body.length;
  const answer = await upload(`bench-${i}.png`, body);
  urls.push(`${server.url}${answer.url}`);
}

// ---- the page's side, bundled from web/

const ENTRY_ID = '\0bench-image-cache';
const ENTRY = `
import { fetchImageAsDataUrl, clearImageCache, imageCacheUse, MEMORY_MAX_CHARS, MEMORY_MAX_ENTRIES } from '${WEB}/content/image_cache.ts';
import { currentLightbox, openImageLightbox, setServerHost } from '${WEB}/content/lightbox.ts';

const peak = { entries: 0, chars: 0 };
const note = () => {
  const use = imageCacheUse();
  peak.entries = Math.max(peak.entries, use.entries);
  peak.chars = Math.max(peak.chars, use.chars);
};
const decoded = (img) => (img.complete && img.naturalWidth > 0 ? Promise.resolve() : img.decode().catch(() => {}));

window.imageBench = {
  bounds: { entries: MEMORY_MAX_ENTRIES, chars: MEMORY_MAX_CHARS },
  peak,
  setHost: (host) => setServerHost(host),
  // Every image shown in a list of boxes, as a long chat scrolled through keeps them.
  async list(urls) {
    const list = document.createElement('div');
    list.className = 'bench-list';
    document.body.append(list);
    let shown = 0;
    for (const url of urls) {
      const dataUrl = await fetchImageAsDataUrl(url);
      note();
      if (dataUrl === null) continue;
      const img = document.createElement('img');
      img.src = dataUrl;
      img.width = 140;
      list.append(img);
      await decoded(img);
      if (img.naturalWidth > 0) shown++;
    }
    return shown;
  },
  dropList() {
    document.querySelector('.bench-list')?.remove();
  },
  // The lightbox on a gallery of every image, paged from the first to the last.
  async lightbox(urls) {
    clearImageCache();
    const list = document.createElement('div');
    list.className = 'messages-container';
    for (const url of urls) {
      const box = document.createElement('div');
      box.dataset.lbType = 'image';
      box.dataset.lbSrc = url;
      box.dataset.lbMime = 'image/png';
      box.dataset.lbProxy = '1';
      list.append(box);
    }
    document.body.append(list);
    openImageLightbox(urls[0], 'first.png');
    const shownOf = () => document.querySelector('.halvo-lightbox-img');
    let shown = 0;
    for (let i = 0; i < urls.length; i++) {
      if (i > 0) document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }));
      for (let t = 0; t < 2000 && (!shownOf() || !shownOf().src.startsWith('data:')); t++)
        await new Promise((r) => setTimeout(r, 5));
      note();
      const img = shownOf();
      if (img) {
        await decoded(img);
        if (img.naturalWidth > 0) shown++;
      }
    }
    return { shown, index: currentLightbox().gallery.index };
  },
  dropLightbox() {
    currentLightbox()?.destroy();
    document.querySelector('.messages-container')?.remove();
    clearImageCache();
  },
};
`;

async function bundle() {
  const result = await build({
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
      cssCodeSplit: false,
      rollupOptions: { input: ENTRY_ID, output: { format: 'iife', entryFileNames: 'bench.js' } },
    },
  });
  const output = (Array.isArray(result) ? result[0] : result).output;
  return output.find((o) => o.type === 'chunk').code;
}

// ---- DevTools: the raw answers (heap figures), which the shared helper's page client does not give

async function devtools(port) {
  for (;;) {
    const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
    const t = list.find((x) => x.type === 'page' && x.url.startsWith('app://localhost/'));
    if (t) {
      const ws = new WebSocket(t.webSocketDebuggerUrl);
      await new Promise((res, rej) => ((ws.onopen = res), (ws.onerror = rej)));
      let next = 1;
      const pending = new Map();
      ws.onmessage = (e) => {
        const m = JSON.parse(e.data);
        const p = pending.get(m.id);
        if (!p) return;
        pending.delete(m.id);
        if (m.error) p.reject(new Error(JSON.stringify(m.error)));
        else p.resolve(m.result);
      };
      return {
        send(method, params = {}) {
          const id = next++;
          ws.send(JSON.stringify({ id, method, params }));
          return new Promise((resolveSend, reject) => pending.set(id, { resolve: resolveSend, reject }));
        },
        close: () => ws.close(),
      };
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * The proportional set size of the renderers below `pid`: the processes the
 * web engine's zygote forked (they keep the zygote's command line).
 */
function rendererPssKiB(pid) {
  const procs = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      procs.push({ pid: Number(entry), ppid, cmd: readFileSync(`/proc/${entry}/cmdline`, 'utf8') });
    } catch {}
  }
  const below = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of procs) {
      if (!below.has(p.pid) && below.has(p.ppid)) {
        below.add(p.pid);
        grew = true;
      }
    }
  }
  const zygotes = new Set(procs.filter((p) => below.has(p.pid) && p.cmd.includes('--type=zygote')).map((p) => p.pid));
  let total = 0;
  for (const p of procs) {
    if (!zygotes.has(p.ppid) || !below.has(p.pid)) continue;
    try {
      const m = /Pss:\s+(\d+) kB/.exec(readFileSync(`/proc/${p.pid}/smaps_rollup`, 'utf8'));
      if (m) total += Number(m[1]);
    } catch {}
  }
  return total;
}

const script = await bundle();
const { child, page, stop } = await launchHalvo();
await page.evaluateSettled(
  `new Promise((r) => document.readyState === 'complete' ? r() : addEventListener('load', r))`,
);
const tools = await devtools(devtoolsPort(child.pid));
await tools.send('Emulation.setDeviceMetricsOverride', {
  width: 1100,
  height: 760,
  deviceScaleFactor: 1,
  mobile: false,
});
await page.evaluate(script);
await page.evaluate(`window.imageBench.setHost(${JSON.stringify(server.host)})`);

/** The DevTools port the program was started with. */
function devtoolsPort(pid) {
  const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
  return Number(
    env
      .find((l) => l.startsWith('QTWEBENGINE_REMOTE_DEBUGGING='))
      .split(':')
      .pop(),
  );
}

const mib = (kib) => (kib / 1024).toFixed(1);
async function figures() {
  await tools.send('HeapProfiler.collectGarbage');
  await new Promise((r) => setTimeout(r, 1500));
  await tools.send('HeapProfiler.collectGarbage');
  const heap = await tools.send('Runtime.getHeapUsage');
  return { pss: rendererPssKiB(child.pid), heapUsed: heap.usedSize / 1024, heapTotal: heap.totalSize / 1024 };
}
const line = (what, f) =>
  console.log(
    `${what.padEnd(44)} renderer PSS ${mib(f.pss).padStart(7)} MiB   JS heap used ${mib(f.heapUsed).padStart(6)} MiB of ${mib(f.heapTotal)} MiB`,
  );

console.log(`${IMAGES} distinct images, ${(bytes / IMAGES / 1024).toFixed(0)} KiB each on average`);
line('before', await figures());
let t = Date.now();
const listed = await page.evaluate(`window.imageBench.list(${JSON.stringify(urls)})`);
const listSeconds = (Date.now() - t) / 1000;
line(`list: ${listed} shown (${listSeconds.toFixed(1)} s)`, await figures());
await page.evaluate('window.imageBench.dropList()');
line('list gone', await figures());
t = Date.now();
const paged = await page.evaluate(`window.imageBench.lightbox(${JSON.stringify(urls)})`);
line(`lightbox: ${paged.shown} shown, at ${paged.index} (${((Date.now() - t) / 1000).toFixed(1)} s)`, await figures());
await page.evaluate('window.imageBench.dropLightbox()');
line('lightbox gone', await figures());
// What of the rest the engine gives back when told memory is short (decoded images, caches).
await tools.send('Memory.simulatePressureNotification', { level: 'critical' });
line('then a critical memory-pressure signal', await figures());

const { bounds, peak } = await page.evaluate('({ bounds: window.imageBench.bounds, peak: window.imageBench.peak })');
const within = peak.entries <= bounds.entries && peak.chars <= bounds.chars;
console.log(
  `memory map at most ${peak.entries} entries and ${mib(peak.chars / 1024)} Mi characters ` +
    `(bounds ${bounds.entries} entries, ${mib(bounds.chars / 1024)} Mi characters): ${within ? 'within its bounds' : 'PAST ITS BOUNDS'}`,
);
tools.close();
await stop();
await server.stop?.();
process.exit(within ? 0 : 1);

// 200 MiB to the project's test server on loopback: through the host's
// upload_file_native from the real program's page, through the page's own
// upload of a file it holds (the REST client's form, which crosses the
// bridge in pieces to the host's HTTPS), and through Node's own HTTPS client
// (the same multipart body, chunked) in the same run.
//   DISPLAY=:99 node --experimental-websocket bench/uploads.mjs [MiB]
// Prints each rate in MiB/s, the native rate as a share of Node's, and the
// peak growth of the proportional set size of the host process (native and
// pieces) and of the page's renderer process (pieces), sampled every 20 ms.
import { randomBytes } from 'node:crypto';
import { createReadStream, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { build } from 'vite';
import { compileServer } from '../tests/server/compile.mjs';
import { launchHalvo } from './cdp_util.mjs';

// The page's side: the REST client's upload of a File made in the page (1 MiB
// of random bytes repeated), timed in the page.
const ENTRY_ID = '\0uploads-entry';
const ENTRY = `
import { ApiClient } from ${JSON.stringify(join(import.meta.dirname, '../web/connection/api_client.ts'))};
// The File is made first (its bytes live in the engine's blob store, in the
// host process), so that the figures taken around the upload leave it out.
window.__piecesFile = (mib) => {
  const block = new Uint8Array(1024 * 1024);
  for (let at = 0; at < block.length; at += 65536) crypto.getRandomValues(block.subarray(at, at + 65536));
  window.__file = new File(Array.from({ length: mib }, () => block), 'pieces.bin');
  return window.__file.size;
};
window.__piecesUpload = async (host, token) => {
  const file = window.__file;
  const api = new ApiClient({ host, token });
  const started = performance.now();
  const answer = await api.uploadFile(file);
  return { ms: performance.now() - started, id: answer.id };
};
`;
async function pageBundle() {
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    plugins: [
      {
        name: 'uploads-entry',
        resolveId: (id) => (id === ENTRY_ID ? ENTRY_ID : null),
        load: (id) => (id === ENTRY_ID ? ENTRY : null),
      },
    ],
    build: {
      write: false,
      target: 'chrome102',
      minify: true,
      rollupOptions: { input: ENTRY_ID, output: { format: 'iife', entryFileNames: 'uploads.js' } },
    },
  });
  const result = Array.isArray(out) ? out[0] : out;
  return result.output.find((o) => o.type === 'chunk').code;
}
const script = await pageBundle();

const MIB = Number(process.argv[2] ?? 200);
const SIZE = MIB * 1024 * 1024;
const out = compileServer();
const { TestServer } = await import(pathToFileURL(join(out, 'server.js')).href);
const server = await TestServer.start({ quiet: true });
const token = server.signIn();

const dir = mkdtempSync(join(tmpdir(), 'halvo-bench-uploads-'));
const file = join(dir, 'payload.bin');
// Random bytes in 1 MiB blocks, so the file is made quickly.
const block = randomBytes(1024 * 1024);
writeFileSync(file, Buffer.concat(Array.from({ length: MIB }, () => block)));

function nodeUpload() {
  const boundary = '----halvo-bench';
  return new Promise((resolve, reject) => {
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
          Authorization: `Bearer ${token}`,
          'Content-Type': `multipart/form-data; boundary=${boundary}`,
          'Transfer-Encoding': 'chunked',
        },
      },
      (res) => {
        let body = '';
        res.on('data', (d) => (body += d));
        res.on('end', () => (res.statusCode === 200 ? resolve(body) : reject(new Error(`${res.statusCode} ${body}`))));
      },
    );
    req.on('error', reject);
    req.write(
      `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="payload.bin"\r\n` +
        'Content-Type: application/octet-stream\r\n\r\n',
    );
    const stream = createReadStream(file, { highWaterMark: 64 * 1024 });
    stream.on('error', reject);
    stream.on('end', () => req.end(`\r\n--${boundary}--\r\n`));
    stream.pipe(req, { end: false });
  });
}

const hostPssKiB = (pid) => {
  const m = /Pss:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
  return m ? Number(m[1]) : 0;
};

/**
 * The web engine's renderers: forked by its zygote processes (which the host
 * starts), so the processes two or more levels below the host; a fork keeps
 * the zygote's command line, so it cannot tell them.
 */
function rendererPids(root) {
  const parentOf = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parentOf.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}
  }
  const depth = (pid) => {
    for (let d = 0, p = pid; d < 8; d++, p = parentOf.get(p)) if (p === root) return d;
    return -1;
  };
  return [...parentOf.keys()].filter((pid) => depth(pid) >= 2);
}
const sumPss = (pids) =>
  pids.reduce(
    (sum, pid) =>
      sum +
      (() => {
        try {
          return hostPssKiB(pid);
        } catch {
          return 0;
        }
      })(),
    0,
  );

const { child, page, stop } = await launchHalvo();
await page.evaluateSettled(
  `new Promise((r) => document.readyState === 'complete' ? r() : addEventListener('load', r))`,
);
const nativeUpload = () =>
  page.evaluate(`(async () => {
    const ipc = window.__HALVO_IPC__;
    await ipc.invoke('upload_file_native', { filePath: ${JSON.stringify(file)},
      uploadUrl: ${JSON.stringify(server.url + '/api/v1/uploads')}, token: ${JSON.stringify(token)}, uploadId: 'bench' });
    return true;
  })()`);

await page.evaluate(script);
await page.evaluate(`window.__piecesFile(${MIB})`);
const piecesUpload = () =>
  page.evaluate(`window.__piecesUpload(${JSON.stringify(server.host)}, ${JSON.stringify(token)})`);

// One round of each first, so that none pays for a first run (the host
// records the server's certificate then).
await nativeUpload();
await piecesUpload();
await nodeUpload();
const baseline = hostPssKiB(child.pid);
let peak = baseline;
const sampler = setInterval(() => (peak = Math.max(peak, hostPssKiB(child.pid))), 20);
let t = performance.now();
await nativeUpload();
const nativeSeconds = (performance.now() - t) / 1000;
clearInterval(sampler);
t = performance.now();
await nodeUpload();
const nodeSeconds = (performance.now() - t) / 1000;

const renderers = rendererPids(child.pid);
const piecesHostBase = hostPssKiB(child.pid);
const piecesRendererBase = sumPss(renderers);
let piecesHostPeak = piecesHostBase;
let piecesRendererPeak = piecesRendererBase;
const piecesSampler = setInterval(() => {
  piecesHostPeak = Math.max(piecesHostPeak, hostPssKiB(child.pid));
  piecesRendererPeak = Math.max(piecesRendererPeak, sumPss(renderers));
}, 20);
const pieces = await piecesUpload();
clearInterval(piecesSampler);
const piecesSeconds = pieces.ms / 1000;

for (const u of server.uploads.slice(-3))
  if (u.size !== SIZE) throw new Error(`the server received ${u.size} bytes, not ${SIZE}`);
const rate = (s) => MIB / s;
console.log(`upload_file_native: ${MIB} MiB in ${nativeSeconds.toFixed(2)} s, ${rate(nativeSeconds).toFixed(0)} MiB/s`);
console.log(`page pieces: ${MIB} MiB in ${piecesSeconds.toFixed(2)} s, ${rate(piecesSeconds).toFixed(0)} MiB/s`);
console.log(`Node's https client: ${MIB} MiB in ${nodeSeconds.toFixed(2)} s, ${rate(nodeSeconds).toFixed(0)} MiB/s`);
console.log(`native / Node: ${(nodeSeconds / nativeSeconds).toFixed(2)}`);
console.log(
  `host PSS: ${(baseline / 1024).toFixed(1)} MiB before, peak growth ${((peak - baseline) / 1024).toFixed(1)} MiB`,
);
const mib = (kib) => (kib / 1024).toFixed(1);
console.log(
  `pieces: host PSS ${mib(piecesHostBase)} MiB before, peak growth ${mib(piecesHostPeak - piecesHostBase)} MiB; ` +
    `renderer PSS ${mib(piecesRendererBase)} MiB before (${renderers.length} processes), peak growth ${mib(piecesRendererPeak - piecesRendererBase)} MiB`,
);

await stop();
await server.stop();
rmSync(dir, { recursive: true, force: true });

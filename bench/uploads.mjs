// 200 MiB to the project's test server on loopback: through the host's
// upload_file_native from the real program's page, and through Node's own
// HTTPS client (the same multipart body, chunked) in the same run.
//   DISPLAY=:99 node --experimental-websocket bench/uploads.mjs [MiB]
// Prints each rate in MiB/s, the native rate as a share of Node's, and the
// peak growth of the host process's proportional set size during the native
// upload (sampled every 20 ms).
import { randomBytes } from 'node:crypto';
import { createReadStream, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { compileServer } from '../tests/server/compile.mjs';
import { launchHalvo } from './cdp_util.mjs';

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

// One round of each first, so that neither pays for a first run (the host
// records the server's certificate then).
await nativeUpload();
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

for (const u of server.uploads.slice(-2))
  if (u.size !== SIZE) throw new Error(`the server received ${u.size} bytes, not ${SIZE}`);
const rate = (s) => MIB / s;
console.log(`upload_file_native: ${MIB} MiB in ${nativeSeconds.toFixed(2)} s, ${rate(nativeSeconds).toFixed(0)} MiB/s`);
console.log(`Node's https client: ${MIB} MiB in ${nodeSeconds.toFixed(2)} s, ${rate(nodeSeconds).toFixed(0)} MiB/s`);
console.log(`native / Node: ${(nodeSeconds / nativeSeconds).toFixed(2)}`);
console.log(
  `host PSS: ${(baseline / 1024).toFixed(1)} MiB before, peak growth ${((peak - baseline) / 1024).toFixed(1)} MiB`,
);

await stop();
await server.stop();
rmSync(dir, { recursive: true, force: true });

// The host's native upload and streamed save in the real program against the
// protocol test server: the progress events a file's size gives, the bytes
// the server received, the server's failures as the page sees them, and a
// save that lands whole or leaves nothing.
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { ipc, launchHost, loaded, type HostProcess } from './host';
import { TestServer } from '../server/server.ts';

const sha256 = (b: Buffer) => createHash('sha256').update(b).digest('hex');

/**
 * The "upload-progress" values of a file of `size` bytes read 4,096 bytes at
 * a time: an event whenever a hundredth of the size (at least one byte) was
 * read since the last one, then the size itself once the answer's head came.
 */
function expectedProgress(size: number): number[] {
  const step = Math.max(Math.floor(size / 100), 1);
  const out: number[] = [];
  let read = 0;
  let last = 0;
  while (read < size) {
    read += Math.min(4096, size - read);
    if (read - last >= step) {
      last = read;
      out.push(read);
    }
  }
  out.push(size);
  return out;
}

describe('native upload and streamed save in the real program', () => {
  let server: TestServer;
  let host: HostProcess;
  let page: CdpSession;
  let token: string;
  let files: string;

  const upload = (filePath: string, uploadId: string, options: { token?: string; url?: string } = {}) =>
    page.evaluate<{ ok?: any; error?: string }>(
      ipc(`try {
          return { ok: await ipc.invoke('upload_file_native', { filePath: ${JSON.stringify(filePath)},
            uploadUrl: ${JSON.stringify(options.url ?? server.url + '/api/v1/uploads')},
            token: ${JSON.stringify(options.token ?? token)}, uploadId: ${JSON.stringify(uploadId)} }) };
        } catch (e) { return { error: String(e && e.message !== undefined ? e.message : e) }; }`),
    );
  const progress = (uploadId: string) =>
    page.evaluate<{ uploaded: number; total: number | null }[]>(
      `window.__progress.filter((p) => p.id === ${JSON.stringify(uploadId)}).map((p) => ({ uploaded: p.uploaded, total: p.total }))`,
    );
  const save = (url: string, path: string) =>
    page.evaluate<{ ok?: any; error?: string }>(
      ipc(`try {
          return { ok: await ipc.invoke('plugin:http|download', { url: ${JSON.stringify(url)},
            path: ${JSON.stringify(path)}, serverTrust: true }) };
        } catch (e) { return { error: String(e && e.message !== undefined ? e.message : e) }; }`),
    );

  beforeAll(async () => {
    server = await TestServer.start();
    token = server.signIn();
    host = await launchHost();
    files = join(host.home, 'files');
    mkdirSync(files);
    page = await host.page('app://localhost/index.html');
    await loaded(page);
    await page.evaluate(
      ipc(`window.__progress = [];
        ipc.listen('upload-progress', (e) => window.__progress.push(e.payload));
        return true;`),
    );
  });
  afterAll(async () => {
    page?.close();
    await host?.stop();
    await server?.stop();
  });
  beforeEach(() => {
    server.scenario = {};
  });

  it('sends 20 MiB with the progress its size gives, and the server holds the same bytes', async () => {
    const size = 20 * 1024 * 1024;
    const content = randomBytes(size);
    const path = join(files, 'big.bin');
    writeFileSync(path, content);
    const got = await upload(path, 'big');
    expect(got.error).toBeUndefined();
    expect(got.ok).toEqual({ id: expect.any(String), url: `/api/v1/files/${got.ok.id}`, filename: 'big.bin' });
    const record = server.uploads[server.uploads.length - 1]!;
    expect(record).toMatchObject({
      id: got.ok.id,
      filename: 'big.bin',
      type: 'application/octet-stream',
      size,
      sha256: sha256(content),
      framing: 'chunked',
      authorization: `Bearer ${token}`,
      parts: ['file'],
    });
    const events = await progress('big');
    expect(events.map((e) => e.uploaded)).toEqual(expectedProgress(size));
    expect(events.every((e) => e.total === size)).toBe(true);
  });

  it("answers the server's failures and refusals as errors", async () => {
    const path = join(files, 'clip.MoV');
    writeFileSync(path, randomBytes(70_000));
    const cases: {
      scenario?: object;
      token?: string;
      url?: string;
      check: (r: { ok?: any; error?: string }) => void;
    }[] = [
      { scenario: { uploadLimit: 1000 }, check: (r) => expect(r.error).toMatch(/^server returned 413: \{"error"/) },
      { scenario: { uploadAnswer: 'oops' }, check: (r) => expect(r.error).toBe('server returned 500: oops') },
      {
        scenario: { uploadAnswer: 'notJson' },
        check: (r) => expect(r.error).toBe('failed to parse response: the answer is not JSON'),
      },
      {
        scenario: { uploadAnswer: 'numericId' },
        check: (r) => expect(r.error).toBe('failed to parse response: the answer has no id'),
      },
      {
        scenario: { uploadDropAfterBytes: 20_000 },
        check: (r) => expect(r.error).toMatch(/^upload request failed: /),
      },
      { scenario: { uploadReadDelayMs: 2 }, check: (r) => expect(r.ok?.filename).toBe('clip.MoV') },
      { token: '', check: (r) => expect(r.error).toMatch(/^server returned 401: /) },
    ];
    for (const c of cases) {
      server.scenario = c.scenario ?? {};
      c.check(await upload(path, 'case', { token: c.token, url: c.url }));
    }
    const before = server.uploads.length;
    const plain = await upload(path, 'plain', { url: server.url.replace('https:', 'http:') + '/api/v1/uploads' });
    expect(plain.error).toMatch(/^upload request failed: /);
    expect(server.uploads.length).toBe(before);
  });

  it('saves 50 MiB whole through a temporary file, and a failed save leaves no file', async () => {
    const content = randomBytes(50 * 1024 * 1024);
    const source = join(files, 'movie.webm');
    writeFileSync(source, content);
    const sent = await upload(source, 'movie');
    expect(sent.error).toBeUndefined();
    const downloads = join(host.home, 'Downloads');
    mkdirSync(downloads);
    const target = join(downloads, 'movie.webm');
    const saved = await save(server.url + sent.ok.url, target);
    expect(saved).toEqual({ ok: { path: target, size: content.length } });
    expect(sha256(readFileSync(target))).toBe(sha256(content));

    const missing = join(downloads, 'missing.webm');
    const failed = await save(server.url + '/api/v1/files/no-such-file', missing);
    expect(failed.error).toBe('download failed: server returned 404');
    expect(readdirSync(downloads)).toEqual(['movie.webm']);
    const relative = await save(server.url + sent.ok.url, 'movie.webm');
    expect(relative.error).toMatch(/^forbidden path/);
  });
});

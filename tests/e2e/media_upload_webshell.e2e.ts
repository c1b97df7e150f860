// The plain web page's upload with progress in Debian's Chromium, served by
// the protocol test server from its own origin: the progress the request
// object reports, the bytes the server holds, and each of the server's
// failures as the page sees it.
import { createHash } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { type Browser, type Page } from 'playwright-core';
import { launchTrustingChromium } from './web_shell_served.ts';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { TestServer } from '../server/server.ts';
import { bundleEntry } from './web_bundle';

const WEB = resolve(import.meta.dirname, '../../web');
const ENTRY = `
import { ApiClient } from ${JSON.stringify(`${WEB}/connection/api_client.ts`)};
// A file of \`size\` bytes, byte i being i mod 251, so the server's digest can be checked.
const content = (size) => {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = i % 251;
  return bytes;
};
window.__upload = async (token, size, name) => {
  const api = new ApiClient({ host: location.host, token });
  const events = [];
  try {
    const ok = await api.uploadFile(new File([content(size)], name), undefined, (p) => events.push(p));
    return { ok, events };
  } catch (e) {
    return { error: { name: e.name, status: e.status, code: e.code, message: e.message }, events };
  }
};
`;

const sha256 = (b: Buffer) => createHash('sha256').update(b).digest('hex');
const content = (size: number) => Buffer.from(Uint8Array.from({ length: size }, (_, i) => i % 251));

describe("the web page's upload with progress", () => {
  let webDir: string;
  let server: TestServer;
  let browser: Browser;
  let page: Page;
  let token: string;

  const upload = (size: number, name: string, as = token) =>
    page.evaluate(([t, s, n]) => (window as any).__upload(t, s, n), [as, size, name] as const) as Promise<{
      ok?: { id: string; url: string; filename: string };
      error?: { name: string; status: number; code: string; message: string };
      events: { loaded: number; total: number | null }[];
    }>;

  beforeAll(async () => {
    webDir = mkdtempSync(join(tmpdir(), 'halvo-upload-web-'));
    writeFileSync(
      join(webDir, 'index.html'),
      '<!doctype html><html><body><script src="probe.js"></script></body></html>',
    );
    writeFileSync(join(webDir, 'probe.js'), (await bundleEntry(ENTRY)).js);
    server = await TestServer.start({ webRoot: webDir });
    token = server.signIn();
    browser = await launchTrustingChromium(server.certificate.cert);
    page = await browser.newPage();
    await page.goto(server.webUrl, { waitUntil: 'load' });
    await page.waitForFunction(() => typeof (window as any).__upload === 'function');
  });
  afterAll(async () => {
    await browser?.close();
    await server?.stop();
    if (webDir) rmSync(webDir, { recursive: true, force: true });
  });
  beforeEach(() => {
    server.scenario = {};
  });

  it('sends the file with rising progress up to the whole body, and the server holds the same bytes', async () => {
    const size = 3 * 1024 * 1024 + 17;
    const got = await upload(size, 'clip.MoV');
    expect(got.error).toBeUndefined();
    expect(got.ok).toMatchObject({ url: `/api/v1/files/${got.ok!.id}`, filename: 'clip.MoV' });
    const record = server.uploads[server.uploads.length - 1]!;
    expect(record).toMatchObject({ id: got.ok!.id, size, sha256: sha256(content(size)), framing: 'length' });
    expect(record.authorization).toBe(`Bearer ${token}`);
    const loaded = got.events.map((e) => e.loaded);
    expect(loaded.length).toBeGreaterThan(0);
    expect(loaded).toEqual([...loaded].sort((a, b) => a - b));
    // The request body is the multipart form: the file and its framing.
    const total = got.events[0]!.total!;
    expect(total).toBeGreaterThan(size);
    expect(got.events.every((e) => e.total === total)).toBe(true);
    expect(loaded[loaded.length - 1]).toBe(total);
  });

  it("answers each of the server's failures as a failure", async () => {
    const cases: { scenario: object; token?: string; check: (r: Awaited<ReturnType<typeof upload>>) => void }[] = [
      {
        scenario: { uploadLimit: 1000 },
        check: (r) =>
          expect(r.error).toMatchObject({
            name: 'ApiClientError',
            status: 413,
            code: 'PAYLOAD_TOO_LARGE',
            message: "the file is larger than the server's limit of 1000 bytes",
          }),
      },
      {
        scenario: { uploadAnswer: 'oops' },
        check: (r) =>
          expect(r.error).toMatchObject({ status: 500, code: 'UPLOAD_FAILED', message: 'upload failed (500)' }),
      },
      {
        scenario: { uploadAnswer: 'notJson' },
        check: (r) =>
          expect(r.error).toMatchObject({ status: 200, code: 'PARSE_ERROR', message: 'invalid upload response' }),
      },
      {
        scenario: { uploadAnswer: 'numericId' },
        check: (r) => expect(r.error?.message).toBe('the server answered the upload without a file id'),
      },
      {
        scenario: { uploadDropAfterBytes: 20_000 },
        check: (r) => expect(r.error).toMatchObject({ status: 0, code: 'NETWORK', message: 'upload network error' }),
      },
      {
        scenario: {},
        token: 'not-a-session',
        check: (r) => expect(r.error).toMatchObject({ status: 401 }),
      },
      {
        scenario: { uploadReadDelayMs: 2 },
        check: (r) => {
          expect(r.error).toBeUndefined();
          expect(r.ok?.filename).toBe('slow.bin');
        },
      },
    ];
    for (const c of cases) {
      server.scenario = c.scenario;
      const name = 'uploadReadDelayMs' in c.scenario ? 'slow.bin' : 'case.bin';
      const got = await upload(200_000, name, c.token ?? token);
      c.check(got);
    }
  });
});

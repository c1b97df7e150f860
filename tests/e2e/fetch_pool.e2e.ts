// The host's kept connections to the chat server, in the real program
// against the protocol test server (Node, which ends idle connections after
// 5 s), counted by the TLS handshakes the server sees.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { ipc, launchHost, type HostProcess } from './host';
import { TestServer } from '../server/server.ts';

describe("the host's HTTPS keeps connections to the chat server", () => {
  let server: TestServer;
  let host: HostProcess;
  let page: CdpSession;
  let rid = 1;

  /** One GET whose body the page reads to its end, as hostFetch does. */
  const get = (path: string) =>
    page.evaluate<string>(
      ipc(`let ended;
        const done = new Promise((resolve) => (ended = resolve));
        const channel = ipc.channel((data) => { const b = new Uint8Array(data); if (b[0] !== 0) ended(b[0]); });
        const head = await ipc.invoke('plugin:http|fetch', { rid: ${rid++}, url: ${JSON.stringify(server.url + path)},
          method: 'GET', headers: [], body: null, serverTrust: true, channel }).catch((e) => ({ status: 'rejected: ' + e }));
        if (head.status !== 200) return String(head.status);
        await ipc.invoke('plugin:http|fetch_read_body', { rid: ${rid - 1} });
        return (await done) === 1 ? 'read' : 'failed';`),
    );

  beforeAll(async () => {
    server = await TestServer.start();
    host = await launchHost();
    page = await host.mainPage();
  });
  afterAll(async () => {
    page?.close();
    await host?.stop();
    await server?.stop();
  });

  it('reuses one connection for requests in a row, and connects anew after the server ended it', async () => {
    const before = server.completedHandshakes;
    for (let i = 0; i < 5; i++) expect(await get('/api/v1/health')).toBe('read');
    expect(server.completedHandshakes - before).toBe(1);
    await new Promise((r) => setTimeout(r, 6000));
    expect(await get('/api/v1/health')).toBe('read');
    expect(server.completedHandshakes - before).toBe(2);
  });

  it('lets a seventh request through while six bodies stay unread', async () => {
    const first = rid;
    const heads = await page.evaluate<number[]>(
      ipc(`return await Promise.all(Array.from({ length: 6 }, (_, i) =>
          ipc.invoke('plugin:http|fetch', { rid: ${first} + i, url: ${JSON.stringify(server.url + '/api/v1/health')},
            method: 'GET', headers: [], body: null, serverTrust: true, channel: ipc.channel(() => {}) })
          .then((h) => h.status)));`),
    );
    rid += 6;
    expect(heads).toEqual([200, 200, 200, 200, 200, 200]);
    expect(await get('/api/v1/health')).toBe('read');
    await page.evaluate(
      ipc(`for (let i = 0; i < 6; i++) await ipc.invoke('plugin:http|fetch_cancel', { rid: ${first} + i });
        return true;`),
    );
  });
});

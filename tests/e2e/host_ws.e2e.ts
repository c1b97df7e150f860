// The WebSocket proxy of the real program against the protocol test server:
// the page calls ws_connect, ws_send and ws_disconnect through the bridge and
// watches "ws-state", "ws-message", "ws-error" and "cert-tofu".
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { ipc, launchHost, type HostProcess } from './host';
import { TestServer } from '../server/server.ts';

interface LogEntry {
  event: string;
  payload: any;
}

describe('the WebSocket proxy in the real program', () => {
  let server: TestServer;
  let host: HostProcess;
  let page: CdpSession;
  let token: string;

  const log = (from = 0) => page.evaluate<LogEntry[]>(`window.__wsLog.slice(${from})`);
  const mark = () => page.evaluate<number>('window.__wsLog.length');
  /** Waits until the events after `from` satisfy `check`; answers them. */
  const waitLog = async (from: number, check: (entries: LogEntry[]) => boolean, what: string) => {
    for (let i = 0; i < 300; i++) {
      const entries = await log(from);
      if (check(entries)) return entries;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`timed out waiting for ${what}; events: ${JSON.stringify(await log(from)).slice(0, 2000)}`);
  };
  const messages = (entries: LogEntry[]) =>
    entries.filter((e) => e.event === 'ws-message').map((e) => JSON.parse(e.payload));
  const connect = (url = server.wsUrl) =>
    page.evaluate<string>(
      ipc(
        `return await ipc.invoke('ws_connect', { url: ${JSON.stringify(url)} }).then((r) => 'resolved ' + JSON.stringify(r), (e) => 'rejected: ' + e);`,
      ),
    );
  const send = (frame: unknown) =>
    page.evaluate<string>(
      ipc(
        `return await ipc.invoke('ws_send', { message: ${JSON.stringify(JSON.stringify(frame))} }).then((r) => 'resolved ' + JSON.stringify(r), (e) => 'rejected: ' + e);`,
      ),
    );
  const authFrame = (id: string) => ({ type: 'auth', id, payload: { token, last_seq: 0, platform: 'desktop' } });
  // Frame ids are version 4 UUIDs; these are fixed ones the checks can name.
  const frameId = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

  beforeAll(async () => {
    server = await TestServer.start();
    token = server.signIn();
    host = await launchHost();
    page = await host.mainPage();
    await page.evaluate(
      ipc(`
      window.__wsLog = [];
      for (const name of ['ws-state', 'ws-message', 'ws-error', 'cert-tofu']) {
        ipc.listen(name, (e) => window.__wsLog.push({ event: name, payload: e.payload }));
      }
      return true;`),
    );
  });
  afterAll(async () => {
    page?.close();
    await host?.stop();
    await server?.stop();
  });

  it('refuses to send without a connection and refuses URLs that are not wss://', async () => {
    const from = await mark();
    expect(await send({ type: 'ping', payload: {} })).toBe('rejected: WebSocket not connected');
    expect(await connect(server.wsUrl.replace('wss://', 'ws://'))).toBe(
      'rejected: Only wss:// connections are permitted',
    );
    expect(await connect(server.wsUrl.replace('wss://', 'WSS://'))).toBe(
      'rejected: Only wss:// connections are permitted',
    );
    expect(await log(from)).toEqual([]);
    expect(server.connections).toHaveLength(0);
  });

  it('trusts a new server on first use, opens, and carries frames both ways in order', async () => {
    const from = await mark();
    expect(await connect()).toBe('resolved null');
    const opened = await log(from);
    expect(opened).toEqual([
      { event: 'ws-state', payload: 'connecting' },
      {
        event: 'cert-tofu',
        payload: { fingerprint: server.fingerprint, host: server.host, status: 'trusted_first_use' },
      },
      { event: 'ws-state', payload: 'open' },
    ]);
    expect(Object.keys(opened[1].payload)).toEqual(['fingerprint', 'host', 'status']);

    expect(await send(authFrame(frameId(1)))).toBe('resolved null');
    expect(
      await send({
        type: 'chat_send',
        id: frameId(2),
        payload: { channel_id: 1, content: 'hello from the host', reply_to: null, attachments: [] },
      }),
    ).toBe('resolved null');
    const entries = await waitLog(from, (e) => messages(e).length >= 4, 'four frames');
    const frames = messages(entries);
    expect(frames.map((f) => [f.type, f.seq])).toEqual([
      ['auth_ok', 1],
      ['ready', 2],
      ['chat_send_ok', 3],
      ['chat_message', 4],
    ]);
    expect(frames[0].id).toBe(frameId(1));
    expect(frames[2].id).toBe(frameId(2));
    expect(frames[3].payload).toMatchObject({
      content: 'hello from the host',
      channel_id: 1,
      user: { username: 'tester' },
    });
    // The proxy hands each frame over as the server wrote it.
    expect(entries.filter((e) => e.event === 'ws-message').map((e) => e.payload)).toEqual(server.connections[0].sent);
    expect(server.connections[0].received.map((f) => f.type)).toEqual(['auth', 'chat_send']);
    expect(server.connections[0].platform).toBe('desktop');
  });

  it("drops binary frames and reports the server's close; sending then finds the channel closed", async () => {
    const conn = server.connections[0];
    const from = await mark();
    conn.ws.sendBinary(Buffer.from('{"type":"typing","payload":{}}'));
    server.inject({ type: 'typing', payload: { channel_id: 1, user_id: 1 } });
    await waitLog(from, (e) => e.length >= 1, 'the typing frame');
    conn.ws.close(1000, 'bye');
    const entries = await waitLog(
      from,
      (e) => e.some((x) => x.event === 'ws-state' && x.payload === 'closed'),
      '"closed"',
    );
    expect(entries.map((e) => e.event)).toEqual(['ws-message', 'ws-state']);
    expect(JSON.parse(entries[0].payload)).toMatchObject({ type: 'typing', seq: 5 });
    expect(await send({ type: 'ping', payload: {} })).toBe('rejected: ws send failed: channel closed');
  });

  it('refuses a changed certificate until it is accepted, then trusts it', async () => {
    const firstFingerprint = server.fingerprint;
    server.restart();
    const secondFingerprint = server.fingerprint;
    expect(secondFingerprint).not.toBe(firstFingerprint);
    const expected =
      `Certificate fingerprint changed for ${server.host}.\nStored:  ${firstFingerprint}\nCurrent: ${secondFingerprint}\n` +
      'This may indicate a man-in-the-middle attack or a server certificate rotation.\nUse accept_cert_fingerprint to trust the new certificate.';

    for (let attempt = 0; attempt < 2; attempt++) {
      const from = await mark();
      expect(await connect()).toBe(`rejected: ${expected}`);
      const entries = await log(from);
      expect(entries).toEqual([
        { event: 'ws-state', payload: 'connecting' },
        {
          event: 'cert-tofu',
          payload: { fingerprint: secondFingerprint, host: server.host, message: expected, status: 'mismatch' },
        },
      ]);
      expect(Object.keys(entries[1].payload)).toEqual(['fingerprint', 'host', 'message', 'status']);
    }
    const refused = server.connections.slice(1);
    await server.until(() => refused.every((c) => c.closed), 'the refused connections to end');
    expect(refused.map((c) => c.received.length)).toEqual([0, 0]);
    expect(await send({ type: 'ping', payload: {} })).toBe('rejected: WebSocket not connected');

    const accepted = await page.evaluate(
      ipc(
        `return await ipc.invoke('accept_cert_fingerprint', { host: ${JSON.stringify(server.host)}, fingerprint: ${JSON.stringify(secondFingerprint)} });`,
      ),
    );
    expect(accepted).toBeNull();
    const from = await mark();
    expect(await connect()).toBe('resolved null');
    expect(await log(from)).toEqual([
      { event: 'ws-state', payload: 'connecting' },
      { event: 'cert-tofu', payload: { fingerprint: secondFingerprint, host: server.host, status: 'trusted' } },
      { event: 'ws-state', payload: 'open' },
    ]);
  });

  it('keeps the new connection after a disconnect and connect in quick succession, in order under load', async () => {
    const before = server.connections.length;
    const from = await mark();
    const answer = await page.evaluate(
      ipc(`
      const off = ipc.invoke('ws_disconnect', {});
      const connected = await ipc.invoke('ws_connect', { url: ${JSON.stringify(server.wsUrl)} }).then((r) => r, (e) => 'rejected: ' + e);
      return { disconnected: await off, connected };`),
    );
    expect(answer).toEqual({ disconnected: null, connected: null });
    const newest = await server.until(
      () => server.connections.length > before && server.connections.at(-1),
      'the new connection',
    );
    await server.until(() => server.connections.slice(0, -1).every((c) => c.closed), 'the old connection to end');

    const count = 200;
    const sent = await page.evaluate<unknown[]>(
      ipc(`
      const all = [ipc.invoke('ws_send', { message: JSON.stringify(${JSON.stringify(authFrame(frameId(3)))}) })];
      for (let i = 0; i < ${count}; i++) {
        const frame = { type: 'chat_send', id: '00000000-0000-4000-8000-' + String(1000 + i).padStart(12, '0'), payload: { channel_id: 1, content: 'm' + i, reply_to: null, attachments: [] } };
        all.push(ipc.invoke('ws_send', { message: JSON.stringify(frame) }));
      }
      return await Promise.all(all.map((p) => p.then((r) => r, (e) => 'rejected: ' + e)));`),
    );
    expect(sent).toEqual(Array(count + 1).fill(null));
    await server.until(() => newest.received.length >= count + 1, `${count} frames at the server`);
    expect(newest.received.map((f) => f.id)).toEqual([
      frameId(3),
      ...Array.from({ length: count }, (_, i) => frameId(1000 + i)),
    ]);

    const entries = await waitLog(
      from,
      (e) => messages(e).filter((f) => f.type === 'chat_message').length >= count,
      `${count} chat messages`,
    );
    const chat = messages(entries).filter((f) => f.type === 'chat_message');
    expect(chat.map((f) => f.payload.content)).toEqual(Array.from({ length: count }, (_, i) => `m${i}`));
    const seqs = messages(entries).map((f) => f.seq);
    expect(seqs).toEqual([...seqs].sort((a, b) => a - b));
    // The new connection opened; "closed" may come for the old one only, once at most.
    const states = entries.filter((e) => e.event === 'ws-state').map((e) => e.payload);
    expect(states.filter((s) => s === 'open')).toHaveLength(1);
    expect(states.filter((s) => s === 'closed').length).toBeLessThanOrEqual(1);
    expect(entries.filter((e) => e.event === 'cert-tofu').map((e) => e.payload.status)).toEqual(['trusted']);
    expect(newest.closed).toBe(false);
  });

  it('reports a broken frame from the server as "ws-error", then "closed"', async () => {
    const conn = server.connections.at(-1)!;
    const from = await mark();
    conn.ws.sendRaw(Buffer.from([0xf1, 0x01, 0x78])); // reserved bits set
    const entries = await waitLog(
      from,
      (e) => e.some((x) => x.event === 'ws-state' && x.payload === 'closed'),
      '"closed"',
    );
    expect(entries.map((e) => e.event)).toEqual(['ws-error', 'ws-state']);
    expect(typeof entries[0].payload).toBe('string');
    expect(entries[0].payload).not.toBe('');
  });

  it("serves the pages' HTTPS through the host: trusted for the chat server, refused without its trust", async () => {
    const fetchFrom = (serverTrust: boolean) =>
      page.evaluate(
        ipc(`return await ipc.invoke('plugin:http|fetch', { rid: ${serverTrust ? 1 : 2}, url: ${JSON.stringify(server.url + '/api/v1/health')},
          method: 'GET', headers: [], body: null, serverTrust: ${serverTrust} }).then((r) => ({ status: r.status, body: atob(r.bodyBase64) }), (e) => 'rejected: ' + e);`),
      );
    const trusted = await fetchFrom(true);
    expect(trusted.status).toBe(200);
    expect(trusted.body.length).toBeGreaterThan(0);
    // The same self-signed server fails the system's validation.
    expect(String(await fetchFrom(false))).toMatch(/^rejected: /);
    const plain = await page.evaluate(
      ipc(
        `return await ipc.invoke('plugin:http|fetch', { rid: 3, url: 'http://127.0.0.1:1/', method: 'GET', headers: [], body: null, serverTrust: true }).catch((e) => String(e));`,
      ),
    );
    expect(plain).toBe('url not allowed: http://127.0.0.1:1/');
  });

  it('streams a response body on a byte channel and takes a request body in pieces', async () => {
    const url = JSON.stringify(server.url + '/api/v1/health');
    const result = await page.evaluate<{
      status: number;
      hasBody: boolean;
      whole: string;
      streamed: string;
      kinds: number[];
      sent: unknown;
    }>(
      ipc(`const whole = await ipc.invoke('plugin:http|fetch', { rid: 11, url: ${url}, method: 'GET', headers: [], body: null, serverTrust: true });
        const messages = [];
        let ended;
        const done = new Promise((resolve) => (ended = resolve));
        const channel = ipc.channel((data) => {
          const bytes = new Uint8Array(data);
          messages.push(bytes);
          if (bytes[0] !== 0) ended();
        });
        const head = await ipc.invoke('plugin:http|fetch', { rid: 12, url: ${url}, method: 'GET', headers: [], body: null, serverTrust: true, channel });
        await ipc.invoke('plugin:http|fetch_read_body', { rid: 12 });
        await done;
        const text = (bytes) => Array.from(bytes, (b) => String.fromCharCode(b)).join('');
        const streamed = messages.filter((m) => m[0] === 0).map((m) => text(m.subarray(1))).join('');
        const upload = ipc.invoke('plugin:http|fetch', { rid: 13, url: ${url}, method: 'POST', headers: [], bodyLength: 5, serverTrust: true });
        await ipc.invoke('plugin:http|fetch_send', { rid: 13, dataBase64: btoa('hel'), last: false });
        await ipc.invoke('plugin:http|fetch_send', { rid: 13, dataBase64: btoa('lo'), last: true });
        const sent = await upload.then((r) => r.status, (e) => 'rejected: ' + e);
        return { status: head.status, hasBody: 'bodyBase64' in head, whole: atob(whole.bodyBase64), streamed, kinds: messages.map((m) => m[0]), sent };`),
    );
    expect(result.status).toBe(200);
    expect(result.hasBody).toBe(false);
    expect(result.whole.length).toBeGreaterThan(0);
    expect(result.streamed).toBe(result.whole);
    expect(result.kinds.at(-1)).toBe(1);
    expect(typeof result.sent).toBe('number');
  });

  it("lets the page's own WebSocket through only with the certificate trusted for that address", async () => {
    const pageSocket = () =>
      page.evaluate<string>(`new Promise((resolve) => {
        const ws = new WebSocket(${JSON.stringify(server.wsUrl)});
        ws.onopen = () => { ws.close(); resolve('open'); };
        ws.onerror = () => resolve('error');
        setTimeout(() => resolve('timeout'), 10000);
      })`);
    expect(await pageSocket()).toBe('open');
    server.switchCertificate();
    expect(await pageSocket()).toBe('error');
  });
});

// The page's WsClient in the real program, through the host's WebSocket
// proxy to the protocol test server: which certificate reports concern the
// connection, and what a second connect does. The client's own modules are
// bundled and run in the program's page, beside its bridge.
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { ipc, launchHost, type HostProcess } from './host';
import { TestServer } from '../server/server.ts';
import { bundleEntry } from './web_bundle';

const WEB = resolve(import.meta.dirname, '../../web');
const ENTRY = `
import { WsClient } from ${JSON.stringify(`${WEB}/connection/ws_client.ts`)};
import { ApiClient } from ${JSON.stringify(`${WEB}/connection/api_client.ts`)};
const t = { states: [], mismatches: [], typing: [], reports: [] };
t.ws = new WsClient();
t.ws.onStateChange((s) => t.states.push(s));
t.ws.onCertMismatch((info) => t.mismatches.push(info));
t.ws.on('typing', (p) => t.typing.push(p.user_id));
window.__HALVO_IPC__.listen('cert-tofu', (e) => t.reports.push(e.payload));
t.health = (host) => new ApiClient({ host }).getHealth(host).then(() => 'ok', (e) => 'failed: ' + e.message);
window.__t = t;
`;

/** A well-formed fingerprint that no certificate has. */
const WRONG_FINGERPRINT = 'ab:'.repeat(31) + 'ab';

describe('WsClient and certificate reports in the real program', () => {
  let server: TestServer;
  let host: HostProcess;
  let page: CdpSession;
  let token: string;

  const state = () => page.evaluate<string>('window.__t.ws.getState()');
  const waitFor = async <T>(expr: string, check: (v: T) => boolean, what: string): Promise<T> => {
    for (let i = 0; i < 300; i++) {
      const value = await page.evaluate<T>(expr);
      if (check(value)) return value;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`timed out waiting for ${what}: ${JSON.stringify(await page.evaluate(expr))}`);
  };
  const connect = () =>
    page.evaluate(`window.__t.ws.connect({ host: ${JSON.stringify(server.host)}, token: ${JSON.stringify(token)} })`);
  const storeFingerprint = (address: string, fingerprint: string) =>
    page.evaluate(
      ipc(
        `return await ipc.invoke('accept_cert_fingerprint', { host: ${JSON.stringify(address)}, fingerprint: ${JSON.stringify(fingerprint)} });`,
      ),
    );
  /** Sends a live frame and waits until the client has it. */
  const liveFrame = async (userId: number) => {
    server.inject({ type: 'typing', payload: { channel_id: 1, user_id: userId } });
    await waitFor<number[]>('window.__t.typing', (t) => t.includes(userId), `the frame of user ${userId}`);
  };

  beforeAll(async () => {
    server = await TestServer.start();
    token = server.signIn();
    const [clients, launched] = await Promise.all([bundleEntry(ENTRY).then((b) => b.js), launchHost()]);
    host = launched;
    page = await host.mainPage();
    await page.evaluate(clients);
  });
  afterAll(async () => {
    page?.close();
    await host?.stop();
    await server?.stop();
  });

  it('connects through the proxy, and a second connect replaces the connection at the server', async () => {
    await connect();
    await waitFor<string>('window.__t.ws.getState()', (s) => s === 'connected', 'the sign-in');
    await connect();
    await server.until(
      () => server.connections.length === 2 && server.connections[0]!.closed,
      'the first connection to end',
    );
    await waitFor<string>('window.__t.ws.getState()', (s) => s === 'connected', 'the second sign-in');
    await liveFrame(1);
    expect(server.connections.filter((c) => !c.closed)).toHaveLength(1);
    // The end of the replaced connection is not taken for the end of the new one.
    expect(server.connections).toHaveLength(2);
    expect(await page.evaluate('window.__t.states')).not.toContain('reconnecting');
    expect(server.connections[1]!.received[0]).toMatchObject({ type: 'auth', payload: { platform: 'desktop' } });
  });

  it('leaves the connection alone when a request to another server meets a changed certificate', async () => {
    // The same test server under its other name is another server to the trust store.
    const other = `localhost:${server.port}`;
    await storeFingerprint(other, WRONG_FINGERPRINT);
    expect(await page.evaluate(`window.__t.health(${JSON.stringify(other)})`)).toMatch(/^failed: /);
    const reports = await waitFor<Array<{ host: string; status: string }>>(
      'window.__t.reports',
      (r) => r.some((x) => x.status === 'mismatch'),
      'the mismatch report',
    );
    expect(reports.filter((r) => r.status === 'mismatch').map((r) => r.host)).toEqual([other]);
    expect(await state()).toBe('connected');
    expect(await page.evaluate('window.__t.mismatches')).toEqual([]);
    await liveFrame(2);

    // A lost connection is still taken up again.
    const before = server.connections.length;
    server.dropConnections();
    await server.until(() => server.connections.length === before + 1, 'the reconnection');
    await waitFor<string>('window.__t.ws.getState()', (s) => s === 'connected', 'the new sign-in');
    await liveFrame(3);
  });

  it('stops at a changed certificate of its own server until it is accepted and connect is called', async () => {
    await storeFingerprint(server.host, WRONG_FINGERPRINT);
    expect(await page.evaluate(`window.__t.health(${JSON.stringify(server.host)})`)).toMatch(/^failed: /);
    const [mismatch] = await waitFor<any[]>('window.__t.mismatches', (m) => m.length === 1, 'the mismatch');
    expect(mismatch).toMatchObject({
      host: server.host,
      fingerprint: server.fingerprint,
      status: 'mismatch',
      storedFingerprint: WRONG_FINGERPRINT,
    });
    expect(await state()).toBe('disconnected');

    // No reconnection while the mismatch stands.
    const before = server.connections.length;
    server.dropConnections();
    await new Promise((r) => setTimeout(r, 1500)); // three times the first reconnection delay
    expect(server.connections).toHaveLength(before);
    expect(await state()).toBe('disconnected');

    await page.evaluate(
      `window.__t.ws.acceptCertFingerprint(${JSON.stringify(server.host)}, ${JSON.stringify(server.fingerprint)})`,
    );
    await connect();
    await waitFor<string>('window.__t.ws.getState()', (s) => s === 'connected', 'the sign-in after accepting');
    await liveFrame(4);
  });
});

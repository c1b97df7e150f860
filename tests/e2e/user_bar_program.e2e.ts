// The user bar and status card in the real program under Xvfb, signed in
// through its connect page: "dnd" picked in the card reaches the server as
// "presence_update" and another signed-in client as "presence", the bar
// reads it, and opening and closing the card leaves no listener behind.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { ipc } from './host';
import { launchSignedIn, waitForPage } from './sign_in';
import { TestServer } from '../server/server.ts';
import { openWs, type RawClient } from '../server/test_client.ts';

const WIDE = { width: 1280, height: 760, deviceScaleFactor: 1, mobile: false };

describe('the user bar in the real program', () => {
  let server: TestServer;
  let program: Awaited<ReturnType<typeof launchSignedIn>>;
  let page: CdpSession;
  let friend: RawClient;

  const until = <T>(expr: string, check: (v: T) => boolean, what: string) => waitForPage<T>(page, expr, check, what);
  const click = (selector: string) => page.evaluate(`document.querySelector(${JSON.stringify(selector)}).click()`);
  const listenerCounts = async () => {
    const count = async (expr: string) => {
      const { result } = await page.send<{ result: { objectId: string } }>('Runtime.evaluate', { expression: expr });
      const { listeners } = await page.send<{ listeners: { type: string }[] }>('DOMDebugger.getEventListeners', {
        objectId: result.objectId,
      });
      return listeners.map((l) => l.type).sort();
    };
    return { document: await count('document'), window: await count('window') };
  };

  beforeAll(async () => {
    server = await TestServer.start();
    friend = await openWs(server.port, server.certificate.cert);
    const token = server.world.signIn('friend', server.password)!.token;
    friend.sendJson({ type: 'auth', id: randomUUID(), payload: { token, last_seq: 0, platform: 'web' } });
    await friend.until(() => friend.frames().some((f) => f.type === 'ready'), 'ready of friend');
    program = await launchSignedIn({ address: server.host, username: 'tester', password: server.password });
    page = program.page;
    await page.evaluate(ipc(`await ipc.invoke('plugin:window|show', { label: 'main' }); return true;`));
    await page.send('Emulation.setDeviceMetricsOverride', WIDE);
    await until<boolean>(`!!document.querySelector('[data-testid="user-bar"] .ub-user-area')`, (v) => v, 'the bar');
  }, 90_000);
  afterAll(async () => {
    friend?.socket.destroy();
    await program?.stop();
    await server?.stop();
  });

  it('"dnd" picked in the card: the server gets presence_update, the other client presence, the bar reads it', async () => {
    // The other client heard the program come online with its platform.
    await friend.until(
      () =>
        friend.frames().some((f) => f.type === 'presence' && f.payload.user_id === 1 && f.payload.status === 'online'),
      'tester online',
    );
    await click('.ub-user-area');
    await until<boolean>(`!!document.querySelector('[data-testid="status-card"]')`, (v) => v, 'the card');
    await click('[data-testid="status-card-change-status"]');
    await click('.spp-status-item[data-status="dnd"]');
    const conn = () => server.connections.filter((c) => !c.closed && c.session?.user.username === 'tester').at(-1)!;
    const updates = () =>
      conn()
        .received.filter((f) => f.type === 'presence_update')
        .map((f) => f.payload);
    await server.until(() => updates().some((p) => p.status === 'dnd'), 'presence_update');
    // Automatic idle may have sent "idle" before (a display without input for ten minutes); "dnd" comes once, last.
    expect(updates().filter((p) => p.status === 'dnd')).toHaveLength(1);
    expect(updates().at(-1)).toEqual({ status: 'dnd' });
    await friend.until(
      () => friend.frames().some((f) => f.type === 'presence' && f.payload.user_id === 1 && f.payload.status === 'dnd'),
      'presence dnd',
    );
    await until<string>(`document.querySelector('.ub-status').textContent`, (t) => t === 'Не беспокоить', 'the bar');
    expect(await page.evaluate<boolean>(`!!document.querySelector('[data-testid="status-card"]')`)).toBe(true);
    await click('.ub-user-area');
    expect(await page.evaluate<boolean>(`!!document.querySelector('[data-testid="status-card"]')`)).toBe(false);
  });

  it('opening and closing the status card 50 times leaves the listeners on document and window as they were', async () => {
    const isOpen = () => page.evaluate<boolean>(`!!document.querySelector('[data-testid="status-card"]')`);
    if (await isOpen()) await click('.ub-user-area');
    const before = await listenerCounts();
    for (let i = 0; i < 50; i++) {
      await click('.ub-user-area');
      await click('.ub-user-area');
    }
    expect(await page.evaluate<boolean>(`!!document.querySelector('[data-testid="status-card"]')`)).toBe(false);
    expect(await listenerCounts()).toEqual(before);
  });
});

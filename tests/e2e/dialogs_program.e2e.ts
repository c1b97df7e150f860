// The channel dialog and the quick switcher in the real program under Xvfb,
// signed in through its connect page: a channel created through the dialog
// reaches another account's client and shows here; the switcher finds a
// channel by typing.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { TestServer } from '../server/server.ts';
import { openWs, type RawClient } from '../server/test_client.ts';
import type { CdpSession } from './cdp';
import { launchSignedIn, waitForPage } from './sign_in';

const VIEWPORT = { width: 1280, height: 800 };

describe('dialogs and the switcher in the real program', () => {
  let server: TestServer;
  let program: Awaited<ReturnType<typeof launchSignedIn>>;
  let page: CdpSession;
  let other: RawClient;

  const count = (selector: string) =>
    page.evaluate<number>(`document.querySelectorAll(${JSON.stringify(selector)}).length`);
  const click = (selector: string) => page.evaluate(`document.querySelector(${JSON.stringify(selector)}).click()`);
  /** Presses a key with modifiers through DevTools input events, as a user's keyboard would. */
  const press = async (key: string, code: string, keyCode: number, modifiers = 0) => {
    for (const type of ['rawKeyDown', 'keyUp'] as const)
      await page.send('Input.dispatchKeyEvent', { type, key, code, windowsVirtualKeyCode: keyCode, modifiers });
  };

  beforeAll(async () => {
    server = await TestServer.start();
    program = await launchSignedIn({ address: server.host, username: 'tester', password: server.password });
    page = program.page;
    // The hidden main window reports a 100 px viewport: the desktop layout needs a real width.
    await page.send('Emulation.setDeviceMetricsOverride', { ...VIEWPORT, deviceScaleFactor: 1, mobile: false });
    await waitForPage<number>(
      page,
      `document.querySelectorAll('.channel-item').length`,
      (n) => n > 0,
      'the channel list',
    );

    const token = server.world.signIn('friend', server.password)!.token;
    other = await openWs(server.port, server.certificate.cert);
    other.sendJson({ type: 'auth', id: randomUUID(), payload: { token, last_seq: 0, platform: 'desktop' } });
    await other.until(() => other.frames().some((f) => f.type === 'ready'), 'ready');
  });
  afterAll(async () => {
    other?.socket.destroy();
    await program?.stop();
    await server?.stop();
  });

  it('a channel created through the dialog reaches the other client and shows here', async () => {
    await click('[data-testid="create-channel-projects"]');
    await waitForPage<number>(
      page,
      `document.querySelectorAll('[data-testid="create-channel-modal"]').length`,
      (n) => n === 1,
      'the dialog',
    );
    await waitForPage<boolean>(
      page,
      `document.activeElement?.dataset.testid === 'channel-name-input'`,
      (v) => v,
      'the focused name field',
    );
    await page.send('Input.insertText', { text: 'from-program' });
    await click('[data-testid="channel-create-submit"]');
    await other.until(
      () => other.frames().some((f) => f.type === 'channel_create' && f.payload.name === 'from-program'),
      'channel_create at the other client',
    );
    const created = other.frames().find((f) => f.type === 'channel_create')!;
    expect(created.payload).toMatchObject({ room_id: 1, name: 'from-program', type: 'text', category: 'Projects' });
    await waitForPage<string[]>(
      page,
      `[...document.querySelectorAll('.channel-item .ch-name')].map((e) => e.textContent)`,
      (names) => names.includes('from-program'),
      'the new channel in the list',
    );
    expect(await count('[data-testid="create-channel-modal"]')).toBe(0);
  });

  it('the switcher opens on Ctrl+K and finds a channel by typing', async () => {
    await press('k', 'KeyK', 75, 2);
    await waitForPage<boolean>(
      page,
      `document.activeElement?.className === 'qs__input'`,
      (v) => v,
      'the switcher input',
    );
    expect(await count('.qs-overlay')).toBe(1);
    await page.send('Input.insertText', { text: 'quiet' });
    const names = await waitForPage<string[]>(
      page,
      `[...document.querySelectorAll('.qs__item-name')].map((e) => e.textContent)`,
      (n) => n.length === 1,
      'one result',
    );
    expect(names).toEqual(['Quiet Corner']);
    expect(await page.evaluate<string>(`document.querySelector('.qs__section-label').textContent`)).toBe(
      'Голосовые каналы',
    );
    await press('k', 'KeyK', 75, 2);
    await waitForPage<number>(
      page,
      `document.querySelectorAll('.qs-overlay').length`,
      (n) => n === 0,
      'the switcher closed',
    );
  });
});

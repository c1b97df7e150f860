// Writing in the real program under Xvfb, signed in as "tester" with a
// second account's raw client connected: typed keys reach the other client
// as "typing", Enter sends the message, which shows in the list and reaches
// the other client; a quick reaction from the message menu reaches it as
// "reaction_update" and shows as a chip; Arrow Up, a change and Enter edit
// it ("(edited)"); a double click replies to it; Delete and Confirm Delete
// delete it ("[message deleted]"). With the server down for the
// socket, Enter shows the not-connected toast and the text stays in the
// field; once the socket is back, Enter sends it.
import { writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { ipc } from './host';
import { launchSignedIn, waitForPage } from './sign_in';
import { TestServer, type ClientConnection } from '../server/server.ts';
import type { RawClient } from '../server/test_client.ts';
import { framesOf, signedInSocket } from './server_rest.ts';

export const WRITING_SHOT = join(process.env.HALVO_E2E_SHOTS ?? tmpdir(), 'halvo-writing.png');
const WIDE = { width: 1280, height: 760, deviceScaleFactor: 1, mobile: false };
const CHANNEL = 4;

describe('writing in the real program', () => {
  let server: TestServer;
  let program: Awaited<ReturnType<typeof launchSignedIn>>;
  let page: CdpSession;
  let friend: RawClient;
  const clients: RawClient[] = [];

  const conn = (): ClientConnection =>
    server.connections.filter((c) => !c.closed && c.session?.user.username === 'tester').at(-1)!;
  const sent = (type: string) => conn().received.filter((f) => f.type === type);
  const until = <T>(expr: string, check: (v: T) => boolean, what: string) => waitForPage<T>(page, expr, check, what);
  const click = (selector: string) => page.evaluate(`document.querySelector(${JSON.stringify(selector)}).click()`);
  /** Waits out the composer's pause between two sends. */
  const pause = () => new Promise((r) => setTimeout(r, 250));
  const press = async (key: string, code: string, keyCode: number) => {
    await page.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key, code, windowsVirtualKeyCode: keyCode });
    if (key === 'Enter') await page.send('Input.dispatchKeyEvent', { type: 'char', key, code, text: '\r' });
    await page.send('Input.dispatchKeyEvent', { type: 'keyUp', key, code, windowsVirtualKeyCode: keyCode });
  };

  beforeAll(async () => {
    server = await TestServer.start();
    friend = (await signedInSocket(server, clients, 'friend')).c;
    program = await launchSignedIn({ address: server.host, username: 'tester', password: server.password });
    page = program.page;
    await page.evaluate(ipc(`await ipc.invoke('plugin:window|show', { label: 'main' }); return true;`));
    await page.send('Emulation.setDeviceMetricsOverride', WIDE);
    await until<number>(`document.querySelectorAll('.channel-list .channel-item').length`, (n) => n > 0, 'channels');
    await click(`[data-testid="channel-${CHANNEL}"]`);
    await until<boolean>(
      `document.activeElement?.classList.contains('msg-textarea') === true`,
      (v) => v,
      'the focused message field',
    );
  }, 90_000);
  afterAll(async () => {
    for (const c of clients.splice(0)) c.socket.destroy();
    await program?.stop();
    await server?.stop();
  });

  it('typed keys send typing; Enter sends the message, which shows here and reaches the other client', async () => {
    for (const ch of 'hi') await page.send('Input.dispatchKeyEvent', { type: 'char', text: ch, key: ch });
    await friend.until(() => framesOf(friend, 'typing').some((f) => f.payload.channel_id === CHANNEL), 'typing');
    await page.send('Input.insertText', { text: ' from the program' });
    await press('Enter', 'Enter', 13);
    await friend.until(
      () => framesOf(friend, 'chat_message').some((f) => f.payload.content === 'hi from the program'),
      'the message at the other client',
    );
    expect(sent('chat_send').map((f) => f.payload)).toEqual([
      { channel_id: CHANNEL, content: 'hi from the program', reply_to: null, attachments: [] },
    ]);
    const id = framesOf(friend, 'chat_message').at(-1).payload.id as number;
    await until<string | null>(
      `document.querySelector('[data-testid="message-${id}"]')?.textContent ?? null`,
      (t) => t !== null && t.includes('hi from the program'),
      'the message in the list',
    );
    expect(await page.evaluate<string>(`document.querySelector('.msg-textarea').value`)).toBe('');
  });

  it('a quick reaction from the message menu reaches the other client and shows a chip', async () => {
    const id = framesOf(friend, 'chat_message').at(-1).payload.id as number;
    await page.evaluate(`(() => {
      const el = document.querySelector('[data-testid="message-${id}"]');
      const box = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 40, clientY: box.top + 10 }));
    })()`);
    await click('.quick-reaction[title="👍"]');
    await friend.until(() => framesOf(friend, 'reaction_update').length > 0, 'reaction_update');
    expect(framesOf(friend, 'reaction_update')[0].payload).toEqual({
      message_id: id,
      channel_id: CHANNEL,
      emoji: '👍',
      user_id: 1,
      action: 'add',
    });
    await until<string | null>(
      `document.querySelector('[data-testid="message-${id}"] .reaction-chip.me .rc-count')?.textContent ?? null`,
      (t) => t === '1',
      'the chip',
    );
    const shot = await page.send<{ data: string }>('Page.captureScreenshot', { format: 'png' });
    writeFileSync(WRITING_SHOT, Buffer.from(shot.data, 'base64'));
  });

  it('Arrow Up edits the last own message, a double click replies to it, the menu deletes it', async () => {
    const id = framesOf(friend, 'chat_message').at(-1).payload.id as number;
    const message = `document.querySelector('[data-testid="message-${id}"]')`;
    await page.evaluate(`document.querySelector('.msg-textarea').focus()`);
    await press('ArrowUp', 'ArrowUp', 38);
    await until<string>(`document.querySelector('.msg-textarea').value`, (v) => v === 'hi from the program', 'edit');
    await page.evaluate(`document.querySelector('.msg-textarea').select()`);
    await page.send('Input.insertText', { text: 'changed in the program' });
    await pause();
    await press('Enter', 'Enter', 13);
    await friend.until(() => framesOf(friend, 'chat_edited').length > 0, 'chat_edited');
    expect(framesOf(friend, 'chat_edited')[0].payload).toMatchObject({
      message_id: id,
      content: 'changed in the program',
    });
    await until<string | null>(
      `${message}?.querySelector('.msg-edited')?.textContent ?? null`,
      (t) => t === '(изменено)',
      'the edited mark',
    );

    await page.evaluate(`${message}.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`);
    await until<string | null>(
      `document.querySelector('.reply-bar-text')?.textContent ?? null`,
      (t) => t === 'changed in the program',
      'the reply bar',
    );
    await page.send('Input.insertText', { text: 'a reply' });
    await pause();
    await press('Enter', 'Enter', 13);
    await friend.until(
      () => framesOf(friend, 'chat_message').some((f) => f.payload.content === 'a reply'),
      'the reply at the other client',
    );
    expect(framesOf(friend, 'chat_message').at(-1).payload.reply_to).toBe(id);

    const menuItem = (label: string) =>
      page.evaluate(
        `[...document.querySelectorAll('.context-menu-item')].find((e) => e.textContent.trim() === ${JSON.stringify(label)}).click()`,
      );
    await page.evaluate(`(() => {
      const box = ${message}.getBoundingClientRect();
      ${message}.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 40, clientY: box.top + 10 }));
    })()`);
    await menuItem('Удалить');
    await menuItem('Подтвердить удаление');
    await friend.until(() => framesOf(friend, 'chat_deleted').length > 0, 'chat_deleted');
    expect(framesOf(friend, 'chat_deleted')[0].payload).toEqual({ channel_id: CHANNEL, message_id: id });
    await until<string | null>(
      `${message}?.textContent ?? null`,
      (t) => t !== null && t.includes('[сообщение удалено]'),
      'the deleted message',
    );
  });

  it('while the socket is down Enter keeps the text and says so; back online it sends', async () => {
    server.refuseUpgrades = true;
    server.dropConnections();
    const bannerShown = `document.querySelector('[data-testid="reconnecting-banner"]')?.hidden === false`;
    // The page's socket is not connected: the banner says it is reconnecting.
    await until<boolean>(bannerShown, (v) => v, 'the reconnecting banner');
    await page.evaluate(`document.querySelector('.msg-textarea').focus()`);
    await page.send('Input.insertText', { text: 'kept while offline' });
    await pause();
    await press('Enter', 'Enter', 13);
    await until<string[]>(
      `[...document.querySelectorAll('.toast')].map((t) => t.textContent.trim())`,
      (texts) => texts.includes('Нет соединения — сообщение не отправлено'),
      'the not-connected toast',
    );
    expect(await page.evaluate<string>(`document.querySelector('.msg-textarea').value`)).toBe('kept while offline');

    server.refuseUpgrades = false;
    await until<boolean>(bannerShown, (v) => !v, 'connected again');
    await pause();
    await press('Enter', 'Enter', 13);
    // (The other client's socket was dropped too: the server tells what it got.)
    await server.until(
      () => sent('chat_send').some((f) => f.payload.content === 'kept while offline'),
      'the kept text at the server',
    );
  }, 90_000);
});

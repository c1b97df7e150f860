// Direct messages and friends in the real program under Xvfb, signed in
// through its connect page: the user bar's DM button shows the conversations
// with the saved messages on top and opens one; a friend request sent from
// the friends page and accepted by the other account over REST shows in both
// friends lists.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { ipc } from './host';
import { serverCall } from './server_rest';
import { launchSignedIn, waitForPage } from './sign_in';
import { ru } from '../../web/shell/locales/ru.ts';
import { TestServer } from '../server/server.ts';

const TOASTS = `[...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent.trim())`;
const WIDE = { width: 1280, height: 760, deviceScaleFactor: 1, mobile: false };

describe('direct messages and friends in the real program', () => {
  let server: TestServer;
  let program: Awaited<ReturnType<typeof launchSignedIn>>;
  let page: CdpSession;
  const until = <T>(expr: string, check: (v: T) => boolean, what: string) => waitForPage<T>(page, expr, check, what);
  const click = (selector: string) => page.evaluate(`document.querySelector(${JSON.stringify(selector)}).click()`);
  const userId = (name: string) => server.world.users.find((u) => u.username === name)!.id;
  const testerConn = () => server.connections.filter((c) => !c.closed && c.session?.user.username === 'tester').at(-1)!;

  beforeAll(async () => {
    server = await TestServer.start();
    program = await launchSignedIn({ address: server.host, username: 'tester', password: server.password });
    page = program.page;
    await page.evaluate(ipc(`await ipc.invoke('plugin:window|show', { label: 'main' }); return true;`));
    await page.send('Emulation.setDeviceMetricsOverride', WIDE);
    await until<boolean>(`!!document.querySelector('[data-testid="user-bar-dm-btn"]')`, (v) => v, 'the bar');
  }, 90_000);
  afterAll(async () => {
    await program?.stop();
    await server?.stop();
  });

  it('the DM button shows the conversations, saved messages on top; a row click opens that conversation', async () => {
    await click('[data-testid="user-bar-dm-btn"]');
    const rows = await until<{ name: string; saved: boolean; channel: number; unread: string | null }[]>(
      `[...document.querySelectorAll('.dm-list .dm-item')].map((r) => ({
        name: r.querySelector('.dm-name').textContent,
        saved: !!r.querySelector('.dm-avatar--saved'),
        channel: Number(r.dataset.channelId),
        unread: r.querySelector('.dm-unread-badge')?.textContent ?? null,
      }))`,
      (r) => r.length === 4,
      'the conversations',
    );
    expect(rows[0]).toMatchObject({ name: ru.dm.saved, saved: true });
    // The others by their newest stored message, newest first (ids grow with time).
    const newest = (channel: number) => server.world.channelMessages(channel).at(-1)?.id ?? 0;
    const others = rows.slice(1);
    expect(others.map((r) => r.name).sort()).toEqual(['friend', 'mira', 'olga']);
    expect(others.map((r) => r.channel)).toEqual(
      [...others.map((r) => r.channel)].sort((a, b) => newest(b) - newest(a)),
    );
    expect(others.every((r) => !r.saved)).toBe(true);
    const olga = rows.find((r) => r.name === 'olga')!;
    expect(olga.unread).toBe('2');

    await click(`.dm-list .dm-item[data-channel-id="${olga.channel}"]`);
    await server.until(() => testerConn().focusedChannel === olga.channel, 'channel_focus of the conversation');
    await until<string>(
      `document.querySelector('[data-testid="chat-header-name"]')?.textContent ?? ''`,
      (n) => n === 'olga',
      'the conversation header',
    );
    const row = await page.evaluate<{ active: boolean; unread: boolean }>(`(() => {
      const r = document.querySelector('.dm-list .dm-item[data-channel-id="${olga.channel}"]');
      return { active: r.classList.contains('active'), unread: !!r.querySelector('.dm-unread-badge') };
    })()`);
    expect(row).toEqual({ active: true, unread: false });
    expect(await page.evaluate(`document.querySelectorAll('.dm-list .dm-item.active').length`)).toBe(1);
  });

  it('a request sent from the friends page and accepted over REST puts the other in both friends lists', async () => {
    await click('.dm-friends-btn');
    await until<boolean>(`!!document.querySelector('.friends-modal')`, (v) => v, 'the friends page');
    await click('.friends-header-btn[data-tab="add"]');
    await page.evaluate(`document.querySelector('.friends-add-input').focus()`);
    await page.send('Input.insertText', { text: 'ren' });
    await click('.friends-add-btn');
    await until<string[]>(TOASTS, (t) => t.includes(ru.friends.requestSent), 'the sent toast');
    expect(server.world.friendRequests).toContainEqual({ from: userId('tester'), to: userId('ren') });

    const ren = server.world.signIn('ren', server.password)!.token;
    const accepted = await serverCall(server, 'POST', `/api/v1/friends/requests/${userId('tester')}/accept`, ren);
    expect(accepted.status).toBe(200);
    const acceptedText = ru.friends.toastAccepted.replace('{username}', 'ren');
    await until<string[]>(TOASTS, (t) => t.includes(acceptedText), 'the accepted toast');
    await click('.friends-title');
    const names = await until<string[]>(
      `[...document.querySelectorAll('.friends-modal .friend-row-username')].map((e) => e.textContent)`,
      (n) => n.includes('ren'),
      "ren in the friends page's list",
    );
    expect([...names].sort()).toEqual(['friend', 'pavel', 'ren']);
    await click('.friends-modal .modal-close');
    expect(await page.evaluate(`!!document.querySelector('.friends-modal')`)).toBe(false);

    // Back in the channels mode, the right panel's friends tab has ren among those online.
    await click('[data-testid="user-bar-dm-btn"]');
    await page.evaluate(
      `[...document.querySelectorAll('.right-panel-tab')].find((t) => t.textContent.trim() === ${JSON.stringify(ru.friends.title)}).click()`,
    );
    const list = await until<string[]>(
      `[...document.querySelectorAll('[data-testid="friends-list"] .member-role-group, [data-testid="friends-list"] .mi-name')].map((e) => e.textContent.trim())`,
      (l) => l.includes('ren'),
      'ren in the right panel',
    );
    expect(list).toEqual([`${ru.friends.online} — 3`, 'friend', 'pavel', 'ren']);
  });
});

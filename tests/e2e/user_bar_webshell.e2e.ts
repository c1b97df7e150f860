// The user bar and status card in the web shell as the test server serves
// it, in Debian's Chromium, with two accounts in two browser contexts: a
// status picked in one's card is sent once, shows in its own bar, reaches
// the other as "presence", and is kept by the server across a reload.
import { describe, expect, it } from 'vitest';
import { webShellHarness } from './dialogs_harness';

describe('the user bar in the web shell', () => {
  const h = webShellHarness();

  const presencesTo = (username: string) =>
    h
      .server()
      .connections.filter((c) => c.session?.user.username === username)
      .flatMap((c) => c.sent.map((t) => JSON.parse(t)))
      .filter((f) => f.type === 'presence')
      .map((f) => f.payload);

  it('a status picked in the card is sent, shows in the bar and reaches the other account', async () => {
    const page = await h.signedIn('tester');
    await h.signedIn('friend');
    await expect.poll(() => page.locator('[data-testid="user-bar-name"]').innerText()).toBe('tester');
    expect(await page.locator('.ub-status').innerText()).toBe('Online');

    await page.click('.ub-user-area');
    await page.waitForSelector('[data-testid="status-card"]');
    expect(await page.locator('.spp-username').innerText()).toBe('tester');
    await page.click('[data-testid="status-card-change-status"]');
    expect((await page.locator('.spp-status-item').allTextContents()).map((t) => t.trim())).toEqual([
      'Online',
      'Idle',
      'Do Not Disturb',
      'Offline',
    ]);
    await page.click('.spp-status-item[data-status="dnd"]');
    await expect.poll(() => page.locator('.ub-status').innerText()).toBe('Do Not Disturb');
    expect(await page.locator('[data-testid="status-card"]').isVisible()).toBe(true);
    expect(await page.locator('.spp-status-menu').isHidden()).toBe(true);
    // The bar's dot takes the theme's red.
    const [dot, red] = await page.locator('.ub-avatar .status-dot').evaluate((e) => {
      const probe = document.createElement('span');
      probe.style.setProperty('background', 'var(--red)');
      document.body.appendChild(probe);
      const colours = [getComputedStyle(e).backgroundColor, getComputedStyle(probe).backgroundColor];
      probe.remove();
      return colours;
    });
    expect(dot).toBe(red);
    expect(red).not.toBe('rgba(0, 0, 0, 0)');

    await expect.poll(() => h.sent('tester', 'presence_update').map((f) => f.payload)).toEqual([{ status: 'dnd' }]);
    await expect
      .poll(() =>
        presencesTo('friend')
          .filter((p) => p.user_id === 1)
          .at(-1),
      )
      .toEqual({
        user_id: 1,
        status: 'dnd',
      });

    // A press elsewhere closes the card.
    await page.mouse.click(900, 300);
    expect(await page.locator('[data-testid="status-card"]').count()).toBe(0);

    // The server keeps the picked status: after a reload the bar reads it again.
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('[data-testid="connect-page"], [data-testid="user-bar"]');
    if (await page.locator('[data-testid="connect-page"]').count()) {
      await page.fill('[data-field="username"]', 'tester');
      await page.fill('[data-field="password"]', h.server().password);
      await page.click('[data-testid="submit"]');
    }
    await page.waitForSelector('[data-testid="user-bar"]');
    await expect.poll(() => page.locator('.ub-status').innerText()).toBe('Do Not Disturb');
  });
});

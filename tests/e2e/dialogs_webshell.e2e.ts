// The channel, category and room dialogs and the quick switcher in the web
// shell as the test server serves it, in Debian's Chromium, over two browser
// contexts of two accounts: what one makes through a dialog reaches the
// other without a reload.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { webShellHarness } from './dialogs_harness';

describe('dialogs and the switcher in the web shell', () => {
  const shell = webShellHarness();
  const { signedIn, sent, channelNames } = shell;
  /** The category headers' names, read as data (never put into a selector). */
  const categoryNames = (page: Page) =>
    page.evaluate(() => [...document.querySelectorAll<HTMLElement>('.category')].map((el) => el.dataset.category));

  it('Ctrl+K, "gen", Enter opens "general"; Ctrl+K again closes', async () => {
    const page = await signedIn('tester');
    await page.keyboard.press('Control+KeyK');
    await page.waitForSelector('.qs-overlay .qs__input');
    await expect.poll(() => page.evaluate(() => document.activeElement?.className)).toBe('qs__input');
    await page.keyboard.type('gen');
    await expect.poll(() => page.locator('.qs__item-name').allTextContents()).toEqual(['general']);
    const before = sent('tester', 'channel_focus').length;
    await page.keyboard.press('Enter');
    await page.waitForSelector('.qs-overlay', { state: 'detached' });
    await expect.poll(() => page.locator('.channel-item.active .ch-name').textContent()).toBe('general');
    await expect
      .poll(() =>
        sent('tester', 'channel_focus')
          .slice(before)
          .map((f) => f.payload.channel_id),
      )
      .toContain(1);

    await page.keyboard.press('Control+KeyK');
    await page.waitForSelector('.qs-overlay');
    await page.keyboard.press('Control+KeyK');
    await page.waitForSelector('.qs-overlay', { state: 'detached' });
    expect(await page.locator('.qs-overlay').count()).toBe(0);
    await page.close();
  });

  it("a channel made through the dialog appears in the other account's context without reload", async () => {
    const owner = await signedIn('tester');
    const other = await signedIn('friend');
    await owner.click('[data-testid="create-channel-projects"]');
    await owner.waitForSelector('[data-testid="create-channel-modal"]');
    await owner.fill('[data-testid="channel-name-input"]', '  made-in-dialog ');
    // A refusal first: the server's text in the dialog and a toast, the button usable, nothing in the list.
    shell.server().admin.failNext(403, 'only the room staff may create channels');
    await owner.click('[data-testid="channel-create-submit"]');
    await expect
      .poll(() => owner.locator('[data-testid="channel-create-error"]').textContent())
      .toContain('only the room staff may create channels');
    await owner.waitForSelector('.toast >> text=only the room staff may create channels');
    expect(await owner.locator('[data-testid="channel-create-submit"]').isEnabled()).toBe(true);
    expect(await channelNames(owner)).not.toContain('made-in-dialog');
    expect(await channelNames(other)).not.toContain('made-in-dialog');
    await owner.click('[data-testid="channel-create-submit"]');
    await owner.waitForSelector('[data-testid="create-channel-modal"]', { state: 'detached' });
    await expect.poll(() => other.locator('.channel-item .ch-name').allTextContents()).toContain('made-in-dialog');
    await expect.poll(() => channelNames(owner)).toContain('made-in-dialog');
    await owner.close();
    await other.close();
  });

  it('a category named a/b "c" #d is made, renamed and deleted; its channels stay, uncategorised', async () => {
    const page = await signedIn('tester');
    const name = 'a/b "c" #d';
    await page.click('.create-category-btn');
    const fields = page.locator('.modal .form-input');
    await fields.nth(0).fill(name);
    await fields.nth(1).fill('inside');
    await page.click('.modal .btn-modal-save');
    await page.waitForSelector('.modal', { state: 'detached' });
    await expect.poll(() => categoryNames(page)).toContain(name);

    const header = (wanted: string) =>
      page.locator('.category').filter({ has: page.locator('.category-name', { hasText: wanted }) });
    await header(name).click({ button: 'right' });
    await page.click('[data-testid="ctx-edit-category"]');
    const field = page.locator('.modal .form-input');
    expect(await field.inputValue()).toBe(name);
    await field.fill(`${name} 2`);
    await field.press('Enter');
    await page.waitForSelector('.modal', { state: 'detached' });
    await expect.poll(() => categoryNames(page)).toContain(`${name} 2`);
    expect(await categoryNames(page)).not.toContain(name);

    await header(`${name} 2`).click({ button: 'right' });
    await page.click('[data-testid="ctx-delete-category"]');
    await page.click('[data-testid="ctx-confirm-delete-category"]');
    await expect.poll(() => categoryNames(page)).not.toContain(`${name} 2`);
    expect(await channelNames(page)).toContain('inside');
    await page.close();
  });
});

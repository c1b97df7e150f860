// Moderation in the web shell as the test server serves it, in Debian's
// Chromium, with two accounts of "Design Guild" in two browser contexts (the
// owner "friend" and the moderator "tester"): a role change through the
// member menu's submenu moves the row in both; a signature and a tag set in
// one show in the other; a kick through Confirm sends the target to the
// default room and takes its row out of the other's list.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { webShellHarness } from './dialogs_harness.ts';

/** Each listed member's id to the label of the role group it stands in. */
const groupsOf = (page: Page) =>
  page.evaluate(() => {
    const groups: Record<string, string> = {};
    let label = '';
    for (const el of Array.from(document.querySelectorAll('[data-testid="member-list"] *'))) {
      if (el.classList.contains('member-role-group')) label = el.textContent!.trim();
      else if (el.classList.contains('member-item')) groups[el.getAttribute('data-testid')!] = label;
    }
    return groups;
  });

const openGuild = async (page: Page) => {
  await page.click('.server-strip-item[data-room-id="2"]');
  await page.waitForSelector('[data-testid="member-list"] [data-testid="member-7"]');
};

describe('moderation over two accounts in the web shell', () => {
  const h = webShellHarness();

  it('role change, signature and tag reach the other page; a kick sends the target to the default room', async () => {
    const owner = await h.signedIn('friend');
    const mod = await h.signedIn('tester');
    await openGuild(owner);
    await openGuild(mod);
    for (const page of [owner, mod])
      expect(await groupsOf(page)).toMatchObject({ 'member-1': 'MODERATOR — 1', 'member-6': 'MEMBER — 2' });

    // The owner makes pavel a moderator through the role submenu.
    await owner.click('[data-testid="member-6"]', { button: 'right' });
    await owner.hover('[data-testid="cmenu-role"]');
    expect(
      await owner
        .locator('[data-testid="member-role-menu"] .cmenu__item')
        .evaluateAll((els) =>
          els.map((e) => [e.getAttribute('data-role'), e.classList.contains('cmenu__item--active')]),
        ),
    ).toEqual([
      ['owner', false],
      ['admin', false],
      ['moderator', false],
      ['member', true],
    ]);
    await owner.click('[data-testid="member-role-menu"] [data-role="moderator"]');
    for (const page of [owner, mod])
      await expect
        .poll(() => groupsOf(page))
        .toMatchObject({ 'member-1': 'MODERATOR — 2', 'member-6': 'MODERATOR — 2', 'member-7': 'MEMBER — 1' });
    expect(h.server().world.roomState(2)!.members.get(6)!.role).toBe('moderator');

    // The moderator's own signature, from the own row's menu, shows in the owner's list.
    await mod.click('[data-testid="member-1"]', { button: 'right' });
    await mod.click('[data-testid="cmenu-signature"]');
    await mod.fill('.signature-modal__input', '  Reviewing today  ');
    await mod.click('.signature-modal__actions .btn-primary');
    await mod.waitForSelector('.signature-editor-modal', { state: 'detached' });
    await expect
      .poll(() => owner.locator('[data-testid="member-1"] .mi-signature').textContent())
      .toBe('Reviewing today');

    // A tag the owner gives Зоя shows on her card in the moderator's page.
    await owner.click('[data-testid="member-7"]', { button: 'right' });
    await owner.click('[data-testid="cmenu-tags"]');
    await owner.fill('.tag-editor__label-input', 'Illustrator');
    await owner.click('.tag-editor__add-btn');
    await owner.waitForSelector('.tag-editor__list .tag-chip:has-text("Illustrator")');
    await owner.keyboard.press('Escape');
    await mod.click('[data-testid="member-7"]');
    await mod.waitForSelector('.mpc-card');
    await expect.poll(() => mod.locator('.mpc-card .profile-custom-tag').allTextContents()).toEqual(['Illustrator']);
    await mod.mouse.click(600, 400);

    // The owner kicks the moderator, confirming: the moderator lands in the default room.
    await owner.click('[data-testid="member-1"]', { button: 'right' });
    await owner.click('[data-testid="cmenu-kick"]');
    await owner.waitForSelector('[data-testid="cmenu-confirm"]');
    expect(h.server().world.roomState(2)!.members.has(1)).toBe(true);
    await owner.click('[data-testid="cmenu-confirm"]');
    await owner.waitForSelector('[data-testid="toast"]:has-text("Kicked tester")');
    await owner.waitForSelector('[data-testid="member-list"] [data-testid="member-1"]', { state: 'detached' });
    await expect.poll(() => h.activeRoomTitle(mod)).toBe('Halvo Lobby');
    expect(await mod.locator('.server-strip-item[data-room-id="2"]').count()).toBe(0);
    await mod.waitForSelector('[data-testid="member-list"] [data-testid="member-2"]');
    expect(await mod.locator('[data-testid="member-list"] [data-testid="member-6"]').count()).toBe(0);
  });
});

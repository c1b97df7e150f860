// A member whose name, signature and tag label are markup and whose tag
// colour is a list of declarations, in the web shell as the test server
// serves it, in Debian's Chromium: member row, member menu, profile card and
// tag editor, DM row and partner panel, friend rows and toasts
// show the characters, no element or "on..." attribute comes of them, and no
// chip takes a position of its own.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { HOSTILE_ID, HOSTILE_TEXT } from '../server/worlds.ts';
import { webShellHarness } from './dialogs_harness.ts';
import { serverCall } from './server_rest.ts';

/** Records, from now on, every added element or attribute that markup in a text would have made. */
const watchForMarkup = (page: Page) =>
  page.evaluate(() => {
    const w = window as unknown as { __markup: string[] };
    w.__markup = [];
    const check = (el: Element) => {
      for (const name of el.getAttributeNames())
        if (name.toLowerCase().startsWith('on')) w.__markup.push(`${el.tagName} ${name}`);
      if (el.tagName === 'IMG' && el.getAttribute('src') === 'x') w.__markup.push('IMG src=x');
    };
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === 'attributes') check(r.target as Element);
        for (const n of Array.from(r.addedNodes))
          if (n instanceof Element) [n, ...Array.from(n.querySelectorAll('*'))].forEach(check);
      }
    }).observe(document, { subtree: true, childList: true, attributes: true });
  });

/** What the page holds now: markup-made elements seen so far or present, and whether the payload ran. */
const markupFound = (page: Page) =>
  page.evaluate(() => {
    const found = [...(window as unknown as { __markup: string[] }).__markup];
    for (const el of Array.from(document.querySelectorAll('*'))) {
      for (const name of el.getAttributeNames())
        if (name.toLowerCase().startsWith('on')) found.push(`${el.tagName} ${name}`);
      if (el.tagName === 'IMG' && el.getAttribute('src') === 'x') found.push('IMG src=x');
    }
    return { found, ran: (window as unknown as { __halvoHostile?: unknown }).__halvoHostile ?? null };
  });

/** Each tag chip in `selector`: its text, its own position style and its computed position. */
const chips = (page: Page, selector: string) =>
  page
    .locator(selector)
    .evaluateAll((els) =>
      els.map((e) => [
        e.textContent?.trim(),
        (e as HTMLElement).style.getPropertyValue('position'),
        getComputedStyle(e).position,
      ]),
    );

describe('a hostile member in the web shell', () => {
  const h = webShellHarness({ scenario: { hostileMember: true } });

  it('rows, menu, card, tag editor, DM and friend rows and toasts show the characters and nothing more', async () => {
    const page = await h.signedIn('tester');
    await watchForMarkup(page);
    const row = page.locator(`[data-testid="member-${HOSTILE_ID}"]`);
    await row.waitFor();
    expect([await row.locator('.mi-name').textContent(), await row.locator('.mi-signature').textContent()]).toEqual([
      HOSTILE_TEXT,
      HOSTILE_TEXT,
    ]);

    // The member menu: header name and the menu's label.
    await row.click({ button: 'right' });
    const menu = page.locator('[data-testid="member-menu"]');
    expect(await menu.locator('.cmenu__username').textContent()).toBe(HOSTILE_TEXT);
    expect(await menu.getAttribute('aria-label')).toBe(`Actions for ${HOSTILE_TEXT}`);

    // The tag editor: title and chip; the colour stays out of the chip's declarations.
    await menu.locator('[data-testid="cmenu-tags"]').click();
    const editor = page.locator('.tag-editor-modal');
    await editor.waitFor();
    expect(await editor.locator('.modal-title').textContent()).toBe(`Tags — ${HOSTILE_TEXT}`);
    expect(await chips(page, '.tag-editor__list .tag-chip:not(.tag-chip--role)')).toEqual([
      [expect.stringContaining(HOSTILE_TEXT), '', 'static'],
    ]);
    expect(await editor.locator('.tag-chip__delete').getAttribute('aria-label')).toBe(`Remove tag ${HOSTILE_TEXT}`);
    await page.keyboard.press('Escape');
    await editor.waitFor({ state: 'detached' });

    // The profile card.
    await row.click();
    const card = page.locator('.mpc-card');
    await card.waitFor();
    expect([
      await card.locator('.mpc-username').textContent(),
      (await card.locator('.mpc-signature').textContent())?.trim(),
    ]).toEqual([HOSTILE_TEXT, HOSTILE_TEXT]);
    expect(await chips(page, '.mpc-card .profile-custom-tag')).toEqual([[HOSTILE_TEXT, '', 'static']]);
    await page.mouse.click(600, 400);
    await card.waitFor({ state: 'detached' });

    // A role change from the submenu: the toast names the member.
    await row.click({ button: 'right' });
    await page.hover('[data-testid="cmenu-role"]');
    await page.click('[data-testid="member-role-menu"] [data-role="admin"]');
    await page.waitForSelector(`[data-testid="toast"]:has-text("Changed ${HOSTILE_TEXT}'s role to")`);

    // The member asks for friendship: toast, request row, then a friend row once accepted.
    const token = h.server().world.signIn(HOSTILE_TEXT, h.server().password)!.token;
    expect((await serverCall(h.server(), 'POST', '/api/v1/friends/requests', token, { user_id: 1 })).status).toBe(200);
    await page.waitForSelector(`[data-testid="toast"]:has-text("${HOSTILE_TEXT} sent you a friend request")`);

    // The DM list: its row and preview; opening it fills the partner panel.
    await page.click('[data-testid="user-bar-dm-btn"]');
    const dm = page.locator(`.dm-item[data-user-id="${HOSTILE_ID}"]`);
    await dm.waitFor();
    expect([
      await dm.locator('.dm-name').textContent(),
      await dm.locator('.dm-name').getAttribute('title'),
      await dm.locator('.dm-preview').textContent(),
    ]).toEqual([HOSTILE_TEXT, HOSTILE_TEXT, HOSTILE_TEXT]);
    await dm.click();
    await page.waitForSelector('.dm-profile:not(.hidden) .dmp-username');
    expect(await page.locator('.dmp-username').textContent()).toBe(HOSTILE_TEXT);

    await page.click('.dm-friends-btn');
    await page.waitForSelector('.friends-modal');
    await page.click('.friends-header-btn[data-tab="requests"]');
    const request = page.locator(`.friend-row[data-user-id="${HOSTILE_ID}"]`);
    expect(await request.locator('.friend-row-name').textContent()).toBe(HOSTILE_TEXT);
    await request.locator('.friend-action-btn[aria-label="Accept"]').click();
    await page.click('.friends-title');
    const friend = page.locator(`.friend-row[data-user-id="${HOSTILE_ID}"] .friend-row-username`);
    await friend.waitFor();
    expect(await friend.textContent()).toBe(HOSTILE_TEXT);

    expect(await markupFound(page)).toEqual({ found: [], ran: null });
  });
});

// Rooms through their dialogs in the web shell, in Debian's Chromium over two
// browser contexts: one account creates a room and copies its invite, the
// other joins with the code, the owner deletes it and both land on the
// default room.
import { describe, expect, it } from 'vitest';
import { webShellHarness } from './dialogs_harness';

describe('room dialogs in the web shell', () => {
  const shell = webShellHarness();
  const { signedIn, sent, channelNames, activeRoomTitle } = shell;

  it('a room is created, shared by an invite code, joined by the other account and deleted by its owner', async () => {
    const owner = await signedIn('tester');
    const other = await signedIn('friend');
    const focusBefore = sent('tester', 'room_focus').length;

    await owner.click('[data-testid="server-strip-add"]');
    await owner.waitForSelector('.ram-modal #ram-name');
    await expect.poll(() => owner.evaluate(() => document.activeElement?.id)).toBe('ram-name');
    await owner.keyboard.type('Дом');
    expect(await owner.locator('.ram-icon-letter').textContent()).toBe('Д');
    await owner.keyboard.press('Enter');
    await owner.waitForSelector('.ram-modal', { state: 'detached' });
    await expect.poll(() => activeRoomTitle(owner)).toBe('Дом');
    const room = shell.server().world.rooms.find((r) => r.room.name === 'Дом')!.room;
    await expect
      .poll(() =>
        sent('tester', 'room_focus')
          .slice(focusBefore)
          .map((f) => f.payload.room_id),
      )
      .toContain(room.id);
    await expect.poll(() => channelNames(owner)).toEqual(['general']);

    await owner.click('[data-testid="invite-btn"]');
    await owner.waitForSelector('.toast >> text=Приглашение скопировано');
    const code = await owner.evaluate(() => navigator.clipboard.readText());
    expect(code).toMatch(/^[a-z0-9]{9}$/);

    // A wrong code first: the server's text shows in the dialog, which stays open with the code selected.
    await other.click('[data-testid="server-strip-join"]');
    await other.waitForSelector('.ram-modal #ram-code');
    await other.fill('#ram-code', 'nosuchcod');
    await other.press('#ram-code', 'Enter');
    await expect.poll(() => other.locator('.ram-status').textContent()).toBe('no invite with this code');
    expect(await other.evaluate(() => (document.activeElement as HTMLInputElement | null)?.selectionEnd)).toBe(9);
    await other.keyboard.type(code);
    await other.keyboard.press('Enter');
    await other.waitForSelector('.ram-modal', { state: 'detached' });
    await expect.poll(() => activeRoomTitle(other)).toBe('Дом');
    await expect.poll(() => other.locator('.channel-item .ch-name').allTextContents()).toEqual(['general']);

    await owner.click('.sidebar-settings-btn');
    await owner.waitForSelector('.rsm-modal');
    await owner.click('.rsm-delete-btn');
    expect(await owner.locator('.rsm-delete-btn').textContent()).toContain('Нажмите ещё раз для подтверждения');
    await owner.click('.rsm-delete-btn');
    await owner.waitForSelector('.rsm-modal', { state: 'detached' });
    await expect.poll(() => activeRoomTitle(owner)).toBe('Halvo Lobby');
    await expect.poll(() => activeRoomTitle(other)).toBe('Halvo Lobby');
    expect(await other.locator('.server-strip-item[title="Дом"]').count()).toBe(0);
    await owner.close();
    await other.close();
  });
});

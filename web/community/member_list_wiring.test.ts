// The right panel's member list as the sidebar wires it: requests, toasts and
// what changes in the stores before the server's frames.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClientError, type ApiClient } from '../connection/api_client';
import { setLocale } from '../shell/i18n';
import { setSidebarMode } from '../shell/ui_store';
import { memberStore } from './member_store';
import { roomStore } from './room_store';
import { UnifiedSidebar } from './sidebar';
import { FakeWs, resetCommunity, room, signInAs, sidebarTestOptions } from './testing/community_fixture';

let result: ReturnType<typeof UnifiedSidebar> | null = null;
let toasts: Array<[string, string]>;
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  resetCommunity();
  setLocale('en');
  toasts = [];
});
afterEach(() => {
  for (const off of result?.unsubscribers ?? []) off();
  for (const child of result?.children ?? []) child.destroy();
  result = null;
  document.body.replaceChildren();
});

function build(api: Partial<Record<keyof ApiClient, unknown>>) {
  result = UnifiedSidebar({
    ...sidebarTestOptions(new FakeWs(), api, toasts, {
      createRoom: () => null,
      joinRoom: () => null,
      roomSettings: () => null,
    }),
  });
  document.body.append(result.sidebarWrapper, result.rightPanel);
  return result.rightPanel;
}

function menuOn(panel: HTMLElement, id: number): HTMLElement {
  panel
    .querySelector(`[data-testid="member-${id}"]`)!
    .dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
  return document.querySelector<HTMLElement>('[data-testid="member-menu"]')!;
}
function chooseRole(panel: HTMLElement, id: number, role: string): void {
  menuOn(panel, id).querySelector('[data-testid="cmenu-role"]')!.dispatchEvent(new MouseEvent('mouseenter'));
  document.querySelector<HTMLElement>(`[data-role="${role}"]`)!.click();
}
function confirm(panel: HTMLElement, id: number, item: 'kick' | 'ban'): void {
  menuOn(panel, id).querySelector<HTMLElement>(`[data-testid="cmenu-${item}"]`)!.click();
  document.querySelector<HTMLElement>('[data-testid="cmenu-confirm"]')!.click();
}

describe('the member list in the right panel', () => {
  beforeEach(() => {
    signInAs('owner');
    roomStore.setRooms([room(5)], 5);
  });

  it('a role change sets the role after success with its toast; a refusal shows the server message and changes nothing', async () => {
    const changeRoomMemberRole = vi
      .fn()
      .mockResolvedValueOnce(undefined)
      .mockRejectedValueOnce(new ApiClientError(403, 'FORBIDDEN', 'Cannot change this role'));
    const panel = build({ changeRoomMemberRole });
    chooseRole(panel, 3, 'moderator');
    await settle();
    expect(changeRoomMemberRole).toHaveBeenCalledWith(5, 3, 'moderator');
    expect(memberStore.getState().members.get(3)!.role).toBe('moderator');
    expect(toasts).toEqual([["Changed u3's role to moderator", 'success']]);
    chooseRole(panel, 2, 'admin');
    await settle();
    expect(memberStore.getState().members.get(2)!.role).toBe('member');
    expect(toasts[1]).toEqual(['Cannot change this role', 'error']);
  });

  it('kick and ban send their requests and leave the list to the frames', async () => {
    const kickRoomMember = vi.fn().mockResolvedValue(undefined);
    const banRoomMember = vi.fn().mockRejectedValue(new Error(''));
    const panel = build({ kickRoomMember, banRoomMember });
    confirm(panel, 3, 'kick');
    confirm(panel, 2, 'ban');
    await settle();
    expect(kickRoomMember).toHaveBeenCalledWith(5, 3);
    expect(banRoomMember).toHaveBeenCalledWith(5, 2, '');
    expect(toasts).toEqual([
      ['Kicked u3', 'success'],
      ['Failed to ban member', 'error'],
    ]);
    expect(memberStore.getState().members.has(3)).toBe(true);
  });

  it('without an active room kick sends nothing and a role change fails at once', async () => {
    const kickRoomMember = vi.fn();
    const changeRoomMemberRole = vi.fn();
    const panel = build({ kickRoomMember, changeRoomMemberRole });
    roomStore.setActiveRoom(null);
    confirm(panel, 3, 'kick');
    chooseRole(panel, 3, 'admin');
    await settle();
    expect(kickRoomMember).not.toHaveBeenCalled();
    expect(changeRoomMemberRole).not.toHaveBeenCalled();
    expect(toasts).toEqual([['Failed to change role', 'error']]);
  });

  it('the own signature is saved and set from the answer; tags go to the server only', async () => {
    const updateSignature = vi.fn().mockResolvedValue({ signature: 'hello' });
    const addTag = vi.fn().mockResolvedValue({ id: 4, label: 'vip', color: '#000000', extra: 1 });
    const panel = build({ updateSignature, addTag });
    menuOn(panel, 1).querySelector<HTMLElement>('[data-testid="cmenu-signature"]')!.click();
    document.querySelector<HTMLTextAreaElement>('.signature-modal__input')!.value = ' hello ';
    document.querySelector<HTMLElement>('.signature-modal .btn-primary')!.click();
    await settle();
    expect(updateSignature).toHaveBeenCalledWith('hello');
    expect(memberStore.getState().members.get(1)!.signature).toBe('hello');

    menuOn(panel, 3).querySelector<HTMLElement>('[data-testid="cmenu-tags"]')!.click();
    document.querySelector<HTMLInputElement>('.tag-editor__label-input')!.value = 'vip';
    document.querySelector<HTMLElement>('.tag-editor__add-btn')!.click();
    await settle();
    expect(addTag).toHaveBeenCalledWith(3, 5, 'vip', '#5865f2');
    expect(memberStore.getState().members.get(3)!.tags).toEqual([]);
  });

  it('a row opens the profile card with the room stats; an outside press and a mode change close it', async () => {
    const getUserStats = vi.fn().mockReturnValue(new Promise(() => {}));
    const panel = build({ getUserStats });
    panel.querySelector<HTMLElement>('[data-testid="member-3"]')!.click();
    expect(document.querySelectorAll('[data-testid="member-profile-card"]')).toHaveLength(1);
    expect(getUserStats).toHaveBeenCalledWith(3, 5);
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(document.querySelector('[data-testid="member-profile-card"]')).toBeNull();
    result!.openProfile(2, panel);
    result!.openProfile(99, panel);
    expect(document.querySelectorAll('[data-testid="member-profile-card"]')).toHaveLength(1);
    setSidebarMode('dms');
    await settle();
    expect(document.querySelector('[data-testid="member-profile-card"]')).toBeNull();
  });

  it('the Friends tab hides the member list and the Members tab shows it again', () => {
    const panel = build({});
    const host = panel.querySelector<HTMLElement>('.right-panel-members')!;
    expect(host.hidden).toBe(false);
    const [members, friends] = [...panel.querySelectorAll<HTMLElement>('.right-panel-tab')];
    friends!.click();
    expect(panel.querySelector('.right-panel-members')).toBe(host);
    expect(host.hidden).toBe(true);
    members!.click();
    expect(host.hidden).toBe(false);
    expect(host.querySelectorAll('.member-item')).toHaveLength(3);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../connection/api_client';
import { setLocale } from '../shell/i18n';
import { clearToastStack, setToastStack, type ToastStack } from '../shell/kit/toast';
import { setActiveDmUser, setSidebarMode, UiStore } from '../shell/ui_store';
import { dmStore, type DmConversation } from './dm_store';
import { friendStore } from './friend_store';
import { UnifiedSidebar, type RoomDialogOpeners, type UnifiedSidebarOptions } from './sidebar';
import { FakeWs, resetCommunity, settle, sidebarTestOptions } from './testing/community_fixture';

let result: ReturnType<typeof UnifiedSidebar> | null = null;
let toasts: Array<[string, string]>;

beforeEach(() => {
  resetCommunity();
  dmStore.reset();
  friendStore.reset();
  setLocale('en');
  toasts = [];
});
afterEach(() => {
  for (const off of result?.unsubscribers ?? []) off();
  result = null;
  document.body.replaceChildren();
});

const dialogs = (): RoomDialogOpeners & { settings: Parameters<RoomDialogOpeners['roomSettings']>[0][] } => {
  const settings: Parameters<RoomDialogOpeners['roomSettings']>[0][] = [];
  return {
    settings,
    createRoom: () => null,
    joinRoom: () => null,
    roomSettings: (o) => {
      settings.push(o);
      return { mount: () => {}, destroy: vi.fn() };
    },
  };
};

function build(api: Partial<Record<keyof ApiClient, unknown>> = {}, extra: Partial<UnifiedSidebarOptions> = {}) {
  const ws = new FakeWs();
  const roomDialogs = dialogs();
  result = UnifiedSidebar({
    ...sidebarTestOptions(ws, api, toasts, roomDialogs),
    ...extra,
  });
  document.body.append(result.serverStrip, result.sidebarWrapper, result.rightPanel);
  return { ws, roomDialogs, $: (s: string) => result!.sidebarWrapper.querySelector<HTMLElement>(s) };
}

const conversation = (id: number, extra: Partial<DmConversation> = {}): DmConversation => ({
  channelId: 100 + id,
  recipient: { id, username: `user${id}`, avatar: null, status: 'online', lastSeenAt: null },
  lastMessageId: null,
  lastMessage: '',
  lastMessageAt: '',
  unreadCount: 0,
  mentionCount: 0,
  isSaved: false,
  ...extra,
});

const stats = async () => ({
  total_messages: 0,
  image_count: 0,
  video_count: 0,
  audio_count: 0,
  voice_count: 0,
  file_count: 0,
  link_count: 0,
});

describe('direct messages in the sidebar', () => {
  it('mode "dms" shows the list with saved messages on top; a row click opens the conversation and the panel', async () => {
    dmStore.setDmChannels([
      conversation(1, { lastMessageAt: '2026-01-01 10:00:00' }),
      conversation(2, { isSaved: true }),
      conversation(3, { lastMessageAt: '2026-01-02 10:00:00' }),
    ]);
    const { $ } = build({ getChannelStats: stats });
    setSidebarMode('dms');
    await settle();
    const names = () => [...result!.sidebarWrapper.querySelectorAll('.dm-name')].map((n) => n.textContent);
    expect(names()).toEqual(['Saved Messages', 'user3', 'user1']);
    expect(result!.rightPanel.classList.contains('hidden')).toBe(true);
    $('.dm-item[data-user-id="1"]')!.click();
    await settle();
    expect(UiStore.getState().activeDmUserId).toBe(1);
    expect(result!.dmProfileEl.classList.contains('hidden')).toBe(false);
    expect(result!.dmProfileEl.querySelector('.dmp-username')?.textContent).toBe('user1');
  });

  it('a panel the user closed stays closed for the next conversation until the mode is left', async () => {
    dmStore.setDmChannels([conversation(1), conversation(2)]);
    build({ getChannelStats: stats });
    setActiveDmUser(1);
    setSidebarMode('dms');
    await settle();
    expect(result!.dmProfileEl.classList.contains('hidden')).toBe(false);
    result!.toggleDmProfile();
    setActiveDmUser(2);
    await settle();
    expect(result!.dmProfileEl.classList.contains('hidden')).toBe(true);
    setSidebarMode('channels');
    await settle();
    setActiveDmUser(2);
    setSidebarMode('dms');
    await settle();
    expect(result!.dmProfileEl.classList.contains('hidden')).toBe(false);
    expect(result!.dmProfileEl.querySelector('.dmp-username')?.textContent).toBe('user2');
  });

  it('a friends-list click posts /dms; a call after the DM opens answers that calls are not available yet', async () => {
    friendStore.setFriendLists({ friends: [{ id: 4, username: 'dan', avatar: null, status: 'online' }] });
    const createDm = vi.fn(async (id: number) => ({
      channel_id: 104,
      recipient: { id, username: 'dan', avatar: null },
    }));
    build({ createDm, getChannelStats: stats });
    await settle();
    result!.rightPanel.querySelector<HTMLElement>('[data-testid="friend-4"]')!.click();
    await settle();
    expect(createDm).toHaveBeenCalledWith(4);
    expect(UiStore.getState()).toMatchObject({ sidebarMode: 'dms', activeDmUserId: 4 });
    const show = vi.fn();
    setToastStack({ show } as unknown as ToastStack);
    result!.startCallWith(4);
    expect(show).not.toHaveBeenCalled();
    await settle();
    expect(createDm).toHaveBeenCalledTimes(2);
    expect(show.mock.calls).toEqual([['Not available yet.', 'info']]);
    clearToastStack();
  });
});

import { beforeEach, describe, expect, it, vi } from 'vitest';
import { channelStore } from '../community/channel_store';
import { FakeWs, resetCommunity, channel, room } from '../community/testing/community_fixture';
import { roomStore } from '../community/room_store';
import { setLocale } from '../shell/i18n';
import { createChatOverlays, type OverlayChannelCtrl } from './chat_overlays';
import { messageStore } from './model';
import { SEARCH_DEBOUNCE_MS } from './search';
import { historyItem } from './testing/history_source';

const settle = async (): Promise<void> => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

beforeEach(() => {
  setLocale('en');
  resetCommunity();
  messageStore.reset();
  document.body.innerHTML = '';
});

function overlays(ctrl: OverlayChannelCtrl | null) {
  const api = {
    getPins: vi.fn(async () => ({ messages: [historyItem(5, 40, { pinned: true })] })),
    unpinMessage: vi.fn(),
    search: vi.fn(async () => ({
      results: [
        {
          message_id: 9,
          channel_id: 5,
          channel_name: 'c5',
          room_id: 1,
          room_name: 'Room 1',
          user: { username: 'a' },
          content: 'hit',
          timestamp: '',
        },
      ],
    })),
  };
  return {
    api,
    ...createChatOverlays({
      api: api as never,
      ws: new FakeWs().asClient(),
      getRoot: () => document.body,
      getChannelCtrl: () => ctrl,
    }),
  };
}

describe('the chat overlays on the channel controller', () => {
  it('follow its open channel, offer unpinning where it may pin, and jump through it', async () => {
    const jumps: number[] = [];
    const ctrl = {
      currentChannelId: 5 as number | null,
      canPin: () => false,
      jumpToMessage: (id: number) => jumps.push(id),
    };
    const { api, pinsCtrl } = overlays(ctrl);
    pinsCtrl.toggle();
    await settle();
    expect(api.getPins).toHaveBeenCalledWith(5, expect.any(AbortSignal));
    expect(document.querySelector('.pinned-msg-unpin')).toBeNull();
    document.querySelector<HTMLElement>('.pinned-msg-jump')!.click();
    expect(jumps).toEqual([40]);

    ctrl.currentChannelId = null;
    pinsCtrl.toggle();
    await settle();
    expect(api.getPins).toHaveBeenCalledTimes(1);
  });

  it('jumps to a search result in the channel the controller has open', async () => {
    vi.useFakeTimers();
    try {
      roomStore.setRooms([room(1)], 1);
      channelStore.setChannels([channel(5)]);
      messageStore.replaceChannelHistory(5, [historyItem(5, 9)], false);
      const jumps: number[] = [];
      const ctrl = { currentChannelId: 5, canPin: () => true, jumpToMessage: (id: number) => jumps.push(id) };
      const { searchCtrl } = overlays(ctrl);
      searchCtrl.open();
      const input = document.querySelector<HTMLInputElement>('.search-overlay-input')!;
      input.value = 'hit';
      input.dispatchEvent(new Event('input'));
      vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS);
      await settle();
      document.querySelector<HTMLElement>('.search-result-item')!.click();
      for (let i = 0; i < 3; i++) {
        vi.advanceTimersByTime(17);
        await settle();
      }
      expect(channelStore.getState().activeChannelId).toBe(5);
      expect(jumps).toEqual([9]);
    } finally {
      vi.useRealTimers();
    }
  });
});

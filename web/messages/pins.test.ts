import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClientError } from '../connection/api_client';
import { setLocale } from '../shell/i18n';
import { messageMenuItems, type RenderOptions } from './message_render';
import { messageStore } from './model';
import { avatarColor, PinsController, pinnedDate, pinnedEntryOf } from './pins';
import { historyItem } from './testing/history_source';

const settle = async (): Promise<void> => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

beforeEach(() => {
  setLocale('en');
  messageStore.reset();
  document.body.innerHTML = '';
});

const renderOptions = (): RenderOptions => ({
  channelType: 'dm',
  currentUserId: 1,
  getCurrentUserPerms: () => 0,
  onReplyClick: () => {},
  onEditClick: () => {},
  onDeleteClick: () => {},
  onPinClick: () => {},
  onReactionClick: () => {},
  onJumpToMessage: () => {},
});

function controller(o: { canUnpin?: boolean; unpin?: () => Promise<void>; channel?: () => number | null } = {}) {
  const toasts: Array<[string, string]> = [];
  const jumps: number[] = [];
  const pins = [historyItem(5, 40, { pinned: true }), historyItem(5, 12, { pinned: true, content: 'older' })];
  const api = {
    getPins: vi.fn(async () => ({ messages: pins })),
    unpinMessage: vi.fn(o.unpin ?? (async () => undefined)),
  };
  const ctrl = new PinsController({
    api: api as never,
    getRoot: () => document.body,
    getCurrentChannelId: o.channel ?? (() => 5),
    ...(o.canUnpin === undefined ? {} : { canUnpin: () => o.canUnpin! }),
    onJumpToMessage: (id) => jumps.push(id),
    toast: (t, k) => toasts.push([t, k]),
  });
  return { ctrl, api, toasts, jumps };
}

const panel = () => document.querySelector<HTMLElement>('.pinned-panel');
const pinRows = () => [...document.querySelectorAll<HTMLElement>('.pinned-msg')];

describe('pinned entries', () => {
  it('take the time from created_at, else timestamp; colours and dates follow their rules', () => {
    expect(pinnedEntryOf({ id: 1, user: { username: 'ann', avatar: '' }, content: 'x', created_at: 'c' })).toEqual({
      id: 1,
      author: 'ann',
      content: 'x',
      timestamp: 'c',
      avatarColor: avatarColor('ann'),
      avatarUrl: null,
    });
    expect(pinnedEntryOf({ id: 2, timestamp: '2026-01-05T08:00:00Z' }).timestamp).toBe('2026-01-05T08:00:00Z');
    expect(pinnedEntryOf({ id: 3 })).toMatchObject({ author: '', content: '', timestamp: '' });
    // h = c + (h << 5) - h over the code units: "a" is 97, "ab" is 97 * 31 + 98.
    expect(avatarColor('a')).toBe('hsl(97, 55%, 55%)');
    expect(avatarColor('ab')).toBe(`hsl(${(97 * 31 + 98) % 360}, 55%, 55%)`);
    expect(avatarColor('z'.repeat(40))).toMatch(/^hsl\(\d{1,3}, 55%, 55%\)$/);
    expect(pinnedDate('2026-01-05T08:00:00Z')).toBe('Jan 5, 2026');
    expect(pinnedDate('yesterday-ish')).toBe('yesterday-ish');
  });
});

describe('PinsController', () => {
  it('opens the panel with the entries in the server order, toggles closed, jumps and closes', async () => {
    const { ctrl, api, jumps } = controller();
    ctrl.toggle();
    await settle();
    expect(api.getPins).toHaveBeenCalledWith(5, expect.any(AbortSignal));
    expect(panel()!.querySelector('.pinned-panel-count')!.textContent).toBe('2');
    expect(pinRows().map((r) => r.dataset.msgId)).toEqual(['40', '12']);
    expect(pinRows()[0]!.querySelector('.pinned-msg-avatar')!.textContent).toBe('U');
    ctrl.toggle();
    expect(panel()).toBeNull();

    ctrl.toggle();
    await settle();
    pinRows()[1]!.querySelector<HTMLElement>('.pinned-msg-jump')!.click();
    expect(jumps).toEqual([12]);
    expect(panel()).toBeNull();
  });

  it('unpins: the store flag is cleared (the menu offers Pin again) and the panel closes', async () => {
    messageStore.replaceChannelHistory(
      5,
      [historyItem(5, 12, { pinned: true }), historyItem(5, 40, { pinned: true })],
      false,
    );
    const labels = () =>
      messageMenuItems(
        messageStore.getState().messagesByChannel.get(5)![1]!,
        renderOptions(),
        null,
        new AbortController().signal,
      ).map((i) => i.label);
    expect(labels()).toContain('Unpin');
    const { ctrl, api } = controller();
    ctrl.toggle();
    await settle();
    pinRows()[0]!.querySelector<HTMLElement>('.pinned-msg-unpin')!.click();
    await settle();
    expect(api.unpinMessage).toHaveBeenCalledWith(5, 40);
    expect(
      messageStore
        .getState()
        .messagesByChannel.get(5)!
        .map((m) => m.pinned),
    ).toEqual([true, false]);
    expect(labels()).not.toContain('Unpin');
    expect(labels()).toContain('Pin');
    expect(panel()).toBeNull();
  });

  it.each([
    [
      new ApiClientError(403, 'FORBIDDEN', 'no'),
      "Only the server's owner, admins and moderators can pin messages here",
    ],
    [new ApiClientError(500, 'INTERNAL', 'oops'), 'Failed to unpin message'],
  ])('an unpin that fails (%s) toasts and changes nothing', async (error, text) => {
    messageStore.replaceChannelHistory(5, [historyItem(5, 40, { pinned: true })], false);
    const { ctrl, toasts } = controller({ unpin: () => Promise.reject(error) });
    ctrl.toggle();
    await settle();
    pinRows()[0]!.querySelector<HTMLElement>('.pinned-msg-unpin')!.click();
    await settle();
    expect(toasts).toEqual([[text, 'error']]);
    expect(messageStore.getState().messagesByChannel.get(5)![0]!.pinned).toBe(true);
    expect(panel()).not.toBeNull();
  });

  it('hides unpinning when canUnpin says no; shows the empty state; a failed load toasts', async () => {
    const { ctrl, api, toasts } = controller({ canUnpin: false });
    ctrl.toggle();
    await settle();
    expect(pinRows()).toHaveLength(2);
    expect(document.querySelector('.pinned-msg-unpin')).toBeNull();
    ctrl.cleanup();
    expect(panel()).toBeNull();

    api.getPins.mockResolvedValueOnce({ messages: [] });
    ctrl.toggle();
    await settle();
    expect(panel()!.querySelector('.pinned-empty')!.textContent).toBe(
      "This channel doesn't have any pinned messages… yet!",
    );
    ctrl.toggle();

    api.getPins.mockRejectedValueOnce(new Error('down'));
    ctrl.toggle();
    await settle();
    expect(panel()).toBeNull();
    expect(toasts).toEqual([['Failed to load pinned messages', 'error']]);
  });

  it('opens nothing without a channel, or when the channel changed while the pins loaded', async () => {
    let channel: number | null = null;
    const { ctrl, api } = controller({ channel: () => channel });
    ctrl.toggle();
    expect(api.getPins).not.toHaveBeenCalled();
    channel = 5;
    ctrl.toggle();
    channel = 6;
    await settle();
    expect(panel()).toBeNull();
  });
});

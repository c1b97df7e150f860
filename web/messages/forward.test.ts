import { beforeEach, describe, expect, it, vi } from 'vitest';
import { channelStore } from '../community/channel_store';
import { dmStore, type DmConversation } from '../community/dm_store';
import { channel, FakeWs, resetCommunity } from '../community/testing/community_fixture';
import { setLocale } from '../shell/i18n';
import { createForwardHandler, filterTargets, ForwardModal, forwardTargets } from './forward';

const conversation = (channelId: number, username: string, extra: Partial<DmConversation> = {}): DmConversation => ({
  channelId,
  recipient: { id: channelId, username, avatar: null, status: 'online', lastSeenAt: null },
  lastMessageId: null,
  lastMessage: '',
  lastMessageAt: '',
  unreadCount: 0,
  mentionCount: 0,
  isSaved: false,
  ...extra,
});

beforeEach(() => {
  setLocale('en');
  resetCommunity();
  dmStore.reset();
  document.body.innerHTML = '';
  channelStore.setChannels([
    channel(1, 'text', null, 0, { name: 'general' }),
    channel(2, 'announcement', null, 1, { name: 'news' }),
    channel(3, 'voice', null, 2, { name: 'Lounge' }),
    channel(4, 'text', null, 3, { name: 'random' }),
  ]);
  dmStore.setDmChannels([
    conversation(100, 'friend'),
    conversation(101, 'tester', { isSaved: true }),
    conversation(102, 'olga'),
  ]);
});

const targetRows = () => [...document.querySelectorAll<HTMLElement>('.forward-target')];
const labels = () => targetRows().map((r) => r.querySelector('.forward-target-label')!.textContent);
const confirmButton = () => document.querySelector<HTMLButtonElement>('.forward-modal-confirm')!;
const filterInput = () => document.querySelector<HTMLInputElement>('.forward-modal-filter')!;

describe('forward targets', () => {
  it('put saved messages first, then the text channels, then the other conversations; never announcement or voice', () => {
    expect(forwardTargets().map((t) => [t.channelId, t.label, t.kind])).toEqual([
      [101, 'Saved Messages', 'saved'],
      [1, 'general', 'channel'],
      [4, 'random', 'channel'],
      [100, 'friend', 'dm'],
      [102, 'olga', 'dm'],
    ]);
    expect(filterTargets(forwardTargets(), '  RAN ').map((t) => t.channelId)).toEqual([4]);
  });
});

describe('ForwardModal', () => {
  it('toggles choices in order, counts them on the button, filters and says when nothing matches', () => {
    const confirmed: number[][] = [];
    const onClose = vi.fn();
    ForwardModal({ onConfirm: (ids) => confirmed.push(ids), onClose }).mount();
    expect(labels()).toEqual(['Saved Messages', 'general', 'random', 'friend', 'olga']);
    expect(confirmButton().disabled).toBe(true);
    expect(confirmButton().textContent!.trim()).toBe('Forward');

    targetRows()[3]!.click();
    targetRows()[0]!.click();
    targetRows()[2]!.click();
    targetRows()[2]!.click();
    expect(targetRows()[3]!.querySelector('.forward-target-check svg')).not.toBeNull();
    expect(confirmButton().textContent!.trim()).toBe('Forward (2)');

    filterInput().value = 'zzz';
    filterInput().dispatchEvent(new Event('input'));
    expect(document.querySelector('.forward-empty')!.textContent).toBe('No chats available');
    confirmButton().click();
    expect(confirmed).toEqual([[100, 101]]);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(document.querySelector('.forward-modal-card')).toBeNull();
  });
});

describe('the forward handler', () => {
  function handler(state = 'connected') {
    const ws = new FakeWs();
    vi.spyOn(ws, 'getState').mockReturnValue(state);
    const toasts: Array<[string, string]> = [];
    const h = createForwardHandler({ ws: ws.asClient(), toast: (t, k) => toasts.push([t, k]) });
    return { h, ws, toasts };
  }

  it.each([
    [[1], 'Forwarded'],
    [[1, 100, 102], 'Forwarded to 3 chats'],
  ])('forwards to %j, clears the selection and says %s', (targets, text) => {
    const { h, ws, toasts } = handler();
    const done = vi.fn();
    h.forwardMessages([7, 9], done);
    for (const id of targets) document.querySelector<HTMLElement>(`.forward-target[data-channel-id="${id}"]`)!.click();
    confirmButton().click();
    expect(ws.of('chat_forward')).toEqual([{ message_ids: [7, 9], target_channel_ids: targets }]);
    expect(done).toHaveBeenCalledTimes(1);
    expect(toasts).toEqual([[text, 'success']]);
  });

  it('sends and changes nothing while not connected, with the not-connected toast', () => {
    const { h, ws, toasts } = handler('reconnecting');
    const done = vi.fn();
    h.forwardMessages([7], done);
    targetRows()[1]!.click();
    confirmButton().click();
    expect(ws.sent).toEqual([]);
    expect(done).not.toHaveBeenCalled();
    expect(toasts).toEqual([['Not connected — action not performed', 'error']]);
  });

  it('opens one modal at a time, none for no messages; closing forgets it', () => {
    const { h } = handler();
    h.forwardMessages([], () => {});
    expect(document.querySelector('.forward-modal-card')).toBeNull();
    h.forwardMessages([1], () => {});
    h.forwardMessages([2], () => {});
    expect(document.querySelectorAll('.forward-modal-card')).toHaveLength(1);
    document.querySelector<HTMLElement>('.forward-modal-close')!.click();
    expect(document.querySelector('.forward-modal-card')).toBeNull();
    h.forwardMessages([3], () => {});
    expect(document.querySelectorAll('.forward-modal-card')).toHaveLength(1);
    h.cleanup();
    expect(document.querySelector('.modal-overlay')).toBeNull();
  });
});

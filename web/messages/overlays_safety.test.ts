// Server and user texts through the pins panel, the search rows and the
// forward targets: each shows as the characters it is, and nothing in them
// becomes an element or an attribute.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { channelStore } from '../community/channel_store';
import { dmStore } from '../community/dm_store';
import { channel, resetCommunity } from '../community/testing/community_fixture';
import { setLocale } from '../shell/i18n';
import { ForwardModal } from './forward';
import { PinnedPanel, pinnedEntryOf } from './pins';
import { SEARCH_DEBOUNCE_MS, SearchOverlay } from './search';

const HOSTILE = [
  '<img src=x onerror=alert(1)>',
  '<script>alert(1)</script>',
  '"><svg onload=alert(1)>',
  "' onmouseover='alert(1)",
  '&lt;b&gt;not bold&lt;/b&gt; &amp;',
  '<a href="javascript:alert(1)">x</a>',
];

/** Elements the three views draw themselves, their icons' drawing elements included. */
const ALLOWED = new Set([
  'DIV',
  'SPAN',
  'BUTTON',
  'INPUT',
  'KBD',
  'H3',
  'SVG',
  'PATH',
  'CIRCLE',
  'LINE',
  'POLYLINE',
  'RECT',
]);

function expectSafe(root: Element): void {
  for (const el of [root, ...root.querySelectorAll('*')]) {
    expect(ALLOWED.has(el.tagName.toUpperCase()), `element ${el.tagName}`).toBe(true);
    for (const attr of el.getAttributeNames()) expect(attr.toLowerCase().startsWith('on'), attr).toBe(false);
  }
}

const texts = (selector: string): string[] =>
  [...document.querySelectorAll(selector)].map((el) => el.textContent ?? '');

beforeEach(() => {
  setLocale('en');
  resetCommunity();
  dmStore.reset();
  document.body.innerHTML = '';
});

describe.each(HOSTILE)('the text %s', (hostile) => {
  it('shows as text in the pins panel', () => {
    PinnedPanel({
      channelId: 1,
      pinnedMessages: [pinnedEntryOf({ id: 1, user: { username: hostile, avatar: null }, content: hostile })],
      onJumpToMessage: () => {},
      onUnpin: () => {},
      onClose: () => {},
    }).mount(document.body);
    expect(texts('.pinned-msg-author')).toEqual([hostile]);
    expect(texts('.pinned-msg-content')).toEqual([hostile]);
    expectSafe(document.querySelector('.pinned-panel')!);
  });

  it('shows as text in a search row', async () => {
    vi.useFakeTimers();
    try {
      SearchOverlay({
        onSearch: async () => [
          {
            message_id: 1,
            channel_id: 1,
            channel_name: hostile,
            room_id: 1,
            room_name: hostile,
            user: { username: hostile },
            content: hostile,
            timestamp: hostile,
          },
        ],
        onSelectResult: () => {},
        onClose: () => {},
      }).mount(document.body);
      const input = document.querySelector<HTMLInputElement>('.search-overlay-input')!;
      input.value = 'query';
      input.dispatchEvent(new Event('input'));
      vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS);
      for (let i = 0; i < 10; i++) await Promise.resolve();
    } finally {
      vi.useRealTimers();
    }
    expect(texts('.search-result-channel')).toEqual([`${hostile} › #${hostile}`]);
    expect(texts('.search-result-author')).toEqual([hostile]);
    expect(texts('.search-result-time')).toEqual([hostile]);
    expect(texts('.search-result-content')).toEqual([hostile]);
    expectSafe(document.querySelector('.search-overlay')!);
  });

  it('shows as text among the forward targets', () => {
    channelStore.setChannels([channel(1, 'text', null, 0, { name: hostile })]);
    dmStore.setDmChannels([
      {
        channelId: 100,
        recipient: { id: 5, username: hostile, avatar: null, status: 'online', lastSeenAt: null },
        lastMessageId: null,
        lastMessage: hostile,
        lastMessageAt: '',
        unreadCount: 0,
        mentionCount: 0,
        isSaved: false,
      },
    ]);
    ForwardModal({ onConfirm: () => {}, onClose: () => {} }).mount();
    expect(texts('.forward-target-label')).toEqual([hostile, hostile]);
    expectSafe(document.querySelector('.modal-overlay')!);
  });
});

// The reading half of the channel controller on the real stores, list and
// message controller, the history answered by an in-memory source.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient, MessageQuery } from '../connection/api_client';
import { RateLimiter } from '../connection/rate_limiter';
import { dmStore } from '../community/dm_store';
import { memberStore } from '../community/member_store';
import { roleStore } from '../community/role_store';
import { FakeWs, resetCommunity, settle, signInAs } from '../community/testing/community_fixture';
import { setLocale } from '../shell/i18n';
import { clearToastStack, createToastStack, setToastStack, type ToastStack } from '../shell/kit/toast';
import { ChannelController } from './channel_controller';
import { ChatHeader, type ChatHeaderView } from './chat_header';
import { MessageController } from './message_controller';
import { messageStore, type MessagePage } from './model';
import { HistorySource, historyItem } from './testing/history_source';

const CH = 7;
const DM = 50;

let frames: Array<() => void>;
let sources: Map<number, HistorySource>;
let requests: Array<{ channelId: number; query: MessageQuery }>;
let ws: FakeWs;
let header: ChatHeaderView;
let slots: { messagesSlot: HTMLElement; typingSlot: HTMLElement; inputSlot: HTMLElement };
let ctrl: ChannelController;
let toasts: ToastStack;

const api = {
  getMessages: async (channelId: number, query: MessageQuery = {}): Promise<MessagePage> => {
    requests.push({ channelId, query });
    return sources.get(channelId)!.page(query);
  },
} as unknown as ApiClient;

/** Store deliveries, answers and animation frames, until nothing is left. */
const run = async (): Promise<void> => {
  for (let round = 0; round < 5; round++) {
    await settle();
    while (frames.length) frames.splice(0).forEach((f) => f());
  }
};
const drawnIds = () =>
  [...slots.messagesSlot.querySelectorAll<HTMLElement>('.virtual-content .message')].map((e) =>
    Number(e.dataset.testid!.slice('message-'.length)),
  );
const toastTexts = () => [...document.querySelectorAll('.toast')].map((t) => t.textContent);

beforeEach(() => {
  resetCommunity();
  setLocale('en');
  messageStore.reset();
  frames = [];
  requests = [];
  vi.stubGlobal('requestAnimationFrame', (f: () => void) => frames.push(f));
  vi.stubGlobal('cancelAnimationFrame', () => undefined);
  vi.stubGlobal('fetch', () => Promise.reject(new Error('offline')));
  sources = new Map([
    [CH, new HistorySource(CH, 300)],
    [8, new HistorySource(8, 20, 1000)],
    [9, new HistorySource(9, 20, 2000)],
  ]);
  ws = new FakeWs();
  header = ChatHeader({ onTogglePins: () => {}, onSearchFocus: () => {} });
  slots = {
    messagesSlot: document.createElement('div'),
    typingSlot: document.createElement('div'),
    inputSlot: document.createElement('div'),
  };
  document.body.append(header.element, slots.messagesSlot, slots.typingSlot, slots.inputSlot);
  toasts = createToastStack();
  toasts.mount(document.body);
  setToastStack(toasts);
  signInAs('member');
  const msgCtrl = new MessageController({ api, showError: (t) => toasts.show(t, 'error') });
  ctrl = new ChannelController({
    ws: ws.asClient(),
    api,
    msgCtrl,
    reactionCtrl: { handleReaction: () => undefined },
    typingLimiter: new RateLimiter({ maxTokens: 1, windowMs: 3000 }),
    showToast: (t, k) => toasts.show(t, k),
    getCurrentUserId: () => 1,
    slots,
    chatHeaderName: header.refs.nameEl,
    chatHeaderRefs: header.refs,
  });
});
afterEach(() => {
  ctrl.dispose();
  header.destroy();
  clearToastStack();
  toasts.destroy();
  vi.unstubAllGlobals();
  messageStore.reset();
  dmStore.setDmChannels([]);
  roleStore.setRoles([]);
  document.body.replaceChildren();
});

describe('ChannelController', () => {
  it('opening a channel: focus, the newest 50 drawn, typing bar, the composer and the selection bar', async () => {
    ctrl.mountChannel(CH, 'general', 'text');
    await run();
    expect(ws.of('channel_focus')).toEqual([{ channel_id: CH }]);
    expect(requests).toEqual([{ channelId: CH, query: { limit: 50 } }]);
    expect(drawnIds().at(-1)).toBe(300);
    expect(slots.typingSlot.querySelector('.typing-bar')).not.toBeNull();
    expect([...slots.inputSlot.children].map((e) => e.className)).toEqual(['message-input-wrap', 'msg-select-bar']);
    expect(header.refs.nameEl.textContent).toBe('general');
    expect(header.refs.hashEl.textContent).toBe('#');
    expect([ctrl.currentChannelId, ctrl.messageList]).toEqual([CH, expect.anything()]);
  });

  it('the open channel again does nothing; A to B to A fetches A again; leaving empties the slots', async () => {
    ctrl.mountChannel(CH, 'general', 'text');
    await run();
    ctrl.mountChannel(CH, 'general', 'text');
    ctrl.mountChannel(8, 'random', 'text');
    await run();
    ctrl.mountChannel(CH, 'general', 'text');
    await run();
    expect(requests.map((r) => r.channelId)).toEqual([CH, 8, CH]);
    expect(ws.of('channel_focus')).toEqual([{ channel_id: CH }, { channel_id: 8 }, { channel_id: CH }]);
    ctrl.destroyChannel();
    expect([slots.messagesSlot, slots.typingSlot, slots.inputSlot].map((s) => s.childElementCount)).toEqual([0, 0, 0]);
    expect([ctrl.currentChannelId, ctrl.messageList]).toEqual([null, null]);
    // Destroying keeps the window: opening it again asks nothing.
    ctrl.mountChannel(CH, 'general', 'text');
    await run();
    expect(requests.map((r) => r.channelId)).toEqual([CH, 8, CH]);
  });

  it.each([
    ['a member', 'member', 0, 'announcement-readonly-bar', false],
    ['a moderator with MANAGE_MESSAGES', 'moderator', 65536, 'message-input-wrap', true],
    ['an admin with ADMINISTRATOR', 'Admin', 1073741824, 'message-input-wrap', true],
  ])('an announcement channel for %s shows %s', async (_who, role, bits, bar, canPin) => {
    memberStore.setMemberRole(1, role);
    roleStore.setRoles([{ name: role.toLowerCase(), permissions: bits }]);
    ctrl.mountChannel(CH, 'news', 'announcement');
    await run();
    expect(slots.inputSlot.firstElementChild!.className).toBe(bar);
    if (bar === 'announcement-readonly-bar') {
      expect(slots.inputSlot.firstElementChild!.textContent!.trim()).toBe(
        'This is an announcement channel — only moderators can post here',
      );
      expect(slots.inputSlot.querySelector('svg')).not.toBeNull();
    }
    expect(header.refs.hashEl.querySelector('svg')).not.toBeNull();
    expect(ctrl.canPin()).toBe(canPin);
  });

  it('a jump outside the window loads the page around it, then highlights it; inside it asks nothing', async () => {
    ctrl.mountChannel(CH, 'general', 'text');
    await run();
    ctrl.jumpToMessage(40);
    await run();
    expect(requests.at(-1)).toEqual({ channelId: CH, query: { around: 40, limit: 50 } });
    const target = slots.messagesSlot.querySelector('[data-testid="message-40"]');
    expect(target?.classList.contains('highlight-flash')).toBe(true);
    const before = requests.length;
    ctrl.jumpToMessage(45);
    await run();
    expect(requests).toHaveLength(before);
    expect(messageStore.selectHasMoreNewer(CH)).toBe(true);
  });

  it('the list asks for older pages at the top; "Jump to latest" reloads the newest page', async () => {
    ctrl.mountChannel(CH, 'general', 'text');
    await run();
    const container = slots.messagesSlot.querySelector<HTMLElement>('.messages-container')!;
    container.dispatchEvent(new Event('scroll'));
    await run();
    expect(requests.at(-1)!.query).toEqual({ before: 251, limit: 50 });
    ctrl.jumpToMessage(10);
    await run();
    slots.messagesSlot.querySelector<HTMLElement>('.scroll-to-bottom-btn')!.click();
    await run();
    expect(requests.at(-1)!.query).toEqual({ limit: 50 });
    expect(messageStore.selectHasMoreNewer(CH)).toBe(false);
    expect(drawnIds().at(-1)).toBe(300);
  });

  it("a message's double click puts it in the composer's reply bar", async () => {
    ctrl.mountChannel(CH, 'general', 'text');
    await run();
    slots.messagesSlot
      .querySelector<HTMLElement>('[data-testid="message-300"]')!
      .dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    const bar = slots.inputSlot.querySelector('.reply-bar')!;
    expect([
      bar.querySelector('.reply-bar-author')!.textContent,
      bar.querySelector('.reply-bar-text')!.textContent,
    ]).toEqual(['user6', 'message 300']);
    expect(toastTexts()).toEqual([]);
  });
});

describe('ChannelController in a direct message', () => {
  const partner = { id: 3, username: 'friend', avatar: null, status: 'online' as const, last_seen_at: null };
  beforeEach(() => {
    sources.set(DM, new HistorySource(DM, 0));
    const source = sources.get(DM)!;
    for (let id = 1; id <= 6; id++) {
      source.items.push(historyItem(DM, id, { user: id % 2 ? { id: 1, username: 'u1', avatar: null } : partner }));
    }
    dmStore.setDmChannels([
      dmStore.buildDmConversation({ channel_id: DM, recipient: partner }),
      dmStore.buildDmConversation({
        channel_id: 60,
        recipient: { id: 1, username: 'u1', avatar: null },
        is_saved: true,
      }),
    ]);
  });
  const receipts = () =>
    [...slots.messagesSlot.querySelectorAll<HTMLElement>('.msg-receipt')].map(
      (r) => `${r.dataset.msgId}:${r.classList.contains('read') ? 'read' : '-'}`,
    );

  it("shows the partner's status from the member list and follows it; receipts turn read up to the partner's id", async () => {
    dmStore.recordDmReadReceipt(DM, 3);
    ctrl.mountChannel(DM, 'friend', 'dm');
    await run();
    expect(header.refs.hashEl.textContent).toBe('@');
    expect(header.refs.dmStatusEl.textContent).toBe('Online');
    expect(header.element.classList.contains('dm-mode')).toBe(true);
    expect(receipts()).toEqual(['1:read', '3:read', '5:-']);
    memberStore.setMemberPresence(3, 'dnd');
    dmStore.recordDmReadReceipt(DM, 5);
    await run();
    expect(header.refs.dmStatusEl.textContent).toBe('Do Not Disturb');
    expect(header.refs.avatarEl.querySelector<HTMLElement>('.status-dot')!.dataset.status).toBe('dnd');
    expect(receipts()).toEqual(['1:read', '3:read', '5:read']);
  });

  it("a partner the member list does not know: the record's status, lower-cased", async () => {
    memberStore.removeMember(3);
    dmStore.setDmChannels([
      dmStore.buildDmConversation({ channel_id: DM, recipient: { ...partner, status: 'IDLE' as never } }),
    ]);
    ctrl.mountChannel(DM, 'friend', 'dm');
    await run();
    expect(header.refs.avatarEl.querySelector<HTMLElement>('.status-dot')!.dataset.status).toBe('idle');
  });

  it('saved messages: the bookmark header; back in a channel the DM form is cleared', async () => {
    sources.set(60, new HistorySource(60, 0));
    ctrl.mountChannel(60, 'Saved Messages', 'dm');
    await run();
    expect(header.element.classList.contains('dm-saved')).toBe(true);
    expect(slots.messagesSlot.querySelector('.messages-container')!.classList.contains('is-saved')).toBe(true);
    expect(ctrl.canPin()).toBe(true);
    ctrl.mountChannel(CH, 'general', 'text');
    await run();
    expect(['dm-mode', 'dm-saved'].some((c) => header.element.classList.contains(c))).toBe(false);
    expect(header.refs.nameEl.textContent).toBe('general');
  });
});

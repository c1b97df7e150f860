// The channel controller's writing actions that need answers a test picks:
// pinning with its refusals, typing notices per channel, and uploads: a
// failed one, and a refused send that gives its finished rows back.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClientError, type ApiClient, type MessageQuery } from '../connection/api_client';
import { RateLimiter } from '../connection/rate_limiter';
import { roleStore } from '../community/role_store';
import { memberStore } from '../community/member_store';
import { FakeWs, resetCommunity, settle, signInAs } from '../community/testing/community_fixture';
import { setLocale } from '../shell/i18n';
import { clearToastStack, createToastStack, setToastStack, type ToastStack } from '../shell/kit/toast';
import { ChannelController } from './channel_controller';
import { MessageController } from './message_controller';
import { messageStore, type MessagePage } from './model';
import { HistorySource } from './testing/history_source';

const CH = 7;
let frames: Array<() => void>;
let ws: FakeWs;
let toasts: ToastStack;
let slots: { messagesSlot: HTMLElement; typingSlot: HTMLElement; inputSlot: HTMLElement };
let ctrl: ChannelController;
let pinAnswer: () => Promise<void>;
let uploadAnswer: (file: Blob) => Promise<{ id: string; url: string; filename: string }>;
const pinCalls: string[] = [];

const sources = new Map([
  [CH, new HistorySource(CH, 30)],
  [8, new HistorySource(8, 5, 1000)],
]);
const api = {
  getMessages: async (channelId: number, query: MessageQuery = {}): Promise<MessagePage> =>
    sources.get(channelId)!.page(query),
  pinMessage: (channelId: number, id: number) => (pinCalls.push(`pin ${channelId}/${id}`), pinAnswer()),
  unpinMessage: (channelId: number, id: number) => (pinCalls.push(`unpin ${channelId}/${id}`), pinAnswer()),
  uploadFile: (file: Blob) => uploadAnswer(file),
} as unknown as ApiClient;

const run = async (): Promise<void> => {
  for (let round = 0; round < 5; round++) {
    await settle();
    while (frames.length) frames.splice(0).forEach((f) => f());
  }
};
const toastTexts = () => [...document.querySelectorAll('.toast')].map((t) => t.textContent!.trim());

beforeEach(() => {
  resetCommunity();
  setLocale('en');
  messageStore.reset();
  frames = [];
  pinCalls.length = 0;
  vi.stubGlobal('requestAnimationFrame', (f: () => void) => frames.push(f));
  vi.stubGlobal('cancelAnimationFrame', () => undefined);
  ws = new FakeWs();
  slots = {
    messagesSlot: document.createElement('div'),
    typingSlot: document.createElement('div'),
    inputSlot: document.createElement('div'),
  };
  document.body.append(slots.messagesSlot, slots.typingSlot, slots.inputSlot);
  toasts = createToastStack();
  toasts.mount(document.body);
  setToastStack(toasts);
  signInAs('moderator');
  roleStore.setRoles([{ name: 'moderator', permissions: 65536 }]);
  ctrl = new ChannelController({
    ws: ws.asClient(),
    api,
    msgCtrl: new MessageController({ api, showError: (t) => toasts.show(t, 'error') }),
    reactionCtrl: { handleReaction: () => undefined },
    typingLimiter: new RateLimiter({ maxTokens: 1, windowMs: 3000 }),
    showToast: (t, k) => toasts.show(t, k),
    getCurrentUserId: () => 1,
    slots,
    chatHeaderName: null,
    chatHeaderRefs: null,
  });
});
afterEach(() => {
  ctrl.dispose();
  clearToastStack();
  toasts.destroy();
  document.body.replaceChildren();
  vi.unstubAllGlobals();
  messageStore.reset();
  roleStore.setRoles([]);
  memberStore.setMembers([]);
});

/** Opens the message's menu and clicks the item with that label. */
function menuItem(id: number, label: string): void {
  const el = slots.messagesSlot.querySelector<HTMLElement>(`[data-testid="message-${id}"]`)!;
  el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 10, clientY: 10 }));
  const item = [...document.querySelectorAll<HTMLElement>('.context-menu-item')].find(
    (e) => e.textContent!.trim() === label,
  );
  if (!item) throw new Error(`no menu item "${label}"`);
  item.click();
}
const pinned = (id: number) => messageStore.selectChannelMessages(CH).find((m) => m.id === id)!.pinned;

describe('pinning from the message menu', () => {
  it.each([
    ['pinned', () => Promise.resolve(), 'Message pinned', true],
    [
      'refused with 403',
      () => Promise.reject(new ApiClientError(403, 'FORBIDDEN', 'no')),
      "Only the server's owner, admins and moderators can pin messages here",
      false,
    ],
    [
      'failed otherwise',
      () => Promise.reject(new ApiClientError(500, 'INTERNAL', 'x')),
      'Failed to pin the message',
      false,
    ],
  ])('%s', async (_what, answer, toast, after) => {
    pinAnswer = answer;
    ctrl.mountChannel(CH, 'general', 'text');
    await run();
    menuItem(30, 'Pin');
    await run();
    expect(pinCalls).toEqual([`pin ${CH}/30`]);
    expect(toastTexts()).toEqual([toast]);
    expect(pinned(30)).toBe(after);
  });

  it('unpins a pinned message; a failed unpin says so and keeps the pin', async () => {
    pinAnswer = () => Promise.resolve();
    ctrl.mountChannel(CH, 'general', 'text');
    await run();
    menuItem(30, 'Pin');
    await run();
    pinAnswer = () => Promise.reject(new Error('offline'));
    menuItem(30, 'Unpin');
    await run();
    expect(toastTexts()).toEqual(['Message pinned', 'Failed to unpin the message']);
    expect(pinned(30)).toBe(true);
    pinAnswer = () => Promise.resolve();
    menuItem(30, 'Unpin');
    await run();
    expect(pinCalls).toEqual([`pin ${CH}/30`, `unpin ${CH}/30`, `unpin ${CH}/30`]);
    expect(pinned(30)).toBe(false);
  });
});

describe('typing notices', () => {
  it('one typing_start per channel within 3 s, also when the channel is opened again', async () => {
    const typeIn = () => {
      const field = slots.inputSlot.querySelector<HTMLTextAreaElement>('.msg-textarea')!;
      field.value += 'a';
      field.dispatchEvent(new Event('input', { bubbles: true }));
    };
    ctrl.mountChannel(CH, 'general', 'text');
    await run();
    typeIn();
    typeIn();
    ctrl.mountChannel(8, 'random', 'text');
    await run();
    typeIn();
    ctrl.mountChannel(CH, 'general', 'text');
    await run();
    typeIn();
    expect(ws.of('typing_start')).toEqual([{ channel_id: CH }, { channel_id: 8 }]);
  });
});

describe('uploads', () => {
  const field = () => slots.inputSlot.querySelector<HTMLTextAreaElement>('.msg-textarea')!;
  const paste = (file: File) => {
    const e = new Event('paste', { bubbles: true, cancelable: true });
    Object.defineProperty(e, 'clipboardData', { value: { items: [{ kind: 'file', getAsFile: () => file }] } });
    field().dispatchEvent(e);
  };
  const rows = () =>
    [...slots.inputSlot.querySelectorAll<HTMLElement>('.attachment-preview-item')].map((r) => r.dataset.attachmentId);
  const pdf = () => new File(['%PDF-1.4'], 'notes.pdf', { type: 'application/pdf' });

  it('a failed upload says so', async () => {
    uploadAnswer = () => Promise.reject(new ApiClientError(500, 'INTERNAL', 'disk full'));
    ctrl.mountChannel(CH, 'general', 'text');
    await run();
    paste(pdf());
    await run();
    expect(toastTexts()).toEqual(['File upload failed']);
    expect(rows()).toEqual([]);
  });

  it('a send the server refuses gives its text and finished rows back; a refusal for another frame does not', async () => {
    uploadAnswer = () => Promise.resolve({ id: 'up-7', url: '/api/v1/files/up-7', filename: 'notes.pdf' });
    ctrl.mountChannel(CH, 'general', 'text');
    await run();
    paste(pdf());
    await run();
    expect(rows()).toEqual(['up-7']);
    field().value = 'see attached';
    field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    const sent = ws.sent.filter((f) => f.type === 'chat_send');
    expect(sent.map((f) => f.payload)).toEqual([
      { channel_id: CH, content: 'see attached', reply_to: null, attachments: ['up-7'] },
    ]);
    expect([field().value, rows()]).toEqual(['', []]);
    ws.frame('error', { code: 'DISK_FULL', message: 'No room left' }, 'another-frame');
    expect([field().value, toastTexts()]).toEqual(['', []]);
    ws.frame('error', { code: 'DISK_FULL', message: 'No room left' }, sent[0]!.id);
    expect([field().value, rows(), toastTexts()]).toEqual(['see attached', ['up-7'], ['No room left']]);
    // Its record ended with the answer: the same answer again changes nothing.
    field().value = '';
    ws.frame('error', { code: 'DISK_FULL', message: 'No room left' }, sent[0]!.id);
    expect(field().value).toBe('');
  });
});

describe('editing while not connected', () => {
  it('says so, sends nothing and stays in edit mode with the changed text', async () => {
    ctrl.mountChannel(CH, 'general', 'text');
    await run();
    const field = slots.inputSlot.querySelector<HTMLTextAreaElement>('.msg-textarea')!;
    const key = (k: string) => field.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
    // Message 28 is the newest of the own ones (user 1).
    key('ArrowUp');
    expect(field.value).toBe('message 28');
    (ws as unknown as { getState: () => string }).getState = () => 'reconnecting';
    field.value = 'message 28, changed';
    key('Enter');
    expect(toastTexts()).toEqual(['Not connected — action not performed']);
    expect(ws.of('chat_edit')).toEqual([]);
    expect([field.value, slots.inputSlot.querySelector('.edit-bar') !== null]).toEqual(['message 28, changed', true]);
  });
});

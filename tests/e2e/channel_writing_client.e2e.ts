// @vitest-environment happy-dom
/// <reference lib="dom.iterable" />
// Writing in a channel with the page's real WebSocket and REST clients,
// dispatcher, stores, channel controller, message list and composer against
// the test server: what the server gets for sending, editing and deleting,
// what a refused send gives back, what stays when the socket is down, and
// the selection for forwarding.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { wireDispatcher } from '../../web/app/dispatcher.ts';
import { ApiClient } from '../../web/connection/api_client.ts';
import { clearAuth, setAuth } from '../../web/connection/auth_store.ts';
import { createSendLimiters } from '../../web/connection/rate_limiter.ts';
import { WsClient } from '../../web/connection/ws_client.ts';
import { ChannelController } from '../../web/messages/channel_controller.ts';
import { MessageController } from '../../web/messages/message_controller.ts';
import { messageStore } from '../../web/messages/model.ts';
import { ReactionController } from '../../web/messages/reaction_controller.ts';
import { setLocale } from '../../web/shell/i18n.ts';
import { clearToastStack, createToastStack, setToastStack, type ToastStack } from '../../web/shell/kit/toast.ts';
import { TestServer, type ClientFrame } from '../server/server.ts';
import type { RawClient } from '../server/test_client.ts';
import { framesOf, signedInSocket } from './server_rest.ts';
import { trustingFetch, trustingWebSocket } from './trusting_transport.ts';

const CHANNEL = 4;
let server: TestServer;
let ws: WsClient;
let unwire: () => void;
let friend: RawClient;
const clients: RawClient[] = [];
let toasts: ToastStack;
let slots: { messagesSlot: HTMLElement; typingSlot: HTMLElement; inputSlot: HTMLElement };
let ctrl: ChannelController;
let reactions: ReactionController;
let forwarded: number[][];

const waitFor = (check: () => void) => vi.waitFor(check, { timeout: 15_000, interval: 10 });

beforeEach(async () => {
  server = await TestServer.start();
  vi.stubGlobal('fetch', trustingFetch(server));
  vi.stubGlobal('WebSocket', trustingWebSocket(server));
  vi.stubGlobal('location', { protocol: 'https:', host: server.host, origin: server.url });
  setLocale('en');
  friend = (await signedInSocket(server, clients, 'friend')).c;
  const token = server.signIn();
  setAuth(token, { id: 1, username: 'tester', avatar: null }, null, null);
  const api = new ApiClient({ host: server.host, token });
  ws = new WsClient();
  unwire = wireDispatcher(ws);
  const ready = new Promise<void>((resolve) => {
    const off = ws.on('ready', () => queueMicrotask(() => (off(), resolve())));
  });
  ws.connect({ host: server.host, token });
  await ready;
  toasts = createToastStack();
  toasts.mount(document.body);
  setToastStack(toasts);
  slots = {
    messagesSlot: document.createElement('div'),
    typingSlot: document.createElement('div'),
    inputSlot: document.createElement('div'),
  };
  slots.inputSlot.className = 'input-slot';
  document.body.append(slots.messagesSlot, slots.typingSlot, slots.inputSlot);
  const limiters = createSendLimiters();
  forwarded = [];
  reactions = new ReactionController({
    ws,
    limiter: limiters.reactions,
    getChannelId: () => ctrl.currentChannelId ?? 0,
    showError: (text) => toasts.show(text, 'error'),
    getMessageElement: (id) => ctrl.messageList?.elementFor(id) ?? null,
  });
  ctrl = new ChannelController({
    ws,
    api,
    msgCtrl: new MessageController({ api, showError: (text) => toasts.show(text, 'error') }),
    reactionCtrl: reactions,
    typingLimiter: limiters.typing,
    showToast: (text, kind) => toasts.show(text, kind),
    getCurrentUserId: () => 1,
    slots,
    chatHeaderName: null,
    chatHeaderRefs: null,
    onForwardMessages: (ids, done) => {
      forwarded.push(ids);
      done();
    },
  });
  ctrl.mountChannel(CHANNEL, 'random', 'text');
  await waitFor(() => expect(messageStore.selectChannelMessages(CHANNEL).length).toBeGreaterThan(0));
});

afterEach(async () => {
  reactions.destroy();
  ctrl.dispose();
  unwire();
  ws.disconnect();
  for (const c of clients.splice(0)) c.socket.destroy();
  clearToastStack();
  toasts.destroy();
  document.body.replaceChildren();
  messageStore.reset();
  clearAuth();
  vi.unstubAllGlobals();
  await server.stop();
});

const field = () => slots.inputSlot.querySelector<HTMLTextAreaElement>('.msg-textarea')!;
function type(text: string): void {
  field().value = text;
  field().dispatchEvent(new Event('input', { bubbles: true }));
}
const press = (key: string) => field().dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
/** Waits out the composer's pause between two sends. */
const pause = () => new Promise((r) => setTimeout(r, 250));
const toastTexts = () => [...document.querySelectorAll('.toast')].map((t) => t.textContent!.trim());
const received = (type: string): ClientFrame[] =>
  server.connections
    .flatMap((c) => (c.session?.user.username === 'tester' ? c.received : []))
    .filter((f) => f.type === type);
const messageEl = (id: number) => slots.messagesSlot.querySelector<HTMLElement>(`[data-testid="message-${id}"]`);

/** Sends the field's text with Enter; answers the id of the stored message once the list shows it. */
async function sendTyped(text: string): Promise<number> {
  type(text);
  press('Enter');
  await friend.until(() => framesOf(friend, 'chat_message').some((f) => f.payload.content === text), text);
  const id = framesOf(friend, 'chat_message').find((f) => f.payload.content === text)!.payload.id as number;
  await waitFor(() => expect(messageEl(id)).not.toBeNull());
  return id;
}

/** Opens the message's menu and clicks its items by label, one after another. */
function menu(id: number, ...labels: string[]): void {
  messageEl(id)!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 10, clientY: 10 }));
  for (const label of labels) {
    const item = [...document.querySelectorAll<HTMLElement>('.context-menu-item')].find(
      (e) => e.textContent!.trim() === label,
    );
    if (!item) throw new Error(`no menu item "${label}"`);
    item.click();
  }
}

describe('writing in a channel against the test server', () => {
  it('Enter sends; a refused send comes back with its reply; while not connected the text stays', async () => {
    const first = await sendTyped('hello from the page');
    expect(received('chat_send').at(-1)!.payload).toEqual({
      channel_id: CHANNEL,
      content: 'hello from the page',
      reply_to: null,
      attachments: [],
    });
    expect(field().value).toBe('');

    // A code the dispatcher only logs shows the server's text; one it shows itself does not.
    const refusals: [string, string, string[]][] = [
      ['SLOW_MODE', 'Slow mode is on', ['Slow mode is on']],
      ['FORBIDDEN', 'Not here', ['Slow mode is on']],
    ];
    messageEl(first)!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    type('second try');
    for (const [code, message, shown] of refusals) {
      server.scenario = { refuseChatSend: { code, message } };
      await pause();
      press('Enter');
      expect(field().value).toBe('');
      await waitFor(() => expect(field().value).toBe('second try'));
      expect(received('chat_send').at(-1)!.payload).toMatchObject({ content: 'second try', reply_to: first });
      expect(slots.inputSlot.querySelector('.reply-bar-author')!.textContent).toBe('tester');
      expect(toastTexts()).toEqual(shown);
    }

    server.scenario = {};
    ws.disconnect();
    await pause();
    const sends = received('chat_send').length;
    press('Enter');
    expect(toastTexts().at(-1)).toBe('Not connected — message not sent');
    expect(field().value).toBe('second try');
    expect(slots.inputSlot.querySelector('.reply-bar')).not.toBeNull();
    expect(received('chat_send')).toHaveLength(sends);
  });

  it('Arrow Up edits the last own message: unchanged or blank sends nothing, a change is sent; a mention; Delete', async () => {
    const id = await sendTyped('to be edited');
    await pause();
    press('ArrowUp');
    expect(field().value).toBe('to be edited');
    expect(slots.inputSlot.querySelector('.edit-bar')).not.toBeNull();
    press('Enter');
    expect(slots.inputSlot.querySelector('.edit-bar')).toBeNull();

    await pause();
    press('ArrowUp');
    type('   ');
    press('Enter');
    // The composer keeps a blank edit to itself: nothing is sent, edit mode stays.
    expect(slots.inputSlot.querySelector('.edit-bar')).not.toBeNull();
    expect(received('chat_edit')).toEqual([]);
    await pause();
    type('edited text');
    press('Enter');
    await friend.until(() => framesOf(friend, 'chat_edited').length > 0, 'chat_edited');
    expect(received('chat_edit').map((f) => f.payload)).toEqual([{ message_id: id, content: 'edited text' }]);
    expect(framesOf(friend, 'chat_edited')[0].payload).toMatchObject({ message_id: id, content: 'edited text' });
    await waitFor(() => expect(messageEl(id)!.textContent).toContain('edited text'));
    expect(toastTexts().at(-1)).toBe('Message edited');

    window.dispatchEvent(new CustomEvent('halvo:insert-mention', { detail: { username: 'friend' } }));
    expect(field().value).toBe('@friend ');

    ws.disconnect();
    menu(id, 'Delete', 'Confirm Delete');
    expect(toastTexts().at(-1)).toBe('Not connected — action not performed');
    expect(received('chat_delete')).toEqual([]);
    ws.connect({ host: server.host, token: server.world.allSessions().find((s) => s.user.id === 1)!.token });
    await waitFor(() => expect(ws.getState()).toBe('connected'));
    menu(id, 'Delete', 'Confirm Delete');
    await friend.until(() => framesOf(friend, 'chat_deleted').length > 0, 'chat_deleted');
    expect(toastTexts().at(-1)).toBe('Message deleted');
    await waitFor(() =>
      expect(messageStore.selectChannelMessages(CHANNEL).find((m) => m.id === id)!.deleted).toBe(true),
    );
  });

  it('a selection holds at most 20; the forward skips deleted messages, in ascending order; Escape clears', async () => {
    const ids = messageStore
      .selectChannelMessages(CHANNEL)
      .slice(-22)
      .map((m) => m.id);
    // A tall viewport, so that the list draws every message of the selection.
    const container = slots.messagesSlot.querySelector<HTMLElement>('.messages-container')!;
    Object.defineProperty(container, 'clientHeight', { configurable: true, value: 20_000 });
    container.dispatchEvent(new Event('scroll'));
    await waitFor(() => expect(ids.every((id) => messageEl(id) !== null)).toBe(true));
    menu(ids[21]!, 'Select');
    expect(slots.inputSlot.classList.contains('selecting')).toBe(true);
    for (const id of ids.slice(2, 21).reverse()) messageEl(id)!.click();
    expect(slots.inputSlot.querySelector('.msg-select-count')!.textContent).toBe('Selected: 20');
    messageEl(ids[1]!)!.click();
    expect(toastTexts()).toEqual(['You can forward up to 20 messages at once']);
    messageEl(ids[2]!)!.click();
    expect(slots.inputSlot.querySelector('.msg-select-count')!.textContent).toBe('Selected: 19');

    // A moderator deletes one of the selected messages before the forward.
    const gone = ids[5]!;
    const deleter = (await signedInSocket(server, clients, 'mira')).c;
    deleter.sendJson({ type: 'chat_delete', id: crypto.randomUUID(), payload: { message_id: gone } });
    await waitFor(() =>
      expect(messageStore.selectChannelMessages(CHANNEL).find((m) => m.id === gone)!.deleted).toBe(true),
    );
    slots.inputSlot.querySelector<HTMLButtonElement>('.msg-select-forward')!.click();
    expect(forwarded).toEqual([ids.slice(3, 22).filter((id) => id !== gone)]);
    expect(slots.inputSlot.classList.contains('selecting')).toBe(false);

    menu(ids[0]!, 'Select');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(slots.inputSlot.classList.contains('selecting')).toBe(false);
    expect(slots.inputSlot.querySelector('.msg-select-count')!.textContent).toBe('Selected: 0');
  });
});

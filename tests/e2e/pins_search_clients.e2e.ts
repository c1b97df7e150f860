// @vitest-environment happy-dom
/// <reference lib="dom.iterable" />
// The pins and search controllers with the page's real REST and WebSocket
// clients against the test server, in Node with a page document (the
// transports of trusting_transport.ts): what reaches the server, and what the
// views make of its answers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { wireDispatcher } from '../../web/app/dispatcher.ts';
import { ApiClient } from '../../web/connection/api_client.ts';
import { clearAuth, setAuth } from '../../web/connection/auth_store.ts';
import { WsClient } from '../../web/connection/ws_client.ts';
import { channelStore } from '../../web/community/channel_store.ts';
import { dmStore } from '../../web/community/dm_store.ts';
import { roomStore } from '../../web/community/room_store.ts';
import { messageStore } from '../../web/messages/model.ts';
import { PinsController } from '../../web/messages/pins.ts';
import { SearchController } from '../../web/messages/search.ts';
import { setLocale } from '../../web/shell/i18n.ts';
import type { StoredMessage } from '../server/model.ts';
import { TestServer } from '../server/server.ts';
import { trustingFetch, trustingWebSocket } from './trusting_transport.ts';

let server: TestServer;
let ws: WsClient | null = null;
let unwire: (() => void) | null = null;

const until = async (check: () => boolean, what: string) => {
  await vi.waitFor(
    () => {
      if (!check()) throw new Error(`still waiting for ${what}`);
    },
    { timeout: 15_000, interval: 10 },
  );
};

beforeEach(async () => {
  server = await TestServer.start();
  vi.stubGlobal('fetch', trustingFetch(server));
  vi.stubGlobal('WebSocket', trustingWebSocket(server));
  vi.stubGlobal('location', { protocol: 'https:', host: server.host, origin: server.url });
  setLocale('en');
  document.body.innerHTML = '';
  messageStore.reset();
  channelStore.reset();
  roomStore.reset();
  dmStore.reset();
});

afterEach(async () => {
  unwire?.();
  unwire = null;
  ws?.disconnect();
  ws = null;
  clearAuth();
  vi.unstubAllGlobals();
  localStorage.clear();
  await server.stop();
});

function addMessage(channelId: number, username: string, content: string): StoredMessage {
  const id = server.world.freshMessageId();
  return server.world.addMessage({
    id,
    channel_id: channelId,
    user_id: server.world.userNamed(username)!.id,
    content,
    reply_to: null,
    attachments: [],
    reactions: [],
    pinned: false,
    edited_at: null,
    deleted: false,
    timestamp: new Date(Date.UTC(2026, 5, 1) + id * 1000).toISOString(),
  });
}

/** Tester's REST client, and the signed-in socket with the dispatcher filling the stores. */
async function signedIn(): Promise<{ api: ApiClient; socket: WsClient }> {
  const token = server.signIn();
  const api = new ApiClient({ host: server.host, token });
  setAuth(token, { id: 1, username: 'tester' } as never, null, null);
  const socket = new WsClient();
  ws = socket;
  unwire = wireDispatcher(socket);
  socket.connect({ host: server.host, token });
  await until(() => socket.getState() === 'connected' && channelStore.getState().channels.size > 0, 'ready');
  return { api, socket };
}

const input = () => document.querySelector<HTMLInputElement>('.search-overlay-input')!;
const type = (text: string) => {
  input().value = text;
  input().dispatchEvent(new Event('input'));
};
const rows = () => [...document.querySelectorAll<HTMLElement>('.search-result-item')];
const searchRequests = () => server.requests.filter((r) => r.path === '/api/v1/search');

describe('SearchController against the test server', () => {
  it('sends the text as typed (& # % +), once for a burst of keys, and draws the answer', async () => {
    const { api, socket } = await signedIn();
    const typed = 'Q&A #2 at 50% +1';
    const hit = addMessage(1, 'friend', `so: ${typed}!`);
    // The same words with a blank in place of "+": what a query read with "+" as a blank would find.
    addMessage(1, 'friend', 'so: Q&A #2 at 50%  1!');
    const ctrl = new SearchController({
      api,
      ws: socket,
      getRoot: () => document.body,
      getCurrentChannelId: () => null,
    });
    ctrl.open();
    for (let i = 1; i <= typed.length; i++) type(typed.slice(0, i));
    await until(() => rows().length > 0, 'the results');
    expect(searchRequests()).toHaveLength(1);
    expect(rows().map((r) => Number(r.dataset.msgId))).toEqual([hit.id]);
    expect(rows()[0]!.querySelector('.search-result-channel')!.textContent).toBe('Halvo Lobby › #general');
    ctrl.cleanup();
  });

  it('a new query aborts the one the server is holding; only the new answer is drawn', async () => {
    const { api, socket } = await signedIn();
    const old = addMessage(1, 'friend', 'alpha one');
    const fresh = addMessage(1, 'friend', 'beta two');
    const ctrl = new SearchController({
      api,
      ws: socket,
      getRoot: () => document.body,
      getCurrentChannelId: () => null,
    });
    ctrl.open();
    const held = server.hold('search');
    type('alpha');
    await held.arrived;
    type('beta');
    await until(() => rows().length > 0, 'the second answer');
    held.release();
    expect(rows().map((r) => Number(r.dataset.msgId))).toEqual([fresh.id]);
    expect(searchRequests()).toHaveLength(2);
    expect(rows().map((r) => Number(r.dataset.msgId))).not.toContain(old.id);
    ctrl.cleanup();
  });

  it('a result in another room switches the room over the socket, opens the channel and jumps', async () => {
    const { api, socket } = await signedIn();
    const target = addMessage(10, 'kai', 'the critique of the poster');
    const jumps: Array<[number, number]> = [];
    // What the channel controller does when the page opens a channel: its first page.
    const offOpen = channelStore.subscribeSelector(
      (s) => s.activeChannelId,
      (id) => {
        if (id !== null)
          void api.getMessages(id).then((page) => messageStore.replaceChannelHistory(id, page.messages, page.has_more));
      },
    );
    const ctrl = new SearchController({
      api,
      ws: socket,
      getRoot: () => document.body,
      getCurrentChannelId: () => channelStore.getState().activeChannelId,
      onJumpToMessage: (c, m) => jumps.push([c, m]),
    });
    try {
      expect(roomStore.getState().activeRoomId).toBe(1);
      ctrl.open();
      type('poster');
      await until(() => rows().length > 0, 'the result');
      rows()[0]!.click();
      await until(() => jumps.length > 0, 'the jump');
      expect(jumps).toEqual([[10, target.id]]);
      expect(roomStore.getState().activeRoomId).toBe(2);
      expect(channelStore.getState().activeChannelId).toBe(10);
      const focus = server.connections[0]!.received.filter((f) => f.type === 'room_focus');
      expect(focus.map((f) => f.payload)).toEqual([{ room_id: 2 }]);
    } finally {
      offOpen();
      ctrl.cleanup();
    }
  });
});

describe('PinsController against the test server', () => {
  it("lists a room's pins for a plain member, whose unpin the server refuses with 403", async () => {
    const { api } = await signedIn();
    // Book Club (room 3): tester is a plain member; its owner pinned one message.
    const message = server.world.channelMessages(20)[0]!;
    message.pinned = true;
    messageStore.replaceChannelHistory(20, [server.world.historyItem(message, server.world.user(1)!) as never], false);
    const toasts: Array<[string, string]> = [];
    const ctrl = new PinsController({
      api,
      getRoot: () => document.body,
      getCurrentChannelId: () => 20,
      toast: (t, k) => toasts.push([t, k]),
    });
    ctrl.toggle();
    await until(() => document.querySelector('.pinned-msg') !== null, 'the panel');
    expect([...document.querySelectorAll<HTMLElement>('.pinned-msg')].map((r) => Number(r.dataset.msgId))).toEqual([
      message.id,
    ]);
    document.querySelector<HTMLElement>('.pinned-msg-unpin')!.click();
    await until(() => toasts.length > 0, 'the refusal');
    expect(toasts).toEqual([["Only the server's owner, admins and moderators can pin messages here", 'error']]);
    expect(server.requests.at(-1)).toMatchObject({
      method: 'DELETE',
      path: `/api/v1/channels/20/pins/${message.id}`,
      status: 403,
    });
    expect(message.pinned).toBe(true);
    expect(messageStore.getState().messagesByChannel.get(20)![0]!.pinned).toBe(true);
    ctrl.cleanup();
  });
});

// @vitest-environment happy-dom
/// <reference lib="dom.iterable" />
// The reaction controller with the page's real WebSocket client, dispatcher
// and message store against the test server: what the server gets for quick
// toggles under the reactions limit, a poll vote with its voter, and a toggle
// while the socket is down, which changes nothing anywhere.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { wireDispatcher } from '../../web/app/dispatcher.ts';
import { ApiClient } from '../../web/connection/api_client.ts';
import { clearAuth, setAuth } from '../../web/connection/auth_store.ts';
import { createSendLimiters } from '../../web/connection/rate_limiter.ts';
import { WsClient } from '../../web/connection/ws_client.ts';
import { messageStore } from '../../web/messages/model.ts';
import { ReactionController, SLOW_DOWN_TEXT } from '../../web/messages/reaction_controller.ts';
import { setLocale } from '../../web/shell/i18n.ts';
import { TestServer } from '../server/server.ts';
import type { RawClient } from '../server/test_client.ts';
import { framesOf, signedInSocket } from './server_rest.ts';
import { trustingFetch, trustingWebSocket } from './trusting_transport.ts';

const CHANNEL = 4;
let server: TestServer;
let ws: WsClient;
let unwire: () => void;
let friend: RawClient;
const clients: RawClient[] = [];
let errors: string[];
let controller: ReactionController;

beforeEach(async () => {
  server = await TestServer.start();
  vi.stubGlobal('fetch', trustingFetch(server));
  vi.stubGlobal('WebSocket', trustingWebSocket(server));
  vi.stubGlobal('location', { protocol: 'https:', host: server.host, origin: server.url });
  setLocale('en');
  friend = (await signedInSocket(server, clients, 'friend')).c;
  const token = server.signIn();
  setAuth(token, { id: 1, username: 'tester', avatar: null }, null, null);
  const page = await new ApiClient({ host: server.host, token }).getMessages(CHANNEL);
  messageStore.replaceChannelHistory(CHANNEL, page.messages, page.has_more);
  ws = new WsClient();
  unwire = wireDispatcher(ws);
  ws.connect({ host: server.host, token });
  await vi.waitFor(() => expect(ws.getState()).toBe('connected'), { timeout: 15_000 });
  errors = [];
  controller = new ReactionController({
    ws,
    limiter: createSendLimiters().reactions,
    getChannelId: () => CHANNEL,
    showError: (text) => errors.push(text),
    getMessageElement: () => null,
  });
});

afterEach(async () => {
  controller.destroy();
  unwire();
  ws.disconnect();
  for (const c of clients.splice(0)) c.socket.destroy();
  messageStore.reset();
  clearAuth();
  vi.unstubAllGlobals();
  await server.stop();
});

const testerConnection = () => [...server.connections].reverse().find((c) => c.session?.user.username === 'tester')!;
const reactionFrames = () =>
  testerConnection().received.filter((f) => f.type === 'reaction_add' || f.type === 'reaction_remove');
const newest = () => messageStore.selectChannelMessages(CHANNEL).at(-1)!;
const reaction = (emoji: string) => newest().reactions.find((r) => r.emoji === emoji);

/** Waits until every frame the tester's socket wrote so far has reached the friend (a typing frame marks the end). */
async function settled(): Promise<void> {
  const before = framesOf(friend, 'typing').length;
  ws.send({ type: 'typing_start', payload: { channel_id: CHANNEL } });
  await friend.until(() => framesOf(friend, 'typing').length > before, 'the typing marker');
}

describe('ReactionController against the test server', () => {
  it('six toggles in a row send five alternating frames and warn once; the store ends as the server does', async () => {
    const id = newest().id;
    expect(reaction('👍')).toBeUndefined();
    for (let i = 0; i < 6; i++) controller.handleReaction(id, '👍');
    await settled();
    expect(reactionFrames().map((f) => [f.type, f.payload])).toEqual(
      ['add', 'remove', 'add', 'remove', 'add'].map((a) => [`reaction_${a}`, { message_id: id, emoji: '👍' }]),
    );
    expect(errors).toEqual([SLOW_DOWN_TEXT]);
    expect(framesOf(friend, 'reaction_update')).toHaveLength(5);
    // The server's echoes of the own toggles are dropped, so the store keeps what was applied at once.
    expect(reaction('👍')).toMatchObject({ count: 1, me: true });
    const history = server.world.channelMessages(CHANNEL).at(-1)!;
    expect(history.reactions).toEqual([{ emoji: '👍', users: [1] }]);
  });

  it('a poll vote carries the own name; while not connected a toggle shows the toast and changes nothing', async () => {
    const id = newest().id;
    controller.handleReaction(id, 'p1');
    await settled();
    expect(reaction('p1')).toMatchObject({ count: 1, me: true, voters: ['tester'] });

    ws.disconnect();
    expect(ws.getState()).not.toBe('connected');
    const before = newest();
    controller.handleReaction(id, 'p1');
    controller.handleReaction(id, '🎉');
    expect(errors).toEqual(['Not connected — action not performed', 'Not connected — action not performed']);
    expect(newest()).toBe(before);
    expect(reactionFrames().map((f) => f.type)).toEqual(['reaction_add']);
    expect(server.world.channelMessages(CHANNEL).at(-1)!.reactions).toEqual([{ emoji: 'p1', users: [1] }]);
  });
});

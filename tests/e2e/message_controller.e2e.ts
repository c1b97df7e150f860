/// <reference lib="dom.iterable" />
// (The web modules imported here use DOM.Iterable types, which the node project leaves out.)
// The message controller with the page's real REST client against the test
// server in Node: paging "general" from its newest page up to its first
// message and back down keeps a window that is always one stretch of the
// server's history, exactly as the server holds it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClient } from '../../web/connection/api_client.ts';
import { MessageController } from '../../web/messages/message_controller.ts';
import { MESSAGE_WINDOW_CAP, MessageStore } from '../../web/messages/model.ts';
import { TestServer } from '../server/server.ts';
import { trustingFetch, trustingWebSocket } from './trusting_transport.ts';

const GENERAL = 1;

let server: TestServer;

beforeEach(async () => {
  server = await TestServer.start();
  vi.stubGlobal('fetch', trustingFetch(server));
  vi.stubGlobal('WebSocket', trustingWebSocket(server));
  vi.stubGlobal('location', { protocol: 'https:', host: server.host });
});
afterEach(async () => {
  vi.unstubAllGlobals();
  await server.stop();
});

describe('MessageController against the test server', () => {
  it('pages general up to its first message and back to the newest, the window always as the server holds it', async () => {
    const api = new ApiClient({ host: server.host });
    api.setConfig({ token: (await api.login('tester', server.password)).token });
    const store = new MessageStore();
    const errors: string[] = [];
    const ctrl = new MessageController({ api, showError: (t) => errors.push(t), store });
    const held = server.world.channelMessages(GENERAL).map((m) => m.id);
    const window = () => store.selectChannelMessages(GENERAL).map((m) => m.id);
    /** The window is one stretch of the server's ids, at most the cap long. */
    const contiguous = () => {
      const ids = window();
      const at = held.indexOf(ids[0]!);
      return ids.length <= MESSAGE_WINDOW_CAP && at >= 0 && ids.every((id, i) => held[at + i] === id);
    };

    await ctrl.loadMessages(GENERAL);
    expect(window()).toEqual(held.slice(-50));
    let pages = 0;
    while (store.selectHasMore(GENERAL)) {
      await ctrl.loadOlderMessages(GENERAL);
      expect(contiguous()).toBe(true);
      if (++pages > 100) throw new Error('paging up never ended');
    }
    expect(window()[0]).toBe(held[0]);
    // Past the cap the window kept its oldest end and is detached from the newest.
    expect(store.selectHasMoreNewer(GENERAL)).toBe(held.length > MESSAGE_WINDOW_CAP);
    while (store.selectHasMoreNewer(GENERAL)) {
      await ctrl.loadNewerMessages(GENERAL);
      expect(contiguous()).toBe(true);
      if (++pages > 200) throw new Error('paging down never ended');
    }
    expect(window().at(-1)).toBe(held.at(-1));
    expect(window()).toHaveLength(MESSAGE_WINDOW_CAP);
    expect(errors).toEqual([]);
  });
});

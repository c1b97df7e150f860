import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../connection/api_client';
import { channelStore } from '../community/channel_store';
import { memberStore } from '../community/member_store';
import { LAST_ACTIVE_ROOM_KEY, roomStore } from '../community/room_store';
import { channel, FakeWs, resetCommunity, room, settle, signInAs } from '../community/testing/community_fixture';
import { HistorySource } from '../messages/testing/history_source';
import { translate } from '../shell/i18n';
import { FakeHost } from '../shell/testing/fake_host';
import { openSettings, setSidebarMode, UiStore } from '../shell/ui_store';
import { chooseInitialRoomId, createMainPage } from './main_page';

let page: ReturnType<typeof createMainPage> | null = null;
let ws: FakeWs;
const api = (rooms: unknown[] = []) =>
  ({
    getConfig: () => ({ host: '127.0.0.1:1' }),
    listRooms: vi.fn(async () => rooms),
    getMessages: vi.fn(async (channelId: number) => new HistorySource(channelId, 12).page({})),
  }) as unknown as ApiClient & { getMessages: ReturnType<typeof vi.fn> };

beforeEach(() => {
  resetCommunity();
  ws = new FakeWs();
});
afterEach(() => {
  page?.destroy();
  page = null;
  document.body.replaceChildren();
});

const mount = (client = api()) => {
  page = createMainPage({ ws: ws.asClient(), api: client });
  page.mount(document.body);
  return page;
};

describe('chooseInitialRoomId', () => {
  const rooms = [room(1), room(2, { is_default: true }), room(3)];
  it.each([
    ['the active room when usable', rooms, 3, 1, 3],
    ['else the stored last room', rooms, 9, 1, 1],
    ['else the first default room', rooms, null, 7, 2],
    ['else the first room', [room(4), room(5)], null, null, 4],
    ['a zero id counts as no choice', [room(0), room(5)], 0, 0, null],
    ['no rooms, no choice', [], 1, 1, null],
  ] as const)('%s', (_n, list, active, last, expected) => {
    expect(chooseInitialRoomId(list, active, last)).toBe(expected);
  });
});

describe('MainPage', () => {
  it('at mount with rooms [A default, B], no active room and last room B: B is made active and focused', async () => {
    signInAs('member');
    localStorage.setItem(LAST_ACTIVE_ROOM_KEY, '2');
    roomStore.replaceRooms([room(1, { is_default: true }), room(2)]);
    mount();
    expect(roomStore.getState().activeRoomId).toBe(2);
    expect(ws.of('room_focus')).toEqual([{ room_id: 2 }]);
  });

  it('with no rooms at mount sends nothing; the rooms arriving later are chosen from once', async () => {
    signInAs('member');
    mount();
    await settle();
    expect(ws.of('room_focus')).toEqual([]);
    roomStore.setRooms([room(1), room(2)], null);
    await settle();
    roomStore.setRooms([room(1), room(2), room(3)], 1);
    await settle();
    expect(ws.of('room_focus')).toEqual([{ room_id: 1 }]);
  });

  it('eleven status changes within 10 s: the eleventh shows locally and sends nothing', () => {
    signInAs('member');
    const p = mount();
    const statuses = ['idle', 'dnd', 'online', 'idle', 'dnd', 'online', 'idle', 'dnd', 'online', 'idle', 'dnd'];
    for (const s of statuses) p.setOwnStatus(s);
    expect(ws.of('presence_update')).toHaveLength(10);
    expect(memberStore.getState().members.get(1)!.status).toBe('dnd');
    expect(p.getOwnStatus()).toBe('dnd');
  });

  it('a text channel becoming active shows its slots, name and first page and sends its channel_focus; none sends 0', async () => {
    signInAs('member');
    roomStore.setRooms([room(1)], 1);
    channelStore.setChannels([channel(5)]);
    const client = api();
    mount(client);
    const shown = () =>
      ['no-channel-placeholder', 'messages-slot', 'typing-slot', 'input-slot'].map(
        (id) => !document.querySelector<HTMLElement>(`[data-testid="${id}"]`)!.hidden,
      );
    expect(shown()).toEqual([true, false, false, false]);
    expect(document.querySelector('.no-channel-title')!.textContent).toBe('Канал не выбран');
    channelStore.selectChannel(5);
    await settle();
    expect(shown()).toEqual([false, true, true, true]);
    expect(document.querySelector('[data-testid="chat-header-name"]')!.textContent).toBe('c5');
    expect(document.querySelector('[data-testid="chat-header"]')!.classList.contains('no-channel')).toBe(false);
    expect(client.getMessages).toHaveBeenCalledWith(5, { limit: 50 }, expect.any(AbortSignal));
    await vi.waitFor(() => expect(document.querySelector('[data-testid="message-12"]')).not.toBeNull());
    expect(document.querySelector('[data-testid="input-slot"] .msg-textarea')).not.toBeNull();
    channelStore.selectChannel(null);
    await settle();
    expect(ws.of('channel_focus').slice(-2)).toEqual([{ channel_id: 5 }, { channel_id: 0 }]);
    expect(shown()).toEqual([true, false, false, false]);
    expect(document.querySelector('[data-testid="chat-header"]')!.classList.contains('no-channel')).toBe(true);
    expect(document.querySelector('.messages-container')).toBeNull();
  });

  it("the header's pins button toggles the channel's pins; its search field and button, Ctrl+F and halvo:open-search open the search", async () => {
    signInAs('member');
    roomStore.setRooms([room(1)], 1);
    channelStore.setChannels([channel(5)]);
    const client = Object.assign(api(), {
      getPins: vi.fn(async () => ({
        messages: [{ id: 3, user: { username: 'u2', avatar: null }, content: 'kept', timestamp: '' }],
      })),
      search: vi.fn(async () => ({ results: [] })),
    });
    mount(client);
    channelStore.selectChannel(5);
    await settle();
    const pins = () => document.querySelectorAll('[data-testid="pinned-panel"]');
    const overlays = () => document.querySelectorAll('[data-testid="search-overlay"]');
    document.querySelector<HTMLElement>('.pin-btn')!.click();
    await vi.waitFor(() => expect(pins()).toHaveLength(1));
    expect(client.getPins).toHaveBeenCalledWith(5, expect.any(AbortSignal));
    expect(pins()[0]!.querySelector('.pinned-msg-content')!.textContent).toBe('kept');
    document.querySelector<HTMLElement>('.pin-btn')!.click();
    expect(pins()).toHaveLength(0);

    const close = () =>
      document
        .querySelector('.search-overlay-input')!
        .dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    const openers: Array<[string, () => void]> = [
      ['search field', () => document.querySelector<HTMLElement>('[data-testid="chat-search-input"]')!.focus()],
      ['search button', () => document.querySelector<HTMLElement>('[data-testid="ch-search-btn"]')!.click()],
      [
        'Ctrl+F',
        () => document.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyF', ctrlKey: true, bubbles: true })),
      ],
      ['halvo:open-search', () => window.dispatchEvent(new CustomEvent('halvo:open-search'))],
    ];
    for (const [name, open] of openers) {
      open();
      expect(overlays(), name).toHaveLength(1);
      close();
      expect(overlays(), `${name} closed`).toHaveLength(0);
    }
    expect(document.querySelector('.toast')).toBeNull();

    // Teardown closes whatever is open, and later events open nothing.
    document.querySelector<HTMLElement>('.pin-btn')!.click();
    await vi.waitFor(() => expect(pins()).toHaveLength(1));
    window.dispatchEvent(new CustomEvent('halvo:open-search'));
    expect(overlays()).toHaveLength(1);
    page!.destroy();
    expect([pins().length, overlays().length]).toEqual([0, 0]);
    window.dispatchEvent(new CustomEvent('halvo:open-search'));
    expect(overlays()).toHaveLength(0);
  });

  it("a message's Forward opens one forward dialog; confirming sends chat_forward to the chosen channel", async () => {
    signInAs('member');
    roomStore.setRooms([room(1)], 1);
    channelStore.setChannels([channel(5), channel(6)]);
    mount();
    channelStore.selectChannel(5);
    await settle();
    await vi.waitFor(() => expect(document.querySelector('[data-testid="message-12"]')).not.toBeNull());
    const forward = () => {
      document
        .querySelector('[data-testid="message-12"]')!
        .dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 10, clientY: 10 }));
      const item = [...document.querySelectorAll<HTMLElement>('.context-menu-item')].find(
        (e) => e.textContent!.trim() === translate('messages.forward'),
      );
      item!.click();
    };
    forward();
    forward();
    const modals = document.querySelectorAll('[data-testid="forward-modal"]');
    expect(modals).toHaveLength(1);
    modals[0]!.querySelector<HTMLElement>('[data-channel-id="6"]')!.click();
    modals[0]!.querySelector<HTMLButtonElement>('.forward-modal-confirm')!.click();
    expect(ws.of('chat_forward')).toEqual([{ message_ids: [12], target_channel_ids: [6] }]);
    expect(document.querySelector('.toast')!.textContent).toBe(translate('forward.sent'));
    expect(document.querySelector('[data-testid="forward-modal"]')).toBeNull();
  });

  it('on the wide layout, switching from "dms" to "channels" clears the active channel', async () => {
    signInAs('member');
    roomStore.setRooms([room(1)], 1);
    channelStore.setChannels([channel(5)]);
    setSidebarMode('dms');
    mount();
    channelStore.selectChannel(5);
    await settle();
    setSidebarMode('channels');
    await settle();
    await settle();
    expect(channelStore.getState().activeChannelId).toBeNull();
    expect(ws.of('channel_focus').at(-1)).toEqual({ channel_id: 0 });
  });

  it('a request to open the settings is answered and set back', async () => {
    signInAs('member');
    mount();
    openSettings();
    await settle();
    expect(UiStore.getState().settingsOpen).toBe(false);
    expect(document.querySelector('.toast')!.textContent).toBe('Пока недоступно.');
  });

  it("a status picked in the user bar's card shows at once, is sent, and the card stays open", async () => {
    signInAs('member');
    mount();
    const area = document.querySelector<HTMLElement>('.ub-user-area')!;
    area.click();
    const card = document.querySelector<HTMLElement>('[data-testid="status-card"]')!;
    card.querySelector<HTMLElement>('[data-testid="status-card-change-status"]')!.click();
    card.querySelector<HTMLElement>('[data-status="dnd"]')!.click();
    await settle();
    expect(ws.of('presence_update')).toEqual([{ status: 'dnd' }]);
    expect(memberStore.getState().members.get(1)!.status).toBe('dnd');
    expect(document.querySelector('.ub-status')!.textContent).toBe('Не беспокоить');
    expect(card.isConnected).toBe(true);
    // A second press on the user area closes the card; so does one elsewhere.
    area.click();
    expect(document.querySelector('[data-testid="status-card"]')).toBeNull();
    area.click();
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(document.querySelector('[data-testid="status-card"]')).toBeNull();
  });

  it('the web shell shows the tab bar first in the layout; its later pages answer not available yet', async () => {
    signInAs('member');
    mount();
    const layout = document.querySelector('[data-testid="app-layout"]')!;
    expect(layout.firstElementChild!.classList.contains('mobile-tab-bar')).toBe(true);
    layout.querySelector<HTMLElement>('[data-tab="calls"]')!.click();
    await settle();
    expect(UiStore.getState().callsPageOpen).toBe(false);
    expect(document.querySelector('.toast')!.textContent).toBe('Пока недоступно.');
    page!.destroy();
    expect(document.querySelector('.mobile-tab-bar')).toBeNull();
  });

  it('destroying twice does no harm and leaves no listener on the client', () => {
    signInAs('member');
    const before = ws.count();
    mount();
    expect(ws.count()).toBeGreaterThan(before);
    page!.destroy();
    page!.destroy();
    expect(ws.count()).toBe(before);
    expect(document.querySelector('[data-testid="main-page"]')).toBeNull();
  });
});

describe('with the desktop host', () => {
  afterEach(() => FakeHost.uninstall());

  it('one presence_update per tray status, also after the page was made again', async () => {
    const host = new FakeHost('main').install();
    host.handle('get_system_idle_time', () => 0);
    signInAs('member');
    for (const round of [1, 2]) {
      mount();
      await settle();
      expect(host.listenerCount('status-change')).toBe(1);
      const before = ws.of('presence_update').length;
      for (const status of ['dnd', 'idle', 'bogus', 'online']) host.fire('status-change', status);
      expect(ws.of('presence_update').slice(before)).toEqual([
        { status: 'dnd' },
        { status: 'idle' },
        { status: 'online' },
      ]);
      page!.destroy();
      expect([round, host.listenerCount('status-change')]).toEqual([round, 0]);
    }
  });

  it('has no tab bar on the desktop', () => {
    new FakeHost('main').install().handle('get_system_idle_time', () => 0);
    signInAs('member');
    mount();
    expect(document.querySelector('[data-testid="user-bar"]')).not.toBeNull();
    expect(document.querySelector('.mobile-tab-bar')).toBeNull();
  });
});

describe('openNavigationTarget for a channel of another room', () => {
  const setup = () => {
    signInAs('member');
    roomStore.setRooms([room(1), room(2), room(3)], 1);
    channelStore.setChannels([channel(5)]);
    const p = mount();
    ws.sent.length = 0;
    return p;
  };
  /** What the dispatcher does for a room_ready, then the frame's other listeners. */
  const roomReady = (roomId: number, channels: number[]) => {
    roomStore.setActiveRoom(roomId);
    channelStore.setChannels(channels.map((id) => channel(id)));
    ws.frame('room_ready', { room_id: roomId, channels: [], members: [] });
  };

  it("sends room_focus and opens the channel only on that room's room_ready", async () => {
    const p = setup();
    p.openNavigationTarget({ channelId: 20, isDm: false, messageId: 0, roomId: 2 });
    expect(ws.of('room_focus')).toEqual([{ room_id: 2 }]);
    ws.frame('room_ready', { room_id: 3, channels: [], members: [] });
    await settle();
    expect(channelStore.getState().activeChannelId).toBeNull();
    roomReady(2, [20]);
    await settle();
    expect(channelStore.getState().activeChannelId).toBe(20);
  });

  it.each([
    [
      'a newer navigation replaces it',
      (p: ReturnType<typeof setup>) => p.openNavigationTarget({ channelId: 30, isDm: false, messageId: 0, roomId: 3 }),
    ],
    [
      'an error frame answering its room_focus drops it',
      () => ws.frame('error', { code: 'FORBIDDEN', message: 'no' }, ws.sent.at(-1)!.id),
    ],
    ['a room switch made another way drops it', () => roomStore.setActiveRoom(3)],
    ['teardown drops it', (p: ReturnType<typeof setup>) => p.destroy()],
  ])('%s', async (_name, act) => {
    const p = setup();
    p.openNavigationTarget({ channelId: 20, isDm: false, messageId: 0, roomId: 2 });
    act(p);
    await settle();
    roomReady(2, [20]);
    await settle();
    expect(channelStore.getState().activeChannelId).not.toBe(20);
  });

  it("a channel of the active room with a message: the message is drawn highlighted once the channel's page is in", async () => {
    const p = setup();
    p.openNavigationTarget({ channelId: 5, isDm: false, messageId: 3, roomId: 1 });
    await vi.waitFor(() =>
      expect(document.querySelector('[data-testid="message-3"]')?.classList.contains('highlight-flash')).toBe(true),
    );
  });

  it('a channel of the active room opens at once', () => {
    const p = setup();
    p.openNavigationTarget({ channelId: 5, isDm: false, messageId: 0, roomId: 1 });
    expect(channelStore.getState().activeChannelId).toBe(5);
    expect(ws.of('room_focus')).toEqual([]);
  });
});

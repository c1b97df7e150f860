import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../connection/api_client';
import { UiStore } from '../shell/ui_store';
import { channelStore } from './channel_store';
import { roomStore } from './room_store';
import { UnifiedSidebar, type RoomDialogOpeners, type UnifiedSidebarOptions } from './sidebar';
import {
  channel,
  FakeWs,
  resetCommunity,
  room,
  settle,
  signInAs,
  sidebarTestOptions,
} from './testing/community_fixture';

let result: ReturnType<typeof UnifiedSidebar> | null = null;
let toasts: Array<[string, string]>;

beforeEach(() => {
  resetCommunity();
  toasts = [];
});
afterEach(() => {
  for (const off of result?.unsubscribers ?? []) off();
  result = null;
  document.body.replaceChildren();
});

const dialogs = (): RoomDialogOpeners & { settings: Parameters<RoomDialogOpeners['roomSettings']>[0][] } => {
  const settings: Parameters<RoomDialogOpeners['roomSettings']>[0][] = [];
  return {
    settings,
    createRoom: () => null,
    joinRoom: () => null,
    roomSettings: (o) => {
      settings.push(o);
      return { mount: () => {}, destroy: vi.fn() };
    },
  };
};

function build(api: Partial<Record<keyof ApiClient, unknown>> = {}, extra: Partial<UnifiedSidebarOptions> = {}) {
  const ws = new FakeWs();
  const roomDialogs = dialogs();
  result = UnifiedSidebar({
    ...sidebarTestOptions(ws, api, toasts, roomDialogs),
    ...extra,
  });
  document.body.append(result.serverStrip, result.sidebarWrapper, result.rightPanel);
  return { ws, roomDialogs, $: (s: string) => result!.sidebarWrapper.querySelector<HTMLElement>(s) };
}

const positions = () => [...channelStore.getState().channels.values()].map((c) => [c.id, c.position]);

describe('the user bar', () => {
  it('sits at the foot of the column; its DM button switches modes with no channel open', async () => {
    signInAs('member');
    roomStore.setRooms([room(1)], 1);
    channelStore.setChannels([channel(5)]);
    channelStore.selectChannel(5);
    const { $ } = build();
    expect(result!.sidebarWrapper.lastElementChild!.querySelector('[data-testid="user-bar"]')).not.toBeNull();
    $('[data-testid="user-bar-dm-btn"]')!.click();
    expect(UiStore.getState().sidebarMode).toBe('dms');
    expect(channelStore.getState().activeChannelId).toBeNull();
    await settle();
    channelStore.selectChannel(5);
    $('[data-testid="user-bar-dm-btn"]')!.click();
    expect(UiStore.getState().sidebarMode).toBe('channels');
    expect(channelStore.getState().activeChannelId).toBeNull();
  });

  it('the user area toggles the status card; its choice goes to the status handler; clean-up closes it', async () => {
    signInAs('member');
    const onStatusChange = vi.fn();
    const { $ } = build({}, { onStatusChange });
    $('.ub-user-area')!.click();
    const card = document.querySelector<HTMLElement>('[data-testid="status-card"]')!;
    card.querySelector<HTMLElement>('[data-testid="status-card-change-status"]')!.click();
    card.querySelector<HTMLElement>('[data-status="idle"]')!.click();
    expect(onStatusChange).toHaveBeenCalledWith('idle');
    $('.ub-user-area')!.click();
    expect(document.querySelector('[data-testid="status-card"]')).toBeNull();
    $('.ub-user-area')!.click();
    for (const off of result!.unsubscribers) off();
    expect(document.querySelector('[data-testid="status-card"]')).toBeNull();
    expect(result!.sidebarWrapper.querySelector('[data-testid="user-bar"]')).toBeNull();
  });
});

describe('the header', () => {
  it.each([
    ['owner', true],
    ['admin', true],
    ['Owner', false],
    ['moderator', false],
  ])('own role %s: settings button %s', async (role, shown) => {
    signInAs(role);
    roomStore.setRooms([room(1)], 1);
    const { $ } = build();
    await settle();
    expect(!!$('[data-testid="room-settings-btn"]')).toBe(shown);
  });

  it('shows the active room name, its letter and the online count without offline members', async () => {
    signInAs('member');
    roomStore.setRooms([room(1, { name: 'ёлка' })], 1);
    const { $ } = build();
    await settle();
    expect($('.server-name')!.textContent!.trim()).toBe('ёлка');
    expect($('.server-icon-sm')!.textContent!.trim()).toBe('Ё');
    expect($('.server-online')!.textContent).toBe('2 онлайн');
  });

  it('the invite copies the first code and shows the toast only after the write resolved; a refusal shows the error', async () => {
    signInAs('member');
    roomStore.setRooms([room(1)], 1);
    let resolveWrite!: () => void;
    const writeClipboard = vi.fn(() => new Promise<void>((r) => (resolveWrite = r)));
    const api = { getRoomInvites: vi.fn(async () => [{ code: 'abc' }]), createRoomInvite: vi.fn() };
    const { $ } = build(api, { writeClipboard });
    $('[data-testid="invite-btn"]')!.click();
    await settle();
    expect(writeClipboard).toHaveBeenCalledWith('abc');
    expect(toasts).toEqual([]);
    resolveWrite();
    await settle();
    expect(toasts).toEqual([['Приглашение скопировано', 'success']]);
    writeClipboard.mockImplementationOnce(() => Promise.reject(new Error('denied')));
    $('[data-testid="invite-btn"]')!.click();
    await settle();
    expect(toasts.at(-1)).toEqual(['Ошибка получения приглашения', 'error']);
    expect(api.createRoomInvite).not.toHaveBeenCalled();
  });

  it('room settings save into their own room by id and close when another room becomes active', async () => {
    signInAs('owner');
    roomStore.setRooms([room(1), room(2)], 1);
    const { $, roomDialogs } = build();
    await settle();
    $('[data-testid="room-settings-btn"]')!.click();
    const opened = roomDialogs.settings[0]!;
    roomStore.setActiveRoom(2);
    opened.onSaved({ name: 'Renamed' });
    expect(roomStore.getState().rooms.map((r) => r.name)).toEqual(['Renamed', 'Room 2']);
    await settle();
    $('[data-testid="room-settings-btn"]')!.click();
    expect(roomDialogs.settings).toHaveLength(2);
  });
});

describe('rooms', () => {
  it('a created room is added, made active and focused, with its toast; a failure goes back to the dialog', async () => {
    signInAs('member');
    roomStore.setRooms([room(1)], 1);
    let opened: Parameters<RoomDialogOpeners['createRoom']>[0] | null = null;
    const destroy = vi.fn();
    const createRoom = vi
      .fn()
      .mockRejectedValueOnce(new Error('name taken'))
      .mockResolvedValueOnce(room(9, { name: 'Новая' }));
    const { ws } = build(
      { createRoom },
      {
        roomDialogs: {
          ...dialogs(),
          createRoom: (o) => ((opened = o), { mount: () => {}, destroy }),
        },
      },
    );
    (result!.serverStrip.querySelector('[data-testid="server-strip-add"]') as HTMLElement).click();
    await expect(opened!.onCreate('Новая')).rejects.toThrow('name taken');
    expect(destroy).not.toHaveBeenCalled();
    await opened!.onCreate('Новая');
    expect(createRoom).toHaveBeenLastCalledWith('Новая', '');
    expect(roomStore.getState().rooms.map((r) => r.id)).toEqual([1, 9]);
    expect(roomStore.getState().activeRoomId).toBe(9);
    expect(ws.of('room_focus')).toEqual([{ room_id: 9 }]);
    expect(toasts).toEqual([['Комната «Новая» создана', 'success']]);
    expect(destroy).toHaveBeenCalledOnce();
  });

  it('focusFirstAvailableRoom takes the default room, else the first', () => {
    signInAs('member');
    roomStore.setRooms([room(5), room(6, { is_default: true })], 5);
    const { ws } = build();
    result!.focusFirstAvailableRoom();
    roomStore.setRooms([room(7), room(8)], 8);
    result!.focusFirstAvailableRoom();
    expect(ws.of('room_focus')).toEqual([{ room_id: 6 }, { room_id: 7 }]);
  });
});

describe('channel administration', () => {
  const place = (rows: HTMLElement[]) =>
    rows.forEach((row, i) => {
      row.getBoundingClientRect = () =>
        ({ top: i * 30, bottom: i * 30 + 30, height: 30, left: 0, right: 200, width: 200 }) as DOMRect;
    });
  const mouse = (el: EventTarget, type: string, y: number) =>
    el.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, clientX: 10, clientY: y }));
  /** A real drag of the third row onto the first one's upper half. */
  const dragThirdOntoFirst = ($$: () => HTMLElement[]) => {
    const rows = $$();
    place(rows);
    mouse(rows[2]!, 'mousedown', 75);
    mouse(rows[2]!, 'mousemove', 85);
    mouse(document, 'mouseup', 5);
  };

  it('a failed move restores only the failed channels still at their new place, one toast per drop', async () => {
    signInAs('admin');
    roomStore.setRooms([room(1)], 1);
    channelStore.setChannels([channel(1, 'text', null, 0), channel(2, 'text', null, 1), channel(3, 'text', null, 2)]);
    let rejectC!: (e: Error) => void;
    const adminUpdateChannel = vi.fn((id: number) => {
      if (id === 3) return new Promise((_r, reject) => (rejectC = reject));
      if (id === 1) return Promise.reject(new Error(''));
      return Promise.resolve();
    });
    const { $ } = build({ adminUpdateChannel });
    await settle();
    const $$ = () => [...result!.sidebarWrapper.querySelectorAll<HTMLElement>('.channel-draggable')];
    dragThirdOntoFirst($$);
    expect(adminUpdateChannel.mock.calls).toEqual([
      [3, { position: 0 }],
      [1, { position: 1 }],
      [2, { position: 2 }],
    ]);
    // A server frame moves channel 3 elsewhere before its request fails: it stays where the frame put it.
    channelStore.updateChannel({ id: 3, position: 7 });
    rejectC(new Error('position taken'));
    await settle();
    await new Promise((r) => setTimeout(r, 0));
    expect(positions()).toEqual([
      [1, 0],
      [2, 2],
      [3, 7],
    ]);
    expect(toasts).toEqual([['position taken', 'error']]);
    expect($('.channel-list')).not.toBeNull();
  });

  it('a refused category order comes back, with a text of its own', async () => {
    signInAs('owner');
    roomStore.setRooms([room(1)], 1);
    channelStore.setChannels([channel(1, 'text', 'A', 0), channel(2, 'text', 'B', 0), channel(3, 'text', 'C', 0)]);
    channelStore.setCategoryOrder([
      { name: 'A', position: 0 },
      { name: 'B', position: 1 },
      { name: 'C', position: 2 },
    ]);
    const adminReorderCategories = vi.fn(() => Promise.reject(new Error('')));
    build({ adminReorderCategories });
    await settle();
    const $$ = () => [...result!.sidebarWrapper.querySelectorAll<HTMLElement>('[data-drag-category-name]')];
    const groups = $$();
    place(groups);
    const header = groups[2]!.querySelector('.category')!;
    mouse(header, 'mousedown', 75);
    mouse(header, 'mousemove', 85);
    mouse(document, 'mouseup', 5);
    expect(channelStore.getState().categoryOrder).toEqual(['C', 'A', 'B']);
    expect(adminReorderCategories).toHaveBeenCalledWith(
      [
        { name: 'C', position: 0 },
        { name: 'A', position: 1 },
        { name: 'B', position: 2 },
      ],
      1,
    );
    await settle();
    expect(channelStore.getState().categoryOrder).toEqual(['A', 'B', 'C']);
    expect(toasts).toEqual([['Не удалось изменить порядок категорий', 'error']]);
  });

  it('a failed channel creation leaves the dialog open with the message, plus the toast; one dialog at a time', async () => {
    signInAs('admin');
    roomStore.setRooms([room(4)], 4);
    channelStore.setChannels([channel(1, 'text', 'Cat')]);
    const adminCreateChannel = vi.fn(() => Promise.reject(Object.assign(new Error('name taken'), { status: 400 })));
    const { $ } = build({ adminCreateChannel });
    await settle();
    $('[data-testid="create-channel-cat"]')!.click();
    $('[data-testid="create-channel-cat"]')!.click();
    expect(document.querySelectorAll('.modal-overlay')).toHaveLength(1);
    const input = document.querySelector<HTMLInputElement>('[data-testid="channel-name-input"]')!;
    input.value = 'news';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    document.querySelector<HTMLButtonElement>('.btn-modal-save')!.click();
    await settle();
    await new Promise((r) => setTimeout(r, 0));
    expect(adminCreateChannel).toHaveBeenCalledWith({ name: 'news', type: 'text', category: 'Cat', room_id: 4 });
    expect(toasts).toEqual([['name taken', 'error']]);
    expect(document.querySelector('.modal-overlay')!.textContent).toContain('name taken');
    expect(channelStore.getState().channels.size).toBe(1);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClientError } from '../connection/api_client';
import type { Room } from '../connection/protocol';
import { setBackButtonRegistrar } from '../shell/back_handlers';
import { roomStore } from './room_store';
import {
  CreateRoomModal,
  JoinRoomModal,
  RoomSettingsModal,
  type Dialog,
  type RoomSettingsModalOptions,
} from './room_dialogs';

const platform = vi.hoisted(() => ({ android: false }));
vi.mock('../shell/platform', async (orig) => ({
  ...(await orig<typeof import('../shell/platform')>()),
  isAndroid: () => platform.android,
}));
const images = vi.hoisted(() => ({ fetch: vi.fn<(url: string) => Promise<string | null>>() }));
vi.mock('../content/image_cache', () => ({ fetchImageAsDataUrl: images.fetch }));

const LOBBY: Room = { id: 1, name: 'halvo Lobby', avatar: null, is_default: true, description: '' };
const GUILD: Room = {
  id: 2,
  name: 'Design Guild',
  avatar: '/api/v1/files/room-design.png',
  is_default: false,
  description: '',
};

let open: Dialog[] = [];
let back: (() => void) | null = null;

beforeEach(() => {
  platform.android = false;
  back = null;
  setBackButtonRegistrar(async (handler) => {
    back = handler;
    return () => {
      back = null;
    };
  });
  images.fetch.mockReset().mockResolvedValue('data:image/png;base64,AAAA');
  document.body.replaceChildren();
  roomStore.reset();
  roomStore.setRooms([LOBBY, GUILD], 1);
  let n = 0;
  URL.createObjectURL = vi.fn(() => `blob:picked-${++n}`);
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => {
  for (const d of open) d.destroy();
  open = [];
  vi.useRealTimers();
  roomStore.reset();
});

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};
const q = <E extends Element = HTMLElement>(sel: string): E => document.querySelector<E>(sel)!;
const text = (sel: string) => q(sel).textContent!.trim();
const key = (target: EventTarget, k: string) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));

function deferred<T = void>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function settings(over: Partial<RoomSettingsModalOptions> = {}) {
  const api = {
    uploadRoomAvatar: vi.fn(),
    removeRoomAvatar: vi.fn(),
    updateRoom: vi.fn(),
    deleteRoom: vi.fn(),
  };
  const opts = {
    room: LOBBY,
    api,
    host: '127.0.0.1:8443',
    currentUserRole: 'owner',
    onSaved: vi.fn(),
    onDelete: vi.fn(),
    onClose: vi.fn(),
    ...over,
  };
  const dialog = RoomSettingsModal(opts);
  open.push(dialog);
  dialog.mount(document.body);
  return { dialog, api: (over.api as typeof api | undefined) ?? api, opts };
}

function pick(name = 'a.png') {
  const input = q<HTMLInputElement>('.rsm-file-input');
  const file = new File([new Uint8Array([1, 2, 3])], name, { type: 'image/png' });
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  input.dispatchEvent(new Event('change'));
  return file;
}

describe('the room settings dialog', () => {
  it('lays out title, avatar, name and, for the owner only, the danger zone', () => {
    settings();
    expect(q('.modal-backdrop').className).toBe('modal-backdrop rsm-backdrop');
    expect(text('.rsm-title')).toBe('Настройки сервера');
    expect(text('.rsm-avatar-letter')).toBe('H');
    expect(q<HTMLInputElement>('.rsm-file-input').accept).toBe('image/png,image/jpeg,image/webp,image/gif');
    const name = q<HTMLInputElement>('.rsm-name-input');
    expect([name.value, name.maxLength, name.placeholder]).toEqual(['halvo Lobby', 64, 'Название сервера']);
    expect(text('.rsm-label--danger')).toBe('Опасная зона');
    expect(text('.rsm-delete-btn')).toBe('Удалить сервер');
    open.pop()!.destroy();
    for (const role of ['admin', 'Owner', 'member']) {
      settings({ currentUserRole: role });
      expect(document.querySelector('.rsm-section--danger')).toBeNull();
      open.pop()!.destroy();
    }
  });

  it('shows the letter first, then the stored avatar through the image cache', async () => {
    settings({ room: GUILD });
    roomStore.setActiveRoom(2);
    expect(text('.rsm-avatar-letter')).toBe('D');
    await settle();
    expect(images.fetch).toHaveBeenCalledWith('/api/v1/files/room-design.png');
    expect(q<HTMLImageElement>('.rsm-avatar-img').src).toBe('data:image/png;base64,AAAA');
    expect(q('.rsm-avatar-preview').classList.contains('has-avatar')).toBe(true);
  });

  it('refuses a name of blanks and sends nothing; saves the trimmed name into its own room', async () => {
    const { api, opts } = settings();
    const name = q<HTMLInputElement>('.rsm-name-input');
    name.value = '   ';
    q<HTMLButtonElement>('.rsm-save-btn').click();
    expect(text('.rsm-save-status')).toBe('Название не может быть пустым');
    expect(api.updateRoom).not.toHaveBeenCalled();

    vi.useFakeTimers();
    const answer = deferred();
    api.updateRoom.mockReturnValue(answer.promise);
    name.value = '  Новое имя ';
    q<HTMLButtonElement>('.rsm-save-btn').click();
    expect(api.updateRoom).toHaveBeenCalledWith(1, { name: 'Новое имя' });
    expect(text('.rsm-save-status')).toBe('Сохранение...');
    expect(q<HTMLButtonElement>('.rsm-save-btn').disabled).toBe(true);
    answer.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(opts.onSaved).toHaveBeenCalledWith({ name: 'Новое имя' }, 1);
    expect(text('.rsm-save-status')).toBe('Сохранено');
    expect(q<HTMLButtonElement>('.rsm-save-btn').disabled).toBe(false);
    await vi.advanceTimersByTimeAsync(2000);
    expect(text('.rsm-save-status')).toBe('');
  });

  it('shows the server message of a refused save, or the fixed text, and the button works again', async () => {
    const { api, opts } = settings({ currentUserRole: 'admin' });
    api.updateRoom.mockRejectedValueOnce(
      new ApiClientError(403, 'FORBIDDEN', 'only the owner or an admin may change the room'),
    );
    q<HTMLButtonElement>('.rsm-save-btn').click();
    await settle();
    expect(text('.rsm-save-status')).toBe('only the owner or an admin may change the room');
    expect(q<HTMLButtonElement>('.rsm-save-btn').disabled).toBe(false);
    api.updateRoom.mockRejectedValueOnce(new Error(''));
    q<HTMLButtonElement>('.rsm-save-btn').click();
    await settle();
    expect(text('.rsm-save-status')).toBe('Ошибка');
    expect(opts.onSaved).not.toHaveBeenCalled();
  });

  it('uploads a picked file: preview at once, the button disabled, the answer saved', async () => {
    const { api, opts } = settings();
    const answer = deferred<{ avatar_url: string }>();
    api.uploadRoomAvatar.mockReturnValue(answer.promise);
    const file = pick();
    expect(api.uploadRoomAvatar).toHaveBeenCalledWith(1, file);
    expect(q<HTMLImageElement>('.rsm-avatar-img').getAttribute('src')).toBe('blob:picked-1');
    expect(q<HTMLImageElement>('.rsm-avatar-img').alt).toBe('Avatar');
    expect(text('.rsm-avatar-status')).toBe('Загрузка...');
    expect(q<HTMLButtonElement>('.rsm-upload-btn').disabled).toBe(true);
    answer.resolve({ avatar_url: '/api/v1/files/room-avatar-1' });
    await settle();
    expect(opts.onSaved).toHaveBeenCalledWith({ avatar: '/api/v1/files/room-avatar-1' }, 1);
    expect(text('.rsm-avatar-status')).toBe('Сохранено');
    expect(q<HTMLButtonElement>('.rsm-upload-btn').disabled).toBe(false);
    expect(q<HTMLInputElement>('.rsm-file-input').value).toBe('');
  });

  it('a failed upload revokes the preview, restores the previous avatar and shows the server message', async () => {
    roomStore.setActiveRoom(2);
    const { api, opts } = settings({ room: GUILD });
    await settle();
    api.uploadRoomAvatar.mockRejectedValue(new ApiClientError(413, 'PAYLOAD_TOO_LARGE', 'the picture is too large'));
    pick();
    expect(q<HTMLImageElement>('.rsm-avatar-img').getAttribute('src')).toBe('blob:picked-1');
    await settle();
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:picked-1');
    expect(q<HTMLImageElement>('.rsm-avatar-img').getAttribute('src')).toBe('data:image/png;base64,AAAA');
    expect(text('.rsm-avatar-status')).toBe('the picture is too large');
    expect(opts.onSaved).not.toHaveBeenCalled();
  });

  it('"Удалить" without an avatar sends nothing; with one it removes it and shows the letter', async () => {
    const { api } = settings();
    q<HTMLButtonElement>('.rsm-remove-btn').click();
    expect(api.removeRoomAvatar).not.toHaveBeenCalled();
    open.pop()!.destroy();

    roomStore.setActiveRoom(2);
    const second = settings({ room: GUILD });
    await settle();
    second.api.removeRoomAvatar.mockResolvedValue(undefined);
    q<HTMLButtonElement>('.rsm-remove-btn').click();
    expect(text('.rsm-avatar-status')).toBe('Удаление...');
    await settle();
    expect(second.api.removeRoomAvatar).toHaveBeenCalledWith(2);
    expect(second.opts.onSaved).toHaveBeenCalledWith({ avatar: null }, 2);
    expect(text('.rsm-avatar-letter')).toBe('D');
    expect(text('.rsm-avatar-status')).toBe('Удалено');
  });

  it('deletes only on a second click within 3 s', async () => {
    vi.useFakeTimers();
    const { api, opts } = settings();
    api.deleteRoom.mockResolvedValue(undefined);
    const btn = () => q<HTMLButtonElement>('.rsm-delete-btn');
    btn().click();
    expect(text('.rsm-delete-btn')).toBe('Нажмите ещё раз для подтверждения');
    await vi.advanceTimersByTimeAsync(3000);
    expect(text('.rsm-delete-btn')).toBe('Удалить сервер');
    expect(api.deleteRoom).not.toHaveBeenCalled();
    btn().click();
    await vi.advanceTimersByTimeAsync(2999);
    btn().click();
    expect(btn().disabled).toBe(true);
    expect(text('.rsm-delete-status')).toBe('Удаление...');
    await vi.advanceTimersByTimeAsync(0);
    expect(api.deleteRoom).toHaveBeenCalledWith(1);
    expect(opts.onDelete).toHaveBeenCalledTimes(1);
  });

  it('a failed deletion enables the button again with the server message', async () => {
    const { api, opts } = settings();
    api.deleteRoom.mockRejectedValue(new ApiClientError(403, 'FORBIDDEN', 'only the owner may delete the room'));
    q<HTMLButtonElement>('.rsm-delete-btn').click();
    q<HTMLButtonElement>('.rsm-delete-btn').click();
    await settle();
    expect(text('.rsm-delete-status')).toBe('only the owner may delete the room');
    expect(q<HTMLButtonElement>('.rsm-delete-btn').disabled).toBe(false);
    expect(opts.onDelete).not.toHaveBeenCalled();
  });

  it('closes on the close button, the backdrop, Escape and Android back, never on a click inside', async () => {
    platform.android = true;
    const ways = [
      () => q<HTMLButtonElement>('.rsm-close-btn').click(),
      () => q('.rsm-backdrop').click(),
      () => key(document, 'Escape'),
      () => back?.(),
    ];
    for (const way of ways) {
      const { dialog, opts } = settings();
      await settle();
      q('.rsm-modal').click();
      expect(opts.onClose).not.toHaveBeenCalled();
      way();
      expect(opts.onClose).toHaveBeenCalledTimes(1);
      dialog.destroy();
      key(document, 'Escape');
      expect(opts.onClose).toHaveBeenCalledTimes(1);
      expect(document.querySelector('.rsm-backdrop')).toBeNull();
    }
  });

  it('closes when its room stops being active or goes', async () => {
    const first = settings();
    roomStore.setActiveRoom(2);
    await settle();
    expect(first.opts.onClose).toHaveBeenCalledTimes(1);
    first.dialog.destroy();

    roomStore.setActiveRoom(1);
    const second = settings();
    roomStore.removeRoom(1);
    await settle();
    expect(second.opts.onClose).toHaveBeenCalledTimes(1);
  });

  it('ignores every answer that arrives after destroy: nothing saved into any room', async () => {
    const { dialog, api, opts } = settings();
    const save = deferred();
    const upload = deferred<{ avatar_url: string }>();
    api.updateRoom.mockReturnValue(save.promise);
    api.uploadRoomAvatar.mockReturnValue(upload.promise);
    q<HTMLButtonElement>('.rsm-save-btn').click();
    pick();
    dialog.destroy();
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:picked-1');
    save.resolve();
    upload.resolve({ avatar_url: '/api/v1/files/x' });
    await settle();
    expect(opts.onSaved).not.toHaveBeenCalled();
    expect(opts.onClose).not.toHaveBeenCalled();
    expect(document.body.children).toHaveLength(0);
  });
});

describe('the create and join dialogs', () => {
  function mountForm(kind: 'create' | 'join', cb: (v: string) => Promise<unknown>) {
    const onClose = vi.fn();
    const dialog =
      kind === 'create' ? CreateRoomModal({ onCreate: cb, onClose }) : JoinRoomModal({ onJoin: cb, onClose });
    open.push(dialog);
    dialog.mount(document.body);
    return { dialog, onClose };
  }
  const field = () => q<HTMLInputElement>('.ram-input');
  const typeIn = (value: string) => {
    field().value = value;
    field().dispatchEvent(new Event('input', { bubbles: true }));
  };

  it('the create dialog: its texts, the letter following the name, focus on the next frame', async () => {
    mountForm('create', vi.fn());
    expect(text('.ram-title')).toBe('Создать сервер');
    expect(text('.ram-hint')).toBe('Дай своему серверу имя — его можно будет изменить позже.');
    expect([field().id, field().placeholder, field().maxLength, field().autocomplete]).toEqual([
      'ram-name',
      'Мой крутой сервер',
      64,
      'off',
    ]);
    expect(text('.ram-icon-letter')).toBe('?');
    typeIn('  книжный клуб');
    expect(text('.ram-icon-letter')).toBe('К');
    typeIn('😀 Fun');
    expect(text('.ram-icon-letter')).toBe('😀');
    typeIn('   ');
    expect(text('.ram-icon-letter')).toBe('?');
    await new Promise((r) => requestAnimationFrame(r));
    expect(document.activeElement).toBe(field());
  });

  it('the join dialog: mono code field, the log-in icon', () => {
    mountForm('join', vi.fn());
    expect(text('.ram-title')).toBe('Вступить на сервер');
    expect(q('.ram-icon-preview').className).toBe('ram-icon-preview ram-icon-preview--join');
    expect(q('.ram-icon-preview svg')).not.toBeNull();
    expect(field().id).toBe('ram-code');
    expect(field().className).toBe('ram-input ram-input--mono');
    expect(field().getAttribute('spellcheck')).toBe('false');
    expect(field().placeholder).toMatch(/^[a-z0-9]{9}$/);
  });

  it.each([
    ['create', 'Введите название', 'Создание...'],
    ['join', 'Введите код', 'Проверка...'],
  ] as const)(
    '%s: empty refused, Enter submits trimmed, both buttons off while busy, success closes',
    async (kind, empty, busyText) => {
      const answer = deferred();
      const cb = vi.fn().mockReturnValue(answer.promise);
      const { onClose } = mountForm(kind, cb);
      typeIn('  ');
      key(field(), 'Enter');
      expect(cb).not.toHaveBeenCalled();
      expect(text('.ram-status')).toBe(empty);
      typeIn(' abc ');
      key(field(), 'Enter');
      expect(cb).toHaveBeenCalledWith('abc');
      expect(text('.ram-status')).toBe(busyText);
      const buttons = [...document.querySelectorAll<HTMLButtonElement>('.ram-btn')];
      expect(buttons.map((b) => b.disabled)).toEqual([true, true]);
      key(field(), 'Enter');
      expect(cb).toHaveBeenCalledTimes(1);
      answer.resolve();
      await settle();
      expect(onClose).toHaveBeenCalledTimes(1);
    },
  );

  it('a wrong code shows the server message, keeps the dialog open and selects the code', async () => {
    const cb = vi
      .fn()
      .mockRejectedValueOnce(new ApiClientError(404, 'NOT_FOUND', 'no invite with this code'))
      .mockRejectedValueOnce(new Error(''));
    const { onClose } = mountForm('join', cb);
    typeIn('wrongcode');
    q<HTMLButtonElement>('.ram-btn--primary').click();
    await settle();
    expect(text('.ram-status')).toBe('no invite with this code');
    expect(onClose).not.toHaveBeenCalled();
    expect([...document.querySelectorAll<HTMLButtonElement>('.ram-btn')].map((b) => b.disabled)).toEqual([
      false,
      false,
    ]);
    expect(document.activeElement).toBe(field());
    expect([field().selectionStart, field().selectionEnd]).toEqual([0, 9]);
    q<HTMLButtonElement>('.ram-btn--primary').click();
    await settle();
    expect(text('.ram-status')).toBe('Неверный или истёкший код');
  });

  it('a failed creation shows the message, else "Ошибка"', async () => {
    const cb = vi
      .fn()
      .mockRejectedValueOnce(new ApiClientError(400, 'BAD_REQUEST', 'the name must not be blank'))
      .mockRejectedValueOnce({});
    mountForm('create', cb);
    typeIn('x');
    q<HTMLButtonElement>('.ram-btn--primary').click();
    await settle();
    expect(text('.ram-status')).toBe('the name must not be blank');
    q<HTMLButtonElement>('.ram-btn--primary').click();
    await settle();
    expect(text('.ram-status')).toBe('Ошибка');
  });

  it.each(['create', 'join'] as const)(
    '%s closes once on Escape in the field or anywhere, cancel, close, backdrop',
    (kind) => {
      const ways = [
        () => key(field(), 'Escape'),
        () => key(document, 'Escape'),
        () => q<HTMLButtonElement>('.ram-btn--ghost').click(),
        () => q<HTMLButtonElement>('.ram-close').click(),
        () => q('.ram-backdrop').click(),
      ];
      for (const way of ways) {
        const { dialog, onClose } = mountForm(kind, vi.fn());
        q('.ram-modal').click();
        way();
        expect(onClose).toHaveBeenCalledTimes(1);
        dialog.destroy();
        expect(document.querySelector('.ram-backdrop')).toBeNull();
      }
    },
  );
});

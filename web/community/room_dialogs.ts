// The three dialogs about rooms (shown to users as "servers"): the settings
// of the active room (avatar, name, and for its owner deletion), creating a
// room from a name and joining one with an invite code. Their texts are
// fixed Russian texts.
import { html, nothing, render } from 'lit-html';
import type { ApiClient } from '../connection/api_client';
import type { Id, Room } from '../connection/protocol';
import { fetchImageAsDataUrl } from '../content/image_cache';
import { resolveMediaUrl } from '../content/media';
import { pushBackHandler } from '../shell/back_handlers';
import { DisposableScope } from '../shell/disposable';
import { renderIcon } from '../shell/icons';
import { firstLetter } from '../shell/text';
import { roomStore } from './room_store';
import './dialogs.css';

export interface Dialog {
  mount(container: HTMLElement): void;
  destroy(): void;
}

export interface RoomSettingsFields {
  name?: string;
  avatar?: string | null;
}

export interface RoomSettingsModalOptions {
  /** The room at opening time; every request and every save concerns this room. */
  room: Room;
  api: Pick<ApiClient, 'uploadRoomAvatar' | 'removeRoomAvatar' | 'updateRoom' | 'deleteRoom'>;
  host: string;
  /** The own member role as stored. */
  currentUserRole: string;
  /** The saved fields and the id of the room they belong to. */
  onSaved(fields: RoomSettingsFields, roomId: Id): void;
  onDelete(): void;
  onClose(): void;
}

export const AVATAR_ACCEPT = 'image/png,image/jpeg,image/webp,image/gif';
export const STATUS_CLEAR_MS = 2_000;
export const DELETE_CONFIRM_MS = 3_000;
export const ROOM_NAME_MAX = 64;

const T = {
  title: 'Настройки сервера',
  avatarLabel: 'Аватар сервера',
  upload: 'Загрузить',
  remove: 'Удалить',
  uploading: 'Загрузка...',
  saved: 'Сохранено',
  removing: 'Удаление...',
  removed: 'Удалено',
  failed: 'Ошибка',
  nameLabel: 'Название сервера',
  save: 'Сохранить',
  saving: 'Сохранение...',
  nameEmpty: 'Название не может быть пустым',
  danger: 'Опасная зона',
  deleteRoom: 'Удалить сервер',
  confirmDelete: 'Нажмите ещё раз для подтверждения',
} as const;

function messageOf(err: unknown, fallback: string): string {
  if (err instanceof Error && err.message) return err.message;
  if (typeof err === 'string' && err) return err;
  return fallback;
}

/** Escape anywhere and the Android back button call `close` until the scope ends. */
function closeOnEscapeAndBack(scope: DisposableScope, close: () => void): void {
  scope.onEvent(document, 'keydown', (e) => {
    if (e.key === 'Escape') close();
  });
  pushBackHandler(close, scope.signal);
}

export function RoomSettingsModal(options: RoomSettingsModalOptions): Dialog {
  const scope = new DisposableScope();
  const roomId = options.room.id;
  const isOwner = options.currentUserRole === 'owner';
  let backdrop: HTMLElement | null = null;
  let closed = false;

  // The avatar as stored for the room, and the picked file's object URL while it is previewed.
  let avatar: string | null = options.room.avatar || null;
  let objectUrl: string | null = null;
  // The loaded image of the stored avatar, when the preview still shows that avatar.
  let loadedImage: string | null = null;
  let letter = firstLetter(options.room.name);
  let avatarStatus = '';
  let uploading = false;
  let removing = false;
  let saveStatus = '';
  let saving = false;
  let deleteArmed = false;
  let deleting = false;
  let deleteStatus = '';
  let deleteTimer: ReturnType<typeof setTimeout> | null = null;
  const statusTimers = new Set<ReturnType<typeof setTimeout>>();

  const close = (): void => {
    if (closed || scope.destroyed) return;
    closed = true;
    options.onClose();
  };

  const alive = (): boolean => !scope.destroyed;

  /** Empties a status 2 s later, unless the dialog is gone or the status changed since. */
  const clearLater = (read: () => string, clear: () => void): void => {
    const shown = read();
    const timer = setTimeout(() => {
      statusTimers.delete(timer);
      if (!alive() || read() !== shown) return;
      clear();
      draw();
    }, STATUS_CLEAR_MS);
    statusTimers.add(timer);
  };

  const setObjectUrl = (next: string | null): void => {
    if (objectUrl) URL.revokeObjectURL(objectUrl);
    objectUrl = next;
  };

  /** Loads the stored avatar through the image cache; shown only if the preview still shows it. */
  const loadStoredAvatar = (): void => {
    loadedImage = null;
    const wanted = avatar;
    const url = resolveMediaUrl(wanted);
    if (!url) return;
    void fetchImageAsDataUrl(url).then((dataUrl) => {
      if (!alive() || dataUrl === null || objectUrl !== null || avatar !== wanted) return;
      loadedImage = dataUrl;
      draw();
    });
  };

  const fileInput = (): HTMLInputElement | null => backdrop?.querySelector<HTMLInputElement>('.rsm-file-input') ?? null;

  const onFileChosen = async (): Promise<void> => {
    const input = fileInput();
    const file = input?.files?.[0];
    if (!input || !file || uploading) return;
    setObjectUrl(URL.createObjectURL(file));
    avatarStatus = T.uploading;
    uploading = true;
    draw();
    try {
      const answer = await options.api.uploadRoomAvatar(roomId, file);
      if (!alive()) return;
      avatar = answer.avatar_url || null;
      avatarStatus = T.saved;
      options.onSaved({ avatar: answer.avatar_url }, roomId);
      clearLater(
        () => avatarStatus,
        () => (avatarStatus = ''),
      );
    } catch (err) {
      if (!alive()) return;
      setObjectUrl(null);
      loadStoredAvatar();
      avatarStatus = messageOf(err, T.failed);
    } finally {
      if (alive()) {
        uploading = false;
        input.value = '';
        draw();
      }
    }
  };

  const onRemove = async (): Promise<void> => {
    if (removing || (objectUrl === null && avatar === null)) return;
    removing = true;
    avatarStatus = T.removing;
    draw();
    try {
      await options.api.removeRoomAvatar(roomId);
      if (!alive()) return;
      setObjectUrl(null);
      avatar = null;
      loadedImage = null;
      avatarStatus = T.removed;
      options.onSaved({ avatar: null }, roomId);
      clearLater(
        () => avatarStatus,
        () => (avatarStatus = ''),
      );
    } catch (err) {
      if (!alive()) return;
      avatarStatus = messageOf(err, T.failed);
    } finally {
      if (alive()) {
        removing = false;
        draw();
      }
    }
  };

  const onSave = async (): Promise<void> => {
    if (saving) return;
    const name = (backdrop?.querySelector<HTMLInputElement>('.rsm-name-input')?.value ?? '').trim();
    if (name === '') {
      saveStatus = T.nameEmpty;
      draw();
      return;
    }
    saving = true;
    saveStatus = T.saving;
    draw();
    try {
      await options.api.updateRoom(roomId, { name });
      if (!alive()) return;
      saveStatus = T.saved;
      letter = firstLetter(name);
      options.onSaved({ name }, roomId);
      clearLater(
        () => saveStatus,
        () => (saveStatus = ''),
      );
    } catch (err) {
      if (!alive()) return;
      saveStatus = messageOf(err, T.failed);
    } finally {
      if (alive()) {
        saving = false;
        draw();
      }
    }
  };

  const onDeleteClick = async (): Promise<void> => {
    if (deleting) return;
    if (!deleteArmed) {
      deleteArmed = true;
      deleteTimer = setTimeout(() => {
        deleteTimer = null;
        deleteArmed = false;
        if (alive()) draw();
      }, DELETE_CONFIRM_MS);
      draw();
      return;
    }
    if (deleteTimer !== null) clearTimeout(deleteTimer);
    deleteTimer = null;
    deleteArmed = false;
    deleting = true;
    deleteStatus = T.removing;
    draw();
    try {
      await options.api.deleteRoom(roomId);
      if (!alive()) return;
      deleting = false;
      deleteStatus = '';
      options.onDelete();
    } catch (err) {
      if (!alive()) return;
      deleting = false;
      deleteStatus = messageOf(err, T.failed);
      draw();
    }
  };

  const preview = () => {
    if (objectUrl) return html`<img class="rsm-avatar-img" alt="Avatar" src=${objectUrl} />`;
    if (avatar && loadedImage) return html`<img class="rsm-avatar-img" alt="Avatar" src=${loadedImage} />`;
    return html`<span class="rsm-avatar-letter">${letter}</span>`;
  };

  const closeIcon = renderIcon('x', 18);

  function draw(): void {
    if (!backdrop) return;
    const shown = objectUrl !== null || (avatar !== null && loadedImage !== null);
    render(
      html`<div class="rsm-modal" role="dialog" aria-label=${T.title}>
        <div class="rsm-header">
          <h2 class="rsm-title">${T.title}</h2>
          <button type="button" class="rsm-close-btn" aria-label=${T.title} @click=${close}>${closeIcon}</button>
        </div>
        <div class="rsm-section">
          <span class="rsm-label">${T.avatarLabel}</span>
          <div class="rsm-avatar-row">
            <div class="rsm-avatar-preview${shown ? ' has-avatar' : ''}">${preview()}</div>
            <button
              type="button"
              class="rsm-btn rsm-btn--secondary rsm-upload-btn"
              ?disabled=${uploading}
              @click=${() => fileInput()?.click()}
            >
              ${T.upload}
            </button>
            <button
              type="button"
              class="rsm-btn rsm-btn--danger rsm-remove-btn"
              ?disabled=${removing}
              @click=${() => void onRemove()}
            >
              ${T.remove}
            </button>
            <input
              class="rsm-file-input"
              type="file"
              accept=${AVATAR_ACCEPT}
              hidden
              @change=${() => void onFileChosen()}
            />
          </div>
          <div class="rsm-avatar-status">${avatarStatus}</div>
        </div>
        <div class="rsm-section">
          <label class="rsm-label" for="rsm-name">${T.nameLabel}</label>
          <input
            id="rsm-name"
            class="rsm-input rsm-name-input"
            type="text"
            maxlength=${ROOM_NAME_MAX}
            placeholder=${T.nameLabel}
            .value=${options.room.name}
          />
        </div>
        <div class="rsm-footer">
          <span class="rsm-save-status">${saveStatus}</span>
          <button
            type="button"
            class="rsm-btn rsm-btn--primary rsm-save-btn"
            ?disabled=${saving}
            @click=${() => void onSave()}
          >
            ${T.save}
          </button>
        </div>
        ${
          isOwner
            ? html`<div class="rsm-section rsm-section--danger">
                <span class="rsm-label rsm-label--danger">${T.danger}</span>
                <button
                  type="button"
                  class="rsm-btn rsm-btn--danger rsm-btn--full rsm-delete-btn"
                  ?disabled=${deleting}
                  @click=${() => void onDeleteClick()}
                >
                  ${deleteArmed ? T.confirmDelete : T.deleteRoom}
                </button>
                <div class="rsm-avatar-status rsm-delete-status">${deleteStatus}</div>
              </div>`
            : nothing
        }
      </div>`,
      backdrop,
    );
  }

  return {
    mount(container) {
      if (backdrop || scope.destroyed) return;
      backdrop = document.createElement('div');
      backdrop.className = 'modal-backdrop rsm-backdrop';
      const own = backdrop;
      scope.onEvent(own, 'click', (e) => {
        if (e.target === own) close();
      });
      closeOnEscapeAndBack(scope, close);
      // The dialog belongs to its room: it goes when the room goes or another room becomes active.
      scope.onStoreChange(
        roomStore,
        (s) => s.activeRoomId === roomId && s.rooms.some((r) => r.id === roomId),
        (stillOurs) => {
          if (!stillOurs) close();
        },
      );
      loadStoredAvatar();
      draw();
      container.appendChild(own);
    },
    destroy() {
      if (scope.destroyed) return;
      scope.destroy();
      if (deleteTimer !== null) clearTimeout(deleteTimer);
      for (const timer of statusTimers) clearTimeout(timer);
      statusTimers.clear();
      setObjectUrl(null);
      if (backdrop) {
        render(nothing, backdrop);
        backdrop.remove();
      }
      backdrop = null;
    },
  };
}

export interface CreateRoomModalOptions {
  onCreate(name: string): Promise<unknown>;
  onClose(): void;
}

export interface JoinRoomModalOptions {
  onJoin(code: string): Promise<unknown>;
  onClose(): void;
}

interface RoomFormSpec {
  title: string;
  hint: string;
  /** The create dialog's preview follows the typed name; the join dialog shows an icon. */
  letterPreview: boolean;
  label: string;
  fieldId: string;
  placeholder: string;
  mono: boolean;
  primary: string;
  empty: string;
  busy: string;
  failed: string;
  /** Selects the field's text after a failure, for retyping. */
  selectOnFailure: boolean;
  submit(value: string): Promise<unknown>;
  onClose(): void;
}

function roomForm(spec: RoomFormSpec): Dialog {
  const scope = new DisposableScope();
  let backdrop: HTMLElement | null = null;
  let closed = false;
  let busy = false;
  let status = '';
  let letter = '?';
  let frame: number | null = null;

  const field = (): HTMLInputElement | null => backdrop?.querySelector<HTMLInputElement>('.ram-input') ?? null;

  const close = (): void => {
    if (closed || scope.destroyed) return;
    closed = true;
    spec.onClose();
  };

  const submit = async (): Promise<void> => {
    if (busy) return;
    const value = (field()?.value ?? '').trim();
    if (value === '') {
      status = spec.empty;
      draw();
      return;
    }
    busy = true;
    status = spec.busy;
    draw();
    try {
      await spec.submit(value);
      if (scope.destroyed) return;
      busy = false;
      status = '';
      draw();
      close();
    } catch (err) {
      if (scope.destroyed) return;
      busy = false;
      status = messageOf(err, spec.failed);
      draw();
      if (spec.selectOnFailure) {
        const el = field();
        el?.focus();
        el?.select();
      }
    }
  };

  const onKey = (e: KeyboardEvent): void => {
    if (e.key === 'Enter') {
      e.preventDefault();
      backdrop?.querySelector<HTMLButtonElement>('.ram-btn--primary')?.click();
    }
  };

  const onInput = (e: Event): void => {
    if (!spec.letterPreview) return;
    letter = firstLetter((e.target as HTMLInputElement).value.trim(), '?');
    draw();
  };

  const closeIcon = renderIcon('x', 18);
  const joinIcon = renderIcon('log-in', 32);

  function draw(): void {
    if (!backdrop) return;
    render(
      html`<div class="ram-modal" role="dialog" aria-label=${spec.title}>
        <div class="ram-header">
          <h2 class="ram-title">${spec.title}</h2>
          <button type="button" class="ram-close" aria-label="Отмена" @click=${close}>${closeIcon}</button>
        </div>
        <p class="ram-hint">${spec.hint}</p>
        ${
          spec.letterPreview
            ? html`<div class="ram-icon-preview"><span class="ram-icon-letter">${letter}</span></div>`
            : html`<div class="ram-icon-preview ram-icon-preview--join">${joinIcon}</div>`
        }
        <div class="ram-field">
          <label class="ram-field-label" for=${spec.fieldId}>${spec.label}</label>
          <input
            id=${spec.fieldId}
            class=${spec.mono ? 'ram-input ram-input--mono' : 'ram-input'}
            type="text"
            maxlength="64"
            autocomplete="off"
            spellcheck=${spec.mono ? 'false' : nothing}
            placeholder=${spec.placeholder}
            @input=${onInput}
            @keydown=${onKey}
          />
        </div>
        <div class="ram-footer">
          <span class="ram-status">${status}</span>
          <button type="button" class="ram-btn ram-btn--ghost" ?disabled=${busy} @click=${close}>Отмена</button>
          <button type="button" class="ram-btn ram-btn--primary" ?disabled=${busy} @click=${() => void submit()}>
            ${spec.primary}
          </button>
        </div>
      </div>`,
      backdrop,
    );
  }

  return {
    mount(container) {
      if (backdrop || scope.destroyed) return;
      backdrop = document.createElement('div');
      backdrop.className = 'ram-backdrop';
      const own = backdrop;
      scope.onEvent(own, 'click', (e) => {
        if (e.target === own) close();
      });
      // Escape in the field reaches the document too; closing twice does nothing.
      closeOnEscapeAndBack(scope, close);
      draw();
      container.appendChild(own);
      frame = requestAnimationFrame(() => {
        frame = null;
        field()?.focus();
      });
    },
    destroy() {
      if (scope.destroyed) return;
      scope.destroy();
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
      if (backdrop) {
        render(nothing, backdrop);
        backdrop.remove();
      }
      backdrop = null;
    },
  };
}

export function CreateRoomModal(options: CreateRoomModalOptions): Dialog {
  return roomForm({
    title: 'Создать сервер',
    hint: 'Дай своему серверу имя — его можно будет изменить позже.',
    letterPreview: true,
    label: 'Название сервера',
    fieldId: 'ram-name',
    placeholder: 'Мой крутой сервер',
    mono: false,
    primary: 'Создать',
    empty: 'Введите название',
    busy: 'Создание...',
    failed: 'Ошибка',
    selectOnFailure: false,
    submit: (name) => options.onCreate(name),
    onClose: () => options.onClose(),
  });
}

export function JoinRoomModal(options: JoinRoomModalOptions): Dialog {
  return roomForm({
    title: 'Вступить на сервер',
    hint: 'Введи инвайт-код, который тебе отправили, чтобы присоединиться к серверу.',
    letterPreview: false,
    label: 'Инвайт-код',
    fieldId: 'ram-code',
    placeholder: 'k3x9q2m7a',
    mono: true,
    primary: 'Вступить',
    empty: 'Введите код',
    busy: 'Проверка...',
    failed: 'Неверный или истёкший код',
    selectOnFailure: true,
    submit: (code) => options.onJoin(code),
    onClose: () => options.onClose(),
  });
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClient, ApiClientError } from '../connection/api_client';
import { setLocale } from '../shell/i18n';
import {
  CreateCategoryModal,
  CreateChannelModal,
  EditChannelModal,
  RenameCategoryModal,
  type Dialog,
} from './channel_dialogs';
import { channelStore } from './channel_store';

let open: Dialog[] = [];

beforeEach(() => {
  setLocale('en');
  document.body.replaceChildren();
});
afterEach(() => {
  for (const d of open) d.destroy();
  open = [];
});

function mount<T extends Dialog>(dialog: T): T {
  open.push(dialog);
  dialog.mount(document.body);
  return dialog;
}

const q = <E extends Element = HTMLElement>(sel: string): E => document.querySelector<E>(sel)!;
const inputs = () => [...document.querySelectorAll<HTMLInputElement | HTMLSelectElement>('.form-input')];
const errorLine = () => q('.form-error');
const save = () => q<HTMLButtonElement>('.btn-modal-save');
const settle = () => new Promise<void>((r) => setTimeout(r, 0));
const type = (el: HTMLInputElement | HTMLSelectElement, value: string) => {
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
};
const key = (target: EventTarget, k: string) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));

function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('the create-channel dialog', () => {
  it('builds the common form: category read-only, the name focused, types in their order', () => {
    mount(CreateChannelModal({ category: 'Projects', onCreate: vi.fn(), onClose: vi.fn() }));
    const overlay = q('.modal-overlay');
    expect(overlay.className).toBe('modal-overlay visible');
    expect(q('.modal').dataset.testid).toBe('create-channel-modal');
    expect(q('.modal-header h3').textContent).toBe('Create Channel');
    const [category, name, select] = inputs();
    expect((category as HTMLInputElement).readOnly).toBe(true);
    expect(category!.value).toBe('Projects');
    expect(document.activeElement).toBe(name);
    expect(name!.dataset.testid).toBe('channel-name-input');
    expect([...(select as HTMLSelectElement).options].map((o) => [o.value, o.textContent])).toEqual([
      ['text', 'Text'],
      ['announcement', 'Announcement'],
      ['voice', 'Voice'],
    ]);
    expect(select!.value).toBe('text');
    expect(errorLine().hidden).toBe(true);
    expect(save().textContent!.trim()).toBe('Create Channel');
  });

  it.each([
    ['Voice rooms', 'lounge'],
    ['VOICE', 'lounge'],
    ['invoiced', 'lounge'],
    ['Projects', 'general'],
    ['', 'general'],
  ])('category %j proposes %j', (category, placeholder) => {
    mount(CreateChannelModal({ category, onCreate: vi.fn(), onClose: vi.fn() }));
    expect((inputs()[1] as HTMLInputElement).placeholder).toBe(placeholder);
  });

  it('refuses a name of blanks, sends trimmed fields, and shows a server message with the button usable again', async () => {
    const first = deferred();
    const onCreate = vi.fn().mockReturnValueOnce(first.promise).mockResolvedValueOnce(undefined);
    mount(CreateChannelModal({ category: 'Projects', onCreate, onClose: vi.fn() }));
    const [, name, select] = inputs();
    type(name!, '   ');
    save().click();
    expect(onCreate).not.toHaveBeenCalled();
    expect(errorLine().hidden).toBe(false);
    expect(errorLine().textContent!.trim()).toBe('Channel name is required');
    expect(name!.classList.contains('error')).toBe(true);

    type(name!, '  lobby  ');
    type(select!, 'voice');
    save().click();
    expect(onCreate).toHaveBeenCalledWith({ name: 'lobby', type: 'voice', category: 'Projects' });
    expect(errorLine().hidden).toBe(true);
    expect(name!.classList.contains('error')).toBe(false);
    expect(save().disabled).toBe(true);
    expect(save().textContent!.trim()).toBe('Creating...');
    save().click(); // a click on the disabled button
    save().dispatchEvent(new MouseEvent('click')); // and a synthetic one that reaches the handler
    expect(onCreate).toHaveBeenCalledTimes(1);

    first.reject(new ApiClientError(403, 'FORBIDDEN', 'only staff may create channels'));
    await settle();
    expect(errorLine().textContent!.trim()).toBe('only staff may create channels');
    expect(save().disabled).toBe(false);
    expect(save().textContent!.trim()).toBe('Create Channel');
    save().click();
    await settle();
    expect(onCreate).toHaveBeenCalledTimes(2);
    // Success leaves the dialog for the caller to destroy.
    expect(q('.modal-overlay').isConnected).toBe(true);
    expect(save().disabled).toBe(false);
  });

  it('shows the fixed text for a rejection without a message', async () => {
    mount(CreateChannelModal({ category: 'x', onCreate: () => Promise.reject(new Error('')), onClose: vi.fn() }));
    type(inputs()[1]!, 'a');
    save().click();
    await settle();
    expect(errorLine().textContent!.trim()).toBe('Failed to create channel');
  });
});

describe('the category dialog', () => {
  it('reports only the first empty field, then sends both names and the type', async () => {
    const onCreate = vi.fn().mockResolvedValue(undefined);
    mount(CreateCategoryModal({ onCreate, onClose: vi.fn() }));
    const [cat, chan, select] = inputs();
    expect(document.activeElement).toBe(cat);
    expect((cat as HTMLInputElement).placeholder).toBe('My Category');
    expect((chan as HTMLInputElement).placeholder).toBe('general');
    expect([...(select as HTMLSelectElement).options].map((o) => o.value)).toEqual(['text', 'voice', 'announcement']);
    save().click();
    expect(errorLine().textContent!.trim()).toBe('Category name is required');
    expect(cat!.classList.contains('error')).toBe(true);
    expect(chan!.classList.contains('error')).toBe(false);
    type(cat!, ' a/b "c" #d ');
    save().click();
    expect(errorLine().textContent!.trim()).toBe('Channel name is required');
    expect(cat!.classList.contains('error')).toBe(false);
    expect(chan!.classList.contains('error')).toBe(true);
    type(chan!, 'general');
    save().click();
    expect(onCreate).toHaveBeenCalledWith({ categoryName: 'a/b "c" #d', channelName: 'general', channelType: 'text' });
    expect(save().textContent!.trim()).toBe('Creating...');
  });
});

describe('the rename dialog', () => {
  it('opens filled and selected, and Enter sends even the unchanged name', () => {
    const onRename = vi.fn().mockReturnValue(new Promise(() => undefined));
    mount(RenameCategoryModal({ currentName: 'Projects', onRename, onClose: vi.fn() }));
    const field = inputs()[0] as HTMLInputElement;
    expect(field.value).toBe('Projects');
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 8]);
    key(field, 'Enter');
    expect(onRename).toHaveBeenCalledWith('Projects');
    expect(save().textContent!.trim()).toBe('Saving…');
    key(field, 'Enter');
    expect(onRename).toHaveBeenCalledTimes(1);
  });
});

describe('the edit dialog', () => {
  it('saves the trimmed name with its own texts and test ids', async () => {
    const onSave = vi.fn().mockRejectedValue(new ApiClientError(400, 'BAD_REQUEST', 'name must not be blank'));
    mount(EditChannelModal({ channelId: 6, channelName: 'halvo-dev', channelType: 'text', onSave, onClose: vi.fn() }));
    expect(q('.modal').dataset.testid).toBe('edit-channel-modal');
    const field = q<HTMLInputElement>('[data-testid="edit-channel-name-input"]');
    expect(field.value).toBe('halvo-dev');
    type(field, ' dev ');
    q<HTMLButtonElement>('[data-testid="edit-channel-submit"]').click();
    expect(onSave).toHaveBeenCalledWith({ name: 'dev' });
    expect(save().textContent!.trim()).toBe('Saving...');
    await settle();
    expect(q('[data-testid="edit-channel-error"]').textContent!.trim()).toBe('name must not be blank');
    expect(save().textContent!.trim()).toBe('Save Changes');
  });
});

describe('closing', () => {
  const makers = [
    ['channel', (onClose: () => void) => CreateChannelModal({ category: 'c', onCreate: vi.fn(), onClose })],
    ['category', (onClose: () => void) => CreateCategoryModal({ onCreate: vi.fn(), onClose })],
    ['rename', (onClose: () => void) => RenameCategoryModal({ currentName: 'c', onRename: vi.fn(), onClose })],
    [
      'edit',
      (onClose: () => void) =>
        EditChannelModal({ channelId: 1, channelName: 'c', channelType: 'text', onSave: vi.fn(), onClose }),
    ],
  ] as const;

  it.each(makers)('the %s dialog closes once by each way, never on a click inside', (_n, make) => {
    const ways: Array<() => void> = [
      () => q<HTMLButtonElement>('.modal-close').click(),
      () => q<HTMLButtonElement>('.btn-modal-cancel').click(),
      () => q('.modal-overlay').click(),
      () => key(document, 'Escape'),
    ];
    for (const way of ways) {
      const onClose = vi.fn();
      const dialog = mount(make(onClose));
      q('.modal').click();
      q('.modal-body').click();
      expect(onClose).not.toHaveBeenCalled();
      way();
      expect(onClose).toHaveBeenCalledTimes(1);
      dialog.destroy();
      expect(onClose).toHaveBeenCalledTimes(1);
      expect(document.querySelector('.modal-overlay')).toBeNull();
    }
  });

  it('destroy removes the dialog and its listeners without calling onClose, and a late answer changes nothing', async () => {
    const pending = deferred();
    const onClose = vi.fn();
    const dialog = mount(CreateChannelModal({ category: 'c', onCreate: () => pending.promise, onClose }));
    type(inputs()[1]!, 'x');
    save().click();
    dialog.destroy();
    expect(document.body.children).toHaveLength(0);
    key(document, 'Escape');
    pending.reject(new Error('late'));
    await settle();
    expect(onClose).not.toHaveBeenCalled();
    expect(document.body.children).toHaveLength(0);
  });
});

describe('a refusal of the server through the REST client', () => {
  it.each([
    [400, 'BAD_REQUEST', 'unknown channel type'],
    [403, 'FORBIDDEN', 'only the room staff may create channels'],
  ])('%i: its text shows in the dialog, the button works again, no store changes', async (status, code, message) => {
    const answers = vi.fn(
      async () =>
        new Response(JSON.stringify({ error: code, message }), {
          status,
          headers: { 'Content-Type': 'application/json' },
        }),
    );
    vi.stubGlobal('fetch', answers);
    const api = new ApiClient({ host: 'chat.example', token: 't' });
    channelStore.reset();
    channelStore.setChannels([{ id: 1, name: 'general', type: 'text', position: 0 }]);
    const before = channelStore.getState();
    mount(
      CreateChannelModal({
        category: 'Projects',
        onCreate: (f) => api.adminCreateChannel({ ...f, room_id: 1 }),
        onClose: vi.fn(),
      }),
    );
    type(inputs()[1]!, 'lobby');
    save().click();
    await vi.waitFor(() => expect(errorLine().textContent!.trim()).toBe(message));
    expect(save().disabled).toBe(false);
    expect(channelStore.getState()).toBe(before);
    save().click();
    await vi.waitFor(() => expect(answers).toHaveBeenCalledTimes(2));
    vi.unstubAllGlobals();
    channelStore.reset();
  });
});

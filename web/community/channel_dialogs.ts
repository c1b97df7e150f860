// The four small forms through which staff administer the channels of the
// active room: create a channel in a category, create a category with its
// first channel, rename a category, rename a channel. Each validates its
// fields, awaits one callback and shows its failure; the caller sends the
// requests and destroys the dialog on success. Escape and the Android back
// button close every one of them.
import { html, nothing, render, type TemplateResult } from 'lit-html';
import type { ChannelType, Id } from '../connection/protocol';
import { translate, type TranslationKey } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { openModal, type ModalHandle } from '../shell/kit/modal';
import './dialogs.css';

export type AdminChannelType = Exclude<ChannelType, 'dm'>;

export interface Dialog {
  mount(container: HTMLElement): void;
  destroy(): void;
}

export interface CreateChannelModalOptions {
  category: string;
  onCreate(fields: { name: string; type: AdminChannelType; category: string }): Promise<unknown>;
  onClose(): void;
}

export interface CreateCategoryModalOptions {
  onCreate(fields: { categoryName: string; channelName: string; channelType: AdminChannelType }): Promise<unknown>;
  onClose(): void;
}

export interface RenameCategoryModalOptions {
  currentName: string;
  onRename(newName: string): Promise<unknown>;
  onClose(): void;
}

export interface EditChannelModalOptions {
  channelId: Id;
  channelName: string;
  channelType: ChannelType;
  onSave(fields: { name: string }): Promise<unknown>;
  onClose(): void;
}

const TYPE_LABELS: Record<AdminChannelType, TranslationKey> = {
  text: 'createChannel.typeText',
  voice: 'createChannel.typeVoice',
  announcement: 'createChannel.typeAnnouncement',
};

interface Field {
  /** The label's text key. */
  label: TranslationKey;
  kind: 'input' | 'readonly' | 'select';
  value?: string;
  placeholder?: string;
  /** Shown when the trimmed value is empty; a field without one is not required. */
  required?: TranslationKey;
  options?: readonly AdminChannelType[];
  testId?: string;
  /** Selects the filled text when the dialog opens. */
  select?: boolean;
  /** Enter in this field submits. */
  enterSubmits?: boolean;
}

interface FormShape {
  title: TranslationKey;
  save: TranslationKey;
  busy: TranslationKey;
  failed: TranslationKey;
  fields: Field[];
  testIds?: { modal: string; error: string; submit: string };
  /** Called with the trimmed values in field order once every required one is filled. */
  submit(values: string[]): Promise<unknown>;
  onClose(): void;
}

/** The message a rejection carries, or the dialog's fixed failure text. */
function failureText(err: unknown, fallback: string): string {
  if (err instanceof Error && err.message) return err.message;
  if (typeof err === 'string' && err) return err;
  return fallback;
}

function formDialog(form: FormShape): Dialog {
  let handle: ModalHandle | null = null;
  let content: HTMLElement | null = null;
  let destroyed = false;
  let busy = false;
  let error: string | null = null;
  let invalid = -1;

  const inputs = (): Array<HTMLInputElement | HTMLSelectElement> =>
    content ? [...content.querySelectorAll<HTMLInputElement | HTMLSelectElement>('.form-input')] : [];

  const close = (): void => handle?.close();

  const submit = async (): Promise<void> => {
    if (busy || destroyed) return;
    const values = inputs().map((el) => el.value.trim());
    const empty = form.fields.findIndex((f, i) => f.required !== undefined && values[i] === '');
    if (empty >= 0) {
      error = translate(form.fields[empty]!.required!);
      invalid = empty;
      draw();
      return;
    }
    error = null;
    invalid = -1;
    busy = true;
    draw();
    try {
      await form.submit(values);
      if (destroyed) return;
      busy = false;
      draw();
    } catch (err) {
      if (destroyed) return;
      busy = false;
      error = failureText(err, translate(form.failed));
      draw();
    }
  };

  const fieldTemplate = (f: Field, i: number): TemplateResult => {
    const cls = `form-input${f.kind === 'readonly' ? ' form-input--readonly' : ''}${invalid === i ? ' error' : ''}`;
    const id = `dlg-field-${i}`;
    const onKey = (e: KeyboardEvent): void => {
      if (f.enterSubmits && e.key === 'Enter') {
        e.preventDefault();
        void submit();
      }
    };
    const control =
      f.kind === 'select'
        ? html`<select id=${id} class=${cls} data-testid=${f.testId ?? nothing}>
            ${(f.options ?? []).map((t) => html`<option value=${t}>${translate(TYPE_LABELS[t])}</option>`)}
          </select>`
        : html`<input
            id=${id}
            class=${cls}
            type="text"
            autocomplete="off"
            ?readonly=${f.kind === 'readonly'}
            tabindex=${f.kind === 'readonly' ? '-1' : nothing}
            placeholder=${f.placeholder ?? nothing}
            data-testid=${f.testId ?? nothing}
            .value=${f.value ?? ''}
            @keydown=${onKey}
          />`;
    return html`<div class="form-group">
      <label class="form-label" for=${id}>${translate(f.label)}</label>${control}
    </div>`;
  };

  const closeIcon = renderIcon('x', 14);

  function draw(): void {
    if (!content) return;
    render(
      html`<div class="modal-header">
          <h3>${translate(form.title)}</h3>
          <button type="button" class="modal-close" aria-label=${translate('modal.cancel')} @click=${close}>
            ${closeIcon}
          </button>
        </div>
        <div class="modal-body">
          ${form.fields.map(fieldTemplate)}
          <div class="form-group form-error" data-testid=${form.testIds?.error ?? nothing} ?hidden=${error === null}>
            ${error ?? ''}
          </div>
        </div>
        <div class="modal-footer">
          <button type="button" class="btn-modal-cancel" @click=${close}>${translate('modal.cancel')}</button>
          <button
            type="button"
            class="btn-modal-save"
            data-testid=${form.testIds?.submit ?? nothing}
            ?disabled=${busy}
            @click=${() => void submit()}
          >
            ${translate(busy ? form.busy : form.save)}
          </button>
        </div>`,
      content,
    );
  }

  return {
    mount(container) {
      if (destroyed || handle) return;
      content = document.createElement('div');
      content.className = 'dialog-form';
      draw();
      handle = openModal(
        {
          content,
          className: 'admin-dialog',
          onClose: () => {
            if (!destroyed) form.onClose();
          },
        },
        container,
      );
      if (form.testIds) handle.modal.dataset.testid = form.testIds.modal;
      const first = form.fields.findIndex((f) => f.kind !== 'readonly');
      const el = inputs()[first];
      if (el) {
        el.focus();
        if (form.fields[first]!.select && el instanceof HTMLInputElement) el.select();
      }
    },
    destroy() {
      if (destroyed) return;
      destroyed = true;
      handle?.close();
      handle = null;
      if (content) render(nothing, content);
      content = null;
    },
  };
}

const CHANNEL_TYPES: readonly AdminChannelType[] = ['text', 'announcement', 'voice'];
const CATEGORY_TYPES: readonly AdminChannelType[] = ['text', 'voice', 'announcement'];

const asType = (value: string | undefined, offered: readonly AdminChannelType[]): AdminChannelType =>
  offered.find((t) => t === value) ?? offered[0]!;

export function CreateChannelModal(options: CreateChannelModalOptions): Dialog {
  const category = options.category;
  return formDialog({
    title: 'createChannel.title',
    save: 'createChannel.submit',
    busy: 'createChannel.creating',
    failed: 'createChannel.failed',
    fields: [
      { label: 'createChannel.category', kind: 'readonly', value: category },
      {
        label: 'createChannel.name',
        kind: 'input',
        placeholder: /voice/i.test(category) ? 'lounge' : 'general',
        required: 'createChannel.nameRequired',
        testId: 'channel-name-input',
      },
      { label: 'createChannel.type', kind: 'select', options: CHANNEL_TYPES, testId: 'channel-type-select' },
    ],
    testIds: { modal: 'create-channel-modal', error: 'channel-create-error', submit: 'channel-create-submit' },
    submit: ([, name, type]) => options.onCreate({ name: name!, type: asType(type, CHANNEL_TYPES), category }),
    onClose: () => options.onClose(),
  });
}

export function CreateCategoryModal(options: CreateCategoryModalOptions): Dialog {
  return formDialog({
    title: 'createCategory.title',
    save: 'createCategory.submit',
    busy: 'createChannel.creating',
    failed: 'createChannel.failed',
    fields: [
      {
        label: 'createCategory.categoryName',
        kind: 'input',
        placeholder: translate('createCategory.categoryPlaceholder'),
        required: 'createCategory.categoryRequired',
      },
      {
        label: 'createCategory.channelName',
        kind: 'input',
        placeholder: 'general',
        required: 'createCategory.channelRequired',
      },
      { label: 'createChannel.type', kind: 'select', options: CATEGORY_TYPES },
    ],
    submit: ([categoryName, channelName, type]) =>
      options.onCreate({
        categoryName: categoryName!,
        channelName: channelName!,
        channelType: asType(type, CATEGORY_TYPES),
      }),
    onClose: () => options.onClose(),
  });
}

export function RenameCategoryModal(options: RenameCategoryModalOptions): Dialog {
  return formDialog({
    title: 'renameCategory.title',
    save: 'renameCategory.submit',
    busy: 'renameCategory.saving',
    failed: 'renameCategory.failed',
    fields: [
      {
        label: 'renameCategory.newName',
        kind: 'input',
        value: options.currentName,
        placeholder: translate('renameCategory.placeholder'),
        required: 'renameCategory.required',
        select: true,
        enterSubmits: true,
      },
    ],
    submit: ([name]) => options.onRename(name!),
    onClose: () => options.onClose(),
  });
}

export function EditChannelModal(options: EditChannelModalOptions): Dialog {
  return formDialog({
    title: 'editChannel.title',
    save: 'editChannel.submit',
    busy: 'editChannel.saving',
    failed: 'editChannel.failed',
    fields: [
      {
        label: 'createChannel.name',
        kind: 'input',
        value: options.channelName,
        required: 'createChannel.nameRequired',
        testId: 'edit-channel-name-input',
        select: true,
      },
    ],
    testIds: { modal: 'edit-channel-modal', error: 'edit-channel-error', submit: 'edit-channel-submit' },
    submit: ([name]) => options.onSave({ name: name! }),
    onClose: () => options.onClose(),
  });
}

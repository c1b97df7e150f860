// A member's custom tags in the active room: a modal listing the locked role
// chip and the removable tags, with a form to add one. It works on its own
// copy of the tags; the store follows only the server's frames.
import { html, nothing, render } from 'lit-html';
import type { MemberTag } from '../connection/protocol';
import { translate, type TranslationKey } from '../shell/i18n';
import { openModal } from '../shell/kit/modal';
import './member_list.css';

export const TAG_LABEL_MAX = 32;
export const DEFAULT_TAG_COLOUR = '#5865f2';

interface CardRole {
  icon: string;
  colour: string;
  labelKey: TranslationKey;
}

/** The card's role badges; anything unknown counts as member. */
const CARD_ROLES: Record<string, CardRole> = {
  owner: { icon: 'crown', colour: '#e74c3c', labelKey: 'memberCard.roleOwner' },
  admin: { icon: 'shield', colour: 'var(--role-admin, #FF8DA1)', labelKey: 'memberCard.roleAdmin' },
  moderator: { icon: 'star', colour: 'var(--role-mod, #3498db)', labelKey: 'memberCard.roleMod' },
  member: { icon: 'user', colour: '#949ba4', labelKey: 'memberCard.roleMember' },
};

export function cardRole(role: unknown): CardRole {
  const key = typeof role === 'string' ? role.toLowerCase() : '';
  return CARD_ROLES[key] ?? CARD_ROLES.member!;
}

/**
 * Sets a tag colour as the one custom property --tag-color, never as style
 * text. A value with a ";", "{" or "}" cannot be one value and is not set.
 */
export function setTagColour(el: HTMLElement, colour: unknown): void {
  if (typeof colour === 'string' && !/[;{}]/.test(colour)) el.style.setProperty('--tag-color', colour);
  else el.style.removeProperty('--tag-color');
}

/** Paints every element marked with data-tag-color inside root. */
export function paintTagColours(root: ParentNode): void {
  for (const el of Array.from(root.querySelectorAll<HTMLElement>('[data-tag-color]'))) {
    setTagColour(el, el.dataset.tagColor);
  }
}

export interface TagEditorOptions {
  username: string;
  userRole: string;
  tags: readonly MemberTag[];
  onAddTag(label: string, color: string): Promise<MemberTag>;
  onRemoveTag(tagId: number): Promise<unknown>;
}

export function TagEditor(o: TagEditorOptions): { close(): void } {
  const content = document.createElement('div');
  content.className = 'tag-editor';
  const modal = openModal({ content, className: 'tag-editor-modal' });
  let tags = [...o.tags];
  let error = '';
  let adding = false;
  let colour = DEFAULT_TAG_COLOUR;
  const role = cardRole(o.userRole);

  const labelInput = (): HTMLInputElement => content.querySelector('.tag-editor__label-input')!;
  const previewText = (): string => labelInput()?.value.trim() || translate('tagEditor.defaultLabel');

  const remove = async (tag: MemberTag): Promise<void> => {
    error = '';
    draw();
    try {
      await o.onRemoveTag(tag.id);
      tags = tags.filter((t) => t.id !== tag.id);
    } catch {
      error = translate('tagEditor.deleteFailed');
    }
    draw();
  };

  const add = async (): Promise<void> => {
    if (adding) return;
    const label = labelInput().value.trim();
    if (label === '') {
      error = translate('tagEditor.labelRequired');
      draw();
      return;
    }
    error = '';
    adding = true;
    draw();
    try {
      const tag = await o.onAddTag(label, colour);
      tags = [...tags, { id: tag.id, label: tag.label, color: tag.color }];
      labelInput().value = '';
    } catch {
      error = translate('tagEditor.addFailed');
    } finally {
      adding = false;
      draw();
    }
  };

  const chip = (tag: MemberTag) =>
    html`<span class="tag-chip" data-tag-color=${tag.color} data-tag-id=${String(tag.id)}>
      <span class="tag-chip__label">${tag.label}</span>
      <button
        class="tag-chip__delete"
        type="button"
        title=${translate('tagEditor.deleteTag')}
        aria-label=${translate('tagEditor.deleteTagLabel', { label: tag.label })}
        @click=${() => void remove(tag)}
      >
        ×
      </button>
    </span>`;

  const draw = (): void => {
    render(
      html`<div class="modal-title">${translate('tagEditor.title', { username: o.username })}</div>
        <div class="tag-editor__list">
          <span class="tag-chip tag-chip--role" data-tag-color=${role.colour}>
            <span class="tag-chip__label">${translate(role.labelKey)}</span>
            <span class="tag-chip__lock" title=${translate('tagEditor.roleLock')}>🔒</span>
          </span>
          ${tags.map(chip)}
          ${tags.length === 0 ? html`<div class="tag-editor__empty">${translate('tagEditor.empty')}</div>` : nothing}
        </div>
        <div class="tag-editor__add">
          <div class="tag-editor__add-title">${translate('tagEditor.addTitle')}</div>
          <input
            class="tag-editor__label-input"
            type="text"
            maxlength=${TAG_LABEL_MAX}
            placeholder=${translate('tagEditor.labelPlaceholder')}
            @input=${() => {
              error = '';
              draw();
            }}
            @keydown=${(e: KeyboardEvent) => {
              if (e.key === 'Enter') void add();
            }}
          />
          <input
            class="tag-editor__color-input"
            type="color"
            .value=${colour}
            title=${translate('tagEditor.colorTitle')}
            @input=${(e: Event) => {
              colour = (e.target as HTMLInputElement).value;
              draw();
            }}
          />
          <button class="btn-primary tag-editor__add-btn" type="button" ?disabled=${adding} @click=${() => void add()}>
            ${translate('tagEditor.addBtn')}
          </button>
        </div>
        <div class="tag-editor__preview">
          <span class="tag-editor__preview-label">${translate('tagEditor.preview')}</span>
          <span class="tag-chip" data-tag-color=${colour}
            ><span class="tag-chip__label"
              >${labelInput() ? previewText() : translate('tagEditor.defaultLabel')}</span
            ></span
          >
        </div>
        <div class="tag-editor__error" ?hidden=${error === ''}>${error}</div>`,
      content,
    );
    paintTagColours(content);
  };
  draw();
  draw(); // the preview reads the field once it exists
  requestAnimationFrame(() => labelInput()?.focus());
  return { close: modal.close };
}

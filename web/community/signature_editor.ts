// The own signature's editor: a modal with a 128-character field, save and
// remove. The handlers send the requests; a failure keeps the editor open
// with the server's message.
import { html, render } from 'lit-html';
import { translate, type TranslationKey } from '../shell/i18n';
import { openModal } from '../shell/kit/modal';
import { failureText } from './failure_text';
import './member_list.css';

export const SIGNATURE_MAX = 128;

export interface SignatureHandlers {
  onUpdateSignature(text: string): Promise<unknown>;
  onRemoveSignature(): Promise<unknown>;
}

export function SignatureEditor(current: string, handlers: SignatureHandlers): void {
  const content = document.createElement('div');
  content.className = 'signature-modal';
  const modal = openModal({ content, className: 'signature-editor-modal' });
  let count = Math.min(current.length, SIGNATURE_MAX);
  let error = '';
  let busy: 'save' | 'remove' | null = null;

  const run = async (which: 'save' | 'remove', fallbackKey: TranslationKey): Promise<void> => {
    if (busy) return;
    error = '';
    busy = which;
    draw();
    try {
      if (which === 'save') await handlers.onUpdateSignature(input().value.trim());
      else await handlers.onRemoveSignature();
      modal.close();
    } catch (e) {
      error = failureText(e, translate(fallbackKey));
    } finally {
      busy = null;
      draw();
    }
  };
  const input = (): HTMLTextAreaElement => content.querySelector('textarea')!;

  const draw = (): void => {
    render(
      html`<div class="modal-title">${translate('memberList.signatureTitle')}</div>
        <textarea
          class="signature-modal__input"
          rows="3"
          maxlength=${SIGNATURE_MAX}
          placeholder=${translate('memberList.signaturePlaceholder')}
          @input=${() => {
            count = input().value.length;
            draw();
          }}
        ></textarea>
        <div class="signature-modal__counter">${count}/${SIGNATURE_MAX}</div>
        <div class="signature-modal__error" ?hidden=${error === ''}>${error}</div>
        <div class="signature-modal__actions">
          <button
            class="btn-ghost"
            type="button"
            ?disabled=${busy === 'remove'}
            @click=${() => void run('remove', 'memberList.signatureRemoveFailed')}
          >
            ${translate('memberList.signatureRemove')}
          </button>
          <button
            class="btn-primary"
            type="button"
            ?disabled=${busy === 'save'}
            @click=${() => void run('save', 'memberList.signatureSaveFailed')}
          >
            ${translate('common.save')}
          </button>
        </div>`,
      content,
    );
  };
  draw();
  input().value = current.slice(0, SIGNATURE_MAX);
  requestAnimationFrame(() => input().focus());
}

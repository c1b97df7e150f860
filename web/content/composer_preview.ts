// The composer's preview of one image before it is sent: the picture (an
// object URL of the file, revoked when the dialog closes), a caption, the
// photo editor for images other than GIF, and the upload with its progress.
// When the send is refused the dialog stays open and Send again reuses the
// finished upload.
import { html, render } from 'lit-html';
import type { ProgressCallback, UploadResult } from '../connection/api_client';
import { translate } from '../shell/i18n';
import { openModal, type ModalHandle } from '../shell/kit/modal';
import { createLogger } from '../shell/logger';
import { FIELD_MAX_HEIGHT_PX, isCompositionKey, progressPercent, type SendAnswer } from './composer_rules';
import { isEditableImage } from './photo_editor_rules';

const log = createLogger('composer');

export interface AttachmentPreviewOptions {
  upload: (file: File, onProgress: ProgressCallback) => Promise<UploadResult>;
  /** Sends the finished upload with the caption (trimmed); the dialog closes only when accepted. */
  submit: (result: { attachmentId: string; caption: string }) => SendAnswer;
  /** Runs once when the dialog has closed, whichever way. */
  onClosed: () => void;
  /** Opens the photo editor; resolves with the edited file or null. */
  editPhoto?: (file: File) => Promise<File | null>;
}

export interface AttachmentPreviewHandle {
  close: () => void;
}

export function AttachmentPreview(original: File, options: AttachmentPreviewOptions): AttachmentPreviewHandle {
  let file = original;
  let url = URL.createObjectURL(file);
  let uploaded: UploadResult | null = null;
  let sending = false;
  let editing = false;
  let status = '';
  let error = '';
  let caption = '';
  let closed = false;
  let modal: ModalHandle | null = null;

  const content = document.createElement('div');
  content.className = 'attachment-preview-content';

  const close = (): void => modal?.close();

  const edit = async (): Promise<void> => {
    if (sending || editing || closed || !isEditableImage(file) || !options.editPhoto) return;
    editing = true;
    draw();
    let edited: File | null = null;
    try {
      edited = await options.editPhoto(file);
    } catch (err) {
      log.warn('The photo editor failed', { error: String(err) });
    }
    editing = false;
    if (closed) return;
    if (edited && edited !== file) {
      URL.revokeObjectURL(url);
      file = edited;
      url = URL.createObjectURL(file);
      // The finished upload was of the old picture.
      uploaded = null;
    }
    draw();
  };

  const send = async (): Promise<void> => {
    if (sending || editing || closed) return;
    sending = true;
    error = '';
    status = translate('attachPreview.sending');
    draw();
    try {
      if (!uploaded) {
        const sent = file;
        const result = await options.upload(sent, ({ loaded, total }) => {
          const percent = progressPercent(loaded, total);
          if (percent === null || closed) return;
          status = `${percent}%`;
          draw();
        });
        if (file === sent) uploaded = result;
      }
      if (closed) return;
      const answer = uploaded
        ? options.submit({ attachmentId: String(uploaded.id), caption: caption.trim() })
        : ('refused' as const);
      if (answer === 'accepted') {
        close();
        return;
      }
    } catch (err) {
      if (closed) return;
      log.warn('An image upload failed', { error: String(err) });
      error = err instanceof Error && err.message ? err.message : translate('attachPreview.uploadFailed');
    }
    sending = false;
    status = '';
    draw();
  };

  const onCaptionKey = (e: KeyboardEvent): void => {
    if (e.key !== 'Enter' || e.shiftKey || isCompositionKey(e)) return;
    e.preventDefault();
    void send();
  };

  const onCaptionInput = (e: Event): void => {
    const field = e.target as HTMLTextAreaElement;
    caption = field.value;
    field.style.height = 'auto';
    field.style.height = `${Math.min(field.scrollHeight, FIELD_MAX_HEIGHT_PX)}px`;
  };

  function draw(): void {
    if (closed) return;
    const editable = isEditableImage(file) && options.editPhoto !== undefined;
    const busy = sending || editing;
    render(
      html`<img
          class=${editable ? 'attachment-preview-image editable' : 'attachment-preview-image'}
          alt=""
          src=${url}
          draggable="false"
          @click=${() => void edit()}
        />
        <textarea
          class="attachment-preview-caption"
          rows="1"
          placeholder=${translate('attachPreview.captionPlaceholder')}
          ?disabled=${busy}
          .value=${caption}
          @input=${onCaptionInput}
          @keydown=${onCaptionKey}
        ></textarea>
        <div class="attachment-preview-error" role="alert" ?hidden=${error === ''}>${error}</div>
        <div class="attachment-preview-actions">
          <button type="button" class="attachment-preview-cancel" ?disabled=${busy} @click=${close}>
            ${translate('attachPreview.cancel')}
          </button>
          ${
            editable
              ? html`<button
                  type="button"
                  class="attachment-preview-edit"
                  ?disabled=${busy}
                  @click=${() => void edit()}
                >
                  ${translate('attachPreview.edit')}
                </button>`
              : null
          }
          <button type="button" class="attachment-preview-send" ?disabled=${busy} @click=${() => void send()}>
            ${status || translate('attachPreview.send')}
          </button>
        </div>`,
      content,
    );
  }

  draw();
  modal = openModal({
    content,
    closeOnBackdrop: false,
    className: 'attachment-preview-modal',
    overlayAttrs: { class: 'modal-overlay visible attachment-preview-modal-container' },
    onClose: () => {
      closed = true;
      URL.revokeObjectURL(url);
      options.onClosed();
    },
  });
  requestAnimationFrame(() => content.querySelector<HTMLTextAreaElement>('.attachment-preview-caption')?.focus());
  return { close };
}

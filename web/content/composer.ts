// The message input under the list of a text channel or DM: text with reply
// and edit modes and @-mentions, typing notices, attachments with an upload
// queue (attach menu, drag and drop, paste), a preview for single images,
// the emoji and sticker picker, polls and voice messages. It never talks to
// the server: the channel controller's callbacks send, edit, upload and
// announce typing, and answer whether a send went out. A refused send leaves
// the text, the reply, the finished rows and the edit mode as they were.
import { html, render, nothing } from 'lit-html';
import { classMap } from 'lit-html/directives/class-map.js';
import type { ProgressCallback, UploadResult } from '../connection/api_client';
import { ownUserId } from '../connection/auth_store';
import type { Id } from '../connection/protocol';
import { memberStore } from '../community/member_store';
import { pushBackHandler } from '../shell/back_handlers';
import { DisposableScope } from '../shell/disposable';
import { translate } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { CONTEXT_MENU_CLASS } from '../shell/kit/context_menu';
import { attachTooltip } from '../shell/kit/tooltip';
import { isMobileLayout } from '../shell/layout_store';
import { createLogger } from '../shell/logger';
import { hasNativeBridge, onNativeDragDrop, openFileDialog } from '../shell/native';
import { isAndroid } from '../shell/platform';
import { MentionPopup } from './composer_mentions';
import { AttachmentPreview, type AttachmentPreviewHandle } from './composer_preview';
import {
  FIELD_MAX_HEIGHT_PX,
  MentionIndex,
  SEND_GAP_MS,
  SHOWN_TEXT_MAX,
  TYPING_NOTICE_MS,
  isCompositionKey,
  isTooLarge,
  lastPathSegment,
  mentionQueryAt,
  type DraftRestore,
  type MentionItem,
  type SendAnswer,
} from './composer_rules';
import { AttachmentQueue } from './composer_uploads';
import { cutCodePoints } from './link_preview';
import { MediaPicker, type MediaPickerHandle, type MediaPickerTab } from './media_picker';
import { PhotoEditor } from './photo_editor';
import { PollModal } from './poll_view';
import { createVoiceRecorder, type VoiceRecorder } from './voice_recorder';
import './composer.css';

export type { DraftRestore, SendAnswer } from './composer_rules';

const log = createLogger('composer');

export interface ComposerOptions {
  channelId: Id;
  channelName: string;
  isDm: boolean;
  /** Sends a message: content (trimmed), the replied message or none, upload ids. */
  onSend: (content: string, replyTo: Id | null, attachmentIds: string[]) => SendAnswer;
  /** Sends an edit (trimmed content). */
  onEditMessage: (messageId: Id, content: string) => SendAnswer;
  onUploadFile?: (file: File, onProgress?: ProgressCallback) => Promise<UploadResult>;
  onUploadFileByPath?: (path: string, onProgress?: ProgressCallback) => Promise<UploadResult>;
  onTyping: () => void;
}

interface ReplyMode {
  messageId: Id;
  username: string;
  previewText: string;
}

const filesOf = (list: FileList | null | undefined): File[] => (list ? Array.from(list) : []);

const carriesFiles = (e: DragEvent): boolean => Array.from(e.dataTransfer?.types ?? []).includes('Files');

export class Composer {
  readonly element: HTMLElement;
  private readonly scope = new DisposableScope();
  private readonly mentionIndex = new MentionIndex();
  private readonly popup: MentionPopup;
  private readonly queue: AttachmentQueue;
  private recorder: VoiceRecorder | null = null;
  private field!: HTMLTextAreaElement;
  private inputBox!: HTMLElement;
  private sendButton!: HTMLButtonElement;

  private reply: ReplyMode | null = null;
  private editing: { messageId: Id } | null = null;
  private lastTypingAt = Number.NEGATIVE_INFINITY;
  private lastSendAt = Number.NEGATIVE_INFINITY;
  private composing = false;
  private mentionAt = -1;
  private menuOpen = false;
  private picker: { handle: MediaPickerHandle; own: AbortController } | null = null;
  private overlay: HTMLElement | null = null;
  private dragDepth = 0;
  private nativeDrag = false;
  private preview: AttachmentPreviewHandle | null = null;
  private readonly previewQueue: File[] = [];
  private pageChooser: HTMLInputElement | null = null;
  private readonly voiceNames = new Map<string, string>();

  constructor(private readonly options: ComposerOptions) {
    this.element = document.createElement('div');
    this.element.className = 'message-input-wrap';
    this.popup = new MentionPopup({ onPick: (item) => this.pickMention(item) });
    this.draw();
    this.field = this.element.querySelector<HTMLTextAreaElement>('.msg-textarea')!;
    this.inputBox = this.element.querySelector<HTMLElement>('.message-input-box')!;
    this.sendButton = this.element.querySelector<HTMLButtonElement>('.send-btn')!;
    this.queue = new AttachmentQueue(this.element.querySelector<HTMLElement>('.attachment-preview-bar')!, () =>
      this.updateButtons(),
    );
    if (options.onUploadFile) this.createRecorder(options.onUploadFile);
    // A disabled button hears no pointer, so the tooltip sits on its wrapper.
    const attach = this.element.querySelector<HTMLElement>('.attach-wrap')!;
    if (!options.onUploadFile)
      attachTooltip(attach, translate('input.uploadsUnavailable'), { signal: this.scope.signal });
    this.listen();
    this.updateButtons();
  }

  mount(parent: HTMLElement): void {
    if (this.scope.destroyed) return;
    parent.appendChild(this.element);
    if (!isAndroid() && !isMobileLayout()) this.field.focus();
  }

  focus(): void {
    if (!this.scope.destroyed) this.field.focus();
  }

  destroy(): void {
    if (this.scope.destroyed) return;
    this.popup.destroy();
    this.closePicker();
    this.hideOverlay();
    this.recorder?.destroy();
    this.recorder = null;
    this.previewQueue.length = 0;
    this.scope.destroy();
    this.preview?.close();
    this.preview = null;
    this.pageChooser?.remove();
    this.pageChooser = null;
    this.queue.destroy();
    this.element.remove();
  }

  // ---- reply and edit ----

  setReplyTo(messageId: Id, username: string, previewText: string): void {
    if (this.scope.destroyed) return;
    this.editing = null;
    this.reply = { messageId, username, previewText: cutCodePoints(previewText, SHOWN_TEXT_MAX) };
    this.draw();
    this.field.focus();
  }

  clearReply(): void {
    if (!this.reply) return;
    this.reply = null;
    this.draw();
  }

  startEdit(messageId: Id, content: string): void {
    if (this.scope.destroyed) return;
    this.reply = null;
    this.editing = { messageId };
    this.draw();
    this.setFieldText(content);
    this.field.focus();
  }

  cancelEdit(): void {
    if (!this.editing) return;
    this.editing = null;
    this.draw();
    this.setFieldText('');
  }

  insertMention(username: string): void {
    if (this.scope.destroyed) return;
    this.replaceSelection(`@${username} `);
    this.field.focus();
  }

  /**
   * Puts a refused message back: its text, its reply and its finished uploads
   * as rows. Only into an empty field outside edit mode; true when applied.
   */
  restoreDraft(draft: DraftRestore): boolean {
    if (this.scope.destroyed || this.editing || this.field.value.trim() !== '') return false;
    if (draft.replyTo && !this.reply) {
      this.reply = { ...draft.replyTo, previewText: cutCodePoints(draft.replyTo.previewText, SHOWN_TEXT_MAX) };
      this.draw();
    }
    for (const a of draft.attachments ?? []) {
      const id = String(a.id).trim();
      if (id === '') continue;
      this.queue.addFinished(id, a.filename || this.queue.nameOf(id) || this.voiceNames.get(id) || id);
    }
    this.setFieldText(draft.content);
    return true;
  }

  // ---- files ----

  /** Several files of one drop, paste or choice: images are previewed one after another. */
  handleFiles(files: readonly File[]): void {
    for (const file of files) this.handleFile(file);
  }

  handleFile(file: File): void {
    const upload = this.options.onUploadFile;
    if (!upload || this.scope.destroyed) return;
    if (isTooLarge(file.size)) {
      this.queue.showError(translate('input.fileTooLarge', { name: cutCodePoints(file.name, SHOWN_TEXT_MAX) }));
      return;
    }
    if (file.type.startsWith('image/')) {
      this.previewQueue.push(file);
      this.nextPreview();
      return;
    }
    this.queue.enqueue(file.name, file, (progress) => upload(file, progress));
  }

  handlePath(path: string): void {
    const upload = this.options.onUploadFileByPath;
    if (!upload || this.scope.destroyed) return;
    this.queue.enqueue(lastPathSegment(path), null, (progress) => upload(path, progress));
  }

  // ---- drawing ----

  private draw(): void {
    const o = this.options;
    const reply = this.reply;
    const placeholder = isAndroid()
      ? translate('input.placeholderMobile')
      : translate('input.placeholder', { channel: o.channelName });
    render(
      html`${
          reply
            ? html`<div class="reply-bar">
                ${renderIcon('reply', 14)}
                <span class="reply-bar-author">${reply.username}</span>
                <span class="reply-bar-text" title=${reply.previewText}>${reply.previewText}</span>
                <button
                  type="button"
                  class="reply-bar-close"
                  aria-label=${translate('input.closeReply')}
                  @click=${() => this.clearReply()}
                >
                  ${renderIcon('x', 14)}
                </button>
              </div>`
            : nothing
        }
        ${
          this.editing
            ? html`<div class="edit-bar">
                ${renderIcon('pencil', 14)}
                <span class="edit-bar-text">${translate('input.editingMessage')}</span>
                <button
                  type="button"
                  class="edit-bar-close"
                  aria-label=${translate('input.cancelEdit')}
                  @click=${() => this.cancelEdit()}
                >
                  ${renderIcon('x', 14)}
                </button>
              </div>`
            : nothing
        }
        <div class="attachment-preview-bar" hidden></div>
        <div class="message-input-box">
          <div class="attach-wrap">
            <button
              type="button"
              class="attach-btn"
              aria-label=${translate('input.attachFile')}
              ?disabled=${!o.onUploadFile}
              @click=${(e: MouseEvent) => this.toggleMenu(e)}
            >
              ${renderIcon('paperclip', 20)}
            </button>
            ${
              this.menuOpen
                ? html`<div class="attach-menu" role="menu">
                    <button
                      type="button"
                      class="attach-menu-item"
                      data-option="media"
                      @click=${() => this.chooseMedia()}
                    >
                      ${renderIcon('image', 16)}<span>${translate('input.attachMediaOption')}</span>
                    </button>
                    <button type="button" class="attach-menu-item" data-option="file" @click=${() => this.chooseFile()}>
                      ${renderIcon('file-text', 16)}<span>${translate('input.attachFileOption')}</span>
                    </button>
                  </div>`
                : nothing
            }
            <input
              type="file"
              class="attach-media-input"
              accept="image/*,video/*"
              hidden
              @change=${(e: Event) => this.takeChosen(e.target as HTMLInputElement)}
            />
          </div>
          <textarea
            class="msg-textarea"
            rows="1"
            placeholder=${placeholder}
            @input=${() => this.onInput()}
            @keydown=${(e: KeyboardEvent) => this.onKeyDown(e)}
            @compositionstart=${() => (this.composing = true)}
            @compositionend=${() => this.onCompositionEnd()}
            @paste=${(e: ClipboardEvent) => this.onPaste(e)}
          ></textarea>
          ${
            o.isDm
              ? nothing
              : html`<button
                  type="button"
                  class="poll-btn"
                  aria-label="Создать опрос"
                  title="Создать опрос"
                  @click=${() => this.openPoll()}
                >
                  ${renderIcon('scroll-text', 20)}
                </button>`
          }
          <button
            type="button"
            class=${classMap({ 'emoji-btn': true, active: this.picker !== null })}
            aria-label=${translate('input.emoji')}
            title=${translate('input.emoji')}
            @click=${() => this.togglePicker()}
          >
            ${renderIcon('smile', 20)}
          </button>
          <button
            type="button"
            class="send-btn"
            aria-label=${translate('input.sendMessage')}
            title=${translate('input.sendMessage')}
            @click=${() => this.send()}
          >
            ${renderIcon('send', 20)}
          </button>
        </div>
        <div class="composer-picker-slot"></div>`,
      this.element,
    );
  }

  /** Send or microphone: send while there is text or a row, except while recording. */
  private updateButtons(): void {
    if (this.scope.destroyed) return;
    const recording = this.recorder?.isRecording() ?? false;
    const content = this.field.value.trim() !== '' || this.queue.rowCount > 0;
    const showSend = content && !recording;
    this.sendButton.hidden = !showSend;
    const mic = this.inputBox.querySelector<HTMLElement>('.mic-btn');
    if (mic) mic.hidden = showSend;
  }

  private resize(): void {
    const f = this.field;
    f.style.height = 'auto';
    f.style.height = `${Math.min(f.scrollHeight, FIELD_MAX_HEIGHT_PX)}px`;
  }

  private setFieldText(text: string): void {
    this.field.value = text;
    this.field.setSelectionRange(text.length, text.length);
    this.popup.close();
    this.resize();
    this.updateButtons();
  }

  private replaceSelection(text: string, from?: number): void {
    const f = this.field;
    const start = from ?? f.selectionStart ?? f.value.length;
    const end = f.selectionEnd ?? start;
    f.value = f.value.slice(0, start) + text + f.value.slice(Math.max(start, end));
    const caret = start + text.length;
    f.setSelectionRange(caret, caret);
    this.popup.close();
    this.resize();
    this.updateButtons();
  }

  // ---- the field ----

  private onInput(): void {
    this.resize();
    const now = Date.now();
    if (now - this.lastTypingAt >= TYPING_NOTICE_MS) {
      this.lastTypingAt = now;
      this.options.onTyping();
    }
    if (!this.composing) this.updateMentions();
    this.updateButtons();
  }

  private onCompositionEnd(): void {
    this.composing = false;
    this.updateMentions();
  }

  private onKeyDown(e: KeyboardEvent): void {
    // Every key of a running composition belongs to the input method: its
    // Enter commits the word and must not send half of it.
    if (this.composing || isCompositionKey(e)) return;
    if (this.popup.isOpen) {
      switch (e.key) {
        case 'ArrowDown':
          e.preventDefault();
          this.popup.move(1);
          return;
        case 'ArrowUp':
          e.preventDefault();
          this.popup.move(-1);
          return;
        case 'Tab':
        case 'Enter': {
          e.preventDefault();
          const item = this.popup.selected;
          if (item) this.pickMention(item);
          return;
        }
        case 'Escape':
          e.preventDefault();
          e.stopPropagation();
          this.popup.close();
          return;
      }
    }
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      this.send();
    } else if (e.key === 'Escape') {
      if (this.editing) this.cancelEdit();
      else if (this.reply) this.clearReply();
      else window.dispatchEvent(new CustomEvent('halvo:mark-active-read'));
    } else if (e.key === 'ArrowUp' && this.field.value === '') {
      e.preventDefault();
      this.element.dispatchEvent(new CustomEvent('edit-last-message', { bubbles: true }));
    }
  }

  private updateMentions(): void {
    const f = this.field;
    const found = mentionQueryAt(f.value, f.selectionStart ?? f.value.length);
    if (!found) {
      this.popup.close();
      return;
    }
    this.mentionAt = found.at;
    const items = this.mentionIndex.items(memberStore.getState().members, ownUserId(), found.query);
    this.popup.show(items, f);
  }

  private pickMention(item: MentionItem): void {
    const f = this.field;
    const caret = f.selectionStart ?? f.value.length;
    const at = this.mentionAt >= 0 && this.mentionAt <= caret ? this.mentionAt : caret;
    f.setSelectionRange(at, caret);
    this.replaceSelection(`@${item.username} `, at);
    this.popup.close();
    f.focus();
  }

  // ---- sending ----

  private send(): void {
    if (this.scope.destroyed) return;
    const text = this.field.value.trim();
    if (this.editing) {
      if (text === '') return;
    } else {
      if (this.queue.busy()) {
        this.queue.showError(translate('input.waitForUploads'));
        return;
      }
      if (text === '' && this.queue.finishedIds().length === 0) return;
    }
    const now = Date.now();
    if (now - this.lastSendAt < SEND_GAP_MS) return;
    if (this.editing) {
      if (this.options.onEditMessage(this.editing.messageId, text) !== 'accepted') return;
      this.editing = null;
      this.draw();
    } else {
      const answer = this.options.onSend(text, this.reply?.messageId ?? null, this.queue.finishedIds());
      if (answer !== 'accepted') return;
      this.reply = null;
      this.draw();
      this.queue.clearRows();
    }
    this.lastSendAt = now;
    this.setFieldText('');
    if (window.matchMedia?.('(pointer: coarse)').matches) this.field.blur();
    else this.field.focus();
  }

  /** A sticker is a message of its own; the draft, its rows and the edit mode stay. */
  private sendSticker(url: string): void {
    if (this.scope.destroyed) return;
    const replyTo = this.editing ? null : (this.reply?.messageId ?? null);
    if (this.options.onSend(url, replyTo, []) !== 'accepted') return;
    if (replyTo !== null) this.clearReply();
    this.closePicker();
  }

  private openPoll(): void {
    PollModal((content) => this.options.onSend(content, null, []) === 'accepted');
  }

  // ---- attachments ----

  private createRecorder(upload: NonNullable<ComposerOptions['onUploadFile']>): void {
    this.recorder = createVoiceRecorder({
      onUploadFile: async (file, progress) => {
        const result = await upload(file, progress);
        this.voiceNames.set(String(result.id), typeof result.filename === 'string' ? result.filename : file.name);
        return result;
      },
      onSend: (content, replyTo, ids) => {
        const answer = this.options.onSend(content, replyTo, ids);
        // A refused voice message stays as a row, to be sent with the next message.
        if (answer === 'refused') for (const id of ids) this.queue.addFinished(id, this.voiceNames.get(id) ?? id);
        return answer;
      },
      replyTo: () => (this.editing ? null : (this.reply?.messageId ?? null)),
      clearReply: () => this.clearReply(),
      showError: (text, action) => this.queue.showError(text, action),
      onRecordingChange: () => this.updateButtons(),
    });
    this.recorder.mount(this.inputBox, this.sendButton);
  }

  private nextPreview(): void {
    const upload = this.options.onUploadFile;
    if (this.preview || this.scope.destroyed || !upload) return;
    const file = this.previewQueue.shift();
    if (!file) return;
    this.preview = AttachmentPreview(file, {
      upload: (f, progress) => upload(f, progress),
      submit: ({ attachmentId, caption }) => {
        const replyTo = this.editing ? null : (this.reply?.messageId ?? null);
        const answer = this.options.onSend(caption, replyTo, [attachmentId]);
        if (answer === 'accepted' && replyTo !== null) this.clearReply();
        return answer;
      },
      onClosed: () => {
        this.preview = null;
        this.nextPreview();
      },
      editPhoto: (f) => PhotoEditor(f),
    });
  }

  private toggleMenu(e: MouseEvent): void {
    if (!this.options.onUploadFile) return;
    e.stopPropagation();
    this.menuOpen = !this.menuOpen;
    this.draw();
  }

  private closeMenu(): void {
    if (!this.menuOpen) return;
    this.menuOpen = false;
    this.draw();
  }

  private chooseMedia(): void {
    this.closeMenu();
    const input = this.element.querySelector<HTMLInputElement>('.attach-media-input');
    input?.click();
  }

  private takeChosen(input: HTMLInputElement): void {
    const files = filesOf(input.files);
    input.value = '';
    this.handleFiles(files.slice(0, 1));
  }

  /** The File option: the system's chooser for a path, or the page's own chooser where that cannot be used. */
  chooseFile(): void {
    this.closeMenu();
    if (this.scope.destroyed || !this.options.onUploadFile) return;
    if (hasNativeBridge() && this.options.onUploadFileByPath) {
      openFileDialog({ multiple: false, directory: false }).then(
        (answer) => {
          const path = Array.isArray(answer) ? answer[0] : answer;
          if (typeof path === 'string' && path !== '') this.handlePath(path);
        },
        (error: unknown) => {
          log.warn('The system file chooser cannot be used; the page chooser is used instead', {
            error: String(error),
          });
          this.choosePageFile();
        },
      );
    } else {
      this.choosePageFile();
    }
  }

  private choosePageFile(): void {
    if (this.scope.destroyed) return;
    this.pageChooser?.remove();
    const input = document.createElement('input');
    input.type = 'file';
    input.hidden = true;
    input.addEventListener(
      'change',
      () => {
        const files = filesOf(input.files);
        input.remove();
        if (this.pageChooser === input) this.pageChooser = null;
        this.handleFiles(files.slice(0, 1));
      },
      { once: true },
    );
    document.body.appendChild(input);
    this.pageChooser = input;
    input.click();
  }

  private onPaste(e: ClipboardEvent): void {
    const files: File[] = [];
    for (const item of Array.from(e.clipboardData?.items ?? [])) {
      if (item.kind !== 'file') continue;
      const file = item.getAsFile();
      if (file) files.push(file);
    }
    if (files.length === 0) return;
    e.preventDefault();
    this.handleFiles(files);
  }

  // ---- picker ----

  private togglePicker(): void {
    if (this.picker) this.closePicker();
    else this.openPicker(null, null);
  }

  private openPicker(tab: MediaPickerTab | null, pack: string | null): void {
    if (this.scope.destroyed) return;
    this.closePicker();
    const own = new AbortController();
    const handle = MediaPicker({
      initialTab: tab,
      initialStickerPack: pack,
      onEmojiSelect: (emoji) => {
        this.replaceSelection(emoji);
        this.field.focus();
      },
      onStickerSelect: (url) => this.sendSticker(url),
      onClose: () => this.closePicker(),
    });
    this.picker = { handle, own };
    this.element.querySelector('.composer-picker-slot')!.appendChild(handle.element);
    document.addEventListener(
      'mousedown',
      (e) => {
        const target = e.target;
        if (!(target instanceof Element)) return;
        if (handle.element.contains(target)) return;
        if (target.closest('.emoji-btn') && this.element.contains(target)) return;
        if (target.closest(`.${CONTEXT_MENU_CLASS}`)) return;
        this.closePicker();
      },
      { capture: true, signal: own.signal },
    );
    pushBackHandler(() => this.closePicker(), own.signal);
    this.draw();
  }

  private closePicker(): void {
    const open = this.picker;
    if (!open) return;
    this.picker = null;
    open.own.abort();
    open.handle.destroy();
    if (!this.scope.destroyed) this.draw();
  }

  // ---- drag and drop, window events ----

  private showOverlay(): void {
    if (this.overlay || this.scope.destroyed) return;
    const overlay = document.createElement('div');
    overlay.className = 'drop-overlay';
    const box = document.createElement('div');
    box.className = 'drop-overlay-box';
    const label = document.createElement('span');
    label.textContent = translate('input.dropFiles');
    box.append(renderIcon('upload', 48), label);
    overlay.append(box);
    document.body.appendChild(overlay);
    this.overlay = overlay;
  }

  private hideOverlay(): void {
    this.overlay?.remove();
    this.overlay = null;
  }

  private listen(): void {
    const s = this.scope;
    const o = this.options;
    s.onEvent(window, 'halvo:trigger-upload', () => this.chooseFile());
    s.onEvent(window, 'halvo:open-sticker-pack', (e) => {
      const pack = (e as CustomEvent<{ pack?: unknown } | null>).detail?.pack;
      if (typeof pack === 'string' && pack !== '') this.openPicker('sticker', pack);
    });
    s.onEvent(document, 'click', (e) => {
      if (!this.menuOpen) return;
      const wrap = this.element.querySelector('.attach-wrap');
      if (e.target instanceof Node && wrap?.contains(e.target) && !(e.target as Element).closest?.('.attach-menu'))
        return;
      this.closeMenu();
    });
    if (!o.onUploadFile && !o.onUploadFileByPath) return;

    if (hasNativeBridge()) {
      onNativeDragDrop((e) => {
        if (s.destroyed) return;
        if (e.type === 'enter') {
          this.nativeDrag = true;
          this.showOverlay();
        } else if (e.type === 'leave') {
          this.nativeDrag = false;
          this.hideOverlay();
        } else if (e.type === 'drop') {
          this.nativeDrag = false;
          this.hideOverlay();
          for (const path of e.paths) this.handlePath(path);
          this.field.focus();
        }
      }).then(
        (stop) => s.addCleanup(stop),
        (error: unknown) => log.warn('Native file drops are not reported', { error: String(error) }),
      );
    }

    s.onEvent(document, 'dragenter', (e) => {
      if (this.nativeDrag || !carriesFiles(e)) return;
      this.dragDepth++;
      if (this.dragDepth === 1) this.showOverlay();
    });
    s.onEvent(document, 'dragleave', (e) => {
      if (this.nativeDrag || !carriesFiles(e) || this.dragDepth === 0) return;
      this.dragDepth--;
      if (this.dragDepth === 0) this.hideOverlay();
    });
    s.onEvent(document, 'dragover', (e) => {
      if (this.nativeDrag || !carriesFiles(e)) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
    });
    s.onEvent(document, 'drop', (e) => {
      if (this.nativeDrag || !carriesFiles(e)) return;
      e.preventDefault();
      this.dragDepth = 0;
      this.hideOverlay();
      this.handleFiles(filesOf(e.dataTransfer?.files));
      this.field.focus();
    });
  }
}

// The composer's attachment bar: one row per attachment (queued while its
// upload runs, then holding the server's upload id) and the error lines that
// stack under them for a few seconds each.
import { html, render } from 'lit-html';
import { classMap } from 'lit-html/directives/class-map.js';
import { repeat } from 'lit-html/directives/repeat.js';
import { styleMap } from 'lit-html/directives/style-map.js';
import type { ProgressCallback, UploadResult } from '../connection/api_client';
import { translate } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { createLogger } from '../shell/logger';
import { cutCodePoints } from './link_preview';
import { ERROR_LINE_MS, PENDING_PREFIX, SHOWN_TEXT_MAX, isFinishedId, progressPercent } from './composer_rules';
import { isVoiceFileName } from './media';
import type { ErrorLineAction } from './voice_recorder';

const log = createLogger('composer');

export interface AttachmentRow {
  readonly key: number;
  /** "pending-{n}" until the upload finishes, then the upload id. */
  id: string;
  filename: string;
  voice: boolean;
  /** Object URL of an image file's thumbnail; revoked when the row goes. */
  thumbUrl: string | null;
  uploading: boolean;
  percent: number | null;
}

interface ErrorLine {
  key: number;
  text: string;
  action: ErrorLineAction | undefined;
  timer: ReturnType<typeof setTimeout>;
}

export type UploadJob = (onProgress: ProgressCallback) => Promise<UploadResult>;

export class AttachmentQueue {
  private rows: AttachmentRow[] = [];
  private errors: ErrorLine[] = [];
  private pendingCount = 0;
  private running = 0;
  private nextKey = 1;
  private destroyed = false;
  /** File names of the uploads this composer finished, for rows put back after a refused send. */
  private readonly names = new Map<string, string>();

  constructor(
    private readonly bar: HTMLElement,
    private readonly onChange: () => void,
  ) {
    this.draw();
  }

  get rowCount(): number {
    return this.rows.length;
  }

  get list(): readonly AttachmentRow[] {
    return this.rows;
  }

  get inProgress(): number {
    return this.running;
  }

  /** Uploads still running, or a row not yet finished. */
  busy(): boolean {
    return this.running > 0 || this.rows.some((r) => !isFinishedId(r.id));
  }

  finishedIds(): string[] {
    return this.rows.filter((r) => isFinishedId(r.id)).map((r) => r.id);
  }

  nameOf(id: string): string | null {
    return this.names.get(id) ?? null;
  }

  /** A queued row whose upload runs at once; a removed row's result is dropped when it comes. */
  enqueue(filename: string, file: File | null, job: UploadJob): void {
    if (this.destroyed) return;
    const row: AttachmentRow = {
      key: this.nextKey++,
      id: `${PENDING_PREFIX}${++this.pendingCount}`,
      filename,
      voice: isVoiceFileName(filename),
      thumbUrl: file && file.type.startsWith('image/') ? URL.createObjectURL(file) : null,
      uploading: true,
      percent: null,
    };
    this.rows.push(row);
    this.running++;
    this.changed();
    const onProgress: ProgressCallback = ({ loaded, total }) => {
      const percent = progressPercent(loaded, total);
      if (percent === null || !this.rows.includes(row) || this.destroyed) return;
      row.percent = percent;
      this.draw();
    };
    let work: Promise<UploadResult>;
    try {
      work = job(onProgress);
    } catch (error) {
      work = Promise.reject(error);
    }
    void work.then(
      (result) => {
        this.running--;
        if (this.destroyed) return;
        if (this.rows.includes(row)) {
          row.id = String(result.id);
          row.filename = typeof result.filename === 'string' && result.filename !== '' ? result.filename : filename;
          row.uploading = false;
          row.percent = null;
          this.names.set(row.id, row.filename);
        }
        this.changed();
      },
      (error: unknown) => {
        this.running--;
        if (this.destroyed) return;
        log.warn('An attachment upload failed', { error: String(error) });
        const removed = this.drop(row);
        const reason = error instanceof Error && error.message ? error.message : '';
        if (removed) {
          this.showError(reason ? translate('input.uploadFailedReason', { reason }) : translate('input.uploadFailed'));
        }
        this.changed();
      },
    );
  }

  /** A row for an upload that already finished (a voice message or draft given back). */
  addFinished(id: string, filename: string): void {
    if (this.destroyed || !isFinishedId(id) || this.rows.some((r) => r.id === id)) return;
    this.names.set(id, filename);
    this.rows.push({
      key: this.nextKey++,
      id,
      filename,
      voice: isVoiceFileName(filename),
      thumbUrl: null,
      uploading: false,
      percent: null,
    });
    this.changed();
  }

  removeRow(key: number): void {
    const row = this.rows.find((r) => r.key === key);
    if (row && this.drop(row)) this.changed();
  }

  clearRows(): void {
    for (const row of this.rows) if (row.thumbUrl) URL.revokeObjectURL(row.thumbUrl);
    this.rows = [];
    this.changed();
  }

  showError(text: string, action?: ErrorLineAction): void {
    if (this.destroyed) return;
    const key = this.nextKey++;
    const timer = setTimeout(() => {
      this.errors = this.errors.filter((e) => e.key !== key);
      this.draw();
    }, ERROR_LINE_MS);
    this.errors.push({ key, text, action, timer });
    this.draw();
  }

  destroy(): void {
    if (this.destroyed) return;
    for (const e of this.errors) clearTimeout(e.timer);
    this.errors = [];
    for (const row of this.rows) if (row.thumbUrl) URL.revokeObjectURL(row.thumbUrl);
    this.rows = [];
    this.destroyed = true;
    render(html``, this.bar);
  }

  private drop(row: AttachmentRow): boolean {
    const at = this.rows.indexOf(row);
    if (at < 0) return false;
    this.rows.splice(at, 1);
    if (row.thumbUrl) URL.revokeObjectURL(row.thumbUrl);
    return true;
  }

  private changed(): void {
    this.draw();
    this.onChange();
  }

  private thumbFailed(row: AttachmentRow): void {
    if (row.thumbUrl) URL.revokeObjectURL(row.thumbUrl);
    row.thumbUrl = null;
    this.draw();
  }

  private rowBody(row: AttachmentRow) {
    const name = cutCodePoints(row.filename, SHOWN_TEXT_MAX);
    if (row.thumbUrl) {
      return html`<img
        class="attachment-preview-img"
        alt=""
        src=${row.thumbUrl}
        draggable="false"
        @error=${() => this.thumbFailed(row)}
      />`;
    }
    return row.voice
      ? html`<div class="attachment-preview-file">
          ${renderIcon('mic', 20)}<span class="attachment-preview-name">${translate('input.recordVoice')}</span>
        </div>`
      : html`<div class="attachment-preview-file">
          ${renderIcon('file-text', 20)}<span class="attachment-preview-name">${name}</span>
        </div>`;
  }

  private draw(): void {
    if (this.destroyed) return;
    this.bar.hidden = this.rows.length === 0 && this.errors.length === 0;
    render(
      html`${repeat(
        this.rows,
        (row) => row.key,
        (row) =>
          html`<div
            class=${classMap({ 'attachment-preview-item': true, uploading: row.uploading })}
            data-attachment-id=${row.id}
            title=${row.filename}
          >
            ${this.rowBody(row)}
            ${
              row.uploading
                ? html`<div class=${classMap({ 'attachment-progress': true, indeterminate: row.percent === null })}>
                    <div
                      class="attachment-progress-fill"
                      style=${styleMap({ width: row.percent === null ? '' : `${row.percent}%` })}
                    ></div>
                  </div>`
                : null
            }
            <button
              type="button"
              class="attachment-preview-remove"
              aria-label=${translate('input.removeAttachment')}
              title=${translate('input.removeAttachment')}
              @click=${() => this.removeRow(row.key)}
            >
              ${renderIcon('x', 14)}
            </button>
          </div>`,
      )}${repeat(
        this.errors,
        (e) => e.key,
        (e) =>
          html`<div class="attachment-upload-error" role="alert">
            <span>${e.text}</span>${
              e.action
                ? html`<button
                    type="button"
                    class="attachment-upload-error-action"
                    @click=${() => {
                      const run = e.action!.run;
                      this.errors = this.errors.filter((x) => x.key !== e.key);
                      clearTimeout(e.timer);
                      this.draw();
                      run();
                    }}
                  >
                    ${e.action.label}
                  </button>`
                : null
            }
          </div>`,
      )}`,
      this.bar,
    );
  }
}

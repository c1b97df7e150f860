// The pinned-messages panel of the open channel and the controller that owns
// its one instance: it fetches the pins when opened, jumps to one, and
// unpins one where the user may.
import { html, nothing, render, type TemplateResult } from 'lit-html';
import { ref } from 'lit-html/directives/ref.js';
import { repeat } from 'lit-html/directives/repeat.js';
import { ApiClientError, type ApiClient, type HistoryMessage } from '../connection/api_client';
import type { Id } from '../connection/protocol';
import { resolveMediaUrl } from '../content/media';
import { setAvatarImage } from '../content/media_actions';
import { DisposableScope } from '../shell/disposable';
import { getLocale, translate } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { showToast, type ToastKind } from '../shell/kit/toast';
import { attachTooltip } from '../shell/kit/tooltip';
import { createLogger } from '../shell/logger';
import { firstLetter } from '../shell/text';
import { parseServerTime } from '../shell/time';
import { messageStore } from './model';
import './overlays.css';

const log = createLogger('overlays');

/** One row of the panel. */
export interface PinnedEntry {
  id: Id;
  author: string;
  content: string;
  timestamp: string;
  avatarColor: string;
  avatarUrl: string | null;
}

/** An item of the pins answer: a history record, or an older form with `created_at`. */
export type PinnedRecord = Partial<Pick<HistoryMessage, 'content' | 'timestamp'>> & {
  id: Id;
  user?: { username?: string; avatar?: string | null } | null;
  created_at?: string;
};

/** The avatar colour of a name: a hash of its UTF-16 code units turned into a hue. */
export function avatarColor(name: string): string {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (name.charCodeAt(i) + ((h << 5) - h)) | 0;
  return `hsl(${Math.abs(h) % 360}, 55%, 55%)`;
}

export function pinnedEntryOf(record: PinnedRecord): PinnedEntry {
  const author = typeof record.user?.username === 'string' ? record.user.username : '';
  const avatar = record.user?.avatar;
  return {
    id: record.id,
    author,
    content: typeof record.content === 'string' ? record.content : '',
    timestamp: record.created_at || record.timestamp || '',
    avatarColor: avatarColor(author),
    avatarUrl: typeof avatar === 'string' && avatar !== '' ? avatar : null,
  };
}

/** Short month, numeric day and year in the page's language; the text as it stands when it cannot be read. */
export function pinnedDate(text: string): string {
  const date = parseServerTime(text);
  if (!Number.isFinite(date.getTime())) return text;
  const locale = getLocale() === 'ru' ? 'ru-RU' : 'en-US';
  return new Intl.DateTimeFormat(locale, { month: 'short', day: 'numeric', year: 'numeric' }).format(date);
}

export interface PinnedPanelOptions {
  channelId: Id;
  pinnedMessages: readonly PinnedEntry[];
  onJumpToMessage(messageId: Id): void;
  /** Offered as a button on every row when given. */
  onUnpin?(messageId: Id): void;
  onClose(): void;
}

export interface PinnedPanelView {
  mount(parent: HTMLElement): void;
  destroy(): void;
}

export function PinnedPanel(options: PinnedPanelOptions): PinnedPanelView {
  const scope = new DisposableScope();
  const element = document.createElement('div');
  element.className = 'pinned-panel';
  element.dataset.testid = 'pinned-panel';
  element.dataset.channelId = String(options.channelId);

  const tooltip = (text: string) =>
    ref((el) => {
      if (el instanceof HTMLElement) attachTooltip(el, text, { signal: scope.signal });
    });
  const avatar = (entry: PinnedEntry) =>
    ref((el) => {
      if (el instanceof HTMLElement && !el.dataset.drawn) {
        el.dataset.drawn = '1';
        setAvatarImage(el, resolveMediaUrl(entry.avatarUrl), firstLetter(entry.author), entry.avatarColor);
      }
    });

  const unpin = options.onUnpin;
  const row = (entry: PinnedEntry): TemplateResult =>
    html`<div class="pinned-msg" data-msg-id=${String(entry.id)}>
      <div class="pinned-msg-avatar" ${avatar(entry)}></div>
      <div class="pinned-msg-body">
        <div class="pinned-msg-head">
          <span class="pinned-msg-author">${entry.author}</span
          ><span class="pinned-msg-date">${pinnedDate(entry.timestamp)}</span>
        </div>
        <div class="pinned-msg-content">${entry.content}</div>
      </div>
      <div class="pinned-msg-actions">
        <button
          type="button"
          class="pinned-msg-jump"
          aria-label=${translate('pins.jumpToMessage')}
          ${tooltip(translate('pins.jumpToMessage'))}
          @click=${() => options.onJumpToMessage(entry.id)}
        >
          ${renderIcon('arrow-right', 14)}
        </button>
        ${
          unpin
            ? html`<button
                type="button"
                class="pinned-msg-unpin"
                aria-label=${translate('pins.unpin')}
                ${tooltip(translate('pins.unpin'))}
                @click=${() => unpin(entry.id)}
              >
                ${renderIcon('x', 14)}
              </button>`
            : nothing
        }
      </div>
    </div>`;

  const entries = options.pinnedMessages;
  const body =
    entries.length === 0
      ? html`<div class="pinned-empty">${renderIcon('pin', 32)}<span>${translate('pins.empty')}</span></div>`
      : repeat(entries, (e) => e.id, row);
  render(
    html`<div class="pinned-panel-header">
        <span class="pinned-panel-title">${renderIcon('pin', 16)} ${translate('pins.title')}</span>
        <span class="pinned-panel-count">${String(entries.length)}</span>
        <button type="button" class="pinned-panel-close" @click=${() => options.onClose()}>
          ${renderIcon('x', 16)}
        </button>
      </div>
      <div class="pinned-panel-body">${body}</div>`,
    element,
  );

  return {
    mount(parent) {
      if (scope.destroyed) return;
      parent.appendChild(element);
    },
    destroy() {
      if (scope.destroyed) return;
      scope.destroy();
      render(nothing, element);
      element.remove();
    },
  };
}

export interface PinsControllerOptions {
  api: Pick<ApiClient, 'getPins' | 'unpinMessage'>;
  /** Where the panel is mounted; none: the panel does not open. */
  getRoot(): HTMLElement | null;
  getCurrentChannelId(): Id | null;
  /** False hides the unpin buttons; unpinning is offered when absent. */
  canUnpin?(): boolean;
  onJumpToMessage?(messageId: Id): void;
  /** The page's toasts by default. */
  toast?(text: string, kind: ToastKind): void;
}

/** Owns the one pinned-messages panel of the chat area. */
export class PinsController {
  private readonly toast: (text: string, kind: ToastKind) => void;
  private panel: { view: PinnedPanelView; channelId: Id } | null = null;
  /** The fetch of a panel about to open. */
  private loading: AbortController | null = null;

  constructor(private readonly options: PinsControllerOptions) {
    this.toast = options.toast ?? showToast;
  }

  /** Opens the panel of the open channel, or closes the open panel. */
  toggle(): void {
    if (this.panel) {
      this.close();
      return;
    }
    if (this.loading) {
      // A second press while the pins load takes the opening back.
      this.loading.abort();
      this.loading = null;
      return;
    }
    const root = this.options.getRoot();
    const channelId = this.options.getCurrentChannelId();
    if (!root || channelId === null || channelId === 0) return;
    void this.open(root, channelId);
  }

  cleanup(): void {
    this.loading?.abort();
    this.loading = null;
    this.close();
  }

  private close(): void {
    const open = this.panel;
    this.panel = null;
    open?.view.destroy();
  }

  private async open(root: HTMLElement, channelId: Id): Promise<void> {
    const controller = new AbortController();
    this.loading = controller;
    let records: PinnedRecord[];
    try {
      const answer = await this.options.api.getPins(channelId, controller.signal);
      records = Array.isArray(answer?.messages) ? answer.messages : [];
    } catch (error) {
      if (controller.signal.aborted) return;
      this.loading = null;
      log.error('Failed to load pinned messages', { error: String(error) });
      this.toast(translate('pins.loadFailed'), 'error');
      return;
    }
    if (controller.signal.aborted) return;
    this.loading = null;
    // The channel was left while the pins were on their way: they are not its pins.
    if (this.options.getCurrentChannelId() !== channelId) return;
    const mayUnpin = this.options.canUnpin?.() ?? true;
    const view = PinnedPanel({
      channelId,
      pinnedMessages: records.map(pinnedEntryOf),
      onJumpToMessage: (id) => {
        this.options.onJumpToMessage?.(id);
        this.close();
      },
      ...(mayUnpin ? { onUnpin: (id: Id) => void this.unpin(channelId, id) } : {}),
      onClose: () => this.close(),
    });
    this.panel = { view, channelId };
    view.mount(root);
  }

  private async unpin(channelId: Id, messageId: Id): Promise<void> {
    try {
      await this.options.api.unpinMessage(channelId, messageId);
    } catch (error) {
      log.error('Failed to unpin message', { msgId: messageId, error: String(error) });
      const forbidden = error instanceof ApiClientError && error.status === 403;
      this.toast(translate(forbidden ? 'channel.pinForbidden' : 'pins.unpinFailed'), 'error');
      return;
    }
    messageStore.setMessagePinned(channelId, messageId, false);
    if (this.panel?.channelId === channelId) this.close();
  }
}

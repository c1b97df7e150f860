// Message search over everything the user may see on the server: the overlay
// (debounced query, result rows, keys) and the controller that owns its one
// instance, asks the server and jumps to a chosen result, switching room,
// conversation and channel when needed.
import { html, nothing, render, type TemplateResult } from 'lit-html';
import { repeat } from 'lit-html/directives/repeat.js';
import type { ApiClient, SearchResult } from '../connection/api_client';
import type { Id } from '../connection/protocol';
import type { WsClient } from '../connection/ws_client';
import { channelStore } from '../community/channel_store';
import { createDmOperations } from '../community/dm_operations';
import { dmStore, type DmConversation } from '../community/dm_store';
import { roomStore } from '../community/room_store';
import { cutCodePoints } from '../content/link_preview';
import { pushBackHandler } from '../shell/back_handlers';
import { DisposableScope } from '../shell/disposable';
import { getLocale, translate } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { showToast, type ToastKind } from '../shell/kit/toast';
import { createLogger } from '../shell/logger';
import { isAndroid } from '../shell/platform';
import { parseServerTime } from '../shell/time';
import { messageStore } from './model';
import './overlays.css';

export type { SearchResult } from '../connection/api_client';

const log = createLogger('overlays');

export const SEARCH_DEBOUNCE_MS = 300;
export const SEARCH_MIN_CHARS = 2;
export const SEARCH_PREVIEW_MAX = 200;
export const ROOM_SWITCH_WAIT_MS = 8_000;
export const FIRST_PAGE_WAIT_MS = 5_000;

/** The content cut to 200 code points, with "…" when it was longer. */
export function searchPreview(content: string): string {
  const cut = cutCodePoints(content, SEARCH_PREVIEW_MAX);
  return cut.length < content.length ? `${cut}…` : cut;
}

/** "{room} › #{channel}" with a room name, else "#{channel}". */
export function plainChannelLabel(channelName: string, roomName: string): string {
  return roomName ? `${roomName} › #${channelName}` : `#${channelName}`;
}

/** Short month and numeric day, a blank, two-digit hour and minute; the text as it stands when unreadable. */
export function resultTime(text: string): string {
  const date = parseServerTime(text);
  if (!Number.isFinite(date.getTime())) return text;
  const locale = getLocale() === 'ru' ? 'ru-RU' : 'en-US';
  const day = new Intl.DateTimeFormat(locale, { month: 'short', day: 'numeric' }).format(date);
  const clock = new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit' }).format(date);
  return `${day} ${clock}`;
}

const codePointCount = (text: string): number => {
  let n = 0;
  for (const _ of text) n++;
  return n;
};

/** An Enter that ends an input method's composition, not a key press of its own. */
const isComposing = (e: KeyboardEvent): boolean => e.isComposing || e.keyCode === 229;

const isAbort = (error: unknown): boolean =>
  (error instanceof DOMException && error.name === 'AbortError') ||
  (error instanceof Error && (error as { code?: unknown }).code === 'ABORTED');

export interface SearchOverlayOptions {
  onSearch(query: string, channelId: Id | null, signal: AbortSignal): Promise<readonly SearchResult[]>;
  resolveChannelLabel?(channelId: Id, channelName: string, roomName: string): string;
  onSelectResult(result: SearchResult): void;
  onClose(): void;
  /** Narrows the search to one channel; all of them when absent. */
  channelId?: Id | null;
}

export interface SearchOverlayView {
  mount(parent: HTMLElement): void;
  destroy(): void;
}

type Status = { key: 'search.minChars' | 'search.searching' | 'search.noResults' | 'search.failed' } | null;

export function SearchOverlay(options: SearchOverlayOptions): SearchOverlayView {
  const scope = new DisposableScope();
  const overlay = document.createElement('div');
  overlay.className = 'search-overlay';
  overlay.dataset.testid = 'search-overlay';
  let results: readonly SearchResult[] = [];
  let active = 0;
  let status: Status = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let running: AbortController | null = null;

  const close = (): void => options.onClose();

  const choose = (result: SearchResult | undefined): void => {
    if (!result) return;
    options.onSelectResult(result);
    close();
  };

  const label = (r: SearchResult): string =>
    options.resolveChannelLabel?.(r.channel_id, r.channel_name, r.room_name) ??
    plainChannelLabel(r.channel_name, r.room_name);

  const run = (query: string): void => {
    running?.abort();
    running = null;
    if (codePointCount(query) < SEARCH_MIN_CHARS) {
      results = [];
      active = 0;
      status = query === '' ? null : { key: 'search.minChars' };
      draw();
      return;
    }
    const controller = new AbortController();
    running = controller;
    status = { key: 'search.searching' };
    draw();
    options.onSearch(query, options.channelId ?? null, controller.signal).then(
      (found) => {
        if (controller.signal.aborted || scope.destroyed) return;
        running = null;
        results = Array.isArray(found) ? found : [];
        active = 0;
        status = results.length === 0 ? { key: 'search.noResults' } : null;
        draw();
      },
      (error: unknown) => {
        if (controller.signal.aborted || scope.destroyed || isAbort(error)) return;
        running = null;
        // The earlier results stay on screen.
        status = { key: 'search.failed' };
        draw();
      },
    );
  };

  const onInput = (e: Event): void => {
    const value = (e.target as HTMLInputElement).value;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      run(value.trim());
    }, SEARCH_DEBOUNCE_MS);
  };

  const onKeyDown = (e: KeyboardEvent): void => {
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const n = results.length;
      if (n === 0) return;
      active = e.key === 'ArrowDown' ? (active + 1) % n : (active - 1 + n) % n;
      draw();
      overlay.querySelector('.search-result-item--active')?.scrollIntoView?.({ block: 'nearest' });
    } else if (e.key === 'Enter') {
      if (isComposing(e)) return;
      e.preventDefault();
      choose(results[active]);
    }
  };

  const row = (r: SearchResult, index: number): TemplateResult => {
    const on = index === active;
    return html`<div
      class=${on ? 'search-result-item search-result-item--active' : 'search-result-item'}
      role="option"
      aria-selected=${on ? 'true' : 'false'}
      data-msg-id=${String(r.message_id)}
      @click=${() => choose(r)}
    >
      <div class="search-result-meta">
        <span class="search-result-channel">${label(r)}</span
        ><span class="search-result-author">${r.user?.username ?? ''}</span
        ><span class="search-result-time">${resultTime(r.timestamp)}</span>
      </div>
      <div class="search-result-content">${searchPreview(typeof r.content === 'string' ? r.content : '')}</div>
    </div>`;
  };

  const searchIcon = renderIcon('search', 18);

  function draw(): void {
    if (scope.destroyed) return;
    const statusText =
      status === null
        ? ''
        : status.key === 'search.minChars'
          ? translate(status.key, { n: SEARCH_MIN_CHARS })
          : translate(status.key);
    render(
      html`<div class="search-modal" role="dialog">
        <div class="search-header">
          <span class="search-header-icon">${searchIcon}</span>
          <input
            class="search-overlay-input"
            type="text"
            autocomplete="off"
            spellcheck="false"
            placeholder=${translate('search.placeholder')}
            @input=${onInput}
            @keydown=${onKeyDown}
          />
          <kbd class="search-hint">ESC</kbd>
        </div>
        <div class="search-status" ?hidden=${status === null}>${statusText}</div>
        <div class="search-results" role="listbox">
          ${repeat(
            results,
            (r) => `${r.channel_id}:${r.message_id}`,
            (r, i) => row(r, i),
          )}
        </div>
      </div>`,
      overlay,
    );
  }

  return {
    mount(parent) {
      if (scope.destroyed) return;
      draw();
      scope.onEvent(overlay, 'click', (e) => {
        if (e.target === overlay) close();
      });
      if (isAndroid()) pushBackHandler(close, scope.signal);
      parent.appendChild(overlay);
      const frame = requestAnimationFrame(() => overlay.querySelector<HTMLInputElement>('input')?.focus());
      scope.addCleanup(() => cancelAnimationFrame(frame));
    },
    destroy() {
      if (scope.destroyed) return;
      if (timer !== null) clearTimeout(timer);
      timer = null;
      running?.abort();
      running = null;
      scope.destroy();
      render(nothing, overlay);
      overlay.remove();
    },
  };
}

export interface SearchControllerOptions {
  /** The search, and the conversation calls of the DM opening. */
  api: Pick<ApiClient, 'search' | 'createDm' | 'closeDm'>;
  ws: Pick<WsClient, 'send'>;
  /** Where the overlay is mounted; none: it does not open. */
  getRoot(): HTMLElement | null;
  getCurrentChannelId(): Id | null;
  /** The channel controller's jump, once the chosen channel shows its first page. */
  onJumpToMessage?(channelId: Id, messageId: Id): void;
  /** Opens a conversation as the DM list does; the people code's own by default. */
  openDmConversation?(conversation: DmConversation): void;
  /** The page's toasts by default. */
  toast?(text: string, kind: ToastKind): void;
}

/** Owns the one search overlay and carries out the choice of a result. */
export class SearchController {
  private readonly toast: (text: string, kind: ToastKind) => void;
  private readonly openDm: (conversation: DmConversation) => void;
  private overlay: SearchOverlayView | null = null;
  /** The waits of the latest chosen result; a newer choice or `cleanup` ends them. */
  private selection: AbortController | null = null;

  constructor(private readonly options: SearchControllerOptions) {
    this.toast = options.toast ?? showToast;
    this.openDm =
      options.openDmConversation ??
      // Opening a conversation starts no call; the call hook is never reached from here.
      createDmOperations({ api: options.api, toast: this.toast, startDmCall: () => undefined }).openDmConversation;
  }

  get isOpen(): boolean {
    return this.overlay !== null;
  }

  open(): void {
    if (this.overlay) return;
    const root = this.options.getRoot();
    if (!root) return;
    const view = SearchOverlay({
      onSearch: (query, _channelId, signal) => this.search(query, signal),
      resolveChannelLabel: (channelId, channelName, roomName) =>
        this.resolveChannelLabel(channelId, channelName, roomName),
      onSelectResult: (result) => this.select(result),
      onClose: () => this.close(),
    });
    this.overlay = view;
    view.mount(root);
  }

  cleanup(): void {
    this.selection?.abort();
    this.selection = null;
    this.close();
  }

  private close(): void {
    const view = this.overlay;
    this.overlay = null;
    view?.destroy();
  }

  private async search(query: string, signal: AbortSignal): Promise<readonly SearchResult[]> {
    try {
      const answer = await this.options.api.search(query, {}, signal);
      return Array.isArray(answer?.results) ? answer.results : [];
    } catch (error) {
      if (!signal.aborted && !isAbort(error)) {
        log.error('Search failed', { query, error: String(error) });
        this.toast(translate('search.failed'), 'error');
      }
      throw error;
    }
  }

  private resolveChannelLabel(channelId: Id, channelName: string, roomName: string): string {
    const conversation = dmStore.getState().channels.find((c) => c.channelId === channelId);
    if (conversation) {
      return conversation.isSaved
        ? translate('dm.saved')
        : translate('search.dmWith', { name: conversation.recipient.username });
    }
    return plainChannelLabel(channelName, roomName);
  }

  private select(result: SearchResult): void {
    this.selection?.abort();
    const controller = new AbortController();
    this.selection = controller;
    void this.carryOut(result, controller.signal).finally(() => {
      if (this.selection === controller) this.selection = null;
    });
  }

  private async carryOut(result: SearchResult, signal: AbortSignal): Promise<void> {
    const channelId = result.channel_id;
    if (result.room_id === 0) {
      const conversation = dmStore.getState().channels.find((c) => c.channelId === channelId);
      if (!conversation) {
        this.toast(translate('search.dmNotOpen'), 'info');
        return;
      }
      this.openDm(conversation);
    } else {
      if (result.room_id !== roomStore.getState().activeRoomId) {
        roomStore.setActiveRoom(result.room_id);
        this.options.ws.send({ type: 'room_focus', payload: { room_id: result.room_id } });
        const arrived = await waitFor(channelStore, (s) => s.channels.has(channelId), ROOM_SWITCH_WAIT_MS, signal);
        if (!arrived) return;
      }
      // Selecting a channel the store does not hold would close the open one for nothing.
      if (!channelStore.getState().channels.has(channelId)) {
        log.warn('Search result in a channel that is not known here', { channelId });
        return;
      }
      channelStore.selectChannel(channelId);
    }
    const jump = this.options.onJumpToMessage;
    if (!jump) return;
    const loaded = await waitFor(messageStore, (s) => s.loadedChannels.has(channelId), FIRST_PAGE_WAIT_MS, signal);
    if (!loaded) return;
    await nextFrame();
    await nextFrame();
    if (signal.aborted) return;
    jump(channelId, result.message_id);
  }
}

const nextFrame = (): Promise<void> => new Promise((resolve) => requestAnimationFrame(() => resolve()));

/**
 * Resolves true once `holds` is true of the store's state (at once when it
 * already is), false after `limitMs` or when the signal ends the wait.
 */
function waitFor<S>(
  store: { getState(): S; subscribe(listener: (state: S) => void): () => void },
  holds: (state: S) => boolean,
  limitMs: number,
  signal: AbortSignal,
): Promise<boolean> {
  if (signal.aborted) return Promise.resolve(false);
  if (holds(store.getState())) return Promise.resolve(true);
  return new Promise((resolve) => {
    const finish = (value: boolean): void => {
      clearTimeout(timer);
      off();
      signal.removeEventListener('abort', onAbort);
      resolve(value);
    };
    const onAbort = (): void => finish(false);
    const timer = setTimeout(() => finish(false), limitMs);
    const off = store.subscribe((state) => {
      if (holds(state)) finish(true);
    });
    signal.addEventListener('abort', onAbort, { once: true });
  });
}

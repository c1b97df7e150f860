// The quick switcher: an overlay that jumps to a text, announcement or voice
// channel of the active room by typing part of its name, and the controller
// that owns its one instance and the Ctrl+K (Meta+K) toggle.
import { html, nothing, render } from 'lit-html';
import { repeat } from 'lit-html/directives/repeat.js';
import type { ChannelType, Id } from '../connection/protocol';
import type { WsClient } from '../connection/ws_client';
import { DisposableScope } from '../shell/disposable';
import { translate } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { showNotAvailableYet } from '../shell/not_available';
import { channelStore, type ChannelEntry } from './channel_store';
import './dialogs.css';

export interface QuickSwitcherOptions {
  onSelectChannel(channelId: Id, channelType: ChannelType): void;
  onClose(): void;
}

export interface QuickSwitcherView {
  mount(parent: HTMLElement): void;
  destroy(): void;
}

export interface SwitcherSections {
  text: ChannelEntry[];
  voice: ChannelEntry[];
}

/**
 * The channels offered for a query: every channel by position across the
 * whole room (ties in map order), those whose name contains the trimmed
 * query in any letter case, text and announcement channels first, then voice.
 */
export function switcherSections(channels: ReadonlyMap<Id, ChannelEntry>, query: string): SwitcherSections {
  const needle = query.trim().toLowerCase();
  const sorted = [...channels.values()]
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => a.entry.position - b.entry.position || a.index - b.index)
    .map((x) => x.entry)
    .filter((c) => needle === '' || c.name.toLowerCase().includes(needle));
  return {
    text: sorted.filter((c) => c.type === 'text' || c.type === 'announcement'),
    voice: sorted.filter((c) => c.type === 'voice'),
  };
}

const isToggleKey = (e: KeyboardEvent): boolean => (e.ctrlKey || e.metaKey) && e.code === 'KeyK';

/** Toggle presses an open view has already answered by closing; the controller leaves them alone. */
const closedByView = new WeakSet<Event>();

export function QuickSwitcher(options: QuickSwitcherOptions): QuickSwitcherView {
  const scope = new DisposableScope();
  let overlay: HTMLElement | null = null;
  let query = '';
  let sections: SwitcherSections = { text: [], voice: [] };
  let candidates: ChannelEntry[] = [];
  let selected = 0;
  let frame: number | null = null;

  const close = (): void => options.onClose();

  const choose = (id: Id, type: ChannelType): void => {
    options.onSelectChannel(id, type);
    options.onClose();
  };

  const recompute = (): void => {
    sections = switcherSections(channelStore.getState().channels, query);
    candidates = [...sections.text, ...sections.voice];
  };

  const items = (): HTMLElement[] => (overlay ? [...overlay.querySelectorAll<HTMLElement>('.qs__item')] : []);

  /** Moves the highlight to the selected item and scrolls it into view; nothing is redrawn. */
  const highlight = (scroll: boolean): void => {
    for (const el of items()) {
      const on = Number(el.dataset.index) === selected;
      el.classList.toggle('qs__item--active', on);
      if (on && scroll) el.scrollIntoView?.({ block: 'nearest' });
    }
  };

  const onInput = (e: Event): void => {
    query = (e.target as HTMLInputElement).value.trim();
    recompute();
    selected = 0;
    draw();
  };

  const onInputKey = (e: KeyboardEvent): void => {
    const n = candidates.length;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (n === 0) return;
      selected = e.key === 'ArrowDown' ? (selected + 1) % n : (selected - 1 + n) % n;
      highlight(true);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const pick = candidates[selected];
      if (pick) choose(pick.id, pick.type);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      close();
    }
  };

  const onItemClick = (e: MouseEvent): void => {
    const el = e.currentTarget as HTMLElement;
    const type = (el.dataset.channeltype as ChannelType | undefined) ?? 'text';
    choose(Number(el.dataset.channelid), type);
  };

  const onItemHover = (e: MouseEvent): void => {
    const index = Number((e.currentTarget as HTMLElement).dataset.index);
    if (index === selected) return;
    selected = index;
    highlight(false);
  };

  // One icon node per channel, kept across redraws so that a keystroke builds no new drawings.
  const icons = new Map<string, SVGSVGElement>();
  const iconFor = (c: ChannelEntry): SVGSVGElement => {
    const name = c.type === 'voice' ? 'volume-2' : 'hash';
    const key = `${c.id}:${name}`;
    let icon = icons.get(key);
    if (!icon) icons.set(key, (icon = renderIcon(name, 16)));
    return icon;
  };

  const item = (c: ChannelEntry, index: number) =>
    html`<div
      class="qs__item"
      data-channelid=${String(c.id)}
      data-channeltype=${c.type}
      data-index=${String(index)}
      @click=${onItemClick}
      @mousemove=${onItemHover}
    >
      <span class="qs__item-icon">${iconFor(c)}</span>
      <span class="qs__item-info"
        ><span class="qs__item-name">${c.name}</span>${
          c.category !== null ? html`<span class="qs__item-category">${c.category}</span>` : nothing
        }</span
      >
    </div>`;

  const results = () => {
    if (candidates.length === 0) return html`<div class="qs__empty">${translate('quickSwitcher.noResults')}</div>`;
    const voiceStart = sections.text.length;
    return html`${
      sections.text.length > 0
        ? html`<div class="qs__section-label">${translate('quickSwitcher.textChannels')}</div>
            ${repeat(
              sections.text,
              (c) => c.id,
              (c, i) => item(c, i),
            )}`
        : nothing
    }${
      sections.voice.length > 0
        ? html`<div class="qs__section-label">${translate('quickSwitcher.voiceChannels')}</div>
            ${repeat(
              sections.voice,
              (c) => c.id,
              (c, i) => item(c, voiceStart + i),
            )}`
        : nothing
    }`;
  };

  const searchIcon = renderIcon('search', 18);

  function draw(): void {
    if (!overlay) return;
    render(
      html`<div class="qs-modal" role="dialog">
        <div class="qs__header">
          <span class="qs__search-icon">${searchIcon}</span>
          <input
            class="qs__input"
            type="text"
            autocomplete="off"
            spellcheck="false"
            placeholder=${translate('quickSwitcher.placeholder')}
            @input=${onInput}
            @keydown=${onInputKey}
          />
          <kbd class="qs__hint">ESC</kbd>
        </div>
        <div class="qs__results">${results()}</div>
      </div>`,
      overlay,
    );
    highlight(false);
  }

  return {
    mount(parent) {
      if (overlay || scope.destroyed) return;
      overlay = document.createElement('div');
      overlay.className = 'qs-overlay';
      recompute();
      selected = 0;
      draw();
      const backdrop = overlay;
      scope.onEvent(backdrop, 'click', (e) => {
        if (e.target === backdrop) close();
      });
      scope.onEvent(document, 'keydown', (e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          close();
        } else if (isToggleKey(e)) {
          e.preventDefault();
          closedByView.add(e);
          close();
        }
      });
      scope.onStoreChange(
        channelStore,
        (s) => s.channels,
        () => {
          recompute();
          selected = candidates.length === 0 ? 0 : Math.min(Math.max(selected, 0), candidates.length - 1);
          draw();
        },
      );
      parent.appendChild(backdrop);
      frame = requestAnimationFrame(() => {
        frame = null;
        backdrop.querySelector<HTMLInputElement>('.qs__input')?.focus();
      });
    },
    destroy() {
      if (scope.destroyed) return;
      scope.destroy();
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
      icons.clear();
      if (overlay) {
        render(nothing, overlay);
        overlay.remove();
      }
      overlay = null;
    },
  };
}

export interface QuickSwitcherControllerHandle {
  open(): void;
  /** Registers the Ctrl+K toggle; the returned function removes it and closes an open switcher. */
  attach(): () => void;
}

/**
 * The one switcher of the main page. Its document key handler is registered
 * when the page attaches it, before any view's, so on Ctrl+K it runs first:
 * it closes the open view (whose handler, removed with it, then never runs)
 * or opens one (whose handler, added during this press, does not hear it).
 * Were the order turned round, one press would close and reopen the
 * switcher: a press the view already answered is therefore left alone.
 */
export function QuickSwitcherController(
  getContainer: () => HTMLElement | null,
  // The voice join through the WebSocket client is not available yet; a voice choice answers so.
  _ws: WsClient,
): QuickSwitcherControllerHandle {
  let current: QuickSwitcherView | null = null;

  const close = (): void => {
    const view = current;
    current = null;
    view?.destroy();
  };

  const open = (): void => {
    if (current) return;
    const container = getContainer();
    if (!container) return;
    const view = QuickSwitcher({
      onSelectChannel(id, type) {
        if (type === 'voice') showNotAvailableYet('voice join from the quick switcher');
        else channelStore.selectChannel(id);
      },
      onClose: () => {
        if (current === view) close();
      },
    });
    current = view;
    view.mount(container);
  };

  return {
    open,
    attach() {
      const onKey = (e: KeyboardEvent): void => {
        if (!isToggleKey(e) || closedByView.has(e)) return;
        e.preventDefault();
        if (current) close();
        else open();
      };
      document.addEventListener('keydown', onKey);
      return () => {
        document.removeEventListener('keydown', onKey);
        close();
      };
    },
  };
}

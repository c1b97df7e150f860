// The sticker picker: one tab per pack (the favourites first), the active
// pack's grid, a press-and-hold peek and a context menu that adds or removes
// a favourite.
import { html, nothing, render, type TemplateResult } from 'lit-html';
import { repeat } from 'lit-html/directives/repeat.js';
import { DisposableScope } from '../shell/disposable';
import { translate } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { showContextMenu } from '../shell/kit/context_menu';
import {
  addFavoriteSticker,
  FAVORITES_CHANGED_EVENT,
  FAVORITES_PACK,
  isFavoriteSticker,
  loadStickers,
  pickerPacks,
  removeFavoriteSticker,
  stickersLoaded,
  type Sticker,
  type StickerPack,
} from './sticker_catalogue';
import { renderSticker } from './stickers';
import { stopAnimation } from './stickers_lottie';
import './stickers.css';

export const PRESS_MS = 250;
export const PEEK_PX = 240;

export interface StickerPickerOptions {
  onSelect: (url: string) => void;
  onClose: () => void;
  initialPack?: string | null | undefined;
}

export interface StickerPickerHandle {
  element: HTMLElement;
  destroy: () => void;
}

export function StickerPicker(options: StickerPickerOptions): StickerPickerHandle {
  const scope = new DisposableScope();
  const element = document.createElement('div');
  element.className = 'sticker-picker open';
  element.dataset.testid = 'sticker-picker';
  render(
    html`<div class="sp-tabs"></div>
      <div class="sp-scroll-area"></div>`,
    element,
  );
  const tabs = element.querySelector<HTMLElement>('.sp-tabs')!;
  const area = element.querySelector<HTMLElement>('.sp-scroll-area')!;

  let packs: StickerPack[] = [];
  let active: string | null = null;
  let built = false;
  let peek: HTMLElement | null = null;
  let pressTimer: ReturnType<typeof setTimeout> | null = null;
  let pressed: HTMLElement | null = null;
  /** The tabs' drawn stickers of this build, so that switching tabs keeps them. */
  let tabIcons = new Map<string, HTMLElement>();

  const endPress = (): void => {
    if (pressTimer !== null) clearTimeout(pressTimer);
    pressTimer = null;
    pressed?.classList.remove('sp-item--pressed');
    pressed = null;
    if (peek) {
      stopAnimation(peek.querySelector('.sp-lottie') ?? peek);
      peek.remove();
    }
    peek = null;
  };
  scope.addCleanup(endPress);

  const showPeek = (item: HTMLElement, sticker: Sticker): void => {
    item.classList.add('sp-item--pressed');
    pressed = item;
    const r = item.getBoundingClientRect();
    const left = Math.min(Math.max(0, r.left + r.width / 2 - PEEK_PX / 2), Math.max(0, window.innerWidth - PEEK_PX));
    const top = Math.min(Math.max(0, r.top + r.height / 2 - PEEK_PX / 2), Math.max(0, window.innerHeight - PEEK_PX));
    const box = document.createElement('div');
    box.className = 'sp-peek';
    box.style.left = `${left}px`;
    box.style.top = `${top}px`;
    box.style.width = `${PEEK_PX}px`;
    box.style.height = `${PEEK_PX}px`;
    document.body.appendChild(box);
    box.appendChild(renderSticker(sticker));
    peek = box;
  };

  const onPointerDown = (sticker: Sticker) => (e: PointerEvent) => {
    if (e.button !== 0) return;
    endPress();
    const item = e.currentTarget as HTMLElement;
    pressTimer = setTimeout(() => {
      pressTimer = null;
      if (!scope.destroyed) showPeek(item, sticker);
    }, PRESS_MS);
  };

  const onContextMenu = (sticker: Sticker) => (e: MouseEvent) => {
    e.preventDefault();
    endPress();
    const favorite = isFavoriteSticker(sticker.url);
    showContextMenu({
      x: e.clientX,
      y: e.clientY,
      signal: scope.signal,
      className: 'sp-context-menu',
      items: [
        {
          icon: 'star',
          label: translate(favorite ? 'sticker.removeFavorite' : 'sticker.addFavorite'),
          onClick: () => (favorite ? removeFavoriteSticker(sticker.url) : addFavoriteSticker(sticker.url)),
        },
      ],
    });
  };

  const select = (sticker: Sticker) => () => {
    endPress();
    options.onSelect(sticker.url);
    options.onClose();
  };

  const tabIcon = (sticker: Sticker): HTMLElement => {
    let el = tabIcons.get(sticker.url);
    if (!el) {
      el = renderSticker(sticker);
      tabIcons.set(sticker.url, el);
    }
    return el;
  };

  const stopAnimationsIn = (root: Element): void => {
    for (const box of Array.from(root.querySelectorAll('.sp-lottie'))) stopAnimation(box);
  };

  const tabView = (pack: StickerPack): TemplateResult => {
    const favorites = pack.pack === FAVORITES_PACK;
    const title = favorites ? translate('sticker.favoritesTab') : pack.pack;
    const first = pack.stickers[0];
    return html`<button
      type="button"
      class=${pack.pack === active ? 'sp-tab active' : 'sp-tab'}
      title=${title}
      data-pack=${pack.pack}
      @click=${() => activate(pack.pack)}
    >
      ${favorites ? renderIcon('star', 18) : first ? tabIcon(first) : nothing}
    </button>`;
  };

  const itemView = (sticker: Sticker): TemplateResult =>
    html`<div
      class="sp-item"
      title=${sticker.name}
      data-url=${sticker.url}
      @click=${select(sticker)}
      @pointerdown=${onPointerDown(sticker)}
      @pointerup=${endPress}
      @pointercancel=${endPress}
      @pointerleave=${endPress}
      @contextmenu=${onContextMenu(sticker)}
    >
      ${renderSticker(sticker)}
    </div>`;

  const draw = (): void => {
    if (packs.length === 0) {
      render(nothing, tabs);
      render(html`<div class="sp-empty">${translate('sticker.noStickers')}</div>`, area);
      return;
    }
    const pack = packs.find((p) => p.pack === active) ?? packs[0]!;
    render(
      repeat(
        packs,
        (p) => p.pack,
        (p) => tabView(p),
      ),
      tabs,
    );
    render(
      html`<div class="sp-grid">
        ${repeat(
          pack.stickers,
          (s) => s.url,
          (s) => itemView(s),
        )}
      </div>`,
      area,
    );
    const tab = tabs.querySelector<HTMLElement>('.sp-tab.active');
    tab?.scrollIntoView?.({ block: 'nearest', inline: 'center' });
  };

  const activate = (pack: string): void => {
    if (pack === active && area.querySelector('.sp-grid .sp-item')) return;
    endPress();
    active = pack;
    // A new pack's grid is drawn anew: the old one's stickers go with their nodes.
    stopAnimationsIn(area);
    render(nothing, area);
    draw();
  };

  const build = (): void => {
    if (scope.destroyed) return;
    built = true;
    packs = pickerPacks();
    const has = (name: string | null | undefined): name is string =>
      typeof name === 'string' && packs.some((p) => p.pack === name);
    if (!has(active)) active = has(options.initialPack) ? options.initialPack : (packs[0]?.pack ?? null);
    stopAnimationsIn(element);
    tabIcons = new Map();
    render(nothing, tabs);
    render(nothing, area);
    draw();
  };

  scope.onEvent(tabs, 'wheel', (e: WheelEvent) => {
    if (e.deltaY === 0 || tabs.scrollWidth <= tabs.clientWidth) return;
    e.preventDefault();
    tabs.scrollLeft += e.deltaY;
  });
  scope.onEvent(document, 'keydown', (e: KeyboardEvent) => {
    if (e.key === 'Escape') options.onClose();
  });
  scope.onEvent(window, FAVORITES_CHANGED_EVENT, () => {
    if (built) build();
  });

  if (stickersLoaded()) {
    build();
  } else {
    render(html`<div class="sp-empty">${translate('gif.loading')}</div>`, area);
    void loadStickers().then(build);
  }

  return {
    element,
    destroy: () => {
      scope.destroy();
      stopAnimationsIn(element);
      render(nothing, tabs);
      render(nothing, area);
      element.remove();
    },
  };
}

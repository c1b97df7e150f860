// The composer's media picker: the emoji picker and the sticker picker under
// two tabs, opening on the tab last shown.
import { html, render } from 'lit-html';
import { DisposableScope } from '../shell/disposable';
import { translate } from '../shell/i18n';
import { createLogger } from '../shell/logger';
import { EmojiPicker } from './emoji_picker';
import { StickerPicker } from './stickers_picker';
import './stickers.css';

const log = createLogger('stickers');

export type MediaPickerTab = 'emoji' | 'sticker';
export const LAST_TAB_KEY = 'mediaPickerLastTab';

export interface MediaPickerOptions {
  initialTab?: MediaPickerTab | null | undefined;
  initialStickerPack?: string | null | undefined;
  onEmojiSelect: (emoji: string) => void;
  onStickerSelect: (url: string) => void;
  onClose: () => void;
}

export interface MediaPickerHandle {
  element: HTMLElement;
  destroy: () => void;
}

/** The tab last shown: "sticker" when stored so, else "emoji". */
export function lastPickerTab(): MediaPickerTab {
  try {
    return localStorage.getItem(LAST_TAB_KEY) === 'sticker' ? 'sticker' : 'emoji';
  } catch {
    return 'emoji';
  }
}

function storeTab(tab: MediaPickerTab): void {
  try {
    localStorage.setItem(LAST_TAB_KEY, tab);
  } catch (err) {
    log.warn('Could not store the picker tab', { err: String(err) });
  }
}

export function MediaPicker(options: MediaPickerOptions): MediaPickerHandle {
  const scope = new DisposableScope();
  const element = document.createElement('div');
  element.className = 'media-picker open';
  element.dataset.testid = 'media-picker';
  let shown: MediaPickerTab | null = null;
  let picker: { element: HTMLElement; destroy: () => void } | null = null;
  let packUsed = false;

  const draw = (): void => {
    const tab = (name: MediaPickerTab, key: 'input.emoji' | 'input.stickers') =>
      html`<button
        type="button"
        class=${shown === name ? 'mp-tab active' : 'mp-tab'}
        data-tab=${name}
        @click=${() => show(name)}
      >
        ${translate(key)}
      </button>`;
    render(
      html`<div class="mp-tabs">${tab('emoji', 'input.emoji')}${tab('sticker', 'input.stickers')}</div>
        <div class="mp-content"></div>`,
      element,
    );
  };

  const show = (name: MediaPickerTab): void => {
    if (scope.destroyed || name === shown) return;
    picker?.destroy();
    picker = null;
    shown = name;
    storeTab(name);
    draw();
    const content = element.querySelector<HTMLElement>('.mp-content')!;
    if (name === 'emoji') {
      picker = EmojiPicker({ onSelect: options.onEmojiSelect, onClose: options.onClose });
    } else {
      const initialPack = packUsed ? null : (options.initialStickerPack ?? null);
      packUsed = true;
      picker = StickerPicker({ onSelect: options.onStickerSelect, onClose: options.onClose, initialPack });
    }
    content.appendChild(picker.element);
  };

  show(options.initialTab === 'emoji' || options.initialTab === 'sticker' ? options.initialTab : lastPickerTab());

  return {
    element,
    destroy: () => {
      scope.destroy();
      picker?.destroy();
      picker = null;
      element.remove();
    },
  };
}

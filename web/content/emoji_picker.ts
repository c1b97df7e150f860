// Placeholder of the emoji picker, which its own module replaces: the media
// picker mounts its emoji tab through this interface. The picker itself is
// not available yet; the tab says so.
import { html, render } from 'lit-html';
import { createLogger } from '../shell/logger';

const log = createLogger('emoji');

export interface EmojiPickerOptions {
  onSelect: (emoji: string) => void;
  onClose: () => void;
}

export interface EmojiPickerHandle {
  element: HTMLElement;
  destroy: () => void;
}

export function EmojiPicker(_options: EmojiPickerOptions): EmojiPickerHandle {
  log.info('The emoji picker is not available yet');
  const element = document.createElement('div');
  element.className = 'emoji-picker open';
  render(html`<div class="ep-empty">The emoji picker is not available yet</div>`, element);
  return { element, destroy: () => element.remove() };
}

// Dialogs over a dimmed backdrop. A dialog is open from `openModal` until the
// first of its close function, a backdrop click, Escape, the Android back
// button or its owner's abort; `onClose` runs exactly once. Focus is left
// where it is.
import { pushBackHandler } from '../back_handlers';
import { makeElement, type ElementAttributes } from '../dom';
import { isAndroid } from '../platform';
import './kit.css';

export interface ModalOptions {
  content: HTMLElement;
  onClose?: () => void;
  /** A click on the backdrop itself closes (default true). */
  closeOnBackdrop?: boolean;
  /** Escape, and on Android the back button, closes (default true). */
  closeOnEscape?: boolean;
  /** Extra class of the dialog box. */
  className?: string;
  /** Attributes set on the backdrop; a "class" here replaces the backdrop's own classes. */
  overlayAttrs?: ElementAttributes;
  /** Abort signal of the owner: its abort closes the dialog. */
  signal?: AbortSignal;
}

export interface ModalHandle {
  overlay: HTMLElement;
  modal: HTMLElement;
  close: () => void;
  /** The same function as `close`. */
  destroy: () => void;
}

export function openModal(options: ModalOptions, parent: HTMLElement = document.body): ModalHandle {
  const overlay = makeElement('div', { class: 'modal-overlay visible', ...options.overlayAttrs });
  const modal = makeElement('div', { class: options.className ? `modal ${options.className}` : 'modal' });
  modal.appendChild(options.content);
  overlay.appendChild(modal);

  // Ends every listener and back-button entry of this dialog.
  const own = new AbortController();
  let closed = false;
  const close = (): void => {
    if (closed) return;
    closed = true;
    overlay.remove();
    own.abort();
    options.onClose?.();
  };

  if (options.closeOnBackdrop ?? true) {
    overlay.addEventListener(
      'click',
      (e) => {
        if (e.target === overlay) close();
      },
      { signal: own.signal },
    );
  }
  if (options.closeOnEscape ?? true) {
    document.addEventListener(
      'keydown',
      (e) => {
        if (e.key === 'Escape') close();
      },
      { signal: own.signal },
    );
    if (isAndroid()) pushBackHandler(close, own.signal);
  }

  parent.appendChild(overlay);

  const owner = options.signal;
  if (owner) {
    if (owner.aborted) close();
    else owner.addEventListener('abort', close, { once: true, signal: own.signal });
  }

  return { overlay, modal, close, destroy: close };
}

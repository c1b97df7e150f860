// Short in-window messages at the bottom of the main page. The main page owns
// the one stack and registers it while it is up; toasts shown at any other
// time are dropped.
import { makeElement } from '../dom';
import './kit.css';

export type ToastKind = 'info' | 'success' | 'error';

export const MAX_TOASTS = 5;
export const DEFAULT_TOAST_MS = 5_000;
/** Longest wait for the fade-out transition before the element goes anyway. */
const FADE_OUT_MS = 400;

export interface ToastStack {
  mount(parent: HTMLElement): void;
  show(text: string, kind?: ToastKind, lifeMs?: number): void;
  clear(): void;
  destroy(): void;
}

interface ShownToast {
  element: HTMLElement;
  timer: ReturnType<typeof setTimeout>;
}

export function createToastStack(): ToastStack {
  let container: HTMLElement | null = null;
  let shown: ShownToast[] = [];

  const dismiss = (toast: ShownToast): void => {
    const index = shown.indexOf(toast);
    if (index < 0) return;
    shown.splice(index, 1);
    clearTimeout(toast.timer);
    const el = toast.element;
    el.classList.remove('show');
    let removed = false;
    const remove = (): void => {
      if (removed) return;
      removed = true;
      clearTimeout(fallback);
      el.remove();
    };
    const fallback = setTimeout(remove, FADE_OUT_MS);
    el.addEventListener('transitionend', (e) => {
      if (e.target === el) remove();
    });
  };

  const clear = (): void => {
    for (const toast of shown.slice()) dismiss(toast);
  };

  return {
    mount(parent) {
      if (!container) container = makeElement('div', { class: 'toast-container', 'data-testid': 'toast-container' });
      parent.appendChild(container);
    },
    show(text, kind = 'info', lifeMs = DEFAULT_TOAST_MS) {
      if (!container) return;
      while (shown.length >= MAX_TOASTS) dismiss(shown[0]!);
      const element = makeElement('div', { class: `toast toast-${kind}`, 'data-testid': 'toast' }, text);
      const toast: ShownToast = { element, timer: setTimeout(() => dismiss(toast), lifeMs) };
      shown.push(toast);
      container.appendChild(element);
      // Two frames, so that the first style with the toast in place is drawn before it fades in.
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          if (shown.includes(toast)) element.classList.add('show');
        }),
      );
    },
    clear,
    destroy() {
      clear();
      container?.remove();
      container = null;
      shown = [];
    },
  };
}

let registered: ToastStack | null = null;

export function setToastStack(stack: ToastStack): void {
  registered = stack;
}

export function clearToastStack(): void {
  registered = null;
}

/** Shows a toast on the registered stack; without one the toast is dropped. */
export function showToast(text: string, kind: ToastKind = 'info', lifeMs?: number): void {
  if (!registered) return;
  if (lifeMs === undefined) registered.show(text, kind);
  else registered.show(text, kind, lifeMs);
}

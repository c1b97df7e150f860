// Guarded mounting of views and the window-wide handlers that log what
// escapes them.
import { appendChildren, clearChildren, makeElement } from './dom';
import { translate } from './i18n';
import { createLogger } from './logger';

export interface View {
  mount(container: HTMLElement): void;
}

const log = createLogger('safe-render');

/** The host's error for a handle of a host resource that was already released. */
const RELEASED_RESOURCE = /resource id .+ is invalid/;

function setStyles(el: HTMLElement, styles: Readonly<Record<string, string>>): void {
  for (const [name, value] of Object.entries(styles)) el.style.setProperty(name, value);
}

/** Mounts the view; what its mount throws is logged and shown as an error box. */
export function safeMount(view: View, container: HTMLElement): void {
  try {
    view.mount(container);
  } catch (err) {
    log.error('Component mount failed', err);
    renderMountError(container, err);
  }
}

/** Replaces the container's content with one error box (and the message of an error object). */
export function renderMountError(container: HTMLElement, error: unknown): void {
  clearChildren(container);
  const box = makeElement('div', { class: 'safe-render-error' }, translate('safeRender.error'));
  setStyles(box, {
    padding: '16px',
    color: '#f23f43',
    background: '#2b2d31',
    'border-radius': '8px',
    'font-size': '13px',
    margin: '8px',
  });
  if (error instanceof Error) {
    const detail = makeElement('pre', { class: 'safe-render-error-detail' }, error.message);
    setStyles(detail, {
      color: '#949ba4',
      'font-size': '11px',
      'margin-top': '8px',
      'white-space': 'pre-wrap',
      'word-break': 'break-all',
    });
    appendChildren(box, detail);
  }
  appendChildren(container, box);
}

function reasonText(reason: unknown): string {
  if (reason instanceof Error) return reason.stack || reason.message;
  return String(reason);
}

/** Logs uncaught errors and unhandled rejections of this window. */
export function installErrorHandlers(): void {
  window.addEventListener('error', (e: ErrorEvent) => {
    log.error('Uncaught error', {
      message: e.message,
      filename: e.filename,
      lineno: e.lineno,
      colno: e.colno,
      error: e.error instanceof Error ? (e.error.stack ?? String(e.error)) : String(e.error),
    });
  });
  window.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
    const reason = reasonText(e.reason);
    if (RELEASED_RESOURCE.test(reason)) {
      log.debug('Host resource was already freed; benign', { reason });
      e.preventDefault();
      return;
    }
    log.error('Unhandled promise rejection', { reason });
  });
  log.info('Global error handlers installed');
}

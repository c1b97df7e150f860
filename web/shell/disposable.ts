// The lifetime of one view: its listeners, store subscriptions and timers are
// collected here and ended together by `destroy`.
import { createLogger } from './logger';
import type { ObservableStore } from './store';

const log = createLogger('disposable-scope');

export class DisposableScope {
  private readonly controller = new AbortController();
  private cleanups: Array<() => void> = [];
  private isDestroyed = false;

  /** Aborted by `destroy`; hand it to listeners and to child widgets (menus, tooltips). */
  get signal(): AbortSignal {
    return this.controller.signal;
  }

  get destroyed(): boolean {
    return this.isDestroyed;
  }

  /** Runs `fn` at `destroy`, or at once when the scope is already destroyed. */
  addCleanup(fn: () => void): void {
    if (this.isDestroyed) {
      runCleanup(fn);
      return;
    }
    this.cleanups.push(fn);
  }

  /** Subscribes to the selected part of the store until `destroy`. */
  onStoreChange<S, T>(store: ObservableStore<S>, selector: (state: S) => T, listener: (value: T) => void): void {
    this.addCleanup(store.subscribeSelector(selector, listener));
  }

  /** Adds the listener bound to the scope's signal; nothing once the scope is destroyed. */
  onEvent<K extends keyof WindowEventMap>(
    target: Window,
    type: K,
    listener: (event: WindowEventMap[K]) => void,
    options?: AddEventListenerOptions,
  ): void;
  onEvent<K extends keyof DocumentEventMap>(
    target: Document,
    type: K,
    listener: (event: DocumentEventMap[K]) => void,
    options?: AddEventListenerOptions,
  ): void;
  onEvent<K extends keyof HTMLElementEventMap>(
    target: HTMLElement,
    type: K,
    listener: (event: HTMLElementEventMap[K]) => void,
    options?: AddEventListenerOptions,
  ): void;
  onEvent(target: EventTarget, type: string, listener: (event: Event) => void, options?: AddEventListenerOptions): void;
  onEvent(
    target: EventTarget,
    type: string,
    listener: (event: Event) => void,
    options?: AddEventListenerOptions,
  ): void {
    if (this.isDestroyed) return;
    target.addEventListener(type, listener, { ...options, signal: this.controller.signal });
  }

  /** A repeating timer, cancelled at `destroy`. */
  onInterval(fn: () => void, ms: number): void {
    const id = setInterval(fn, ms);
    this.addCleanup(() => clearInterval(id));
  }

  /**
   * Ends everything the scope holds: aborts the signal, then runs the cleanups
   * in the order they were added. A cleanup that throws is logged and the
   * ones after it still run, since the scope is already marked destroyed and
   * would never be asked again. Later calls do nothing.
   */
  destroy(): void {
    if (this.isDestroyed) return;
    this.isDestroyed = true;
    this.controller.abort();
    const pending = this.cleanups;
    this.cleanups = [];
    for (const fn of pending) runCleanup(fn);
  }
}

function runCleanup(fn: () => void): void {
  try {
    fn();
  } catch (err) {
    log.error('Cleanup failed', err);
  }
}

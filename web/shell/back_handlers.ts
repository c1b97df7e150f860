// The Android back button: every overlay that Back should close registers its
// close action here, and one press closes the newest. The host's back-button
// listener is held exactly while at least one action is registered, so that
// with none the button keeps the host's own behaviour.
import { createLogger } from './logger';
import { isAndroid } from './platform';

/** Registers the host's back-button listener; resolves with the function that unregisters it. */
export type BackButtonRegistrar = (handler: () => void) => Promise<() => void | Promise<void>>;

const log = createLogger('android-back');

const notAvailable: BackButtonRegistrar = () => Promise.reject(new Error('back button listener not available yet'));

let registrar: BackButtonRegistrar = notAvailable;
const stack: Array<() => void> = [];
let registration: (() => void | Promise<void>) | null = null;
let registering = false;

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** Sets how the host's back-button listener is registered (the Android shell's binding). */
export function setBackButtonRegistrar(next: BackButtonRegistrar): void {
  registrar = next;
}

function onBackButton(): void {
  const action = stack.pop();
  if (action) {
    try {
      action();
    } catch (err) {
      log.error('closing on back failed', { error: errorText(err) });
    }
  }
  syncRegistration();
}

function syncRegistration(): void {
  if (stack.length > 0 && registration === null && !registering) {
    registering = true;
    let pending: Promise<() => void | Promise<void>>;
    try {
      pending = registrar(onBackButton);
    } catch (err) {
      pending = Promise.reject(err);
    }
    pending.then(
      (unregister) => {
        registering = false;
        registration = unregister;
        syncRegistration();
      },
      (err: unknown) => {
        registering = false;
        log.warn('back button listener not registered', { error: errorText(err) });
      },
    );
  } else if (stack.length === 0 && registration !== null) {
    const unregister = registration;
    registration = null;
    try {
      void Promise.resolve(unregister()).catch(() => undefined);
    } catch {
      /* the listener is gone either way */
    }
  }
}

/**
 * Registers a close action for the back button; returns the function that
 * removes it again (also run when `signal` aborts). Outside Android, or with
 * an aborted signal, nothing is registered.
 */
export function pushBackHandler(close: () => void, signal?: AbortSignal): () => void {
  if (!isAndroid() || signal?.aborted) return () => undefined;
  const entry = (): void => close();
  stack.push(entry);
  syncRegistration();
  const remove = (): void => {
    const index = stack.lastIndexOf(entry);
    if (index >= 0) stack.splice(index, 1);
    syncRegistration();
  };
  signal?.addEventListener('abort', remove, { once: true });
  return remove;
}

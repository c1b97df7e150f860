// Host events: listening, and sending to every window or one.
import { asError, requireBridge } from './bridge';

/**
 * Listens to a host event. Resolves with the function that stops listening
 * (calling it twice is harmless). Events sent before the listener is in place
 * are not delivered.
 */
export async function listenEvent<T>(name: string, handler: (e: { payload: T }) => void): Promise<() => void> {
  const ipc = requireBridge();
  const id = ipc.listen(name, (e) => handler({ payload: e.payload as T }));
  let listening = true;
  return () => {
    if (!listening) return;
    listening = false;
    ipc.unlisten(name, id);
  };
}

/** Sends an event to every window. */
export async function emitEvent(name: string, payload?: unknown): Promise<void> {
  const ipc = requireBridge();
  try {
    await ipc.emit(name, payload === undefined ? null : payload);
  } catch (reason) {
    throw asError(reason);
  }
}

/** Sends an event to the window with that label only. */
export async function emitEventTo(targetLabel: string, name: string, payload?: unknown): Promise<void> {
  const ipc = requireBridge();
  try {
    await ipc.emit(name, payload === undefined ? null : payload, targetLabel);
  } catch (reason) {
    throw asError(reason);
  }
}

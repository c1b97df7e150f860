// The host's page bridge: the object the host injects into the application's
// own pages, and the one error every call gives without it.

declare global {
  interface Window {
    __HALVO_IPC__?: HalvoIpc;
  }
}

/** What the host injects into the application's own pages. */
export interface HalvoIpc {
  readonly label: string;
  invoke(cmd: string, args: object): Promise<unknown>;
  listen(event: string, cb: (e: { event: string; payload: unknown }) => void): number;
  unlisten(event: string, id: number): void;
  emit(event: string, payload: unknown, target?: string): Promise<void>;
  channel(onmessage: (data: ArrayBuffer) => void): { id: number; release?: () => void };
}

export const BRIDGE_UNAVAILABLE = 'native bridge unavailable';

function bridge(): HalvoIpc | undefined {
  if (typeof window === 'undefined') return undefined;
  const ipc = window.__HALVO_IPC__;
  return ipc && typeof ipc.invoke === 'function' ? ipc : undefined;
}

export function requireBridge(): HalvoIpc {
  const ipc = bridge();
  if (!ipc) throw new Error(BRIDGE_UNAVAILABLE);
  return ipc;
}

/** True in the desktop (and mobile) shells, where the host's bridge exists. */
export function hasNativeBridge(): boolean {
  return bridge() !== undefined;
}

/** The host answers failures with a text; anything else is turned into one. */
export function asError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  if (typeof reason === 'string') return new Error(reason);
  try {
    return new Error(JSON.stringify(reason) ?? String(reason));
  } catch {
    return new Error(String(reason));
  }
}

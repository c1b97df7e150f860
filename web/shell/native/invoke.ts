// Commands: a host command or operation invoked by name.
import { asError, requireBridge } from './bridge';
import { ByteChannel } from './channels';

/** Replaces byte channels (at any depth of plain objects and arrays) by the host's form. */
function hostArgs(value: unknown): unknown {
  if (value instanceof ByteChannel) return value.toJSON();
  if (Array.isArray(value)) return value.map(hostArgs);
  if (value !== null && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype) {
    const out: Record<string, unknown> = {};
    for (const [key, inner] of Object.entries(value)) out[key] = hostArgs(inner);
    return out;
  }
  return value;
}

/**
 * Invokes a host command or operation by name. Resolves with its JSON answer;
 * rejects with an Error whose message is the host's error text.
 */
export async function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const ipc = requireBridge();
  try {
    return (await ipc.invoke(name, hostArgs(args) as object)) as T;
  } catch (reason) {
    throw asError(reason);
  }
}

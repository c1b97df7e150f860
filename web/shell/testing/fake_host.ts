// A stand-in for the host's page bridge in unit tests: records every call,
// answers with the handlers a test sets, and sends events and byte-channel
// messages to the page as the host would.
import type { HalvoIpc } from '../native';

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Handler = (args: Record<string, unknown>) => unknown;

export class FakeHost {
  readonly calls: RecordedCall[] = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly listeners = new Map<string, Map<number, (e: { event: string; payload: unknown }) => void>>();
  private readonly channels = new Map<number, (data: ArrayBuffer) => void>();
  private nextId = 1;

  /** Sets the answer of one operation; a handler that throws a text rejects with it. */
  handle(cmd: string, handler: Handler): void {
    this.handlers.set(cmd, handler);
  }

  callsOf(cmd: string): Array<Record<string, unknown>> {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /** Delivers an event to this page's listeners. */
  fire(event: string, payload: unknown): void {
    for (const cb of [...(this.listeners.get(event)?.values() ?? [])]) cb({ event, payload });
  }

  sendOnChannel(id: number, bytes: Uint8Array): void {
    const copy = bytes.slice();
    this.channels.get(id)?.(copy.buffer);
  }

  readonly ipc: HalvoIpc;

  constructor(readonly label = 'main') {
    this.ipc = this.makeIpc();
  }

  private makeIpc(): HalvoIpc {
    return {
      label: this.label,
      invoke: (cmd, args) => {
        // The real bridge sends the arguments as JSON text.
        const sent = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
        this.calls.push({ cmd, args: sent });
        const handler = this.handlers.get(cmd);
        if (!handler) return Promise.resolve(null);
        try {
          return Promise.resolve(handler(sent));
        } catch (err) {
          return Promise.reject(err);
        }
      },
      listen: (event, cb) => {
        const id = this.nextId++;
        if (!this.listeners.has(event)) this.listeners.set(event, new Map());
        this.listeners.get(event)!.set(id, cb);
        return id;
      },
      unlisten: (event, id) => {
        this.listeners.get(event)?.delete(id);
      },
      emit: (event, payload, target) => {
        const args: Record<string, unknown> = { event, payload };
        if (target !== undefined) args.target = target;
        this.calls.push({ cmd: target === undefined ? 'plugin:event|emit' : 'plugin:event|emit_to', args });
        return Promise.resolve();
      },
      channel: (onmessage) => {
        const id = this.nextId++;
        this.channels.set(id, onmessage);
        return { id };
      },
    };
  }

  install(): this {
    Object.defineProperty(window, '__HALVO_IPC__', { value: this.ipc, configurable: true, writable: true });
    return this;
  }

  static uninstall(): void {
    delete (window as { __HALVO_IPC__?: HalvoIpc }).__HALVO_IPC__;
  }
}

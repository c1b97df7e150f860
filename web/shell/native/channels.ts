// Byte channels: raw byte messages from the host to the page.
import { requireBridge } from './bridge';

/**
 * A channel the host writes raw byte messages to. Pass it as a command
 * argument; the host receives its id. Each message arrives, in sending
 * order, as one ArrayBuffer handed to `onmessage`.
 */
export class ByteChannel {
  onmessage: ((data: ArrayBuffer) => void) | null = null;
  readonly id: number;
  private readonly releaseHandle: (() => void) | undefined;

  constructor() {
    const handle = requireBridge().channel((data) => {
      this.onmessage?.(data);
    });
    this.id = handle.id;
    this.releaseHandle = handle.release;
  }

  /** Ends the page's end of the channel: nothing more arrives on it. */
  release(): void {
    this.onmessage = null;
    this.releaseHandle?.();
  }

  /** The channel's reference as the host takes it: "__CHANNEL__:<id>". */
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

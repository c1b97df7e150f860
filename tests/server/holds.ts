// Holding answers back: a test asks the server to keep the next answer of a
// kind (a REST route or a WebSocket answer frame) until it releases it, to
// stage the races a client must survive. The answer is made when its request
// arrives and written only on release.

export class Hold {
  /** Resolves once an answer is being held. */
  readonly arrived: Promise<void>;
  private markArrived!: () => void;
  private pending: (() => void) | undefined;
  private released = false;

  constructor(readonly kind: string) {
    this.arrived = new Promise((resolve) => (this.markArrived = resolve));
  }

  /** Keeps `send` until `release` (or runs it at once when released already). */
  park(send: () => void): void {
    this.markArrived();
    if (this.released) send();
    else this.pending = send;
  }

  /** Writes the held answer; an answer that comes later is written at once. */
  release(): void {
    this.released = true;
    const send = this.pending;
    this.pending = undefined;
    send?.();
  }
}

export class Holds {
  private readonly waiting: Hold[] = [];

  hold(kind: string): Hold {
    const hold = new Hold(kind);
    this.waiting.push(hold);
    return hold;
  }

  /** The hold that takes the next answer of `kind`, if a test asked for one; each hold takes one answer. */
  take(kind: string): Hold | undefined {
    const i = this.waiting.findIndex((h) => h.kind === kind);
    return i < 0 ? undefined : this.waiting.splice(i, 1)[0];
  }
}

// Holding answers back: a test asks the server to keep the next answer of a
// kind (a REST route or a WebSocket answer frame), or every answer of it,
// until it releases them, to stage the races a client must survive. An
// answer is made when its request arrives and written only on release.

export class Hold {
  /** Resolves once an answer is being held. */
  readonly arrived: Promise<void>;
  private markArrived!: () => void;
  private readonly pending: (() => void)[] = [];
  private parked = 0;
  private done = false;

  constructor(
    readonly kind: string,
    /** Holds every answer of the kind until the release, not only the next one. */
    readonly every = false,
  ) {
    this.arrived = new Promise((resolve) => (this.markArrived = resolve));
  }

  /** How many answers this hold has taken so far. */
  get count(): number {
    return this.parked;
  }

  get released(): boolean {
    return this.done;
  }

  /** Keeps `send` until `release` (or runs it at once when released already). */
  park(send: () => void): void {
    this.parked++;
    this.markArrived();
    if (this.done) send();
    else this.pending.push(send);
  }

  /** Writes the held answers in their order; an answer that comes later is written at once. */
  release(): void {
    this.done = true;
    for (const send of this.pending.splice(0)) send();
  }
}

export class Holds {
  private readonly waiting: Hold[] = [];

  hold(kind: string, every = false): Hold {
    const hold = new Hold(kind, every);
    this.waiting.push(hold);
    return hold;
  }

  /**
   * The hold that takes the next answer of `kind`, if a test asked for one:
   * a hold of one answer takes one; a hold of every answer takes them until released.
   */
  take(kind: string): Hold | undefined {
    const i = this.waiting.findIndex((h) => h.kind === kind && !(h.every && h.released));
    if (i < 0) return undefined;
    const hold = this.waiting[i]!;
    if (!hold.every) this.waiting.splice(i, 1);
    return hold;
  }
}

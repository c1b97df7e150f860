// Sliding-window send limits, so that held-down keys and quick clicks do not
// flood the server. A refused attempt is simply not sent.

export interface RateLimiterConfig {
  /** Attempts allowed per window, at least 1. */
  maxTokens: number;
  /** Window length in milliseconds, at least 1. */
  windowMs: number;
}

export const DEFAULT_LIMITER_KEY = '__default__';

export class RateLimiter {
  readonly config: Readonly<RateLimiterConfig>;
  /** Accepted attempt times per key, oldest first; keys without recent attempts are not kept. */
  private attempts = new Map<string, number[]>();

  constructor(
    config: RateLimiterConfig,
    private readonly now: () => number = () => Date.now(),
  ) {
    if (!(config.maxTokens >= 1)) throw new Error('maxTokens must be >= 1');
    if (!(config.windowMs >= 1)) throw new Error('windowMs must be >= 1');
    this.config = Object.freeze({ maxTokens: config.maxTokens, windowMs: config.windowMs });
  }

  /** Records the attempt and answers true when the key has room in the window. */
  tryConsume(key: string = DEFAULT_LIMITER_KEY): boolean {
    const now = this.now();
    this.prune(now);
    const times = this.attempts.get(key);
    if (times && times.length >= this.config.maxTokens) return false;
    if (times) times.push(now);
    else this.attempts.set(key, [now]);
    return true;
  }

  reset(key: string = DEFAULT_LIMITER_KEY): void {
    this.attempts.delete(key);
  }

  resetAll(): void {
    this.attempts.clear();
  }

  /** 0 when an attempt would be accepted now, else the wait until the oldest leaves the window. */
  getRemainingMs(key: string = DEFAULT_LIMITER_KEY): number {
    const now = this.now();
    this.prune(now);
    const times = this.attempts.get(key);
    if (!times || times.length < this.config.maxTokens) return 0;
    return Math.max(0, times[0]! + this.config.windowMs - now);
  }

  /** Keeps, for every key, only the times strictly inside the window ending now. */
  private prune(now: number): void {
    const cutoff = now - this.config.windowMs;
    const kept = new Map<string, number[]>();
    for (const [key, times] of this.attempts) {
      const recent = times.filter((t) => t > cutoff);
      if (recent.length > 0) kept.set(key, recent);
    }
    this.attempts = kept;
  }
}

export interface SendLimiters {
  readonly chat: RateLimiter;
  readonly typing: RateLimiter;
  readonly presence: RateLimiter;
  readonly reactions: RateLimiter;
  readonly voice: RateLimiter;
  readonly voiceVideo: RateLimiter;
  readonly soundboard: RateLimiter;
}

/** The fixed set of limiters the main page creates once per mount. */
export function createSendLimiters(now: () => number = () => Date.now()): SendLimiters {
  return Object.freeze({
    chat: new RateLimiter({ maxTokens: 10, windowMs: 1000 }, now),
    typing: new RateLimiter({ maxTokens: 1, windowMs: 3000 }, now),
    presence: new RateLimiter({ maxTokens: 10, windowMs: 10_000 }, now),
    reactions: new RateLimiter({ maxTokens: 5, windowMs: 1000 }, now),
    voice: new RateLimiter({ maxTokens: 20, windowMs: 1000 }, now),
    voiceVideo: new RateLimiter({ maxTokens: 2, windowMs: 1000 }, now),
    soundboard: new RateLimiter({ maxTokens: 1, windowMs: 3000 }, now),
  });
}

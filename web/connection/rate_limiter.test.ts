import { describe, expect, it } from 'vitest';
import { RateLimiter, createSendLimiters } from './rate_limiter';

function clock(start = 1_000_000) {
  const c = { t: start, now: () => c.t };
  return c;
}

describe('RateLimiter', () => {
  it('refuses the attempt over the limit and accepts one exactly a window after the oldest', () => {
    const c = clock();
    const limiter = new RateLimiter({ maxTokens: 5, windowMs: 1000 }, c.now);
    const answers: boolean[] = [];
    for (let i = 0; i < 6; i++) {
      answers.push(limiter.tryConsume());
      c.t += 100;
    }
    expect(answers).toEqual([true, true, true, true, true, false]);
    // The oldest accepted attempt was at start; 600 ms have passed.
    expect(limiter.getRemainingMs()).toBe(400);
    c.t = 1_000_000 + 999;
    expect(limiter.tryConsume()).toBe(false);
    c.t = 1_000_000 + 1000;
    expect(limiter.getRemainingMs()).toBe(0);
    expect(limiter.tryConsume()).toBe(true);
    expect(limiter.tryConsume()).toBe(false);
  });

  it('keeps keys apart and forgets them on reset', () => {
    const c = clock();
    const limiter = new RateLimiter({ maxTokens: 1, windowMs: 3000 }, c.now);
    expect([limiter.tryConsume('1'), limiter.tryConsume('2'), limiter.tryConsume('1'), limiter.tryConsume()]).toEqual([
      true,
      true,
      false,
      true,
    ]);
    expect(limiter.tryConsume('__default__')).toBe(false);
    limiter.reset('1');
    expect(limiter.tryConsume('1')).toBe(true);
    expect(limiter.tryConsume('2')).toBe(false);
    limiter.resetAll();
    expect(limiter.tryConsume('2')).toBe(true);
  });

  it('answers 0 for a key never used', () => {
    expect(new RateLimiter({ maxTokens: 1, windowMs: 10 }).getRemainingMs('never')).toBe(0);
  });

  it.each([
    [{ maxTokens: 0, windowMs: 1 }, 'maxTokens must be >= 1'],
    [{ maxTokens: 1, windowMs: 0 }, 'windowMs must be >= 1'],
    [{ maxTokens: Number.NaN, windowMs: 1 }, 'maxTokens must be >= 1'],
  ])('refuses the configuration %o', (config, message) => {
    expect(() => new RateLimiter(config)).toThrow(message);
  });
});

describe('createSendLimiters', () => {
  it.each([
    ['chat', 10, 1000],
    ['typing', 1, 3000],
    ['presence', 10, 10_000],
    ['reactions', 5, 1000],
    ['voice', 20, 1000],
    ['voiceVideo', 2, 1000],
    ['soundboard', 1, 3000],
  ] as const)('%s allows %i per %i ms', (name, max, windowMs) => {
    const c = clock();
    const limiter = createSendLimiters(c.now)[name];
    let accepted = 0;
    for (let i = 0; i < max + 3; i++) if (limiter.tryConsume('k')) accepted++;
    expect(accepted).toBe(max);
    c.t += windowMs - 1;
    expect(limiter.tryConsume('k')).toBe(false);
    c.t += 1;
    expect(limiter.tryConsume('k')).toBe(true);
  });

  it('is frozen and new each time', () => {
    const a = createSendLimiters();
    expect(Object.isFrozen(a)).toBe(true);
    expect(a.typing).not.toBe(createSendLimiters().typing);
  });
});

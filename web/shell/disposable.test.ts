import { afterEach, describe, expect, it, vi } from 'vitest';
import { DisposableScope } from './disposable';
import { clearLogEntries, getLogEntries } from './logger';
import { createStore } from './store';

afterEach(() => {
  vi.useRealTimers();
  clearLogEntries();
});

describe('DisposableScope', () => {
  it('ends its listeners, subscriptions, timers and cleanups together', async () => {
    vi.useFakeTimers();
    const scope = new DisposableScope();
    const store = createStore({ n: 0, other: 'a' });
    const seen: number[] = [];
    const clicks = vi.fn();
    const ticks = vi.fn();
    const order: string[] = [];
    const target = document.createElement('button');

    scope.onStoreChange(
      store,
      (s) => s.n,
      (n) => seen.push(n),
    );
    scope.onEvent(target, 'click', clicks);
    scope.onInterval(ticks, 100);
    scope.addCleanup(() => order.push('first'));
    scope.addCleanup(() => order.push('second'));

    store.setState((s) => ({ ...s, n: 1 }));
    store.setState((s) => ({ ...s, other: 'b' }));
    store.flush();
    target.click();
    vi.advanceTimersByTime(250);
    expect(seen).toEqual([1]);
    expect(clicks).toHaveBeenCalledTimes(1);
    expect(ticks).toHaveBeenCalledTimes(2);

    scope.destroy();
    expect(scope.destroyed).toBe(true);
    expect(scope.signal.aborted).toBe(true);
    expect(order).toEqual(['first', 'second']);

    store.setState((s) => ({ ...s, n: 2 }));
    store.flush();
    target.click();
    vi.advanceTimersByTime(1000);
    expect(seen).toEqual([1]);
    expect(clicks).toHaveBeenCalledTimes(1);
    expect(ticks).toHaveBeenCalledTimes(2);
  });

  it('runs every cleanup after one that throws, and logs the failure', () => {
    const scope = new DisposableScope();
    const ran: number[] = [];
    scope.addCleanup(() => ran.push(1));
    scope.addCleanup(() => {
      throw new Error('boom');
    });
    scope.addCleanup(() => ran.push(3));
    expect(() => scope.destroy()).not.toThrow();
    expect(ran).toEqual([1, 3]);
    const entry = getLogEntries().find((e) => e.component === 'disposable-scope');
    expect(entry?.level).toBe('error');
    expect(entry?.data).toMatchObject({ error: 'boom' });
  });

  it('runs each cleanup once however often destroy is called, and late ones at once', () => {
    const scope = new DisposableScope();
    const early = vi.fn();
    scope.addCleanup(early);
    scope.destroy();
    scope.destroy();
    expect(early).toHaveBeenCalledTimes(1);

    const late = vi.fn();
    scope.addCleanup(late);
    expect(late).toHaveBeenCalledTimes(1);
    scope.destroy();
    expect(late).toHaveBeenCalledTimes(1);

    const afterwards = vi.fn();
    scope.onEvent(window, 'resize', afterwards);
    window.dispatchEvent(new Event('resize'));
    expect(afterwards).not.toHaveBeenCalled();
  });
});

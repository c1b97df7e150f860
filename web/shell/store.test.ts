import { describe, expect, it, vi } from 'vitest';
import { addLogListener, type LogEntry } from './logger';
import { createStore, deepEqual, reconcileList, reconcileMap, shallowEqual } from './store';

const tick = () => Promise.resolve();

describe('ObservableStore delivery', () => {
  it('delivers once per microtask with the final state', async () => {
    const store = createStore({ n: 0 });
    const seen: number[] = [];
    store.subscribe((s) => seen.push(s.n));
    store.setState((s) => ({ n: s.n + 1 }));
    store.setState((s) => ({ n: s.n + 1 }));
    store.setState((s) => ({ n: s.n + 1 }));
    expect(store.getState().n).toBe(3);
    expect(seen).toEqual([]);
    await tick();
    expect(seen).toEqual([3]);
  });

  it('delivers even when the updater returns the same state, but selectors stay quiet', async () => {
    const store = createStore({ a: 1 });
    const plain = vi.fn();
    const selected = vi.fn();
    store.subscribe(plain);
    store.subscribeSelector((s) => s.a, selected);
    store.setState((s) => s);
    await tick();
    expect(plain).toHaveBeenCalledTimes(1);
    expect(selected).not.toHaveBeenCalled();
  });

  it('a listener that updates during a walk passes the new state on and queues another delivery', async () => {
    const store = createStore(0);
    const second: number[] = [];
    store.subscribe((n) => {
      if (n === 1) store.setState(() => 2);
    });
    store.subscribe((n) => second.push(n));
    store.setState(() => 1);
    await tick();
    expect(second).toEqual([2]);
    await tick();
    expect(second).toEqual([2, 2]);
  });

  it('listeners added during a walk run in it, removed ones before their turn do not', async () => {
    const store = createStore(0);
    const late = vi.fn();
    let removeB: () => void = () => {};
    store.subscribe(() => {
      store.subscribe(late);
      removeB();
    });
    const b = vi.fn();
    removeB = store.subscribe(b);
    store.setState(() => 1);
    await tick();
    expect(late).toHaveBeenCalledWith(1);
    expect(b).not.toHaveBeenCalled();
  });

  it('a failing listener does not starve the ones after it and is logged under the store component', async () => {
    const entries: LogEntry[] = [];
    const stop = addLogListener((e) => entries.push(e));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = createStore(0, 'voice-store');
    const after = vi.fn();
    store.subscribe(() => {
      throw new Error('boom');
    });
    store.subscribe(after);
    store.setState(() => 1);
    await tick();
    stop();
    expect(after).toHaveBeenCalledWith(1);
    const failures = entries.filter((e) => e.component === 'voice-store');
    expect(failures).toHaveLength(1);
    expect(failures[0]!.level).toBe('error');
    expect(failures[0]!.data).toMatchObject({ error: 'boom' });
  });

  it('flush delivers at once and the queued microtask then adds nothing', async () => {
    const store = createStore(0);
    const listener = vi.fn();
    store.subscribe(listener);
    store.setState(() => 5);
    store.flush();
    expect(listener).toHaveBeenCalledWith(5);
    await tick();
    expect(listener).toHaveBeenCalledTimes(1);
    store.flush();
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('unsubscribing twice is harmless and select does not subscribe', async () => {
    const store = createStore({ a: 1 });
    const listener = vi.fn();
    const off = store.subscribe(listener);
    off();
    off();
    expect(store.select((s) => s.a)).toBe(1);
    store.setState(() => ({ a: 2 }));
    await tick();
    expect(listener).not.toHaveBeenCalled();
  });
});

describe('subscribeSelector', () => {
  it('does not call at subscription and fires only on a change by the equality test', async () => {
    const store = createStore({ items: [1, 2], meta: { x: 1, y: 2 }, other: 0 });
    const items = vi.fn();
    const meta = vi.fn();
    store.subscribeSelector((s) => [...s.items], items);
    store.subscribeSelector((s) => ({ ...s.meta }), meta);
    expect(items).not.toHaveBeenCalled();
    store.setState((s) => ({ ...s, other: 1 }));
    await tick();
    expect(items).not.toHaveBeenCalled();
    expect(meta).not.toHaveBeenCalled();
    store.setState((s) => ({ ...s, meta: { ...s.meta, y: 3 } }));
    await tick();
    expect(meta).toHaveBeenCalledWith({ x: 1, y: 3 });
    expect(items).not.toHaveBeenCalled();
  });

  it('uses a custom equality test', async () => {
    const store = createStore({ v: 1 });
    const listener = vi.fn();
    store.subscribeSelector(
      (s) => s.v,
      listener,
      (a, b) => Math.abs(a - b) < 10,
    );
    store.setState(() => ({ v: 5 }));
    await tick();
    expect(listener).not.toHaveBeenCalled();
    store.setState(() => ({ v: 50 }));
    await tick();
    expect(listener).toHaveBeenCalledWith(50);
  });
});

describe('equality helpers', () => {
  const shared = { id: 1 };
  it.each([
    [1, 1, true],
    [NaN, NaN, false],
    [null, {}, false],
    [[shared], [shared], true],
    [[{ id: 1 }], [{ id: 1 }], false],
    [new Map([[1, shared]]), new Map([[1, shared]]), true],
    [new Map([[1, shared]]), new Map([[2, shared]]), false],
    [new Set([1, 2]), new Set([2, 1]), true],
    [new Set([1]), [1], false],
    [{ a: 1, b: shared }, { a: 1, b: shared }, true],
    [{ a: 1 }, { a: 1, b: undefined }, false],
  ])('shallowEqual(%o, %o) is %s', (a, b, expected) => {
    expect(shallowEqual(a, b)).toBe(expected);
  });

  it.each([
    [{ a: [1, { b: 2 }] }, { a: [1, { b: 2 }] }, true],
    [{ a: [1, { b: 2 }] }, { a: [1, { b: 3 }] }, false],
    [[1, 2], { 0: 1, 1: 2 }, false],
    [{ a: undefined }, { b: undefined }, false],
  ])('deepEqual(%o, %o) is %s', (a, b, expected) => {
    expect(deepEqual(a, b)).toBe(expected);
  });
});

describe('reconcileMap', () => {
  const old = new Map([
    [1, { id: 1, name: 'a' }],
    [2, { id: 2, name: 'b' }],
  ]);

  it('returns the very same Map for the same entries', () => {
    expect(
      reconcileMap(old, [
        [1, { id: 1, name: 'a' }],
        [2, { id: 2, name: 'b' }],
      ]),
    ).toBe(old);
  });

  it('keeps the other entries by identity when one changes', () => {
    const next = reconcileMap(old, [
      [1, { id: 1, name: 'a' }],
      [2, { id: 2, name: 'B' }],
    ]);
    expect(next).not.toBe(old);
    expect(next.get(1)).toBe(old.get(1));
    expect(next.get(2)).toEqual({ id: 2, name: 'B' });
  });

  it('drops missing entries and reports the smaller Map as a change', () => {
    const next = reconcileMap(old, [[1, { id: 1, name: 'a' }]]);
    expect(next).not.toBe(old);
    expect([...next.keys()]).toEqual([1]);
    expect(next.get(1)).toBe(old.get(1));
  });
});

describe('reconcileList', () => {
  const a = { id: 1, v: 'a' };
  const b = { id: 2, v: 'b' };
  const key = (x: { id: number }) => x.id;

  it('returns the old array when nothing changed', () => {
    const old = [a, b];
    expect(
      reconcileList(
        old,
        [
          { id: 1, v: 'a' },
          { id: 2, v: 'b' },
        ],
        key,
      ),
    ).toBe(old);
  });

  it('returns a new array of the old objects when only the order changed', () => {
    const old = [a, b];
    const next = reconcileList(
      old,
      [
        { id: 2, v: 'b' },
        { id: 1, v: 'a' },
      ],
      key,
    );
    expect(next).not.toBe(old);
    expect(next[0]).toBe(b);
    expect(next[1]).toBe(a);
  });

  it('uses the new element where it differs and keeps the rest', () => {
    const old = [a, b];
    const changed = { id: 2, v: 'B' };
    const next = reconcileList(old, [{ id: 1, v: 'a' }, changed], key);
    expect(next[0]).toBe(a);
    expect(next[1]).toBe(changed);
  });
});

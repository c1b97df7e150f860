// Observable store: one immutable state value, replaced by updater functions,
// with one delivery to the listeners per microtask however many updates came.
import { createLogger, type ComponentLogger } from './logger';

export type Listener<S> = (state: S) => void;
export type Equality<T> = (a: T, b: T) => boolean;

export interface ObservableStore<S> {
  getState(): S;
  setState(updater: (state: S) => S): void;
  subscribe(listener: Listener<S>): () => void;
  subscribeSelector<T>(selector: (state: S) => T, listener: (value: T) => void, equality?: Equality<T>): () => void;
  select<T>(selector: (state: S) => T): T;
  flush(): void;
}

const loggers = new Map<string, ComponentLogger>();
function loggerFor(component: string): ComponentLogger {
  let log = loggers.get(component);
  if (!log) {
    log = createLogger(component);
    loggers.set(component, log);
  }
  return log;
}

/**
 * Makes a store. `component` names the logger under which a failing listener
 * is reported; the failure does not keep the listeners after it from running.
 */
export function createStore<S>(initial: S, component = 'store'): ObservableStore<S> {
  let state = initial;
  let pending = false;
  const listeners = new Set<Listener<S>>();

  const deliver = (): void => {
    pending = false;
    // A Set walked live: listeners added meanwhile are reached in this walk,
    // listeners removed before their turn are not.
    for (const listener of listeners) {
      try {
        listener(state);
      } catch (err) {
        loggerFor(component).error('Store listener failed', err);
      }
    }
  };

  return {
    getState: () => state,
    setState(updater) {
      state = updater(state);
      if (pending) return;
      pending = true;
      // A delivery that flush() already made leaves nothing pending here.
      queueMicrotask(() => {
        if (pending) deliver();
      });
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    subscribeSelector(selector, listener, equality = shallowEqual) {
      let last = selector(state);
      const wrapper: Listener<S> = (s) => {
        const next = selector(s);
        if (equality(last, next)) return;
        last = next;
        listener(next);
      };
      listeners.add(wrapper);
      return () => {
        listeners.delete(wrapper);
      };
    },
    select: (selector) => selector(state),
    flush() {
      if (pending) deliver();
    },
  };
}

/** One-level equality of Maps, Sets, arrays and plain objects; other values by identity. */
export function shallowEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  if (a instanceof Map || b instanceof Map) {
    if (!(a instanceof Map && b instanceof Map) || a.size !== b.size) return false;
    for (const [key, value] of a) {
      if (!b.has(key) || b.get(key) !== value) return false;
    }
    return true;
  }
  if (a instanceof Set || b instanceof Set) {
    if (!(a instanceof Set && b instanceof Set) || a.size !== b.size) return false;
    for (const value of a) if (!b.has(value)) return false;
    return true;
  }
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!(Array.isArray(a) && Array.isArray(b)) || a.length !== b.length) return false;
    return a.every((value, i) => value === b[i]);
  }
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => (a as Record<string, unknown>)[k] === (b as Record<string, unknown>)[k]);
}

/** Structural equality of JSON-like values (plain records, arrays, primitives). */
export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a) && Array.isArray(b)) {
    return a.length === b.length && a.every((value, i) => deepEqual(value, b[i]));
  }
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  const ka = Object.keys(ra);
  if (ka.length !== Object.keys(rb).length) return false;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(rb, k) && deepEqual(ra[k], rb[k]));
}

/**
 * A Map of the given entries in their order that keeps the old value object
 * wherever the new one equals it; the old Map itself when nothing changed.
 */
export function reconcileMap<K, V>(
  old: ReadonlyMap<K, V>,
  entries: Iterable<readonly [K, V]>,
  equality: Equality<V> = deepEqual,
): Map<K, V> {
  const next = new Map<K, V>();
  let changed = false;
  for (const [key, value] of entries) {
    if (old.has(key) && equality(old.get(key) as V, value)) {
      next.set(key, old.get(key) as V);
    } else {
      next.set(key, value);
      changed = true;
    }
  }
  if (!changed && next.size === old.size && old instanceof Map) return old;
  return next;
}

/**
 * The new list with every element replaced by the old element of the same key
 * when they are equal; the old array itself when nothing changed, order included.
 */
export function reconcileList<T, K>(
  old: readonly T[],
  next: readonly T[],
  keyOf: (item: T) => K,
  equality: Equality<T> = deepEqual,
): T[] {
  const byKey = new Map<K, { item: T; index: number }>();
  old.forEach((item, index) => byKey.set(keyOf(item), { item, index }));
  let changed = old.length !== next.length;
  const mapped = next.map((item, index) => {
    const prev = byKey.get(keyOf(item));
    if (prev && equality(prev.item, item)) {
      if (prev.index !== index) changed = true;
      return prev.item;
    }
    changed = true;
    return item;
  });
  return changed ? mapped : (old as T[]);
}

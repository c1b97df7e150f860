// Shared pieces of the community stores: a store object that is itself an
// ObservableStore, the reading of server counters and the plain local-storage
// access whose failures never reach the caller.
import { createStore, type Equality, type Listener, type ObservableStore } from '../shell/store';

export class StoreBase<S> implements ObservableStore<S> {
  protected readonly store: ObservableStore<S>;

  constructor(
    private readonly initial: () => S,
    component: string,
  ) {
    this.store = createStore(initial(), component);
  }

  getState(): S {
    return this.store.getState();
  }
  setState(updater: (state: S) => S): void {
    this.store.setState(updater);
  }
  subscribe(listener: Listener<S>): () => void {
    return this.store.subscribe(listener);
  }
  subscribeSelector<T>(selector: (state: S) => T, listener: (value: T) => void, equality?: Equality<T>): () => void {
    return this.store.subscribeSelector(selector, listener, equality);
  }
  select<T>(selector: (state: S) => T): T {
    return this.store.select(selector);
  }
  flush(): void {
    this.store.flush();
  }

  /** Back to the state the store was created with. */
  protected resetState(): void {
    this.store.setState(() => this.initial());
  }
}

/** A server counter: a non-negative integer, anything else (negative, fractional, not a number) reads as 0. */
export function serverCount(value: unknown): number {
  return typeof value === 'number' && Number.isInteger(value) && value > 0 ? value : 0;
}

/** A local-storage text, or null when missing or when storage fails. */
export function readStorage(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Writes a local-storage entry; a failure (quota, no storage) is ignored. */
export function writeStorage(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // The stores keep working in memory.
  }
}

/** The JSON value of a local-storage entry, or undefined when missing, unparsable or unreadable. */
export function readStorageJson(key: string): unknown {
  const raw = readStorage(key);
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw) as unknown;
  } catch {
    return undefined;
  }
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Component logger of the web application: a ring of the newest entries, the
// console and any number of listeners (the daily log files are one of them).

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

const LEVEL_RANK: Readonly<Record<LogLevel, number>> = { debug: 0, info: 1, warn: 2, error: 3 };

export interface LogEntry {
  timestamp: string;
  level: LogLevel;
  component: string;
  message: string;
  data?: unknown;
}

export type LogListener = (entry: LogEntry) => void;

export interface ComponentLogger {
  debug(message: string, data?: unknown): void;
  info(message: string, data?: unknown): void;
  warn(message: string, data?: unknown): void;
  error(message: string, data?: unknown): void;
}

export const LOG_RING_SIZE = 500;

const ring: LogEntry[] = [];
const listeners: LogListener[] = [];
let minLevel: LogLevel = 'debug';

/**
 * Member names whose values are never recorded, at any depth, whoever passes
 * them: compared lower-cased with "-" and "_" left out, so that "pushToken",
 * "partial_token" and "new-password" all match.
 */
const SECRET_NAME_PARTS = ['password', 'passwd', 'token', 'secret', 'credential', 'invitecode'];
const SECRET_NAMES = new Set(['authorization', 'cookie', 'apikey', 'privatekey']);
export const REDACTED = '[redacted]';
/** Stands in for a value that could not be read (a throwing getter, a hostile proxy). */
export const UNREADABLE = '[unreadable]';
export const CIRCULAR = '[circular]';
export const TOO_DEEP = '[too deep]';
/** Levels of nested members that are copied; deeper ones are left out. */
const MAX_DEPTH = 8;

function isSecretName(key: string): boolean {
  const name = key.toLowerCase().replace(/[-_]/g, '');
  return SECRET_NAMES.has(name) || SECRET_NAME_PARTS.some((part) => name.includes(part));
}

let sessionToken = '';

/**
 * Tells the logger the session token in use, so that its value never
 * reaches a log text even inside a message or an error; empty or null
 * when signed out.
 */
export function setLoggedSessionToken(token: string | null | undefined): void {
  sessionToken = typeof token === 'string' ? token : '';
}

function scrub(text: string): string {
  return sessionToken !== '' && text.includes(sessionToken) ? text.split(sessionToken).join(REDACTED) : text;
}

/** The wall-clock time in UTC+3, written as 2026-12-14T19:30:05.123+03:00. */
export function logTimestamp(now: number = Date.now()): string {
  return new Date(now + 3 * 3_600_000).toISOString().replace(/Z$/, '+03:00');
}

function read<T>(get: () => T): T | typeof UNREADABLE {
  try {
    return get();
  } catch {
    return UNREADABLE;
  }
}

function describeError(err: Error): { error: string; stack: string | undefined } {
  const message = read(() => err.message);
  const stack = read(() => err.stack);
  return {
    error: typeof message === 'string' ? scrub(message) : String(message),
    stack: typeof stack === 'string' ? scrub(stack) : undefined,
  };
}

/** Values kept as they are: they hold no named members and may be large. */
function isOpaque(value: object): boolean {
  return (
    value instanceof Date ||
    value instanceof RegExp ||
    value instanceof ArrayBuffer ||
    ArrayBuffer.isView(value) ||
    (typeof Blob !== 'undefined' && value instanceof Blob)
  );
}

/** A copy of the object's own enumerable members, each made safe to record. */
function copyMembers(value: object, into: Record<string, unknown> | unknown[], seen: Set<object>, depth: number): void {
  for (const key of Object.keys(value)) {
    const member = read(() => (value as Record<string, unknown>)[key]);
    (into as Record<string, unknown>)[key] = isSecretName(key) ? REDACTED : safeValue(member, seen, depth + 1);
  }
}

function safeValue(value: unknown, seen: Set<object>, depth: number): unknown {
  if (typeof value === 'string') return scrub(value);
  if (value === null || typeof value !== 'object') return value;
  if (value instanceof Error) return describeError(value);
  if (isOpaque(value)) return value;
  if (seen.has(value)) return CIRCULAR;
  if (depth > MAX_DEPTH) return TOO_DEEP;
  seen.add(value);
  try {
    const out: Record<string, unknown> | unknown[] = Array.isArray(value) ? [] : {};
    copyMembers(value, out, seen, depth);
    return out;
  } catch {
    return UNREADABLE;
  } finally {
    seen.delete(value);
  }
}

/**
 * Errors become {error, stack}; any other object becomes a plain copy of its
 * own enumerable members (an array's indices become keys). Nested objects
 * are copied the same way, arrays staying arrays, so that secret-named
 * members are replaced at every depth and the session token is scrubbed
 * from every text. A member that cannot be read is recorded as unreadable.
 */
function normalise(data: unknown): unknown {
  try {
    if (data === null || typeof data !== 'object') return safeValue(data, new Set(), 0);
    if (data instanceof Error) return describeError(data);
    const out: Record<string, unknown> = {};
    const seen = new Set<object>([data]);
    copyMembers(data, out, seen, 0);
    return out;
  } catch {
    return UNREADABLE;
  }
}

function messageText(message: unknown): string {
  if (typeof message === 'string') return scrub(message);
  const text = read(() => String(message));
  return typeof text === 'string' ? scrub(text) : UNREADABLE;
}

function record(level: LogLevel, component: string, message: string, data: unknown, hasData: boolean): void {
  if (LEVEL_RANK[level] < LEVEL_RANK[minLevel]) return;
  const entry: LogEntry = { timestamp: logTimestamp(), level, component, message: messageText(message) };
  if (hasData) entry.data = normalise(data);
  ring.push(entry);
  if (ring.length > LOG_RING_SIZE) ring.splice(0, ring.length - LOG_RING_SIZE);
  try {
    const shown = entry.data === undefined || entry.data === null ? '' : entry.data;
    console[level](`[${entry.timestamp}] [${level.toUpperCase()}] [${component}]`, entry.message, shown);
  } catch {
    // A console that refuses the call changes nothing for the caller.
  }
  // Listeners run on a copy, so that one removing itself does not skip the next.
  for (const listener of listeners.slice()) {
    try {
      listener(entry);
    } catch (err) {
      // Logging never throws to its caller; the failing listener is reported on
      // the console only, since logging it would call it again.
      try {
        console.error('[logger] a log listener failed', err);
      } catch {
        /* nothing more to do */
      }
    }
  }
}

export function createLogger(component: string): ComponentLogger {
  const at =
    (level: LogLevel) =>
    (message: string, data?: unknown): void =>
      record(level, component, message, data, data !== undefined);
  return { debug: at('debug'), info: at('info'), warn: at('warn'), error: at('error') };
}

export function setMinLogLevel(level: LogLevel): void {
  if (level in LEVEL_RANK) minLevel = level;
}

/** Adds a listener for every new entry; returns the function that removes it. */
export function addLogListener(listener: LogListener): () => void {
  listeners.push(listener);
  return () => {
    const i = listeners.indexOf(listener);
    if (i >= 0) listeners.splice(i, 1);
  };
}

/** The ring itself, oldest first. */
export function getLogEntries(): LogEntry[] {
  return ring;
}

export function clearLogEntries(): void {
  ring.length = 0;
}

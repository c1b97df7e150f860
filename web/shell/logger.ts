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

/** Member names whose values are never recorded, whoever passes them. */
const SECRET_KEYS = new Set([
  'password',
  'oldpassword',
  'newpassword',
  'token',
  'accesstoken',
  'refreshtoken',
  'authtoken',
  'pushtoken',
  'fcmtoken',
  'credential',
  'credentials',
  'secret',
  'invitecode',
  'access_token',
  'refresh_token',
  'push_token',
  'invite_code',
]);
export const REDACTED = '[redacted]';

/** The wall-clock time in UTC+3, written as 2026-12-14T19:30:05.123+03:00. */
export function logTimestamp(now: number = Date.now()): string {
  return new Date(now + 3 * 3_600_000).toISOString().replace(/Z$/, '+03:00');
}

function describeError(err: Error): { error: string; stack: string | undefined } {
  return { error: err.message, stack: err.stack };
}

/** Errors become {error, stack}; objects become plain copies with error members described. */
function normalise(data: unknown): unknown {
  if (data instanceof Error) return describeError(data);
  if (data === null || typeof data !== 'object') return data;
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(data)) {
    const value = (data as Record<string, unknown>)[key];
    if (SECRET_KEYS.has(key.toLowerCase())) out[key] = REDACTED;
    else out[key] = value instanceof Error ? describeError(value) : value;
  }
  return out;
}

function record(level: LogLevel, component: string, message: string, data: unknown, hasData: boolean): void {
  if (LEVEL_RANK[level] < LEVEL_RANK[minLevel]) return;
  const entry: LogEntry = { timestamp: logTimestamp(), level, component, message };
  if (hasData) entry.data = normalise(data);
  ring.push(entry);
  if (ring.length > LOG_RING_SIZE) ring.splice(0, ring.length - LOG_RING_SIZE);
  try {
    const shown = entry.data === undefined || entry.data === null ? '' : entry.data;
    console[level](`[${entry.timestamp}] [${level.toUpperCase()}] [${component}]`, message, shown);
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

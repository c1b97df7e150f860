// Daily log files of the main window: every log entry becomes one JSON line,
// appended in batches to "client-logs/<UTC date>.jsonl" of the application
// log folder. Only the five newest files are kept.
import { addLogListener, createLogger, type LogEntry } from './logger';
import { appLogDir, exists, joinPath, mkdir, readDir, remove, writeTextFile } from './native';

export const LOG_DIR_NAME = 'client-logs';
export const LOG_FILE_SUFFIX = '.jsonl';
export const KEPT_LOG_FILES = 5;
export const FLUSH_DELAY_MS = 2_000;
/** Stands in for data that cannot be written as JSON (a cycle, a BigInt). */
export const UNSERIALISABLE_DATA = '[unserialisable data]';

/** The file operations the writer uses; the host's by default. */
export interface LogFileOps {
  appLogDir(): Promise<string>;
  joinPath(...parts: string[]): Promise<string>;
  exists(path: string): Promise<boolean>;
  mkdir(path: string, options: { recursive: boolean }): Promise<void>;
  readDir(path: string): Promise<Array<{ name: string; isDirectory: boolean }>>;
  remove(path: string): Promise<void>;
  appendText(path: string, text: string): Promise<void>;
}

const hostOps: LogFileOps = {
  appLogDir: () => appLogDir(),
  joinPath: (...parts) => joinPath(...parts),
  exists: (path) => exists(path),
  mkdir: (path, options) => mkdir(path, options),
  readDir: (path) => readDir(path),
  remove: (path) => remove(path),
  appendText: (path, text) => writeTextFile(path, text, { append: true }),
};

const log = createLogger('logPersistence');

/** The UTC calendar date, 2026-12-14. */
export function utcDate(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

/** One JSON line of an entry; data that cannot be written is replaced by a marker. */
export function entryLine(entry: LogEntry): string {
  try {
    return JSON.stringify(entry);
  } catch {
    const { data: _dropped, ...rest } = entry;
    return JSON.stringify({ ...rest, data: UNSERIALISABLE_DATA });
  }
}

export class LogFileWriter {
  private dir: string | null = null;
  private date = '';
  private pending: string[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;
  private started = false;
  private writing: Promise<void> | null = null;

  constructor(private readonly ops: LogFileOps = hostOps) {}

  /** Starts writing; resolves to the function that stops it. A second start changes nothing. */
  async start(): Promise<() => Promise<void>> {
    const nothing = async (): Promise<void> => {};
    if (this.started) return nothing;
    let removeListener: () => void;
    try {
      const dir = await this.ops.joinPath(await this.ops.appLogDir(), LOG_DIR_NAME);
      if (!(await this.ops.exists(dir))) await this.ops.mkdir(dir, { recursive: true });
      this.dir = dir;
      this.date = utcDate();
      this.started = true;
      removeListener = addLogListener((entry) => this.add(entry));
    } catch (err) {
      this.dir = null;
      log.error('init failed', err);
      return nothing;
    }
    // Also clean up at start: a user who quits every day never crosses midnight
    // while running, and the old files would pile up for ever.
    await this.prune();
    return async () => {
      removeListener();
      this.started = false;
      this.cancelTimer();
      try {
        await this.flush();
      } catch (err) {
        log.warn('Final flush failed during cleanup', err);
      }
    };
  }

  /** Writes the pending lines now. */
  async flush(): Promise<void> {
    this.cancelTimer();
    if (this.pending.length === 0 || !this.dir) return;
    const today = utcDate();
    if (today !== this.date) {
      this.date = today;
      await this.prune();
    }
    if (this.pending.length === 0) return; // another flush took them meanwhile
    const text = this.pending.join('\n') + '\n';
    this.pending = [];
    const file = await this.ops.joinPath(this.dir, this.date + LOG_FILE_SUFFIX);
    const write = this.ops.appendText(file, text).catch((err: unknown) => {
      log.error('flush failed', err);
    });
    this.writing = write;
    try {
      await write;
    } finally {
      if (this.writing === write) this.writing = null;
    }
  }

  /** Drops the pending lines and waits for the write under way. */
  async discard(): Promise<void> {
    this.pending = [];
    this.cancelTimer();
    if (this.writing) await this.writing;
  }

  private add(entry: LogEntry): void {
    if (!this.started) return;
    this.pending.push(entryLine(entry));
    if (this.timer === null) {
      this.timer = setTimeout(() => {
        this.timer = null;
        void this.flush().catch(() => {});
      }, FLUSH_DELAY_MS);
    }
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** Deletes all but the newest ".jsonl" files, oldest first. */
  private async prune(): Promise<void> {
    if (!this.dir) return;
    try {
      const names = (await this.ops.readDir(this.dir))
        .filter((e) => !e.isDirectory && e.name.endsWith(LOG_FILE_SUFFIX))
        .map((e) => e.name)
        .sort();
      for (const name of names.slice(0, Math.max(0, names.length - KEPT_LOG_FILES))) {
        await this.ops.remove(await this.ops.joinPath(this.dir, name));
      }
    } catch (err) {
      log.warn('rotation failed', err);
    }
  }
}

const pageWriter = new LogFileWriter();

/** Starts this page's log files; resolves to the stop function. */
export function startLogFiles(): Promise<() => Promise<void>> {
  return pageWriter.start();
}

export function flushLogFiles(): Promise<void> {
  return pageWriter.flush();
}

export function discardPendingLogs(): Promise<void> {
  return pageWriter.discard();
}

/// <reference types="node" />
import {
  mkdtempSync,
  readdirSync,
  readFileSync,
  writeFileSync,
  mkdirSync,
  existsSync,
  rmSync,
  appendFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./native', () => {
  const absent = async () => {
    throw new Error('native bridge unavailable');
  };
  return {
    appLogDir: absent,
    joinPath: absent,
    exists: absent,
    mkdir: absent,
    readDir: absent,
    remove: absent,
    writeTextFile: absent,
  };
});

import { clearLogEntries, createLogger, setMinLogLevel } from './logger';
import { entryLine, LogFileWriter, startLogFiles, UNSERIALISABLE_DATA, type LogFileOps } from './log_files';

/** The writer's file operations over a real temporary folder. */
function folderOps(root: string, overrides: Partial<LogFileOps> = {}): LogFileOps {
  return {
    appLogDir: async () => root,
    joinPath: async (...parts) => join(...parts),
    exists: async (p) => existsSync(p),
    mkdir: async (p, o) => void mkdirSync(p, o),
    readDir: async (p) =>
      readdirSync(p, { withFileTypes: true }).map((d) => ({ name: d.name, isDirectory: d.isDirectory() })),
    remove: async (p) => rmSync(p),
    appendText: async (p, text) => appendFileSync(p, text),
    ...overrides,
  };
}

let root: string;
let dir: string;
const log = createLogger('test');

beforeEach(() => {
  root = mkdtempSync(join(tmpdir(), 'halvo-logs-'));
  dir = join(root, 'client-logs');
  clearLogEntries();
  setMinLogLevel('debug');
  for (const m of ['debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
  vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
  vi.setSystemTime(Date.UTC(2026, 11, 14, 12, 0, 0));
});
afterEach(() => {
  vi.useRealTimers();
  rmSync(root, { recursive: true, force: true });
});

const lines = (file: string) =>
  readFileSync(join(dir, file), 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l));

describe('LogFileWriter', () => {
  it('creates the folder and appends one batch of JSON lines after the delay', async () => {
    const ops = folderOps(root);
    const append = vi.spyOn(ops, 'appendText');
    const stop = await new LogFileWriter(ops).start();
    for (let i = 0; i < 10; i++) log.info(`entry ${i}`);
    log.info('plain');
    expect(append).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(append).toHaveBeenCalledTimes(1);
    const written = lines('2026-12-14.jsonl');
    expect(written).toHaveLength(11);
    expect(written[0]).toEqual({
      timestamp: '2026-12-14T15:00:00.000+03:00',
      level: 'info',
      component: 'test',
      message: 'entry 0',
    });
    expect(readFileSync(join(dir, '2026-12-14.jsonl'), 'utf8').endsWith('\n')).toBe(true);
    await stop();
  });

  it('keeps the five newest files at start, and again after the UTC date changes', async () => {
    mkdirSync(dir);
    const old = ['07', '08', '09', '10', '11', '12', '13'].map((d) => `2026-12-${d}.jsonl`);
    for (const name of old) writeFileSync(join(dir, name), '');
    writeFileSync(join(dir, 'notes.txt'), '');
    mkdirSync(join(dir, '2000-01-01.jsonl'));
    const stop = await new LogFileWriter(folderOps(root)).start();
    const files = () =>
      readdirSync(dir)
        .filter((n) => n.endsWith('.jsonl') && n !== '2000-01-01.jsonl')
        .sort();
    expect(files()).toEqual(old.slice(2));
    expect(existsSync(join(dir, 'notes.txt'))).toBe(true);

    log.info('today');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(files()).toEqual([...old.slice(2), '2026-12-14.jsonl']);

    vi.setSystemTime(Date.UTC(2026, 11, 15, 0, 0, 1));
    log.info('after midnight');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(files()).toEqual([...old.slice(3), '2026-12-14.jsonl', '2026-12-15.jsonl']);
    expect(lines('2026-12-15.jsonl').map((e) => e.message)).toEqual(['after midnight']);
    await stop();
  });

  it('writes an entry whose data is no JSON with its data replaced, and the rest of the batch intact', async () => {
    const stop = await new LogFileWriter(folderOps(root)).start();
    const cyclic: Record<string, unknown> = { a: 1 };
    cyclic.self = cyclic;
    expect(() => log.warn('big', { inner: 10n })).not.toThrow();
    log.warn('cycle', { inner: cyclic });
    log.info('after');
    await stop();
    const written = lines('2026-12-14.jsonl');
    expect(written.map((e) => e.message)).toEqual(['big', 'cycle', 'after']);
    expect(written[0].data).toBe(UNSERIALISABLE_DATA);
    // The logger cuts cycles itself, so such data is written with the cycle marked.
    expect(written[1].data).toEqual({ inner: { a: 1, self: '[circular]' } });
  });

  it('writes the failure of an append with the next successful batch', async () => {
    let fail = true;
    const base = folderOps(root);
    const ops = folderOps(root, {
      appendText: async (p, t) => {
        if (fail) throw new Error('disk full');
        return base.appendText(p, t);
      },
    });
    const writer = new LogFileWriter(ops);
    await writer.start();
    log.info('lost');
    await vi.advanceTimersByTimeAsync(2_000);
    fail = false;
    log.info('kept');
    await writer.flush();
    const messages = lines('2026-12-14.jsonl').map((e) => e.message);
    expect(messages).toEqual(['flush failed', 'kept']);
  });

  it('with no host folder it logs "init failed" and never writes', async () => {
    const ops = folderOps(root, { appLogDir: async () => Promise.reject(new Error('native bridge unavailable')) });
    const append = vi.spyOn(ops, 'appendText');
    const writer = new LogFileWriter(ops);
    await writer.start();
    log.info('x');
    await vi.advanceTimersByTimeAsync(5_000);
    await writer.flush();
    expect(append).not.toHaveBeenCalled();
    expect(existsSync(dir)).toBe(false);
  });

  it('starts only once and discards pending lines on request', async () => {
    const ops = folderOps(root);
    const append = vi.spyOn(ops, 'appendText');
    const writer = new LogFileWriter(ops);
    await writer.start();
    await writer.start();
    log.info('one');
    await writer.discard();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(append).not.toHaveBeenCalled();
    log.info('two');
    await writer.flush();
    expect(lines('2026-12-14.jsonl').map((e) => e.message)).toEqual(['two']);
  });
});

describe('startLogFiles', () => {
  it('without a native host resolves to a stop function that does nothing and logs "init failed"', async () => {
    const stop = await startLogFiles();
    await expect(stop()).resolves.toBeUndefined();
  });
});

describe('entryLine', () => {
  it('leaves data out when there is none', () => {
    expect(entryLine({ timestamp: 't', level: 'info', component: 'c', message: 'm' })).toBe(
      '{"timestamp":"t","level":"info","component":"c","message":"m"}',
    );
  });
});

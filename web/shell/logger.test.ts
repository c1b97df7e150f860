import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  addLogListener,
  clearLogEntries,
  createLogger,
  getLogEntries,
  LOG_RING_SIZE,
  logTimestamp,
  REDACTED,
  setMinLogLevel,
} from './logger';

beforeEach(() => {
  clearLogEntries();
  setMinLogLevel('debug');
  for (const m of ['debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  setMinLogLevel('debug');
});

describe('ComponentLogger', () => {
  it('stamps entries with UTC+3 wall-clock time', () => {
    expect(logTimestamp(Date.UTC(2026, 11, 14, 16, 30, 5, 123))).toBe('2026-12-14T19:30:05.123+03:00');
    expect(logTimestamp(Date.UTC(2026, 11, 14, 22, 30, 0, 0))).toBe('2026-12-15T01:30:00.000+03:00');
    expect(logTimestamp(Date.UTC(2026, 11, 14, 22, 30))).toHaveLength(29);
  });

  it('records entries in field order and echoes them to the console by level', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(Date.UTC(2026, 11, 14, 16, 30, 5, 123));
    createLogger('ws').warn('closed', { code: 1006 });
    createLogger('ws').info('no data');
    const [withData, without] = getLogEntries();
    expect(Object.keys(withData!)).toEqual(['timestamp', 'level', 'component', 'message', 'data']);
    expect(withData).toEqual({
      timestamp: '2026-12-14T19:30:05.123+03:00',
      level: 'warn',
      component: 'ws',
      message: 'closed',
      data: { code: 1006 },
    });
    expect('data' in without!).toBe(false);
    expect(console.warn).toHaveBeenCalledWith('[2026-12-14T19:30:05.123+03:00] [WARN] [ws]', 'closed', { code: 1006 });
    expect(console.info).toHaveBeenCalledWith('[2026-12-14T19:30:05.123+03:00] [INFO] [ws]', 'no data', '');
  });

  it('drops calls below the minimum level everywhere', () => {
    const listener = vi.fn();
    const off = addLogListener(listener);
    setMinLogLevel('warn');
    const log = createLogger('main');
    log.debug('a');
    log.info('b');
    log.warn('c');
    off();
    expect(getLogEntries().map((e) => e.message)).toEqual(['c']);
    expect(console.debug).not.toHaveBeenCalled();
    expect(console.info).not.toHaveBeenCalled();
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('keeps the newest 500 entries in the live ring', () => {
    const ring = getLogEntries();
    const log = createLogger('main');
    for (let i = 0; i <= LOG_RING_SIZE; i++) log.debug(`m${i}`);
    expect(getLogEntries()).toBe(ring);
    expect(ring).toHaveLength(500);
    expect(ring[0]!.message).toBe('m1');
    expect(ring[499]!.message).toBe('m500');
  });

  it('normalises errors and error members, and copies arrays into plain objects', () => {
    const log = createLogger('api');
    const err = new Error('bad');
    log.error('x', err);
    log.error('y', { cause: err, n: 1 });
    log.error('z', ['a', err]);
    const [e1, e2, e3] = getLogEntries();
    expect(e1!.data).toEqual({ error: 'bad', stack: err.stack });
    expect(e2!.data).toEqual({ cause: { error: 'bad', stack: err.stack }, n: 1 });
    expect(e3!.data).toEqual({ 0: 'a', 1: { error: 'bad', stack: err.stack } });
    expect(Array.isArray(e3!.data)).toBe(false);
  });

  it('never records secret members, whoever passes them', () => {
    createLogger('credentials').info('login', {
      host: 'h',
      username: 'u',
      password: 'p',
      token: 't',
      inviteCode: 'c',
      pushToken: 'x',
    });
    expect(getLogEntries()[0]!.data).toEqual({
      host: 'h',
      username: 'u',
      password: REDACTED,
      token: REDACTED,
      inviteCode: REDACTED,
      pushToken: REDACTED,
    });
  });

  it('calls listeners in order; a failing one neither throws to the caller nor stops the rest', () => {
    const order: string[] = [];
    const offs = [
      addLogListener(() => order.push('a')),
      addLogListener(() => {
        throw new Error('listener broke');
      }),
      addLogListener(() => order.push('c')),
    ];
    expect(() => createLogger('main').info('hello')).not.toThrow();
    offs.forEach((off) => off());
    expect(order).toEqual(['a', 'c']);
  });
});

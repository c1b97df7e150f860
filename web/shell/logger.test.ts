import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  addLogListener,
  clearLogEntries,
  createLogger,
  getLogEntries,
  LOG_RING_SIZE,
  logTimestamp,
  CIRCULAR,
  REDACTED,
  setLoggedSessionToken,
  setMinLogLevel,
  TOO_DEEP,
  UNREADABLE,
} from './logger';

beforeEach(() => {
  clearLogEntries();
  setMinLogLevel('debug');
  for (const m of ['debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  setMinLogLevel('debug');
  setLoggedSessionToken(null);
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

  it('redacts secret-named members at any depth and inside arrays', () => {
    const err = new Error('inner');
    createLogger('main').info('nested', {
      step: { username: 'u', partial_token: 'pt', 'new-password': 'np' },
      list: [{ resetToken: 'rt' }, 'plain', [{ Authorization: 'Bearer x' }]],
      deeper: { a: { b: { credential: { user: 'u' } } } },
      inner: { cause: err },
      code: 'FORBIDDEN',
    });
    expect(getLogEntries()[0]!.data).toEqual({
      step: { username: 'u', partial_token: REDACTED, 'new-password': REDACTED },
      list: [{ resetToken: REDACTED }, 'plain', [{ Authorization: REDACTED }]],
      deeper: { a: { b: { credential: REDACTED } } },
      inner: { cause: { error: 'inner', stack: err.stack } },
      code: 'FORBIDDEN',
    });
    const list = (getLogEntries()[0]!.data as { list: unknown }).list;
    expect(Array.isArray(list)).toBe(true);
  });

  it('scrubs the session token from every logged text while it is set', () => {
    const token = '9f2c4e6a8b0d1f3e5a7c9b1d3f5e7a9c';
    const log = createLogger('ws');
    setLoggedSessionToken(token);
    log.error(`auth refused for ${token}`, {
      url: `wss://h/api/v1/ws?t=${token}`,
      nested: [{ detail: `x${token}y${token}` }],
      error: new Error(`bad ${token}`),
    });
    const [entry] = getLogEntries();
    expect(JSON.stringify(entry)).not.toContain(token);
    expect(entry!.message).toBe(`auth refused for ${REDACTED}`);
    expect(entry!.data).toMatchObject({
      url: `wss://h/api/v1/ws?t=${REDACTED}`,
      nested: [{ detail: `x${REDACTED}y${REDACTED}` }],
      error: { error: `bad ${REDACTED}` },
    });
    expect(console.error).toHaveBeenCalledWith(expect.any(String), `auth refused for ${REDACTED}`, expect.anything());
    // Signed out: the old value is an ordinary text again.
    setLoggedSessionToken(null);
    log.info(token);
    expect(getLogEntries()[1]!.message).toBe(token);
  });

  it('never throws, whatever the data', () => {
    const throwing = {
      ok: 1,
      get broken(): never {
        throw new Error('getter');
      },
    };
    const hostile = new Proxy(
      {},
      {
        ownKeys() {
          throw new Error('no keys');
        },
      },
    );
    const cyclic: Record<string, unknown> = { name: 'loop' };
    cyclic.self = cyclic;
    let deep: Record<string, unknown> = { end: true };
    for (let i = 0; i < 20; i++) deep = { next: deep };
    const badMessage = {
      toString(): string {
        throw new Error('no text');
      },
    };
    const log = createLogger('main');
    expect(() => {
      log.info('getter', throwing);
      log.info('proxy', hostile);
      log.info('nested proxy', { inner: hostile });
      log.info('cycle', cyclic);
      log.info('deep', deep);
      log.info(badMessage as unknown as string);
    }).not.toThrow();
    const data = getLogEntries().map((e) => e.data);
    expect(data[0]).toEqual({ ok: 1, broken: UNREADABLE });
    expect(data[1]).toBe(UNREADABLE);
    expect(data[2]).toEqual({ inner: UNREADABLE });
    expect(data[3]).toEqual({ name: 'loop', self: CIRCULAR });
    expect(JSON.stringify(data[4])).toContain(TOO_DEEP);
    expect(getLogEntries()[5]!.message).toBe(UNREADABLE);
    expect(() => JSON.stringify(getLogEntries())).not.toThrow();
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

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { addLogListener, type LogEntry } from '../shell/logger';
import { deleteCredential, loadCredential, saveCredential } from './credentials';
import { FakeHost } from '../shell/testing/fake_host';

let logs: LogEntry[];
let stopLogs: () => void;

beforeEach(() => {
  for (const level of ['debug', 'info', 'warn', 'error'] as const)
    vi.spyOn(console, level).mockImplementation(() => {});
  localStorage.clear();
  logs = [];
  stopLogs = addLogListener((e) => logs.push(e));
});

afterEach(() => {
  stopLogs();
  FakeHost.uninstall();
});

describe('with the native vault', () => {
  let host: FakeHost;
  beforeEach(() => {
    host = new FakeHost().install();
  });

  it('saves through the host with password null when none is given', async () => {
    expect(await saveCredential('h:8443', 'ann', 'tok')).toBe(true);
    expect(await saveCredential('h:8443', 'ann', '', 'pw')).toBe(true);
    expect(host.callsOf('save_credential')).toEqual([
      { host: 'h:8443', username: 'ann', token: 'tok', password: null },
      { host: 'h:8443', username: 'ann', token: '', password: 'pw' },
    ]);
    expect(localStorage.length).toBe(0);
  });

  it.each([
    [
      { username: 'ann', token: 't' },
      { username: 'ann', token: 't' },
    ],
    [
      { username: 'ann', token: 't', password: 'p', extra: 1 },
      { username: 'ann', token: 't', password: 'p' },
    ],
    [
      { username: 'ann', token: 't', password: 5 },
      { username: 'ann', token: 't' },
    ],
    [{ username: 'ann' }, null],
    [null, null],
    ['text', null],
  ])('loads %o as %o', async (answerValue, expected) => {
    host.handle('load_credential', () => answerValue);
    const record = await loadCredential('h');
    expect(record).toEqual(expected);
    if (record) expect('password' in record).toBe('password' in (expected ?? {}));
  });

  it('answers false or null on a failure and logs it without secrets', async () => {
    for (const cmd of ['save_credential', 'load_credential', 'delete_credential']) {
      host.handle(cmd, () => {
        throw 'Secret Service unavailable';
      });
    }
    expect(await saveCredential('h', 'ann', 'TOKEN-SECRET', 'PASSWORD-SECRET')).toBe(false);
    expect(await loadCredential('h')).toBeNull();
    expect(await deleteCredential('h')).toBe(false);
    expect(logs.map((e) => e.message)).toEqual([
      'Failed to save credential',
      'Failed to load credential',
      'Failed to delete credential',
    ]);
    expect(logs[0]!.data).toEqual({ host: 'h', error: 'Secret Service unavailable' });
    expect(JSON.stringify(logs)).not.toMatch(/TOKEN-SECRET|PASSWORD-SECRET/);
  });
});

describe('in the plain web page', () => {
  it('stores user name and token only, never a password', async () => {
    expect(await saveCredential('h', 'ann', 'tok', 'secret')).toBe(true);
    expect(JSON.parse(localStorage.getItem('halvo:credential:h')!)).toEqual({ username: 'ann', token: 'tok' });
    expect(await loadCredential('h')).toEqual({ username: 'ann', token: 'tok' });
  });

  it('still returns a password an older entry holds, and ignores broken entries', async () => {
    localStorage.setItem('halvo:credential:a', JSON.stringify({ username: 'ann', token: '', password: 'pw' }));
    localStorage.setItem('halvo:credential:b', '{broken');
    localStorage.setItem('halvo:credential:c', JSON.stringify({ username: 'ann' }));
    expect(await loadCredential('a')).toEqual({ username: 'ann', token: '', password: 'pw' });
    expect(await loadCredential('b')).toBeNull();
    expect(await loadCredential('c')).toBeNull();
    expect(await loadCredential('never')).toBeNull();
  });

  it('keeps hosts with and without a port apart and deletes one', async () => {
    await saveCredential('h', 'a', '1');
    await saveCredential('h:8443', 'b', '2');
    expect(await deleteCredential('h')).toBe(true);
    expect(await deleteCredential('absent')).toBe(true);
    expect(await loadCredential('h')).toBeNull();
    expect(await loadCredential('h:8443')).toEqual({ username: 'b', token: '2' });
  });

  it('reports a storage failure as false', async () => {
    vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError');
    });
    expect(await saveCredential('h', 'ann', 'tok')).toBe(false);
    expect(logs.map((e) => e.message)).toEqual(['Failed to save credential (web)']);
  });
});

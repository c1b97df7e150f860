import { beforeEach, describe, expect, it } from 'vitest';
import {
  PROFILES_KEY,
  clearServerCaches,
  loadStoredAddress,
  normalizeServerAddress,
  saveStoredAddress,
} from './server_address';

describe('normalizeServerAddress', () => {
  it.each([
    ['  Chat.Example.COM  ', 'chat.example.com'],
    ['chat.example.com:8443', 'chat.example.com:8443'],
    ['chat.example.com:443', 'chat.example.com'],
    ['chat.example.com:08443', 'chat.example.com:8443'],
    ['127.0.0.1:8443', '127.0.0.1:8443'],
    ['localhost', 'localhost'],
    ['[::1]:8443', '[::1]:8443'],
    ['[2001:DB8::1]', '[2001:db8::1]'],
    ['a-b.c1', 'a-b.c1'],
  ])('accepts %j as %j', (input, address) => {
    expect(normalizeServerAddress(input)).toEqual({ ok: true, address });
  });

  it.each([
    ['https://chat.example.com'],
    ['chat.example.com/api'],
    ['user@chat.example.com'],
    ['evil.example?x=chat.example.com'],
    ['evil.example#chat'],
    ['chat.example.com:0'],
    ['chat.example.com:65536'],
    ['chat.example.com:'],
    ['chat.example.com:+80'],
    ['chat\\example.com'],
    ['chat%2eexample.com'],
    ['chat example.com'],
    ['чат.example.com'],
    ['-chat.example.com'],
    ['chat..example.com'],
    ['999.1.1.1'],
    ['1.2.3'],
    ['[fe80::1%eth0]'],
    ['[::1'],
    ['::1'],
    ['[::1]x'],
    ['[zz::1]'],
  ])('refuses %j', (input) => {
    expect(normalizeServerAddress(input)).toEqual({ ok: false, error: 'invalid' });
  });

  it('asks for an address when the field is empty', () => {
    expect(normalizeServerAddress('   ')).toEqual({ ok: false, error: 'required' });
  });
});

describe('the kept address and the server caches', () => {
  beforeEach(() => localStorage.clear());

  it('keeps the address under halvo:profiles and reads back only a valid one', () => {
    expect(loadStoredAddress()).toBeNull();
    saveStoredAddress('chat.example.com:8443');
    expect(JSON.parse(localStorage.getItem(PROFILES_KEY)!)).toEqual({ server: 'chat.example.com:8443' });
    expect(loadStoredAddress()).toBe('chat.example.com:8443');
    localStorage.setItem(PROFILES_KEY, JSON.stringify({ server: 'https://evil.example' }));
    expect(loadStoredAddress()).toBeNull();
    localStorage.setItem(PROFILES_KEY, 'not json');
    expect(loadStoredAddress()).toBeNull();
  });

  it('removes the id-keyed caches and keeps everything else', () => {
    for (const key of [
      'halvo_room_avatars',
      'halvo_last_active_room',
      'halvo:dm-receipts',
      'halvo-dm-preview-12',
      'halvo-dm-preview-900',
      'halvo:settings:locale',
      PROFILES_KEY,
    ]) {
      localStorage.setItem(key, '1');
    }
    clearServerCaches();
    expect(Object.keys({ ...localStorage }).sort()).toEqual([PROFILES_KEY, 'halvo:settings:locale'].sort());
  });
});

import { describe, expect, it } from 'vitest';
import {
  CLIENT_MESSAGE_TYPES,
  SERVER_MESSAGE_TYPES,
  musicErrorSubcode,
  musicRepeatMode,
  musicRepeatPayload,
} from './protocol';

describe('message types', () => {
  it('lists 29 client types and 41 server types plus pong, each once', () => {
    expect(new Set(CLIENT_MESSAGE_TYPES).size).toBe(29);
    expect(CLIENT_MESSAGE_TYPES).toHaveLength(29);
    expect(new Set(SERVER_MESSAGE_TYPES).size).toBe(42);
    expect(SERVER_MESSAGE_TYPES).toContain('pong');
  });
});

describe('music helpers', () => {
  it.each([
    [{ repeat_mode: 'all' as const }, 'all'],
    [{ repeat_mode: 'off' as const, repeat: true }, 'off'],
    [{ repeat: true }, 'one'],
    [{ repeat: false }, 'off'],
    [{}, 'off'],
  ])('reads the repeat mode of %o as %s', (state, mode) => {
    expect(musicRepeatMode(state)).toBe(mode);
  });

  it('sends enabled unless the mode is off', () => {
    expect(musicRepeatPayload('off')).toEqual({ mode: 'off', enabled: false });
    expect(musicRepeatPayload('one')).toEqual({ mode: 'one', enabled: true });
  });

  it('shows an unknown music error sub-code as failed', () => {
    expect(musicErrorSubcode('queue_full')).toBe('queue_full');
    expect(musicErrorSubcode('exploded')).toBe('failed');
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeHost } from '../shell/testing/fake_host';
import {
  allowedMediaType,
  discardBody,
  formatFileSize,
  isOwnServerUrl,
  isVoiceFileName,
  mediaFetch,
  resolveMediaUrl,
  serverPathUrl,
  setServerHost,
} from './media';

afterEach(() => {
  FakeHost.uninstall();
  setServerHost(null);
});

const ok = () => ({ status: 200, statusText: 'OK', headers: [], bodyBase64: '' });

describe('resolveMediaUrl and serverPathUrl', () => {
  it.each([
    ['desktop id', true, 'Chat.Example:8443', '42', 'https://chat.example:8443/api/v1/files/42'],
    ['desktop id, no host', true, null, '42', null],
    ['web id', false, null, '42', '/api/v1/files/42'],
    ['bare id is encoded', true, 'h', 'a/../b?c', 'https://h/api/v1/files/a%2F..%2Fb%3Fc'],
    ['blank', true, 'h', '   ', null],
    ['desktop path', true, 'h', '/avatars/1.png', 'https://h/avatars/1.png'],
    ['web path', false, 'h', '/avatars/1.png', '/avatars/1.png'],
    ['full URL', true, 'h', 'https://x.example/a.png', 'https://x.example/a.png'],
  ])('%s', (_name, desktop, host, ref, want) => {
    if (desktop) new FakeHost().install();
    setServerHost(host);
    expect(resolveMediaUrl(ref)).toBe(want);
  });

  it('leaves a path alone without a host', () => {
    new FakeHost().install();
    expect(serverPathUrl('/a')).toBe('/a');
    expect(resolveMediaUrl(undefined)).toBeNull();
  });
});

describe('isOwnServerUrl', () => {
  it.each([
    ['chat.example', 'https://chat.example/api/v1/files/1', true],
    ['chat.example', 'https://CHAT.example/x', true],
    ['Chat.Example:443', 'https://chat.example/x', true],
    ['chat.example', 'https://chat.example:443/x', true],
    ['chat.example', 'http://chat.example:443/x', true],
    ['chat.example:8443', 'https://chat.example:8443/x', true],
    ['chat.example:8443', 'https://chat.example/x', false],
    ['chat.example', 'https://other.example/x', false],
    ['chat.example', '/api/v1/files/1', false],
    [null, 'https://chat.example/x', false],
  ])('host %s, %s', (host, url, want) => {
    setServerHost(host);
    expect(isOwnServerUrl(url)).toBe(want);
  });
});

describe('mediaFetch', () => {
  it.each([
    ['own URL', 'https://chat.example/f/1', undefined, true],
    ['own URL through port 443', 'https://chat.example:443/f/1', false, true],
    ['outside URL asked with trust', 'https://cdn.example/v.mp4', true, false],
    ['outside URL', 'https://cdn.example/v.mp4', undefined, false],
  ])('%s', async (_name, url, asked, want) => {
    const host = new FakeHost().install();
    host.handle('plugin:http|fetch', ok);
    setServerHost('chat.example:443');
    await mediaFetch(url, asked === undefined ? {} : { serverTrust: asked });
    expect(host.callsOf('plugin:http|fetch')[0]).toMatchObject({ url, serverTrust: want });
  });

  it('uses the web view fetch in the plain web page, with the method, headers and signal', async () => {
    const fetchMock = vi.fn(async () => new Response('x'));
    vi.stubGlobal('fetch', fetchMock);
    const signal = new AbortController().signal;
    await mediaFetch('/api/v1/files/1', { method: 'HEAD', headers: { Range: 'bytes=0-9' }, signal, serverTrust: true });
    expect(fetchMock).toHaveBeenCalledWith('/api/v1/files/1', {
      method: 'HEAD',
      headers: { Range: 'bytes=0-9' },
      signal,
    });
    vi.unstubAllGlobals();
  });

  it('discardBody cancels an unread body', async () => {
    const cancel = vi.fn();
    const res = new Response(new ReadableStream({ cancel }));
    discardBody(res);
    await Promise.resolve();
    expect(cancel).toHaveBeenCalled();
  });
});

describe('small media rules', () => {
  it.each([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1048576, '1.0 MB'],
    [0, '0 B'],
    [undefined, ''],
    [null, ''],
    [Number.NaN, ''],
  ])('formatFileSize(%s)', (bytes, want) => {
    expect(formatFileSize(bytes)).toBe(want);
  });

  it.each([
    ['voice-123.webm', true],
    ['voice-1.ogg', true],
    ['voice-.webm', false],
    ['voice-12a.webm', false],
    ['myvoice-1.webm', false],
    [undefined, false],
  ])('isVoiceFileName(%s)', (name, want) => {
    expect(isVoiceFileName(name)).toBe(want);
  });

  it.each([
    ['image/png; charset=x', 'image/png; charset=x'],
    ['text/html', 'application/octet-stream'],
    ['', 'application/octet-stream'],
    ['audio/webm', 'audio/webm'],
  ])('allowedMediaType(%s)', (type, want) => {
    expect(allowedMediaType(type)).toBe(want);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../shell/i18n';
import { clearToastStack, setToastStack, type ToastStack } from '../shell/kit/toast';
import { FakeHost } from '../shell/testing/fake_host';
import { clearImageCache } from './image_cache';
import { setServerHost } from './media';
import { copyImageToClipboard, safeSaveName, saveMediaFile } from './media_actions';

let toasts: ReturnType<typeof vi.fn>;

beforeEach(() => {
  setLocale('en');
  toasts = vi.fn();
  setToastStack({ show: toasts, mount: vi.fn(), clear: vi.fn(), destroy: vi.fn() } as ToastStack);
});

afterEach(() => {
  clearToastStack();
  FakeHost.uninstall();
  setServerHost(null);
  clearImageCache();
  vi.unstubAllGlobals();
});

describe('safeSaveName', () => {
  it.each([
    ['photo.png', 'photo.png'],
    ['../../etc/passwd', 'passwd'],
    ['C:\\Users\\x\\evil.exe', 'evil.exe'],
    ['a\u0000b\nc\u007f.txt', 'a_b_c_.txt'],
    ['dir/', 'download'],
    ['..', 'download'],
    ['', 'download'],
  ])('%j', (name, want) => {
    expect(safeSaveName(name)).toBe(want);
  });
});

describe('saveMediaFile on the desktop', () => {
  function desktop(saveAnswer: string | null) {
    const host = new FakeHost().install();
    host.handle('plugin:path|resolve_directory', () => '/home/u/Downloads');
    host.handle('plugin:path|join', (a) => (a.paths as string[]).join('/'));
    host.handle('plugin:dialog|save', () => saveAnswer);
    return host;
  }

  it.each([
    ['own server', 'https://chat.example:443/api/v1/files/7', true],
    ['outside host', 'https://cdn.example/v.mp4', false],
  ])('offers the name in the download folder and lets the host stream the file: %s', async (_n, url, trust) => {
    const host = desktop('/tmp/chosen.mp4');
    setServerHost('chat.example');
    await saveMediaFile(url, '../x/clip.mp4');
    expect(host.callsOf('plugin:dialog|save')).toEqual([{ defaultPath: '/home/u/Downloads/clip.mp4' }]);
    expect(host.callsOf('plugin:http|download')).toEqual([{ url, path: '/tmp/chosen.mp4', serverTrust: trust }]);
    expect(toasts).not.toHaveBeenCalled();
  });

  it('does nothing when no path is chosen', async () => {
    const host = desktop(null);
    await saveMediaFile('https://chat.example/f', 'a.png');
    expect(host.callsOf('plugin:http|download')).toEqual([]);
  });

  it('shows an error toast when the host fails the save', async () => {
    const host = desktop('/tmp/a.png');
    host.handle('plugin:http|download', () => {
      throw 'server returned 404';
    });
    await saveMediaFile('https://chat.example/f', 'a.png');
    expect(toasts).toHaveBeenCalledWith('Failed to save file', 'error');
  });
});

describe('saveMediaFile in the plain web page', () => {
  it('downloads through a link under the safe name and revokes its URL', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response('bytes')),
    );
    const revoke = vi.spyOn(URL, 'revokeObjectURL');
    const clicked: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.download);
    });
    await saveMediaFile('/api/v1/files/1', 'dir\\a.txt');
    expect(clicked).toEqual(['a.txt']);
    expect(revoke).toHaveBeenCalledTimes(1);
  });

  it('cancels the body of a failed answer and shows an error', async () => {
    const cancel = vi.fn();
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response(new ReadableStream({ cancel }), { status: 500 })),
    );
    await saveMediaFile('/api/v1/files/1', 'a.txt');
    await Promise.resolve();
    expect(cancel).toHaveBeenCalled();
    expect(toasts).toHaveBeenCalledWith('Failed to save file', 'error');
  });
});

describe('copyImageToClipboard', () => {
  it('fails clearly when the image cannot be loaded', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response('', { status: 404 })),
    );
    await expect(copyImageToClipboard('/missing.png')).rejects.toThrow('failed to load image');
  });
});

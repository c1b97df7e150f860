import { afterEach, describe, expect, it, vi } from 'vitest';
import { clearImageCache } from '../content/image_cache';
import { setServerHost } from '../content/media';
import { FakeHost } from '../shell/testing/fake_host';
import { createMediaViewerPage, parseMediaViewerQuery } from './media_viewer_page';

afterEach(() => {
  FakeHost.uninstall();
  clearImageCache();
  setServerHost(null);
});

const ok = (body: string) => ({ status: 200, statusText: 'OK', headers: [], bodyBase64: btoa(body) });
const settle = () => new Promise((r) => setTimeout(r, 20));

describe('media-viewer query', () => {
  it.each([
    [
      '?src=https%3A%2F%2Fh%2Ff%2F1&name=a.png',
      { src: 'https://h/f/1', type: 'image', name: 'a.png', mime: 'image/*' },
    ],
    ['?src=http%3A%2F%2Fh%2Fv&type=video', { src: 'http://h/v', type: 'video', name: '', mime: 'video/mp4' }],
    ['?src=javascript%3Aalert(1)', null],
    ['?src=file%3A%2F%2F%2Fetc%2Fpasswd', null],
    ['?src=data%3Aimage%2Fpng%3Bbase64%2CAA', null],
    ['?src=%2Fapi%2Fv1%2Ffiles%2F1', null],
    ['', null],
  ])('%s', (search, want) => {
    expect(parseMediaViewerQuery(search)).toEqual(want);
  });
});

describe('media-viewer page', () => {
  it('shows the image through the cache and closes its window', async () => {
    const host = new FakeHost('media-viewer').install();
    host.handle('plugin:http|fetch', () => ok('png'));
    const page = createMediaViewerPage({ search: '?src=https%3A%2F%2Fh%2Ff%2F1&name=a.png', serverHost: 'h' });
    await vi.waitFor(() =>
      expect(page.element.querySelector('img')?.src).toBe('data:application/octet-stream;base64,' + btoa('png')),
    );
    expect(host.callsOf('plugin:http|fetch')[0]).toMatchObject({ url: 'https://h/f/1', serverTrust: true });
    page.element.querySelector<HTMLButtonElement>('.halvo-lightbox-close')!.click();
    // The window closes once the viewer's leaving animation is over.
    await vi.waitFor(() => expect(host.callsOf('plugin:window|close')).toEqual([{ label: 'media-viewer' }]));
    page.destroy();
  });

  it('plays a video from an object URL that goes with the page', async () => {
    const host = new FakeHost('media-viewer').install();
    host.handle('plugin:http|fetch', () => ok('webm'));
    const revoke = vi.spyOn(URL, 'revokeObjectURL');
    const page = createMediaViewerPage({ search: '?src=https%3A%2F%2Fh%2Fv.webm&type=video&mime=video%2Fwebm' });
    await vi.waitFor(() => expect(page.element.querySelector('video')?.src.startsWith('blob:')).toBe(true));
    const video = page.element.querySelector('video')!;
    const src = video.src;
    page.destroy();
    expect(revoke).toHaveBeenCalledWith(src);
    // Stopping the video also empties its source.
    expect(video.getAttribute('src')).toBeNull();
  });

  it('fetches nothing for a medium that is not http(s)', async () => {
    const host = new FakeHost('media-viewer').install();
    const page = createMediaViewerPage({ search: '?src=javascript%3Aalert(1)' });
    await settle();
    expect(host.callsOf('plugin:http|fetch')).toEqual([]);
    expect(page.element.querySelector('img, video')).toBeNull();
    page.destroy();
  });
});

import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MessageAttachment } from '../connection/protocol';
import { writePref } from '../shell/preferences';
import {
  INLINE_VIDEO_MAX_BYTES,
  POSTER_RANGE_BYTES,
  cachedImageHeight,
  renderAttachment,
  renderInlineImage,
} from './attachments';
import { openImageLightbox, openVideoLightbox } from './lightbox';

vi.mock('./lightbox', () => ({ openImageLightbox: vi.fn(), openVideoLightbox: vi.fn() }));

const MiB = 1024 * 1024;
const flush = () => new Promise((r) => setTimeout(r, 20));

// The shared observers: the test says which boxes come near the view.
const observed = new Set<Element>();
let near: (target: Element) => void = () => {};
beforeAll(() => {
  class FakeObserver {
    constructor(private readonly cb: (entries: Array<{ target: Element; isIntersecting: boolean }>) => void) {
      const previous = near;
      near = (target) => {
        previous(target);
        if (observed.has(target)) this.cb([{ target, isIntersecting: true }]);
      };
    }
    observe(target: Element): void {
      observed.add(target);
    }
    unobserve(target: Element): void {
      observed.delete(target);
    }
    disconnect(): void {}
  }
  vi.stubGlobal('IntersectionObserver', FakeObserver);
});

let fetchMock: ReturnType<typeof vi.fn>;
const made: string[] = [];
const revoked: string[] = [];

beforeEach(() => {
  fetchMock = vi.fn(async () => new Response(new Uint8Array([1, 2, 3]), { headers: { 'content-type': 'video/webm' } }));
  vi.stubGlobal('fetch', fetchMock);
  let n = 0;
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => {
    const url = `blob:test/${++n}`;
    made.push(url);
    return url;
  });
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void revoked.push(url));
});
afterEach(() => {
  vi.mocked(openImageLightbox).mockClear();
  vi.mocked(openVideoLightbox).mockClear();
  made.length = 0;
  revoked.length = 0;
  document.body.replaceChildren();
  localStorage.clear();
});

const att = (extra: Partial<MessageAttachment>): MessageAttachment => ({
  id: 'a1',
  url: '/api/v1/files/a1',
  filename: 'file.bin',
  mime: 'application/octet-stream',
  ...extra,
});

function show(a: MessageAttachment) {
  const view = renderAttachment(a);
  document.body.append(view.element);
  return view;
}

/** A body of `total` bytes in 1 MiB pieces, made as read; records how far it was read and whether it was cancelled. */
function bigBody(total: number) {
  const state = { read: 0, cancelled: false };
  const stream = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (state.read >= total) return controller.close();
      const size = Math.min(MiB, total - state.read);
      state.read += size;
      controller.enqueue(new Uint8Array(size));
    },
    cancel() {
      state.cancelled = true;
    },
  });
  return { stream, state };
}

describe('renderAttachment', () => {
  it.each([
    ['audio/webm', 'voice-123.webm', 'https://h/v', 'voice-message'],
    ['video/webm', 'voice-123.webm', 'https://h/v', 'voice-message'],
    ['audio/mpeg', 'song.mp3', 'https://h/s.mp3', 'voice-message'],
    ['video/webm', 'clip.webm', 'https://h/c', 'msg-video'],
    ['image/png', 'a.png', 'https://h/a.png', 'msg-image'],
    ['image/png', 'a.png', 'ftp://h/a.png', 'msg-file'],
    ['video/mp4', 'a.mp4', 'ftp://h/a.mp4', 'msg-file'],
    ['application/pdf', 'draft.pdf', 'https://h/d.pdf', 'msg-file'],
  ])('%s named %s at %s becomes %s', (mime, filename, url, cls) => {
    const view = show(att({ mime, filename, url }));
    expect(view.element.className).toBe(cls);
    view.destroy();
  });

  it('sizes image boxes from the dimensions, never above their own size, and marks them for the lightbox', () => {
    const big = show(att({ mime: 'image/png', filename: 'a.png', width: 2000, height: 1000 })).element;
    expect([big.style.width, big.style.height]).toEqual(['400px', '200px']);
    const small = show(att({ mime: 'image/png', filename: 'b.png', width: 100, height: 50 })).element;
    expect([small.style.width, small.style.height]).toEqual(['100px', '50px']);
    const unknown = show(att({ mime: 'image/png', filename: 'c.png' })).element;
    expect(unknown.style.minHeight).toBe('200px');
    expect({ ...big.dataset }).toEqual({
      lbType: 'image',
      lbSrc: '/api/v1/files/a1',
      lbFilename: 'a.png',
      lbMime: 'image/png',
    });
  });

  it('fills an image from the cache and opens the lightbox with its source on a click', async () => {
    fetchMock.mockImplementation(
      async () => new Response(new Uint8Array([1, 2, 3]), { headers: { 'content-type': 'image/png' } }),
    );
    const box = show(att({ url: '/img/x', mime: 'image/png', filename: 'x.png' })).element;
    expect(box.querySelector('.placeholder-img.loading')?.textContent).toBe('x.png');
    await vi.waitFor(() => expect(box.querySelector('img')).not.toBeNull());
    const image = box.querySelector('img')!;
    expect([image.getAttribute('src'), image.alt]).toEqual(['data:image/png;base64,AQID', 'x.png']);
    image.click();
    expect(openImageLightbox).toHaveBeenCalledWith('data:image/png;base64,AQID', 'x.png', '/img/x');
    // Drawn again, the box has the image at once.
    expect(show(att({ url: '/img/x', mime: 'image/png' })).element.querySelector('img')).not.toBeNull();
  });

  it('a failed image leaves the placeholder without its loading mark', async () => {
    fetchMock.mockImplementation(async () => new Response('no', { status: 404 }));
    const box = show(att({ url: '/img/gone', mime: 'image/png', filename: 'gone.png' })).element;
    await vi.waitFor(() => expect(box.querySelector('.placeholder-img:not(.loading)')).not.toBeNull());
  });

  it('a GIF starts frozen with "animateGifs" off', async () => {
    writePref('animateGifs', false);
    fetchMock.mockImplementation(
      async () => new Response(new Uint8Array([1]), { headers: { 'content-type': 'image/gif' } }),
    );
    const box = show(att({ url: '/img/p.gif', mime: 'image/gif', filename: 'p.gif', width: 320, height: 240 })).element;
    await vi.waitFor(() => expect(box.querySelector('img')).not.toBeNull());
    box.querySelector('img')!.dispatchEvent(new Event('load'));
    expect(box.querySelector('.gif-play-btn')).not.toBeNull();
    expect(box.classList.contains('gif-paused')).toBe(true);
  });

  it('a file row saves the file from its icon and name and shows the size', () => {
    const row = show(att({ filename: 'draft.pdf', mime: 'application/pdf', size: 2048 })).element;
    expect(row.querySelector('.msg-file-name')?.textContent).toBe('draft.pdf');
    expect(row.querySelector('.msg-file-size')?.textContent).toBe('2.0 KB');
    expect(show(att({ filename: 'x.zip' })).element.querySelector('.msg-file-size')?.textContent).toBe('');
  });

  it('a bare file id names the file route', () => {
    const row = show(att({ url: 'att 9', filename: 'logs.zip', mime: 'image/png' })).element;
    expect(row.dataset.lbSrc).toBe('/api/v1/files/att%209');
  });
});

describe('inline video', () => {
  const video = (extra: Partial<MessageAttachment> = {}) =>
    show(att({ url: '/v/clip', mime: 'video/webm', filename: 'clip.webm', ...extra }));

  it('takes its height from the dimensions, fetches only once near the view, and plays from an object URL', async () => {
    const view = video({ width: 1920, height: 1080, size: 3 });
    const box = view.element;
    expect(box.style.height).toBe('394px');
    expect(box.dataset.lbProxy).toBe('0');
    await flush();
    expect(fetchMock).not.toHaveBeenCalled();
    near(box);
    await vi.waitFor(() => expect(box.querySelector('video')?.getAttribute('src')).toBe(made[0]));
    const player = box.querySelector('video')!;
    expect([player.muted, player.loop]).toEqual([true, true]);
    expect(box.querySelector('.mvc-timer')?.textContent).toBe('0:00');

    box.querySelector<HTMLButtonElement>('.mvc-top-mute')!.click();
    expect(player.muted).toBe(false);
    expect(openVideoLightbox).not.toHaveBeenCalled();

    box.querySelector<HTMLElement>('.mvc-player')!.click();
    expect(player.paused).toBe(true);
    const [src, name, onClose, lookup, proxy, mime] = vi.mocked(openVideoLightbox).mock.calls[0]!;
    expect([src, name, lookup, proxy, mime]).toEqual([made[0], 'clip.webm', '/v/clip', false, 'video/webm']);
    onClose!();
    expect(player.paused).toBe(false);

    view.destroy();
    expect(revoked).toEqual([made[0]]);
  });

  it('above 100 MiB by its size shows a poster from the first 8 MiB and leaves the whole to the lightbox', async () => {
    const body = bigBody(20 * MiB);
    fetchMock.mockImplementation(async () => new Response(body.stream, { status: 206 }));
    const view = video({ url: '/v/big', size: INLINE_VIDEO_MAX_BYTES + 1 });
    near(view.element);
    await vi.waitFor(() => expect(view.element.querySelector('video')?.getAttribute('src')).toBe(made[0]));
    const [, init] = fetchMock.mock.calls[0]!;
    expect(new Headers(init.headers).get('range')).toBe(`bytes=0-${POSTER_RANGE_BYTES - 1}`);
    // The stream runs a piece or two ahead of the reader.
    expect(body.state.read).toBeLessThanOrEqual(POSTER_RANGE_BYTES + 2 * MiB);
    expect(body.state.cancelled).toBe(true);
    const player = view.element.querySelector('video')!;
    expect([player.loop, player.autoplay]).toEqual([false, false]);
    view.element.querySelector<HTMLElement>('.mvc-player')!.click();
    expect(vi.mocked(openVideoLightbox).mock.calls[0]![0]).toBe('/v/big');
    view.destroy();
    expect(revoked).toEqual([made[0]]);
  });

  it('without a size, a Content-Length above 100 MiB is cancelled unread and the poster follows', async () => {
    const cancel = vi.fn();
    fetchMock
      .mockImplementationOnce(
        async () =>
          new Response(new ReadableStream({ cancel }), {
            headers: { 'content-length': String(INLINE_VIDEO_MAX_BYTES + 1) },
          }),
      )
      .mockImplementationOnce(async () => new Response(new Uint8Array(10), { status: 206 }));
    const view = video({ url: '/v/long' });
    expect(view.element.style.minHeight).toBe('240px');
    near(view.element);
    await vi.waitFor(() => expect(fetchMock).toHaveBeenCalledTimes(2));
    expect(cancel).toHaveBeenCalled();
    expect(new Headers(fetchMock.mock.calls[1]![1].headers).get('range')).toBe(`bytes=0-${POSTER_RANGE_BYTES - 1}`);
    view.destroy();
  });

  it('a box that goes before it nears the view fetches nothing', async () => {
    const view = video({ url: '/v/gone' });
    view.destroy();
    near(view.element);
    await flush();
    expect(fetchMock).not.toHaveBeenCalled();
  });
});

describe('renderInlineImage', () => {
  it('loads an outside image directly, caches its height, and opens the lightbox', () => {
    const box = renderInlineImage('https://pics.example/cat.png');
    document.body.append(box);
    expect(box.style.minHeight).toBe('200px');
    const image = box.querySelector('img')!;
    expect([image.getAttribute('src'), image.alt, image.hasAttribute('crossorigin')]).toEqual([
      'https://pics.example/cat.png',
      'Image',
      false,
    ]);
    vi.spyOn(box, 'offsetHeight', 'get').mockReturnValue(180);
    image.dispatchEvent(new Event('load'));
    expect(box.style.minHeight).toBe('');
    expect(cachedImageHeight('https://pics.example/cat.png')).toBe(180);
    expect(renderInlineImage('https://pics.example/cat.png').style.minHeight).toBe('180px');
    image.click();
    expect(openImageLightbox).toHaveBeenCalledWith('https://pics.example/cat.png', 'Image');
  });

  it('registers a GIF for controlled playback, asked without credentials', () => {
    const box = renderInlineImage('https://pics.example/Party.GIF');
    document.body.append(box);
    const image = box.querySelector('img')!;
    expect(image.getAttribute('crossorigin')).toBe('anonymous');
    image.dispatchEvent(new Event('load'));
    expect(box.querySelector('.gif-play-btn')).not.toBeNull();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { messageStore, type HistoryItem } from '../messages/model';
import { HistorySource, historyItem } from '../messages/testing/history_source';
import { FakeHost } from '../shell/testing/fake_host';
import { clearImageCache } from './image_cache';
import {
  CLOSE_FALLBACK_MS,
  collectGallery,
  currentLightbox,
  openImageLightbox,
  openVideoLightbox,
  setHistoryFetcher,
  setServerHost,
  type LightboxHandle,
} from './lightbox';
import { PAGE_BACK_WITHIN, VIDEO_VOLUME_KEY } from './lightbox_rules';

const ok = (body: string, type = 'image/png') => ({
  status: 200,
  statusText: 'OK',
  headers: [['content-type', type]],
  bodyBase64: btoa(body),
});
const settle = () => new Promise((r) => setTimeout(r, 20));

let open: LightboxHandle | null = null;
beforeEach(() => {
  setServerHost('chat.test');
});
afterEach(() => {
  open?.destroy();
  open = null;
  FakeHost.uninstall();
  clearImageCache();
  setServerHost(null);
  setHistoryFetcher(null);
  messageStore.reset();
  document.body.replaceChildren();
  localStorage.clear();
  vi.useRealTimers();
});

const overlay = () => document.querySelector<HTMLElement>('.halvo-lightbox-overlay');
const img = () => document.querySelector<HTMLImageElement>('.halvo-lightbox-img');
const wheel = (target: Element, deltaY: number, ctrlKey: boolean) => {
  const e = new WheelEvent('wheel', { deltaY, bubbles: true, cancelable: true });
  // The simulated DOM drops the modifier keys and the position of a wheel event's init.
  Object.defineProperties(e, { ctrlKey: { value: ctrlKey }, clientX: { value: 0 }, clientY: { value: 0 } });
  target.dispatchEvent(e);
  return e;
};
const key = (k: string) => document.dispatchEvent(new KeyboardEvent('keydown', { key: k }));

/** A page's media boxes, as the attachment renderer marks them. */
function boxes(...srcs: string[]): void {
  const list = document.createElement('div');
  list.className = 'messages-container';
  for (const src of srcs) {
    const box = document.createElement('div');
    box.dataset.lbType = src.endsWith('.webm') ? 'video' : 'image';
    box.dataset.lbSrc = src;
    box.dataset.lbFilename = src.split('/').pop()!;
    box.dataset.lbMime = src.endsWith('.webm') ? 'video/webm' : 'image/png';
    box.dataset.lbProxy = '1';
    list.append(box);
  }
  document.body.append(list);
}

describe('lightbox images', () => {
  it('zooms with Ctrl+wheel about the pointer, and one image neither pages nor shows navigation', () => {
    openImageLightbox('data:image/png;base64,AA', 'a.png');
    open = currentLightbox()!;
    expect(img()!.src).toBe('data:image/png;base64,AA');
    expect(document.querySelector('.vlb-nav-btn')).toBeNull();
    const label = document.querySelector<HTMLElement>('.halvo-lightbox-zoom-label')!;
    expect(label.textContent!.trim()).toBe('100%');
    expect(label.style.opacity).toBe('0');

    const plain = wheel(overlay()!, 100, false);
    expect(plain.defaultPrevented).toBe(false);
    for (let i = 0; i < 10; i++) expect(wheel(img()!, -100, true).defaultPrevented).toBe(true);
    expect(img()!.style.transform).toMatch(/^translate\(0px, 0px\) scale\(3\.105848/);
    expect(label.textContent!.trim()).toBe('311%');
    expect(label.style.opacity).toBe('1');
    for (let i = 0; i < 30; i++) wheel(img()!, 100, true);
    expect(label.textContent!.trim()).toBe('20%');
  });

  it('drags a zoomed image within its bound; the click that ends a drag does not close, the next one does', () => {
    vi.useFakeTimers();
    openImageLightbox('data:image/png;base64,AA', 'a.png');
    open = currentLightbox()!;
    Object.defineProperty(img(), 'offsetWidth', { value: 400 });
    Object.defineProperty(img(), 'offsetHeight', { value: 300 });
    wheel(img()!, -100, true); // zoom 1.12: the pan may reach 24 × 18 px
    const wrap = document.querySelector('.halvo-lightbox-img-wrap')!;
    wrap.dispatchEvent(new MouseEvent('mousedown', { button: 0, clientX: 100, clientY: 100, bubbles: true }));
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 103, clientY: 100 }));
    expect(img()!.style.transform).toBe('translate(3px, 0px) scale(1.12)');
    expect(img()!.style.cursor).toBe('grabbing');
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 400, clientY: -400 }));
    const [x, y] = /translate\((.*)px, (.*)px\)/.exec(img()!.style.transform)!.slice(1).map(Number);
    expect([x, y].map((v) => Math.round(v! * 1000) / 1000)).toEqual([24, -18]);
    window.dispatchEvent(new MouseEvent('mouseup'));
    expect(img()!.style.cursor).toBe('grab');

    overlay()!.click();
    vi.advanceTimersByTime(CLOSE_FALLBACK_MS);
    expect(overlay()).not.toBeNull();
    overlay()!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    overlay()!.click();
    expect(overlay()!.classList.contains('halvo-lightbox-closing')).toBe(true);
  });

  it('shows an own-server image through the image cache, never as its address', async () => {
    const host = new FakeHost().install();
    host.handle('plugin:http|fetch', () => ok('png-bytes'));
    openImageLightbox('https://chat.test/api/v1/files/9', 'p.png');
    open = currentLightbox()!;
    expect(document.querySelector('.vlb-spinner')).not.toBeNull();
    expect(img()).toBeNull();
    await vi.waitFor(() => expect(img()?.src).toBe('data:image/png;base64,' + btoa('png-bytes')));
    expect(host.callsOf('plugin:http|fetch')).toEqual([
      expect.objectContaining({ url: 'https://chat.test/api/v1/files/9', serverTrust: true }),
    ]);
  });

  it('pages through the media boxes of the page with arrows, wheel and buttons', async () => {
    const host = new FakeHost().install();
    host.handle('plugin:http|fetch', (args) => ok(String(args.url)));
    boxes('https://chat.test/a.png', 'https://chat.test/b.png', 'https://chat.test/c.png');
    openImageLightbox('data:image/png;base64,QQ', 'b.png', 'https://chat.test/b.png');
    open = currentLightbox()!;
    expect(open.gallery.index).toBe(1);
    const [prev, next] = document.querySelectorAll<HTMLButtonElement>('.vlb-nav-btn');
    expect([prev!.disabled, next!.disabled]).toEqual([false, false]);
    key('ArrowRight');
    expect(open.gallery.index).toBe(2);
    expect(document.querySelector<HTMLButtonElement>('.vlb-next')!.disabled).toBe(true);
    await vi.waitFor(() => expect(img()?.src).toBe('data:image/png;base64,' + btoa('https://chat.test/c.png')));
    key('ArrowRight');
    expect(open.gallery.index).toBe(2);
    expect(wheel(overlay()!, -100, false).defaultPrevented).toBe(true);
    expect(open.gallery.index).toBe(1);
    document.querySelector<HTMLButtonElement>('.vlb-prev')!.click();
    expect(open.gallery.index).toBe(0);
    expect(document.querySelector<HTMLButtonElement>('.vlb-prev')!.disabled).toBe(true);
  });
});

describe('lightbox closing', () => {
  it('removes the overlay on the fallback timer when the animation never ends, and calls back once', () => {
    vi.useFakeTimers();
    const onClose = vi.fn();
    openVideoLightbox('blob:x', 'v.webm', onClose);
    open = currentLightbox()!;
    key('Escape');
    key('Escape');
    expect(overlay()!.classList.contains('halvo-lightbox-closing')).toBe(true);
    vi.advanceTimersByTime(CLOSE_FALLBACK_MS - 1);
    expect(overlay()).not.toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(overlay()).toBeNull();
    expect(onClose).toHaveBeenCalledTimes(1);
    // The listeners went with it.
    key('Escape');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('gives way to a lightbox opened over it, whose opener still hears of the close', () => {
    const first = vi.fn();
    openVideoLightbox('blob:a', 'a.webm', first);
    openVideoLightbox('blob:b', 'b.webm');
    open = currentLightbox()!;
    expect(first).toHaveBeenCalledTimes(1);
    expect(document.querySelectorAll('.halvo-lightbox-overlay')).toHaveLength(1);
    expect(document.querySelector('video')!.getAttribute('src')).toBe('blob:b');
  });

  it("removes it at the animation's end without waiting for the timer", () => {
    vi.useFakeTimers();
    const onClose = vi.fn();
    openVideoLightbox('blob:x', 'v.webm', onClose);
    open = currentLightbox()!;
    document.querySelector<HTMLButtonElement>('.halvo-lightbox-close')!.click();
    overlay()!.dispatchEvent(new Event('animationend'));
    expect(overlay()).toBeNull();
    expect(onClose).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(CLOSE_FALLBACK_MS);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('lightbox videos', () => {
  it('plays server videos from object URLs it revokes when the video goes, also one that arrives late', async () => {
    const host = new FakeHost().install();
    let answer: (v: unknown) => void = () => {};
    host.handle('plugin:http|fetch', (args) =>
      String(args.url).endsWith('late.webm') ? new Promise((r) => (answer = r)) : ok('webm', 'video/webm'),
    );
    const made: string[] = [];
    const create = URL.createObjectURL.bind(URL);
    vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
      const url = create(b as Blob);
      made.push(url);
      return url;
    });
    const revoke = vi.spyOn(URL, 'revokeObjectURL');
    boxes('https://chat.test/one.webm', 'https://chat.test/late.webm');
    openVideoLightbox('https://chat.test/one.webm', 'one.webm', null, null, true, 'video/webm');
    open = currentLightbox()!;
    await vi.waitFor(() => expect(made).toHaveLength(1));
    expect(document.querySelector('video')!.src).toBe(made[0]);
    key('ArrowRight');
    expect(revoke).toHaveBeenCalledWith(made[0]);
    expect(document.querySelector('video')).toBeNull();
    key('Escape');
    answer(ok('late', 'video/webm'));
    await vi.waitFor(() => expect(made).toHaveLength(2));
    await settle();
    expect(revoke).toHaveBeenCalledWith(made[1]);
  });

  it('plays at the stored volume and stores the slider', () => {
    localStorage.setItem(VIDEO_VOLUME_KEY, '1.7');
    openVideoLightbox('blob:x', 'v.webm');
    open = currentLightbox()!;
    const video = document.querySelector('video')!;
    expect(video.volume).toBe(1);
    expect(document.querySelector('.vlb-time')!.textContent).toBe('0:00 / 0:00');
    const slider = document.querySelector<HTMLInputElement>('.vlb-vol-slider')!;
    slider.value = '0';
    slider.dispatchEvent(new Event('input'));
    expect(video.muted).toBe(true);
    expect(localStorage.getItem(VIDEO_VOLUME_KEY)).toBe('0');
    expect(document.querySelector('.vlb-vol-pct')!.textContent).toBe('0%');
    expect(document.querySelector('.vlb-vol-btn [data-icon]')!.getAttribute('data-icon')).toBe('volume-x');
  });

  it('shows the volume pop-up while the pointer is over its button or itself, 120 ms longer', () => {
    vi.useFakeTimers();
    openVideoLightbox('blob:x', 'v.webm');
    open = currentLightbox()!;
    expect(document.querySelector('.vlb-play [data-icon]')!.getAttribute('data-icon')).toBe('pause');
    const popup = () => document.querySelector('.vlb-vol-popup')!.classList.contains('visible');
    const button = document.querySelector('.vlb-vol-btn')!;
    button.dispatchEvent(new MouseEvent('mouseenter'));
    expect(popup()).toBe(true);
    button.dispatchEvent(new MouseEvent('mouseleave'));
    vi.advanceTimersByTime(100);
    document.querySelector('.vlb-vol-popup')!.dispatchEvent(new MouseEvent('mouseenter'));
    vi.advanceTimersByTime(500);
    expect(popup()).toBe(true);
    document.querySelector('.vlb-vol-popup')!.dispatchEvent(new MouseEvent('mouseleave'));
    vi.advanceTimersByTime(119);
    expect(popup()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(popup()).toBe(false);
  });

  it('leaves Ctrl+wheel over a video to the web view', () => {
    openVideoLightbox('blob:x', 'v.webm');
    open = currentLightbox()!;
    expect(wheel(document.querySelector('video')!, -100, true).defaultPrevented).toBe(false);
  });
});

describe('lightbox history paging', () => {
  const CHANNEL = 7;
  const withImage = (item: HistoryItem): HistoryItem => ({
    ...item,
    attachments: [
      { id: String(item.id), url: `/api/v1/files/${item.id}`, filename: `${item.id}.png`, mime: 'image/png' },
      ...(item.id % 10 === 0
        ? [{ id: `v${item.id}`, url: `/api/v1/files/v${item.id}`, filename: 'v.webm', mime: 'video/webm' }]
        : []),
    ],
  });

  /** A channel of 200 messages with an image each; the store holds the newest 50. */
  function channel() {
    const source = new HistorySource(CHANNEL, 200);
    source.items.splice(0, source.items.length, ...source.items.map(withImage));
    const newest = source.page({ limit: 50 });
    messageStore.replaceChannelHistory(CHANNEL, newest.messages, newest.has_more);
    const list = document.createElement('div');
    list.className = 'messages-container';
    list.dataset.channelId = String(CHANNEL);
    document.body.append(list);
    const fetcher = vi.fn(async (_channel: number, q: { before?: number; limit?: number }) => source.page(q));
    setHistoryFetcher(fetcher);
    return { source, fetcher };
  }
  const pictures = () => new FakeHost().install().handle('plugin:http|fetch', () => ok('png'));
  const fileOf = (handle: LightboxHandle) => handle.gallery.current!.src.split('/').pop();

  it("collects the stored messages' media in order: image links of the text, then attachments, no voice, no deleted", () => {
    new FakeHost().install();
    const items = [
      historyItem(CHANNEL, 1, {
        content: 'look https://pics.example/a/cat.png?x=1 and https://pics.example/page',
        attachments: [
          { id: 'v', url: '/api/v1/files/v', filename: 'voice-1700.webm', mime: 'video/webm' },
          { id: 'c', url: '/api/v1/files/c', filename: 'clip.webm', mime: 'video/webm' },
          { id: 'd', url: '/api/v1/files/d', filename: 'd.pdf', mime: 'application/pdf' },
        ],
      }),
      historyItem(CHANNEL, 2, {
        deleted: true,
        attachments: [{ id: 'x', url: '/api/v1/files/x', filename: 'x.png', mime: 'image/png' }],
      }),
      historyItem(CHANNEL, 3, {
        attachments: [{ id: 'p', url: 'https://cdn.example/p.png', filename: 'p.png', mime: 'image/png' }],
      }),
    ];
    messageStore.replaceChannelHistory(CHANNEL, [...items].reverse(), false);
    const list = document.createElement('div');
    list.className = 'messages-container';
    list.dataset.channelId = String(CHANNEL);
    document.body.append(list);
    expect(collectGallery()).toEqual({
      channelId: CHANNEL,
      items: [
        {
          type: 'image',
          src: 'https://pics.example/a/cat.png?x=1',
          filename: 'cat.png',
          mime: 'image/*',
          needsProxy: false,
        },
        {
          type: 'video',
          src: 'https://chat.test/api/v1/files/c',
          filename: 'clip.webm',
          mime: 'video/webm',
          needsProxy: true,
        },
        { type: 'image', src: 'https://cdn.example/p.png', filename: 'p.png', mime: 'image/png', needsProxy: false },
      ],
    });
    expect(collectGallery('video').items.map((item) => item.filename)).toEqual(['clip.webm']);
  });

  it('asks for older pages only when the shown item nears the front, keeping it shown', async () => {
    pictures();
    const { fetcher } = channel();
    openImageLightbox('data:image/png;base64,AA', '160.png', 'https://chat.test/api/v1/files/160', 160, true);
    open = currentLightbox()!;
    expect(open.gallery.items).toHaveLength(50);
    expect(open.gallery.index).toBe(9);
    await settle();
    expect(fetcher).not.toHaveBeenCalled();

    for (let i = 9; i >= PAGE_BACK_WITHIN; i--) key('ArrowLeft');
    expect(fileOf(open)).toBe(`${151 + PAGE_BACK_WITHIN - 1}`);
    await vi.waitFor(() => expect(fetcher).toHaveBeenCalledTimes(1));
    expect(fetcher.mock.calls[0]![1]).toEqual({ before: 151, limit: 50 });
    await vi.waitFor(() => expect(open!.gallery.items).toHaveLength(100));
    expect(open.gallery.index).toBe(PAGE_BACK_WITHIN - 1 + 50);
    expect(fileOf(open)).toBe(`${151 + PAGE_BACK_WITHIN - 1}`);
    // Images only: the videos of the page are not taken.
    expect(open.gallery.items.every((item) => item.type === 'image')).toBe(true);
    await settle();
    expect(fetcher).toHaveBeenCalledTimes(1);
  });

  it('pages back to the first message while the front is near, then stops', async () => {
    pictures();
    const { fetcher } = channel();
    openImageLightbox('data:image/png;base64,AA', '151.png', 'https://chat.test/api/v1/files/151');
    open = currentLightbox()!;
    expect(open.gallery.index).toBe(0);
    await vi.waitFor(() => expect(fetcher).toHaveBeenCalledTimes(1));
    await settle();
    // One page moved the front 50 items away; nothing more until the user comes near it.
    expect(fetcher).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 60; i++) key('ArrowLeft');
    await vi.waitFor(() => expect(open!.gallery.items.filter((item) => item.type === 'image')).toHaveLength(150));
    expect(fetcher).toHaveBeenCalledTimes(2);
    for (let i = 0; i < 60; i++) key('ArrowLeft');
    await vi.waitFor(() => expect(fetcher).toHaveBeenCalledTimes(3));
    await settle();
    for (let i = 0; i < 60; i++) key('ArrowLeft');
    await settle();
    expect(open.gallery.items.filter((item) => item.type === 'image')).toHaveLength(200);
    expect(fetcher).toHaveBeenCalledTimes(3);
  });

  it('fills in the media between a message outside the window and the stored ones', async () => {
    pictures();
    const { fetcher } = channel();
    openImageLightbox('data:image/png;base64,AA', '60.png', 'https://chat.test/api/v1/files/x60', 60, true);
    open = currentLightbox()!;
    expect(open.gallery.index).toBe(0);
    await vi.waitFor(() => {
      const files = open!.gallery.items.map((item) => item.src.split('/').pop());
      expect(files.indexOf('x60')).toBeGreaterThan(0);
      expect(files.slice(files.indexOf('x60') + 1, files.indexOf('x60') + 91)).toEqual(
        Array.from({ length: 90 }, (_, i) => String(61 + i)),
      );
    });
    expect(fetcher.mock.calls.map((c) => c[1].before)).toEqual(expect.arrayContaining([151, 101, 60]));
  });
});

import { gzipSync } from 'node:zlib';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AuthStore, clearAuth } from '../connection/auth_store';
import { messagePreviewText } from '../messages/model';
import { setLocale } from '../shell/i18n';
import { clearLogEntries, getLogEntries, setMinLogLevel } from '../shell/logger';
import { FakeHost } from '../shell/testing/fake_host';
import { LAST_TAB_KEY, MediaPicker } from './media_picker';
import {
  addFavoriteSticker,
  FAVORITES_CHANGED_EVENT,
  FAVORITES_KEY,
  favoriteStickers,
  isFavoriteSticker,
  isKnownSticker,
  isStickerPath,
  loadStickers,
  pageRelativeUrl,
  pickerPacks,
  removeFavoriteSticker,
  resetStickerCatalogue,
  stickerByUrl,
  stickerPacks,
  stickersLoaded,
} from './sticker_catalogue';
import {
  clearAnimationCache,
  fetchAnimationData,
  MAX_COMPRESSED_BYTES,
  TRANSPARENT_IMAGE,
  withoutOutsideFiles,
} from './stickers_lottie';
import { renderSticker } from './stickers';
import { StickerPicker } from './stickers_picker';

// The player itself draws only in a real engine (the end-to-end tests); here a
// stand-in records what the renderer asks of it.
const lottie = vi.hoisted(() => {
  class FakeAnimation {
    isPaused = false;
    destroyed = false;
    private readonly handlers = new Map<string, () => void>();
    constructor(readonly params: { container: Element; animationData: unknown; renderer: string; loop: boolean }) {}
    play(): void {
      this.isPaused = false;
    }
    pause(): void {
      this.isPaused = true;
    }
    destroy(): void {
      this.destroyed = true;
    }
    addEventListener(name: string, cb: () => void): void {
      this.handlers.set(name, cb);
      if (name === 'DOMLoaded') queueMicrotask(cb);
    }
  }
  const made: FakeAnimation[] = [];
  return { made, FakeAnimation };
});
vi.mock('lottie-web/build/player/esm/lottie_light.min.js', () => ({
  default: {
    loadAnimation: (params: ConstructorParameters<typeof lottie.FakeAnimation>[0]) => {
      const anim = new lottie.FakeAnimation(params);
      lottie.made.push(anim);
      return anim;
    },
  },
}));

/** An IntersectionObserver whose reports the test makes. */
class FakeObserver {
  static last: FakeObserver | null = null;
  readonly targets = new Set<Element>();
  constructor(private readonly cb: (entries: Array<{ target: Element; isIntersecting: boolean }>) => void) {
    FakeObserver.last = this;
  }
  observe(t: Element): void {
    this.targets.add(t);
  }
  unobserve(t: Element): void {
    this.targets.delete(t);
  }
  disconnect(): void {
    this.targets.clear();
  }
  report(target: Element, isIntersecting: boolean): void {
    this.cb([{ target, isIntersecting }]);
  }
}
(globalThis as { IntersectionObserver: unknown }).IntersectionObserver = FakeObserver;

const HOST = 'chat.example:8443';
const OUTSIDE = 'https://outside.example:9443';
/** The test server's catalogue, as it answers it. */
const records = [
  [1, 'Halvo Basics', 'Orange', false, 'image/png'],
  [2, 'Halvo Basics', 'Violet', false, 'image/webp'],
  [3, 'Halvo Basics', 'Tide', false, 'video/webm'],
  [4, 'Halvo Basics', 'Spinner', true, 'application/gzip'],
  [5, 'Odd Ones', 'Plain JSON', true, 'application/gzip'],
  [6, 'Odd Ones', 'Balloon', true, 'application/gzip'],
  [7, 'Odd Ones', 'Tracker', true, 'application/gzip'],
].map(([id, pack, name, animated, mime]) => ({
  id,
  pack,
  name,
  url: `/api/v1/stickers/${id}/file`,
  is_animated: animated,
  mime_type: mime,
}));
const BOMB_INFLATED_BYTES = 64 * 1024 * 1024;
const OUTSIDE_ASSET_PATH = '/tracker/pixel.png';
const lottieAnimation = (layers: unknown[] = [], assets: unknown[] = []) => ({
  v: '5.7.4',
  fr: 60,
  ip: 0,
  op: 60,
  w: 64,
  h: 64,
  assets,
  layers,
});

/** A fake server behind the page's fetch: path → answer; every request recorded. */
function serve(routes: Record<string, () => Response>) {
  const seen: Array<{ url: string; auth: string | null }> = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init?: RequestInit) => {
      const headers = new Headers(init?.headers);
      seen.push({ url, auth: headers.get('authorization') });
      const route = routes[url];
      return route ? route() : new Response('{"error":"NOT_FOUND"}', { status: 404 });
    }),
  );
  return seen;
}

const json =
  (body: unknown, status = 200) =>
  () =>
    new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
const bytes = (b: Uint8Array) => () => new Response(new Blob([b as Uint8Array<ArrayBuffer>]), { status: 200 });

function signIn(): void {
  AuthStore.setState((s) => ({ ...s, token: 'tok-1' }));
}

beforeEach(() => {
  lottie.made.length = 0;
  setLocale('en');
  setMinLogLevel('debug');
  clearLogEntries();
  localStorage.clear();
  resetStickerCatalogue();
  clearAnimationCache();
});
afterEach(() => {
  FakeHost.uninstall();
  clearAuth();
  vi.unstubAllGlobals();
  document.body.replaceChildren();
});

const logged = (message: string) => getLogEntries().filter((e) => e.message === message);

describe('the catalogue', () => {
  it('loads the packs in answer order with full URLs, sending the bearer to the page-relative address', async () => {
    const seen = serve({ '/api/v1/stickers': json(records) });
    signIn();
    await loadStickers(HOST);
    expect(seen).toEqual([{ url: '/api/v1/stickers', auth: 'Bearer tok-1' }]);
    expect(stickersLoaded()).toBe(true);
    expect(stickerPacks().map((p) => [p.pack, p.stickers.map((s) => s.id)])).toEqual([
      ['Halvo Basics', [1, 2, 3, 4]],
      ['Odd Ones', [5, 6, 7]],
    ]);
    const spinner = stickerByUrl(`https://${HOST}/api/v1/stickers/4/file`);
    expect(spinner).toMatchObject({ id: 4, name: 'Spinner', isAnimated: true, mimeType: 'application/gzip' });
    // In the plain web page the file goes to the page's own server.
    expect(pageRelativeUrl(spinner!.url)).toBe('/api/v1/stickers/4/file');
    expect(logged('Loaded stickers')[0]?.data).toEqual({ count: 7, packs: 2 });
  });

  it('keeps the full URL where the host carries the requests', async () => {
    const host = new FakeHost();
    host.install();
    host.handle('plugin:http|fetch', () => ({
      status: 200,
      statusText: 'OK',
      headers: [['content-type', 'application/json']],
      bodyBase64: btoa(JSON.stringify(records.slice(0, 1))),
    }));
    signIn();
    await loadStickers(HOST);
    const call = host.callsOf('plugin:http|fetch')[0]!;
    expect(call).toMatchObject({ url: `https://${HOST}/api/v1/stickers`, serverTrust: true });
    expect(pageRelativeUrl(`https://${HOST}/api/v1/stickers/1/file`)).toBe(`https://${HOST}/api/v1/stickers/1/file`);
  });

  it('does nothing without a token; a 401 keeps the earlier catalogue and logs the status', async () => {
    const seen = serve({ '/api/v1/stickers': json(records) });
    await loadStickers(HOST);
    expect(seen).toHaveLength(0);
    signIn();
    await loadStickers(HOST);
    serve({ '/api/v1/stickers': json({ error: 'UNAUTHORIZED' }, 401) });
    await loadStickers(HOST);
    expect(stickersLoaded()).toBe(true);
    expect(stickerPacks()).toHaveLength(2);
    expect(logged('loadStickers non-OK response')[0]?.data).toEqual({ status: 401 });
    // A thrown error changes nothing either.
    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('offline')));
    await loadStickers(HOST);
    expect(stickerPacks()).toHaveLength(2);
    expect(logged('loadStickers failed')).toHaveLength(1);
  });

  it('skips records whose path could lead to another host', async () => {
    serve({
      '/api/v1/stickers': json([
        ...records.slice(0, 1),
        { ...records[1], url: '@evil.example/api/v1/stickers/2/file' },
        { ...records[2], url: '//evil.example/api/v1/stickers/3/file' },
        { ...records[3], url: '/api/v1/stickers/x/file' },
      ]),
    });
    signIn();
    await loadStickers(HOST);
    expect([...stickerPacks()[0]!.stickers.map((s) => s.url)]).toEqual([`https://${HOST}/api/v1/stickers/1/file`]);
  });

  it('knows a sticker message only when the whole content is one sticker URL', async () => {
    serve({ '/api/v1/stickers': json(records) });
    signIn();
    await loadStickers(HOST);
    const url = `https://${HOST}/api/v1/stickers/1/file`;
    const cases: Array<[string, boolean, boolean]> = [
      [url, true, true],
      [`  ${url}\n`, true, true],
      [`${url} nice`, false, false],
      [`look ${url}`, false, false],
      ['/api/v1/stickers/12/file', false, true],
      ['/api/v1/stickers/file', false, false],
      ['', false, false],
    ];
    for (const [text, known, path] of cases) {
      expect([text, isKnownSticker(text.trim()) && !/\s/.test(text.trim())]).toEqual([text, known]);
      expect([text, isStickerPath(text)]).toEqual([text, path]);
    }
    expect(messagePreviewText(url)).toBe('[Sticker]');
    expect(messagePreviewText(`${url} nice`)).toBe(`${url} nice`);
  });
});

describe('favourites', () => {
  it('add and remove once each, announcing every change; an unreadable key is no favourite', () => {
    const events = vi.fn();
    window.addEventListener(FAVORITES_CHANGED_EVENT, events);
    addFavoriteSticker('a');
    addFavoriteSticker('b');
    addFavoriteSticker('a');
    expect(favoriteStickers()).toEqual(['a', 'b']);
    expect(JSON.parse(localStorage.getItem(FAVORITES_KEY)!)).toEqual(['a', 'b']);
    removeFavoriteSticker('c');
    removeFavoriteSticker('a');
    expect(favoriteStickers()).toEqual(['b']);
    expect(events).toHaveBeenCalledTimes(3);
    localStorage.setItem(FAVORITES_KEY, '{not json');
    expect(favoriteStickers()).toEqual([]);
    expect(isFavoriteSticker('b')).toBe(false);
    localStorage.setItem(FAVORITES_KEY, '["x", 3, null, "x"]');
    expect(favoriteStickers()).toEqual(['x']);
    window.removeEventListener(FAVORITES_CHANGED_EVENT, events);
  });

  it('come first in the picker in favourite order; one that left the catalogue is not shown', async () => {
    serve({ '/api/v1/stickers': json(records) });
    signIn();
    await loadStickers(HOST);
    expect(pickerPacks().map((p) => p.pack)).toEqual(['Halvo Basics', 'Odd Ones']);
    addFavoriteSticker(`https://${HOST}/api/v1/stickers/5/file`);
    addFavoriteSticker(`https://${HOST}/api/v1/stickers/99/file`);
    addFavoriteSticker(`https://${HOST}/api/v1/stickers/2/file`);
    const [favorites] = pickerPacks();
    expect(favorites!.pack).toBe('__favorites__');
    expect(favorites!.stickers.map((s) => s.id)).toEqual([5, 2]);
    // Only the departed one left: no favourites pack at all.
    removeFavoriteSticker(`https://${HOST}/api/v1/stickers/5/file`);
    removeFavoriteSticker(`https://${HOST}/api/v1/stickers/2/file`);
    expect(pickerPacks().map((p) => p.pack)).toEqual(['Halvo Basics', 'Odd Ones']);
  });
});

describe('animated sticker data', () => {
  const spinner = gzipSync(JSON.stringify(lottieAnimation()));

  it('inflates and parses a gzip Lottie once per URL', async () => {
    const seen = serve({ '/a': bytes(spinner) });
    const [one, two] = await Promise.all([fetchAnimationData('/a'), fetchAnimationData('/a')]);
    expect(one).toMatchObject({ fr: 60, op: 60 });
    expect(two).toBe(one);
    expect(seen).toHaveLength(1);
  });

  it.each([
    ['a file that is not gzip', () => new TextEncoder().encode(JSON.stringify(lottieAnimation()))],
    ['gzip that inflates to 64 MiB', () => gzipSync(Buffer.alloc(BOMB_INFLATED_BYTES, 0x20), { level: 9 })],
    ['gzip of text that is not JSON', () => gzipSync('not json at all')],
    ['a compressed file over 4 MiB', () => new Uint8Array(MAX_COMPRESSED_BYTES + 1)],
  ])(
    'fails for %s and logs it',
    async (_name, make) => {
      serve({ '/bad': bytes(make()) });
      expect(await fetchAnimationData('/bad')).toBeNull();
      expect(logged('Failed to load animated sticker')).toHaveLength(1);
      expect(logged('Failed to load animated sticker')[0]!.data).toMatchObject({ url: '/bad' });
      // Making and inflating the 64 MiB case takes a second or two on a loaded machine.
    },
    30_000,
  );

  it('plays in the box with the SVG renderer while in view and shown; a box gone ends it', async () => {
    serve({ '/api/v1/stickers': json(records), '/api/v1/stickers/4/file': bytes(spinner) });
    signIn();
    await loadStickers(HOST);
    const sticker = stickerByUrl(`https://${HOST}/api/v1/stickers/4/file`)!;
    const detached = renderSticker(sticker);
    const box = renderSticker(sticker);
    document.body.appendChild(box);
    await vi.waitFor(() => expect(lottie.made).toHaveLength(1));
    const anim = lottie.made[0]!;
    expect(anim.params).toMatchObject({ container: box, renderer: 'svg', loop: true });
    expect(anim.params.animationData).toMatchObject({ fr: 60 });
    await vi.waitFor(() => expect(box.className).toBe('sp-lottie'));
    expect(detached.className).toBe('sp-lottie sticker-loading');

    const io = FakeObserver.last!;
    io.report(box, true);
    expect(anim.isPaused).toBe(false);
    io.report(box, false);
    expect(anim.isPaused).toBe(true);
    io.report(box, true);
    let hidden = true;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    document.dispatchEvent(new Event('visibilitychange'));
    expect(anim.isPaused).toBe(true);
    hidden = false;
    document.dispatchEvent(new Event('visibilitychange'));
    expect(anim.isPaused).toBe(false);
    box.remove();
    io.report(box, false);
    expect(anim.destroyed).toBe(true);
    expect(io.targets.has(box)).toBe(false);
  });

  it('marks a sticker failed when its data cannot be had', async () => {
    serve({ '/api/v1/stickers': json(records), '/api/v1/stickers/5/file': bytes(new Uint8Array([1, 2, 3])) });
    signIn();
    await loadStickers(HOST);
    const box = renderSticker(stickerByUrl(`https://${HOST}/api/v1/stickers/5/file`)!);
    document.body.appendChild(box);
    await vi.waitFor(() => expect(box.className).toBe('sp-lottie sticker-failed'));
    expect(logged('Failed to load animated sticker')).toHaveLength(1);
  });

  it('gives none for a failed answer', async () => {
    serve({});
    expect(await fetchAnimationData('/missing')).toBeNull();
  });

  it('replaces image assets that are not embedded, and font files, before the player sees them', () => {
    const data = lottieAnimation(
      [],
      [
        { id: 'out', w: 1, h: 1, u: `${OUTSIDE}/tracker/`, p: 'pixel.png', e: 0 },
        { id: 'rel', w: 1, h: 1, u: 'images/', p: 'a.png' },
        { id: 'in', w: 1, h: 1, u: '', p: 'data:image/png;base64,AAAA', e: 1 },
        { id: 'pre', layers: [] },
      ],
    ) as Record<string, unknown>;
    data.fonts = { list: [{ fFamily: 'X', fPath: 'https://fonts.example/x.css', fOrigin: 'g' }] };
    expect(withoutOutsideFiles(data)).toBe(3);
    const assets = data.assets as Array<Record<string, unknown>>;
    expect(assets.slice(0, 3).map((a) => [a.p, a.u, a.e])).toEqual([
      [TRANSPARENT_IMAGE, '', 1],
      [TRANSPARENT_IMAGE, '', 1],
      ['data:image/png;base64,AAAA', '', 1],
    ]);
    expect(assets[3]).toEqual({ id: 'pre', layers: [] });
    expect(JSON.stringify(data)).not.toContain('outside.example');
    expect(JSON.stringify(data)).not.toContain(OUTSIDE_ASSET_PATH);
    expect(JSON.stringify(data)).not.toContain('fonts.example');
  });
});

describe('the pickers', () => {
  const loaded = async () => {
    serve({ '/api/v1/stickers': json(records) });
    signIn();
    await loadStickers(HOST);
  };
  const mount = <T extends { element: HTMLElement }>(view: T): T => {
    document.body.appendChild(view.element);
    return view;
  };
  const tabs = (root: Element) =>
    Array.from(root.querySelectorAll<HTMLElement>('.sp-tab')).map((t) => [t.title, t.classList.contains('active')]);
  const items = (root: Element) => Array.from(root.querySelectorAll<HTMLElement>('.sp-item')).map((i) => i.title);

  it('shows the empty text without stickers, and loads the catalogue when missing', async () => {
    const seen = serve({ '/api/v1/stickers': json([]) });
    signIn();
    await loadStickers(HOST);
    resetStickerCatalogue();
    const picker = mount(StickerPicker({ onSelect: vi.fn(), onClose: vi.fn() }));
    expect(picker.element.querySelector('.sp-empty')!.textContent).toBe('Loading...');
    await vi.waitFor(() =>
      expect(picker.element.querySelector('.sp-empty')!.textContent).toBe('No stickers added yet'),
    );
    expect(seen).toHaveLength(2);
    picker.destroy();
  });

  it('opens at the pack asked for, also with favourites; a click selects and closes; Escape closes', async () => {
    await loaded();
    addFavoriteSticker(`https://${HOST}/api/v1/stickers/2/file`);
    const order: string[] = [];
    const onSelect = vi.fn((url: string) => order.push(`select ${url}`));
    const onClose = vi.fn(() => order.push('close'));
    const picker = mount(StickerPicker({ onSelect, onClose, initialPack: 'Odd Ones' }));
    expect(tabs(picker.element)).toEqual([
      ['Favorites', false],
      ['Halvo Basics', false],
      ['Odd Ones', true],
    ]);
    expect(items(picker.element)).toEqual(['Plain JSON', 'Balloon', 'Tracker']);
    picker.element.querySelector<HTMLElement>('.sp-tab[data-pack="__favorites__"]')!.click();
    expect(items(picker.element)).toEqual(['Violet']);
    picker.element.querySelector<HTMLElement>('.sp-item')!.click();
    expect(order).toEqual([`select https://${HOST}/api/v1/stickers/2/file`, 'close']);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(onClose).toHaveBeenCalledTimes(2);
    picker.destroy();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('adds a favourite from the context menu and drops the favourites tab when none remains', async () => {
    await loaded();
    const picker = mount(StickerPicker({ onSelect: vi.fn(), onClose: vi.fn() }));
    const item = () => picker.element.querySelector<HTMLElement>('.sp-item[title="Orange"]')!;
    const menuItem = () => document.querySelector<HTMLElement>('.sp-context-menu .context-menu-item')!;
    item().dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 5 }));
    expect(menuItem().textContent).toBe('Add to favorites');
    menuItem().click();
    expect(tabs(picker.element).map(([title]) => title)).toEqual(['Favorites', 'Halvo Basics', 'Odd Ones']);
    item().dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 5 }));
    expect(menuItem().textContent).toBe('Remove from favorites');
    menuItem().click();
    expect(tabs(picker.element)).toEqual([
      ['Halvo Basics', true],
      ['Odd Ones', false],
    ]);
    picker.destroy();
  });

  it('shows a peek after a 250 ms press, gone on release', async () => {
    await loaded();
    vi.useFakeTimers();
    try {
      const picker = mount(StickerPicker({ onSelect: vi.fn(), onClose: vi.fn() }));
      const item = picker.element.querySelector<HTMLElement>('.sp-item')!;
      item.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0 }));
      vi.advanceTimersByTime(249);
      expect(document.querySelector('.sp-peek')).toBeNull();
      vi.advanceTimersByTime(1);
      const peek = document.querySelector<HTMLElement>('.sp-peek')!;
      expect([peek.style.width, peek.style.height]).toEqual(['240px', '240px']);
      expect(item.classList.contains('sp-item--pressed')).toBe(true);
      item.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, button: 0 }));
      expect(document.querySelector('.sp-peek')).toBeNull();
      expect(item.classList.contains('sp-item--pressed')).toBe(false);
      picker.destroy();
    } finally {
      vi.useRealTimers();
    }
  });

  it('the media picker opens on the stored last tab unless asked for emoji, and stores each tab shown', async () => {
    await loaded();
    const open = (initialTab?: 'emoji' | 'sticker') =>
      mount(MediaPicker({ initialTab, onEmojiSelect: vi.fn(), onStickerSelect: vi.fn(), onClose: vi.fn() }));
    const shownTab = (p: { element: HTMLElement }) =>
      p.element.querySelector<HTMLElement>('.mp-tab.active')!.dataset.tab;
    let picker = open();
    expect(shownTab(picker)).toBe('emoji');
    picker.element.querySelector<HTMLElement>('.mp-tab[data-tab="sticker"]')!.click();
    expect(shownTab(picker)).toBe('sticker');
    expect(picker.element.querySelector('.mp-content .sticker-picker')).not.toBeNull();
    expect(localStorage.getItem(LAST_TAB_KEY)).toBe('sticker');
    picker.destroy();
    picker = open();
    expect(shownTab(picker)).toBe('sticker');
    picker.destroy();
    picker = open('emoji');
    expect(shownTab(picker)).toBe('emoji');
    expect(localStorage.getItem(LAST_TAB_KEY)).toBe('emoji');
    picker.destroy();
    localStorage.setItem(LAST_TAB_KEY, 'gifs');
    picker = open();
    expect(shownTab(picker)).toBe('emoji');
    picker.destroy();
  });

  it('the media picker uses the initial pack only the first time the sticker tab shows', async () => {
    await loaded();
    addFavoriteSticker(`https://${HOST}/api/v1/stickers/1/file`);
    const picker = mount(
      MediaPicker({
        initialTab: 'sticker',
        initialStickerPack: 'Odd Ones',
        onEmojiSelect: vi.fn(),
        onStickerSelect: vi.fn(),
        onClose: vi.fn(),
      }),
    );
    const activeTab = () => picker.element.querySelector<HTMLElement>('.sp-tab.active')!.title;
    expect(activeTab()).toBe('Odd Ones');
    picker.element.querySelector<HTMLElement>('.mp-tab[data-tab="emoji"]')!.click();
    picker.element.querySelector<HTMLElement>('.mp-tab[data-tab="sticker"]')!.click();
    expect(activeTab()).toBe('Favorites');
    picker.destroy();
  });
});

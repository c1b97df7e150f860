import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HistoryItem, MessagePage } from '../messages/model';
import { historyItem } from '../messages/testing/history_source';
import { FakeHost } from '../shell/testing/fake_host';
import { AttachmentBrowser, BROWSER_VOICE_START, VIDEO_THUMB_BYTES } from './attachment_browser';
import type { BrowserKind } from './attachment_browser_rules';
import { RETRY_FIRST_MS } from './attachment_browser_rules';
import { clearImageCache } from './image_cache';
import { openImageLightbox, openVideoLightbox } from './lightbox';
import { setServerHost } from './media';
import { BROWSER_VOICE_TRACK_ENDED, playBrowserVoice } from './voice_player';

vi.mock('./lightbox', () => ({ openImageLightbox: vi.fn(), openVideoLightbox: vi.fn() }));
vi.mock('./voice_player', async (load) => ({
  ...(await load<typeof import('./voice_player')>()),
  playBrowserVoice: vi.fn(async () => {}),
}));

// The observers' callbacks, so that the test says what comes into view.
const observers: Array<{ cb: IntersectionObserverCallback; watched: Set<Element> }> = [];
beforeAll(() => {
  class FakeObserver {
    readonly watched = new Set<Element>();
    constructor(cb: IntersectionObserverCallback) {
      observers.push({ cb, watched: this.watched });
    }
    observe(el: Element): void {
      this.watched.add(el);
    }
    unobserve(el: Element): void {
      this.watched.delete(el);
    }
    disconnect(): void {
      this.watched.clear();
    }
  }
  vi.stubGlobal('IntersectionObserver', FakeObserver);
});
/** Brings every watched element of every observer into view. */
function showAll(): void {
  for (const o of observers) {
    const entries = [...o.watched].map((target) => ({ target, isIntersecting: true }));
    if (entries.length) o.cb(entries as unknown as IntersectionObserverEntry[], {} as IntersectionObserver);
  }
}

const CHANNEL = 4;
const attachment = (id: string, filename: string, mime: string, size = 1000) => ({
  id,
  url: `/api/v1/files/${id}`,
  filename,
  mime,
  size,
});
const msg = (id: number, extra: Partial<HistoryItem> = {}) => historyItem(CHANNEL, id, extra);

/** A REST client whose pages are given in order; an Error page fails. */
function api(pages: Array<MessagePage | Error>) {
  const getMessages = vi.fn(async (_c: number, _q: { before?: number; limit?: number }) => {
    const next = pages.shift();
    if (next === undefined) return { messages: [], has_more: false };
    if (next instanceof Error) throw next;
    return next;
  });
  return { getMessages };
}

let rafQueue: Array<() => void> = [];
const frames = () => {
  const run = rafQueue;
  rafQueue = [];
  run.forEach((f) => f());
};
const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
};

let view: ReturnType<typeof AttachmentBrowser> | null = null;
function open(kind: BrowserKind, client: ReturnType<typeof api>) {
  view = AttachmentBrowser({ api: client, channelId: CHANNEL, type: kind, onJumpToMessage: vi.fn() });
  document.body.append(view.element);
  return view;
}

beforeEach(() => {
  observers.length = 0;
  rafQueue = [];
  vi.stubGlobal('requestAnimationFrame', (f: () => void) => rafQueue.push(f));
  setServerHost('chat.test');
  vi.mocked(openImageLightbox).mockClear();
  vi.mocked(openVideoLightbox).mockClear();
  vi.mocked(playBrowserVoice).mockClear();
});
afterEach(() => {
  view?.destroy();
  view = null;
  FakeHost.uninstall();
  clearImageCache();
  setServerHost(null);
  document.body.replaceChildren();
  vi.useRealTimers();
});

describe('attachment browser pages', () => {
  it('loads pages on its own while the sentinel is near, then says that nothing was found', async () => {
    new FakeHost().install();
    const client = api([
      { messages: [msg(30), msg(29, { attachments: [attachment('c', 'clip.webm', 'video/webm')] })], has_more: true },
      { messages: [msg(20)], has_more: true },
      { messages: [msg(10)], has_more: false },
    ]);
    const v = open('voice', client);
    for (let i = 0; i < 4; i++) {
      await settle();
      frames();
    }
    expect(client.getMessages.mock.calls.map((c) => c[1])).toEqual([
      { limit: 50 },
      { before: 29, limit: 50 },
      { before: 20, limit: 50 },
    ]);
    expect(v.element.querySelector('.att-empty')!.textContent).toBe('Ничего не найдено');
    expect(v.element.querySelectorAll('.att-audio-row')).toHaveLength(0);
  });

  it('asks again after a failed page 3 s later, then 6 s, then goes on', async () => {
    vi.useFakeTimers();
    new FakeHost().install();
    const voice = attachment('v', 'voice-1700.webm', 'video/webm');
    const client = api([
      new Error('offline'),
      new Error('offline'),
      { messages: [msg(5, { attachments: [voice] })], has_more: false },
    ]);
    const v = open('voice', client);
    await vi.advanceTimersByTimeAsync(0);
    expect(client.getMessages).toHaveBeenCalledTimes(1);
    expect(v.element.querySelector('.att-empty')).not.toBeNull();
    // The sentinel in view does not ask while the pause runs.
    showAll();
    frames();
    await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS - 1);
    expect(client.getMessages).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(client.getMessages).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(2 * RETRY_FIRST_MS - 1);
    expect(client.getMessages).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(client.getMessages).toHaveBeenCalledTimes(3);
    // A voice message recorded as video/webm is a voice row.
    expect(v.element.querySelectorAll('.att-audio-row')).toHaveLength(1);
    expect(v.element.querySelector('.att-empty')).toBeNull();
  });
});

describe('attachment browser entries', () => {
  it('plays on to the newer row when a row ends, and stops after the newest', async () => {
    new FakeHost().install();
    const client = api([
      {
        messages: [
          msg(3, { attachments: [attachment('a3', 'song3.mp3', 'audio/mpeg')] }),
          msg(2, { attachments: [attachment('a2', 'song2.mp3', 'audio/mpeg')] }),
          msg(1, { attachments: [attachment('a1', 'song1.mp3', 'audio/mpeg')] }),
        ],
        has_more: false,
      },
    ]);
    const v = open('audio', client);
    await settle();
    const rows = () => [...v.element.querySelectorAll('.att-audio-row')];
    expect(rows().map((r) => r.querySelector('.att-audio-sender')!.textContent)).toEqual([
      'song3.mp3',
      'song2.mp3',
      'song1.mp3',
    ]);
    const started: string[] = [];
    window.addEventListener(BROWSER_VOICE_START, (e) => started.push((e as CustomEvent).detail.url));
    rows()[2]!.querySelector<HTMLButtonElement>('.att-audio-play')!.click();
    expect(vi.mocked(playBrowserVoice).mock.calls[0]![0]).toBe('https://chat.test/api/v1/files/a1');
    expect(rows()[2]!.classList.contains('att-audio-row--active')).toBe(true);

    const ended = (url: string) => {
      const e = new CustomEvent(BROWSER_VOICE_TRACK_ENDED, { detail: { url }, cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(ended('https://chat.test/api/v1/files/a1')).toBe(true);
    expect(started.at(-1)).toBe('https://chat.test/api/v1/files/a2');
    expect(rows().map((r) => r.classList.contains('att-audio-row--active'))).toEqual([false, true, false]);
    expect(ended('https://chat.test/api/v1/files/a3')).toBe(false);
    expect(vi.mocked(playBrowserVoice)).toHaveBeenCalledTimes(2);
  });

  it('makes a video thumbnail from its first 8 MiB, opens the whole file in the lightbox, and revokes at the end', async () => {
    const host = new FakeHost().install();
    host.handle('plugin:http|fetch', () => ({
      status: 206,
      statusText: 'Partial Content',
      headers: [
        ['content-type', 'video/webm'],
        ['content-range', `bytes 0-3/${20 * 1024 * 1024}`],
      ],
      bodyBase64: btoa('webm'),
    }));
    const revoke = vi.spyOn(URL, 'revokeObjectURL');
    const client = api([
      {
        messages: [msg(8, { attachments: [attachment('m', 'clip.webm', 'video/webm', 20 * 1024 * 1024)] })],
        has_more: false,
      },
    ]);
    const v = open('video', client);
    await settle();
    expect(host.callsOf('plugin:http|fetch')).toHaveLength(0);
    showAll();
    await vi.waitFor(() => expect(v.element.querySelector<HTMLVideoElement>('.att-video-thumb')).not.toBeNull());
    const call = host.callsOf('plugin:http|fetch')[0]!;
    expect(call).toMatchObject({ url: 'https://chat.test/api/v1/files/m', serverTrust: true });
    expect(JSON.stringify(call.headers)).toContain(`bytes=0-${VIDEO_THUMB_BYTES - 1}`);
    const thumb = v.element.querySelector<HTMLVideoElement>('.att-video-thumb')!.src;
    expect(thumb.startsWith('blob:')).toBe(true);
    expect(v.element.querySelector('.att-video-size')!.textContent).toBe('20.0 MB');

    v.element.querySelector<HTMLElement>('.att-video-cell')!.click();
    // A part of the file would play cut short: the lightbox fetches the whole.
    expect(vi.mocked(openVideoLightbox).mock.calls[0]).toEqual([
      'https://chat.test/api/v1/files/m',
      'clip.webm',
      null,
      'https://chat.test/api/v1/files/m',
      true,
      'video/webm',
      8,
      true,
    ]);
    v.destroy();
    expect(revoke).toHaveBeenCalledWith(thumb);
  });

  it('opens images in the lightbox with images only, and links in the system browser', async () => {
    const host = new FakeHost().install();
    host.handle('plugin:http|fetch', () => ({
      status: 200,
      statusText: 'OK',
      headers: [['content-type', 'image/png']],
      bodyBase64: btoa('png'),
    }));
    const images = open(
      'image',
      api([{ messages: [msg(9, { attachments: [attachment('p', 'p.png', 'image/png')] })], has_more: false }]),
    );
    await vi.waitFor(() => expect(images.element.querySelector('.att-grid-cell img')).not.toBeNull());
    images.element.querySelector<HTMLElement>('.att-grid-cell')!.click();
    expect(vi.mocked(openImageLightbox).mock.calls[0]).toEqual([
      'data:image/png;base64,' + btoa('png'),
      'p.png',
      'https://chat.test/api/v1/files/p',
      9,
      true,
    ]);
    images.destroy();

    const links = open(
      'link',
      api([
        { messages: [msg(9, { content: 'see https://example.org/ and https://example.org/a/b?c' })], has_more: false },
      ]),
    );
    await settle();
    expect([...links.element.querySelectorAll('.att-link-title')].map((t) => t.textContent)).toEqual([
      'example.org',
      'example.org/a/b',
    ]);
    links.element.querySelector<HTMLElement>('.att-link-row')!.click();
    await settle();
    expect(host.callsOf('plugin:opener|open_url')).toEqual([expect.objectContaining({ url: 'https://example.org/' })]);
  });
});

// The attachment browser of a conversation: its history paged from the newest
// message backwards, listing only the media of one kind. Images and videos
// form a grid of thumbnails that open the lightbox, files are saved, links
// open in the system's browser, and audio rows play one after another
// through the browser voice player.
import { html, nothing, render, type TemplateResult } from 'lit-html';
import { repeat } from 'lit-html/directives/repeat.js';
import { styleMap } from 'lit-html/directives/style-map.js';
import type { Id, MessageAttachment } from '../connection/protocol';
import type { HistoryItem, MessagePage } from '../messages/model';
import { DisposableScope } from '../shell/disposable';
import { renderIcon } from '../shell/icons';
import { showContextMenu, type ContextMenuItem } from '../shell/kit/context_menu';
import { createLogger } from '../shell/logger';
import { hasNativeBridge, openWithDefaultHandler } from '../shell/native';
import {
  audioRowTime,
  linkTitle,
  linkUrls,
  matchesBrowserKind,
  playOnIndex,
  retryDelayMs,
  type BrowserKind,
} from './attachment_browser_rules';
import { fetchImageAsDataUrl, readBodyPrefix } from './image_cache';
import { openImageLightbox, openVideoLightbox } from './lightbox';
import { saveMediaFile } from './media_actions';
import { discardBody, formatFileSize, isOwnServerUrl, isWebUrl, mediaFetch, serverPathUrl } from './media';
import {
  BROWSER_VOICE_END,
  BROWSER_VOICE_PAUSE,
  BROWSER_VOICE_PAUSED,
  BROWSER_VOICE_RESUME,
  BROWSER_VOICE_RESUMED,
  BROWSER_VOICE_TRACK_ENDED,
  extractId3Cover,
  playBrowserVoice,
} from './voice_player';
import './attachment_browser.css';

const log = createLogger('attachment-browser');

export interface AttachmentBrowserOptions {
  api: {
    getMessages(channelId: Id, query: { before?: Id; limit?: number }, signal?: AbortSignal): Promise<MessagePage>;
  };
  channelId: Id;
  type: BrowserKind;
  onJumpToMessage?: (messageId: Id) => void;
}

export interface AttachmentBrowserView {
  element: HTMLElement;
  destroy(): void;
}

export const BROWSER_PAGE = 50;
/** A video thumbnail is made from this many first bytes. */
export const VIDEO_THUMB_BYTES = 8 * 1024 * 1024;
/** An audio file's cover art is looked for in this many first bytes. */
export const AUDIO_HEAD_BYTES = 2 * 1024 * 1024;
/** The sentinel loads again on its own while it lies less than this below the window's bottom edge. */
const FILL_MARGIN_PX = 200;

/** Sent by the browser when one of its rows starts. */
export const BROWSER_VOICE_START = 'halvo:browser-voice-start';

const NOTHING_FOUND = 'Ничего не найдено';
const JUMP_TO_MESSAGE = 'Перейти к сообщению';
const SAVE_AS = 'Сохранить как...';

interface EntryBase {
  key: string;
  messageId: Id;
}
interface ImageEntry extends EntryBase {
  kind: 'image';
  url: string;
  name: string;
  dataUrl: string | null;
}
interface VideoEntry extends EntryBase {
  kind: 'video';
  url: string;
  name: string;
  mime: string;
  size: number | undefined;
  own: boolean;
  /** The thumbnail's source; an object URL of its first bytes on the desktop. */
  thumb: string | null;
  /** The object URL holds the whole file, so the lightbox may play it. */
  whole: boolean;
}
interface FileEntry extends EntryBase {
  kind: 'file';
  url: string;
  name: string;
  mime: string;
  size: number | undefined;
}
interface AudioEntry extends EntryBase {
  kind: 'audio';
  url: string;
  name: string;
  mime: string;
  time: string;
  cover: string | null;
}
interface LinkEntry extends EntryBase {
  kind: 'link';
  url: string;
}
type Entry = ImageEntry | VideoEntry | FileEntry | AudioEntry | LinkEntry;

type IconCache = Map<string, SVGSVGElement>;
function cachedIcon(cache: IconCache, name: string, size: number): SVGSVGElement {
  const key = `${name}/${size}`;
  let icon = cache.get(key);
  if (!icon) {
    icon = renderIcon(name, size);
    cache.set(key, icon);
  }
  return icon;
}

function wholeFile(response: Response, got: { blob: Blob; complete: boolean }): boolean {
  if (!got.complete) return false;
  if (response.status === 200) return true;
  const total = /\/(\d+)\s*$/.exec(response.headers.get('content-range') ?? '');
  return total !== null && Number(total[1]) === got.blob.size;
}

export function AttachmentBrowser(options: AttachmentBrowserOptions): AttachmentBrowserView {
  const { api, channelId, type: kind, onJumpToMessage } = options;
  const scope = new DisposableScope();
  const element = document.createElement('div');
  element.className = 'att-browser';

  const entries: Entry[] = [];
  const byKey = new Map<string, Entry>();
  const icons = new Map<string, IconCache>();
  const objectUrls = new Set<string>();
  let cursor: Id | null = null;
  let loading = false;
  let done = false;
  let failures = 0;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;
  let footer: 'loading' | 'empty' | null = null;
  /** The audio row that plays or is paused, and whether it plays. */
  let activeUrl: string | null = null;
  let activePlaying = false;
  const loaderIcon = renderIcon('loader', 18);

  const iconsOf = (key: string): IconCache => {
    let cache = icons.get(key);
    if (!cache) {
      cache = new Map();
      icons.set(key, cache);
    }
    return cache;
  };
  const keep = (url: string): string => {
    objectUrls.add(url);
    return url;
  };

  // ---- entries

  const menuFor = (entry: Entry) => (e: MouseEvent) => {
    const items: ContextMenuItem[] = [];
    if (onJumpToMessage) {
      items.push({ label: JUMP_TO_MESSAGE, icon: 'reply', onClick: () => onJumpToMessage(entry.messageId) });
    }
    if (entry.kind !== 'link') {
      const name = entry.name;
      items.push({ label: SAVE_AS, icon: 'download', onClick: () => void saveMediaFile(entry.url, name) });
    }
    if (items.length === 0) return;
    e.preventDefault();
    showContextMenu({ x: e.clientX, y: e.clientY, items, signal: scope.signal });
  };

  const imageCell = (entry: ImageEntry): TemplateResult =>
    html`<div
      class="att-grid-cell"
      data-key=${entry.key}
      @contextmenu=${menuFor(entry)}
      @click=${() => openImageLightbox(entry.dataUrl ?? entry.url, entry.name, entry.url, entry.messageId, true)}
    >
      ${
        entry.dataUrl === null
          ? html`<div class="att-grid-placeholder"></div>`
          : html`<img src=${entry.dataUrl} alt=${entry.name} draggable="false" />`
      }
    </div>`;

  const videoCell = (entry: VideoEntry): TemplateResult =>
    html`<div
      class="att-grid-cell att-video-cell"
      data-key=${entry.key}
      @contextmenu=${menuFor(entry)}
      @click=${() =>
        openVideoLightbox(
          entry.thumb !== null && entry.whole ? entry.thumb : entry.url,
          entry.name,
          null,
          entry.url,
          entry.own,
          entry.mime,
          entry.messageId,
          true,
        )}
    >
      ${
        entry.thumb === null
          ? nothing
          : html`<video
              class="att-video-thumb"
              .muted=${true}
              preload=${hasNativeBridge() ? 'auto' : 'metadata'}
              .src=${entry.thumb}
              @error=${() => {
                entry.thumb = null;
                draw();
              }}
            ></video>`
      }
      <div class="att-video-overlay">${cachedIcon(iconsOf(entry.key), 'play', 22)}</div>
      <div class="att-video-size">${formatFileSize(entry.size)}</div>
    </div>`;

  const fileRow = (entry: FileEntry): TemplateResult => {
    const iconName =
      entry.mime.startsWith('audio/') || entry.mime === 'video/webm'
        ? 'headphones'
        : entry.mime.startsWith('video/')
          ? 'video'
          : 'file-text';
    const save = () => void saveMediaFile(entry.url, entry.name);
    return html`<div class="att-file-row" data-key=${entry.key} @contextmenu=${menuFor(entry)}>
      <span class="att-file-icon" @click=${save}>${cachedIcon(iconsOf(entry.key), iconName, 20)}</span>
      <div class="att-file-info">
        <span class="att-file-name" @click=${save}>${entry.name}</span>
        <span class="att-file-size">${formatFileSize(entry.size)}</span>
      </div>
    </div>`;
  };

  const audioRow = (entry: AudioEntry): TemplateResult => {
    const active = activeUrl === entry.url;
    const playing = active && activePlaying;
    const art = entry.cover
      ? { backgroundImage: `url("${entry.cover}")`, backgroundSize: 'cover', backgroundPosition: 'center' }
      : {};
    return html`<div
      class=${active ? 'att-audio-row att-audio-row--active' : 'att-audio-row'}
      data-key=${entry.key}
      @contextmenu=${menuFor(entry)}
    >
      <button
        class=${entry.cover ? 'att-audio-play att-audio-play--has-art' : 'att-audio-play'}
        type="button"
        aria-label="Play"
        style=${styleMap(art)}
        @click=${() => pressAudio(entry)}
      >
        ${cachedIcon(iconsOf(entry.key), playing ? 'pause' : 'play', 18)}
      </button>
      <div class="att-audio-info">
        <div class="att-audio-sender">${entry.name}</div>
        <div class="att-audio-meta">${entry.time}</div>
      </div>
    </div>`;
  };

  const linkRow = (entry: LinkEntry): TemplateResult =>
    html`<div
      class="att-link-row"
      data-key=${entry.key}
      @contextmenu=${menuFor(entry)}
      @click=${() => {
        openWithDefaultHandler(entry.url).catch((error: unknown) =>
          log.warn('Cannot open the link', { url: entry.url, error: String(error) }),
        );
      }}
    >
      <span class="att-link-icon">${cachedIcon(iconsOf(entry.key), 'link', 16)}</span>
      <div class="att-link-text">
        <div class="att-link-title">${linkTitle(entry.url)}</div>
        <div class="att-link-url">${entry.url}</div>
      </div>
    </div>`;

  const entryView = (entry: Entry): TemplateResult => {
    switch (entry.kind) {
      case 'image':
        return imageCell(entry);
      case 'video':
        return videoCell(entry);
      case 'file':
        return fileRow(entry);
      case 'audio':
        return audioRow(entry);
      case 'link':
        return linkRow(entry);
    }
  };

  const grid = kind === 'image' || kind === 'video';
  const draw = (): void => {
    if (scope.destroyed) return;
    const footerView =
      footer === 'loading'
        ? html`<div class="att-loading">${loaderIcon}</div>`
        : footer === 'empty'
          ? html`<div class="att-empty">${NOTHING_FOUND}</div>`
          : nothing;
    render(
      html`<div class=${grid ? 'att-grid' : 'att-list'}>
          ${repeat(
            entries,
            (e) => e.key,
            (e) => entryView(e),
          )}
        </div>
        <div class="att-footer">${footerView}</div>
        <div class="att-sentinel"></div>`,
      element,
    );
    observeNew();
  };

  // ---- media loaders, run once when an entry first nears the view

  const loadVideoThumb = async (entry: VideoEntry): Promise<void> => {
    if (!hasNativeBridge()) {
      // The plain web page's own server is the page's origin: its URL plays as it stands.
      entry.thumb = entry.url;
      draw();
      return;
    }
    // Every video source is an object URL here: the page's policy admits no other.
    try {
      const response = await mediaFetch(entry.url, {
        headers: { Range: `bytes=0-${VIDEO_THUMB_BYTES - 1}` },
        signal: scope.signal,
      });
      if (!response.ok) {
        discardBody(response);
        return;
      }
      const got = await readBodyPrefix(response, VIDEO_THUMB_BYTES);
      if (scope.destroyed) return;
      const type = entry.mime.startsWith('video/') ? entry.mime : 'video/mp4';
      entry.thumb = keep(URL.createObjectURL(got.blob.slice(0, got.blob.size, type)));
      entry.whole = wholeFile(response, got);
      draw();
    } catch {
      /* the cell stays without a picture */
    }
  };

  const loadCover = async (entry: AudioEntry): Promise<void> => {
    try {
      const response = await mediaFetch(entry.url, {
        headers: { Range: `bytes=0-${AUDIO_HEAD_BYTES - 1}` },
        signal: scope.signal,
      });
      if (!response.ok) {
        discardBody(response);
        return;
      }
      const got = await readBodyPrefix(response, AUDIO_HEAD_BYTES);
      if (scope.destroyed) return;
      const cover = extractId3Cover(new Uint8Array(await got.blob.arrayBuffer()));
      if (cover === null) return;
      if (scope.destroyed) {
        URL.revokeObjectURL(cover);
        return;
      }
      entry.cover = keep(cover);
      draw();
    } catch {
      /* the row stays without a cover */
    }
  };

  const loaderOf = (entry: Entry): (() => void) | null => {
    if (entry.kind === 'video') return () => void loadVideoThumb(entry);
    if (entry.kind === 'audio' && (entry.mime.startsWith('audio/') || entry.mime === 'video/webm')) {
      return () => void loadCover(entry);
    }
    return null;
  };

  const lazy = new IntersectionObserver(
    (seen) => {
      for (const record of seen) {
        if (!record.isIntersecting) continue;
        lazy.unobserve(record.target);
        const entry = byKey.get((record.target as HTMLElement).dataset.key ?? '');
        if (entry) loaderOf(entry)?.();
      }
    },
    { rootMargin: '0px 0px 300px 0px' },
  );
  const watched = new WeakSet<Element>();
  function observeNew(): void {
    for (const el of Array.from(element.querySelectorAll<HTMLElement>('[data-key]'))) {
      if (watched.has(el)) continue;
      watched.add(el);
      const entry = byKey.get(el.dataset.key ?? '');
      if (entry && loaderOf(entry) !== null) lazy.observe(el);
    }
  }

  // ---- audio rows

  const audioUrls = (): string[] => entries.filter((e) => e.kind === 'audio').map((e) => e.url);

  const startAudio = (entry: AudioEntry): void => {
    window.dispatchEvent(new CustomEvent(BROWSER_VOICE_START, { detail: { url: entry.url } }));
    void playBrowserVoice(entry.url, entry.name);
  };

  const pressAudio = (entry: AudioEntry): void => {
    if (activeUrl === entry.url && activePlaying) {
      window.dispatchEvent(new CustomEvent(BROWSER_VOICE_PAUSE));
      activePlaying = false;
      draw();
    } else if (activeUrl === entry.url) {
      window.dispatchEvent(new CustomEvent(BROWSER_VOICE_RESUME));
    } else {
      startAudio(entry);
    }
  };

  const urlOf = (e: Event): string | null => {
    const detail = (e as CustomEvent<{ url?: unknown } | null>).detail;
    return detail && typeof detail.url === 'string' ? detail.url : null;
  };
  scope.onEvent(window, BROWSER_VOICE_START, (e) => {
    const url = urlOf(e);
    if (url === null) return;
    activeUrl = url;
    activePlaying = true;
    draw();
  });
  scope.onEvent(window, BROWSER_VOICE_PAUSED, (e) => {
    if (urlOf(e) !== activeUrl) return;
    activePlaying = false;
    draw();
  });
  scope.onEvent(window, BROWSER_VOICE_RESUMED, (e) => {
    if (urlOf(e) !== activeUrl) return;
    activePlaying = true;
    draw();
  });
  scope.onEvent(window, BROWSER_VOICE_END, (e) => {
    const url = urlOf(e);
    if (url !== null && url !== activeUrl) return;
    activeUrl = null;
    activePlaying = false;
    draw();
  });
  // Playing on: the row before the ended one holds the next newer message.
  scope.onEvent(window, BROWSER_VOICE_TRACK_ENDED, (e) => {
    const url = urlOf(e);
    if (url === null) return;
    const next = playOnIndex(audioUrls(), url);
    if (next === null) return;
    const entry = entries.filter((x): x is AudioEntry => x.kind === 'audio')[next];
    if (!entry) return;
    e.preventDefault();
    startAudio(entry);
  });

  // ---- pages

  const add = (entry: Entry): void => {
    if (byKey.has(entry.key)) return;
    entries.push(entry);
    byKey.set(entry.key, entry);
  };

  const addAttachment = (message: HistoryItem, a: MessageAttachment, n: number): void => {
    const url = serverPathUrl(a.url);
    const key = `${message.id}:${n}`;
    const name = typeof a.filename === 'string' ? a.filename : '';
    const mime = typeof a.mime === 'string' ? a.mime : '';
    if (kind === 'image') {
      if (!isWebUrl(url)) return;
      const entry: ImageEntry = { kind: 'image', key, messageId: message.id, url, name, dataUrl: null };
      add(entry);
      void fetchImageAsDataUrl(url).then((dataUrl) => {
        if (dataUrl === null || scope.destroyed) return;
        entry.dataUrl = dataUrl;
        draw();
      });
    } else if (kind === 'video') {
      if (!isWebUrl(url)) return;
      add({
        kind: 'video',
        key,
        messageId: message.id,
        url,
        name,
        mime,
        size: a.size,
        own: isOwnServerUrl(url),
        thumb: null,
        whole: false,
      });
    } else if (kind === 'audio' || kind === 'voice') {
      add({
        kind: 'audio',
        key,
        messageId: message.id,
        url,
        name,
        mime,
        time: audioRowTime(message.timestamp),
        cover: null,
      });
    } else {
      add({ kind: 'file', key, messageId: message.id, url, name, mime, size: a.size });
    }
  };

  const addMessage = (message: HistoryItem): void => {
    if (kind === 'link') {
      linkUrls(typeof message.content === 'string' ? message.content : '').forEach((url, n) =>
        add({ kind: 'link', key: `${message.id}:${n}`, messageId: message.id, url }),
      );
      return;
    }
    const attachments = Array.isArray(message.attachments) ? message.attachments : [];
    attachments.forEach((a, n) => {
      if (matchesBrowserKind(a, kind)) addAttachment(message, a, n);
    });
  };

  const sentinelNear = (): boolean => {
    const sentinel = element.querySelector('.att-sentinel');
    return sentinel !== null && sentinel.getBoundingClientRect().top - window.innerHeight < FILL_MARGIN_PX;
  };

  const loadPage = async (): Promise<void> => {
    if (loading || done || retryTimer !== null || scope.destroyed) return;
    loading = true;
    footer = 'loading';
    draw();
    try {
      const page = await api.getMessages(
        channelId,
        cursor === null ? { limit: BROWSER_PAGE } : { before: cursor, limit: BROWSER_PAGE },
        scope.signal,
      );
      if (scope.destroyed) return;
      failures = 0;
      const messages = Array.isArray(page?.messages) ? page.messages : [];
      if (messages.length > 0) cursor = messages[messages.length - 1]!.id;
      if (page?.has_more !== true) done = true;
      for (const message of messages) addMessage(message);
      footer = entries.length === 0 && done ? 'empty' : null;
    } catch (error) {
      if (scope.destroyed || scope.signal.aborted) return;
      log.warn('History page failed', { channelId, error: String(error) });
      footer = entries.length === 0 ? 'empty' : null;
      // Ask again after a pause that grows with each failure in a row.
      failures++;
      retryTimer = setTimeout(() => {
        retryTimer = null;
        void loadPage();
      }, retryDelayMs(failures));
    } finally {
      loading = false;
    }
    draw();
    if (!done && retryTimer === null) {
      requestAnimationFrame(() => {
        if (!scope.destroyed && sentinelNear()) void loadPage();
      });
    }
  };

  const sentinelWatch = new IntersectionObserver(
    (seen) => {
      if (seen.some((r) => r.isIntersecting)) void loadPage();
    },
    { rootMargin: '0px 0px 120px 0px' },
  );

  draw();
  sentinelWatch.observe(element.querySelector('.att-sentinel')!);
  void loadPage();

  return {
    element,
    destroy() {
      if (scope.destroyed) return;
      scope.destroy();
      if (retryTimer !== null) clearTimeout(retryTimer);
      retryTimer = null;
      lazy.disconnect();
      sentinelWatch.disconnect();
      for (const url of objectUrls) URL.revokeObjectURL(url);
      objectUrls.clear();
      render(nothing, element);
    },
  };
}

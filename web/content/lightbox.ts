// The lightbox: a full-window overlay that shows an image or a video large,
// zooms and drags images, plays videos with their own controls, and steps
// through every image and video of the channel. The gallery starts from what
// the page holds and grows with older history pages while the user nears its
// front.
//
// Server media never become a source as they are: an own-server image comes
// through the image cache as a data URL, and every video plays from an object
// URL of its bytes (the page's policy admits no other media source). Every
// object URL made here is revoked when its video goes.
import { html, nothing, render, type TemplateResult } from 'lit-html';
import { keyed } from 'lit-html/directives/keyed.js';
import { createRef, ref } from 'lit-html/directives/ref.js';
import { styleMap } from 'lit-html/directives/style-map.js';
import type { Id, MessageAttachment } from '../connection/protocol';
import type { MessagePage } from '../messages/model';
import { messageStore } from '../messages/model';
import { pushBackHandler } from '../shell/back_handlers';
import { DisposableScope } from '../shell/disposable';
import { translate } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { showContextMenu } from '../shell/kit/context_menu';
import { showToast } from '../shell/kit/toast';
import { fetchImageAsDataUrl, fetchVideoBlobUrl } from './image_cache';
import {
  Gallery,
  VIDEO_VOLUME_KEY,
  clampPan,
  clockText,
  isDrag,
  nearsFront,
  parseStoredVolume,
  playedFraction,
  transformText,
  zoomByWheel,
  zoomLabel,
  type GalleryItem,
  type Pan,
} from './lightbox_rules';
import { extractUrls } from './link_preview';
import { copyImageToClipboard, saveMediaFile } from './media_actions';
import { isImageUrl, isOwnServerUrl, isVoiceFileName, isWebUrl, serverPathUrl } from './media';
import './lightbox.css';

export { setServerHost } from './media';
export type { GalleryItem } from './lightbox_rules';

// ---------------------------------------------------------------------------
// History

export interface HistoryQuery {
  before?: Id;
  after?: Id;
  limit?: number;
}

/** One page of a channel's history, newest first, or null when the request failed. */
export type HistoryFetcher = (channelId: Id, query: HistoryQuery, signal: AbortSignal) => Promise<MessagePage | null>;

let historyFetcher: HistoryFetcher | null = null;

/** The function through which an open lightbox pages through older history; none, no paging. */
export function setHistoryFetcher(fetcher: HistoryFetcher | null): void {
  historyFetcher = fetcher;
}

export const HISTORY_PAGE = 50;

// ---------------------------------------------------------------------------
// Gallery collection

export type TypeFilter = 'image' | 'video' | null;

interface MessageLike {
  content: string;
  attachments: readonly MessageAttachment[];
  deleted: boolean;
}

function lastSegment(url: string): string {
  try {
    const segment = new URL(url).pathname.split('/').pop() ?? '';
    return segment === '' ? 'image' : decodeURIComponent(segment);
  } catch {
    return 'image';
  }
}

/** A message's media in order: image links of its text, then its image and video attachments. */
export function messageMedia(message: MessageLike, filter: TypeFilter = null): GalleryItem[] {
  if (message.deleted) return [];
  const out: GalleryItem[] = [];
  for (const url of extractUrls(typeof message.content === 'string' ? message.content : '')) {
    if (!isImageUrl(url) || !isWebUrl(url)) continue;
    out.push({ type: 'image', src: url, filename: lastSegment(url), mime: 'image/*', needsProxy: false });
  }
  for (const a of Array.isArray(message.attachments) ? message.attachments : []) {
    const mime = typeof a.mime === 'string' ? a.mime : '';
    if (typeof a.url !== 'string') continue;
    if (isVoiceFileName(a.filename) && (mime.startsWith('audio/') || mime === 'video/webm')) continue;
    const type = mime.startsWith('image/') ? 'image' : mime.startsWith('video/') ? 'video' : null;
    if (type === null) continue;
    const src = serverPathUrl(a.url);
    out.push({ type, src, filename: a.filename ?? '', mime, needsProxy: isOwnServerUrl(src) });
  }
  return filter === null ? out : out.filter((item) => item.type === filter);
}

/** The media of a history page (newest first), oldest first. */
function pageMedia(messages: readonly MessageLike[], filter: TypeFilter): GalleryItem[] {
  const out: GalleryItem[] = [];
  for (let i = messages.length - 1; i >= 0; i--) out.push(...messageMedia(messages[i]!, filter));
  return out;
}

/** The channel of the message list the page shows, or null. */
function shownChannelId(): Id | null {
  const list = document.querySelector<HTMLElement>('.messages-container[data-channel-id]');
  if (!list) return null;
  const id = Number(list.dataset.channelId);
  return Number.isFinite(id) ? id : null;
}

/** The gallery the page holds: the shown channel's stored messages, else the page's media boxes. */
export function collectGallery(filter: TypeFilter = null): { items: GalleryItem[]; channelId: Id | null } {
  const channelId = shownChannelId();
  if (channelId !== null) {
    const messages = messageStore.getState().messagesByChannel.get(channelId) ?? [];
    return { items: messages.flatMap((m) => messageMedia(m, filter)), channelId };
  }
  const items: GalleryItem[] = [];
  for (const el of Array.from(document.querySelectorAll<HTMLElement>('.messages-container [data-lb-src]'))) {
    const type = el.dataset.lbType === 'video' ? 'video' : 'image';
    if (filter !== null && type !== filter) continue;
    items.push({
      type,
      src: el.dataset.lbSrc ?? '',
      filename: el.dataset.lbFilename ?? '',
      mime: el.dataset.lbMime ?? (type === 'video' ? 'video/mp4' : 'image/*'),
      needsProxy: el.dataset.lbProxy === '1',
    });
  }
  return { items, channelId: null };
}

// ---------------------------------------------------------------------------
// The view

export interface LightboxOptions {
  items: readonly GalleryItem[];
  index: number;
  /** What to show first: the item's own source, or one the caller already holds (a data or object URL). */
  src: string;
  /** Show `src` as it stands (a data URL, a blob URL or an outside image); else it is loaded. */
  direct?: boolean;
  onClose?: () => void;
  /** The channel whose history the gallery pages through; null, no paging. */
  channelId?: Id | null;
  /** The message the opened item belongs to, when it is not among the stored ones. */
  anchorMessage?: Id | null;
  typeFilter?: TypeFilter;
  /** Where the overlay goes; the document's body by default. */
  parent?: HTMLElement;
}

export interface LightboxHandle {
  element: HTMLElement;
  gallery: Gallery;
  /** Closes with the leaving animation, as the close button does. */
  close(): void;
  /** Removes the overlay at once; the close callback still runs (once). */
  destroy(): void;
}

/** The overlay goes this long after close even when its animation's end never comes (a hidden window draws none). */
export const CLOSE_FALLBACK_MS = 400;
/** The volume pop-up stays this long after the pointer left it and its button. */
const VOLUME_POPUP_LINGER_MS = 120;
const SPINNER = html`<div class="vlb-spinner" role="progressbar"></div>`;

type Shown =
  | { type: 'image'; src: string | null; loading: boolean; name: string }
  | { type: 'video'; src: string | null; loading: boolean };

interface VideoState {
  playing: boolean;
  current: number;
  duration: number;
  volume: number;
  popup: boolean;
}

function storedVolume(): number {
  try {
    return parseStoredVolume(localStorage.getItem(VIDEO_VOLUME_KEY));
  } catch {
    return 1;
  }
}

function storeVolume(volume: number): void {
  try {
    localStorage.setItem(VIDEO_VOLUME_KEY, String(volume));
  } catch {
    /* storage refused: the volume lasts for this video only */
  }
}

/** Icons kept per slot, so that a redraw keeps the drawn node. */
function iconSlot(size: number): (name: string) => SVGSVGElement {
  const made = new Map<string, SVGSVGElement>();
  return (name) => {
    let icon = made.get(name);
    if (!icon) {
      icon = renderIcon(name, size);
      made.set(name, icon);
    }
    return icon;
  };
}

let openLightbox: LightboxHandle | null = null;

/** The lightbox now open, if any. */
export function currentLightbox(): LightboxHandle | null {
  return openLightbox;
}

export function mountLightbox(opts: LightboxOptions): LightboxHandle {
  openLightbox?.destroy();
  const gallery = new Gallery(opts.items, opts.index);
  const opened = gallery.current;
  const filter = opts.typeFilter ?? null;
  const live = new DisposableScope();
  const overlay = document.createElement('div');
  overlay.className = 'halvo-lightbox-overlay';

  let shown: Shown | null = null;
  let loadId = 0;
  let zoom = 1;
  let pan: Pan = { x: 0, y: 0 };
  let drag: { x: number; y: number; pan: Pan } | null = null;
  let dragged = false;
  let video: VideoState = { playing: false, current: 0, duration: NaN, volume: storedVolume(), popup: false };
  let seeking = false;
  let popupTimer: ReturnType<typeof setTimeout> | null = null;
  /** The object URL the shown video plays, when this view made it. */
  let ownObjectUrl: string | null = null;
  let closing = false;
  let removed = false;
  const imageRef = createRef<HTMLImageElement>();
  const videoRef = createRef<HTMLVideoElement>();
  const navIcon = iconSlot(28);
  const playIcon = iconSlot(18);
  const volumeIcon = iconSlot(18);

  const revokeOwn = (): void => {
    if (ownObjectUrl !== null) URL.revokeObjectURL(ownObjectUrl);
    ownObjectUrl = null;
  };

  const stopVideo = (): void => {
    const el = videoRef.value;
    if (el) {
      el.pause();
      el.removeAttribute('src');
      el.load();
    }
    revokeOwn();
    if (popupTimer !== null) clearTimeout(popupTimer);
    popupTimer = null;
  };

  // ---- drawing

  const navigation = (): TemplateResult | typeof nothing => {
    if (gallery.items.length <= 1) return nothing;
    const last = gallery.items.length - 1;
    return html`<button
        class="vlb-nav-btn vlb-prev"
        type="button"
        ?disabled=${gallery.index <= 0}
        @click=${() => go(gallery.index - 1)}
      >
        ${navIcon('chevron-left')}
      </button>
      <button
        class="vlb-nav-btn vlb-next"
        type="button"
        ?disabled=${gallery.index >= last}
        @click=${() => go(gallery.index + 1)}
      >
        ${navIcon('chevron-right')}
      </button>`;
  };

  const imageView = (s: Extract<Shown, { type: 'image' }>): TemplateResult => {
    const style = {
      transform: transformText({ zoom, pan }),
      cursor: drag !== null && dragged ? 'grabbing' : zoom > 1 ? 'grab' : '',
    };
    return html`<div class="halvo-lightbox-img-wrap" @mousedown=${onPress} @contextmenu=${onImageMenu}>
      ${
        s.loading
          ? SPINNER
          : s.src === null
            ? html`<div class="vlb-failed"></div>`
            : html`<img
                class="halvo-lightbox-img"
                draggable="false"
                alt=${s.name}
                src=${s.src}
                style=${styleMap(style)}
                ${ref(imageRef)}
              />`
      }
    </div>`;
  };

  const videoView = (s: Extract<Shown, { type: 'video' }>): TemplateResult => {
    const fraction = playedFraction(video.current, video.duration);
    const silent = video.volume === 0;
    return html`<div class="halvo-lightbox-video-wrap" @contextmenu=${onVideoMenu}>
      ${
        s.loading
          ? SPINNER
          : s.src === null
            ? html`<div class="vlb-failed"></div>`
            : keyed(
                loadId,
                html`<video
                  class="halvo-lightbox-video"
                  .src=${s.src}
                  .volume=${video.volume}
                  .muted=${silent}
                  playsinline
                  ${ref(videoRef)}
                  @timeupdate=${onTime}
                  @durationchange=${onTime}
                  @loadedmetadata=${onTime}
                  @play=${onPlayState}
                  @pause=${onPlayState}
                  @ended=${onPlayState}
                  @volumechange=${onVolumeChange}
                ></video>`,
              )
      }
      <div class="vlb-controls">
        <button class="vlb-btn vlb-play" type="button" @click=${togglePlay}>
          ${playIcon(video.playing ? 'pause' : 'play')}
        </button>
        <div
          class="vlb-progress"
          @pointerdown=${onSeekStart}
          @pointermove=${onSeekMove}
          @pointerup=${onSeekEnd}
          @pointercancel=${onSeekEnd}
        >
          <div class="vlb-progress-fill" style=${styleMap({ width: `${fraction * 100}%` })}></div>
        </div>
        <div class="vlb-time">${clockText(video.current)} / ${clockText(video.duration)}</div>
        <div class="vlb-vol-wrap">
          <button class="vlb-btn vlb-vol-btn" type="button" @mouseenter=${showPopup} @mouseleave=${hidePopupSoon}>
            ${volumeIcon(silent ? 'volume-x' : 'volume-2')}
          </button>
          <div
            class=${video.popup ? 'vlb-vol-popup visible' : 'vlb-vol-popup'}
            @mouseenter=${showPopup}
            @mouseleave=${hidePopupSoon}
          >
            <input
              class="vlb-vol-slider"
              type="range"
              min="0"
              max="100"
              step="1"
              .value=${String(Math.round(video.volume * 100))}
              @input=${onSlider}
            />
            <span class="vlb-vol-pct">${Math.round(video.volume * 100)}%</span>
          </div>
        </div>
      </div>
    </div>`;
  };

  const draw = (): void => {
    if (removed) return;
    const media = shown === null ? nothing : shown.type === 'image' ? imageView(shown) : videoView(shown);
    render(
      html`${navigation()}${media}
        <div
          class="halvo-lightbox-zoom-label"
          ?hidden=${shown?.type !== 'image'}
          style=${styleMap({ opacity: zoom === 1 ? '0' : '1' })}
        >
          ${zoomLabel(zoom)}
        </div>
        <button class="halvo-lightbox-close" type="button" title="Закрыть" @click=${close}>✕</button>`,
      overlay,
    );
  };

  // ---- showing media

  const resetView = (): void => {
    zoom = 1;
    pan = { x: 0, y: 0 };
    drag = null;
    dragged = false;
  };

  const showImage = (src: string, name: string, direct: boolean): void => {
    stopVideo();
    resetView();
    const id = ++loadId;
    // An own-server address never becomes a source: the web view would fail it silently.
    if ((direct && !isOwnServerUrl(src)) || src.startsWith('data:') || src.startsWith('blob:')) {
      shown = { type: 'image', src, loading: false, name };
      draw();
      return;
    }
    shown = { type: 'image', src: null, loading: true, name };
    draw();
    void fetchImageAsDataUrl(src).then((dataUrl) => {
      if (id !== loadId || closing || removed) return;
      const fallback = isOwnServerUrl(src) || !isWebUrl(src) ? null : src;
      shown = { type: 'image', src: dataUrl ?? fallback, loading: false, name };
      draw();
    });
  };

  const showVideo = (src: string, mime: string): void => {
    stopVideo();
    resetView();
    const id = ++loadId;
    video = { playing: false, current: 0, duration: NaN, volume: storedVolume(), popup: false };
    const play = (url: string | null): void => {
      shown = { type: 'video', src: url, loading: false };
      video = { ...video, playing: url !== null };
      draw();
      const el = videoRef.value;
      if (el && url !== null) {
        el.volume = video.volume;
        el.play().catch(() => {
          /* a refused start leaves the controls to the user */
        });
      }
    };
    // The page's policy admits object URLs alone as media sources.
    if (src.startsWith('blob:')) {
      play(src);
      return;
    }
    shown = { type: 'video', src: null, loading: true };
    draw();
    void fetchVideoBlobUrl(src, mime).then((objectUrl) => {
      if (id !== loadId || closing || removed) {
        if (objectUrl !== null) URL.revokeObjectURL(objectUrl);
        return;
      }
      ownObjectUrl = objectUrl;
      play(objectUrl);
    });
  };

  const showItem = (item: GalleryItem, src: string, direct: boolean): void => {
    if (item.type === 'image') showImage(src, item.filename, direct);
    else showVideo(src, item.mime);
  };

  const go = (i: number): void => {
    const target = gallery.target(i);
    if (target === null) return;
    stopVideo();
    gallery.index = target;
    const item = gallery.current!;
    showItem(item, item.src, false);
    pageBackIfNear();
  };

  // ---- video controls

  const onTime = (): void => {
    const el = videoRef.value;
    if (!el) return;
    video = { ...video, current: el.currentTime, duration: el.duration };
    draw();
  };
  const onPlayState = (): void => {
    const el = videoRef.value;
    if (!el) return;
    video = { ...video, playing: !el.paused && !el.ended };
    draw();
  };
  const onVolumeChange = (): void => {
    const el = videoRef.value;
    if (!el) return;
    video = { ...video, volume: el.muted ? 0 : el.volume };
    storeVolume(el.muted ? 0 : el.volume);
    draw();
  };
  const togglePlay = (): void => {
    const el = videoRef.value;
    if (!el) return;
    if (el.paused || el.ended) el.play().catch(() => undefined);
    else el.pause();
  };
  const setVolume = (volume: number): void => {
    video = { ...video, volume };
    const el = videoRef.value;
    if (el) {
      el.volume = volume;
      el.muted = volume === 0;
    }
    storeVolume(volume);
    draw();
  };
  const onSlider = (e: Event): void => setVolume(Number((e.target as HTMLInputElement).value) / 100);
  const showPopup = (): void => {
    if (popupTimer !== null) clearTimeout(popupTimer);
    popupTimer = null;
    if (!video.popup) {
      video = { ...video, popup: true };
      draw();
    }
  };
  const hidePopupSoon = (): void => {
    if (popupTimer !== null) clearTimeout(popupTimer);
    popupTimer = setTimeout(() => {
      popupTimer = null;
      video = { ...video, popup: false };
      draw();
    }, VOLUME_POPUP_LINGER_MS);
  };
  const seekTo = (e: PointerEvent): void => {
    const el = videoRef.value;
    const bar = e.currentTarget as HTMLElement | null;
    if (!el || !bar || !Number.isFinite(el.duration) || el.duration <= 0) return;
    const rect = bar.getBoundingClientRect();
    const fraction = rect.width > 0 ? Math.min(1, Math.max(0, (e.clientX - rect.left) / rect.width)) : 0;
    el.currentTime = fraction * el.duration;
    onTime();
  };
  const onSeekStart = (e: PointerEvent): void => {
    seeking = true;
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    seekTo(e);
  };
  const onSeekMove = (e: PointerEvent): void => {
    if (seeking) seekTo(e);
  };
  const onSeekEnd = (): void => {
    seeking = false;
  };

  // ---- zoom and drag

  const onWheel = (e: WheelEvent): void => {
    if (e.ctrlKey) {
      // Over a video the web view keeps the gesture.
      if (shown?.type !== 'image') return;
      e.preventDefault();
      const rect = overlay.getBoundingClientRect();
      const pointer = { x: e.clientX - (rect.left + rect.width / 2), y: e.clientY - (rect.top + rect.height / 2) };
      const next = zoomByWheel({ zoom, pan }, e.deltaY, pointer);
      zoom = next.zoom;
      pan = clampToImage(next.pan);
      draw();
      return;
    }
    if (gallery.items.length <= 1) return;
    e.preventDefault();
    go(e.deltaY > 0 ? gallery.index + 1 : gallery.index - 1);
  };

  const clampToImage = (p: Pan): Pan => {
    const img = imageRef.value;
    return clampPan(p, zoom, img?.offsetWidth ?? 0, img?.offsetHeight ?? 0);
  };

  function onPress(e: MouseEvent): void {
    if (e.button !== 0 || zoom <= 1 || shown?.type !== 'image') return;
    e.preventDefault();
    drag = { x: e.clientX, y: e.clientY, pan };
  }
  const onMove = (e: MouseEvent): void => {
    if (drag === null) return;
    const dx = e.clientX - drag.x;
    const dy = e.clientY - drag.y;
    if (isDrag(dx, dy)) dragged = true;
    pan = clampToImage({ x: drag.pan.x + dx, y: drag.pan.y + dy });
    draw();
  };
  const onRelease = (): void => {
    if (drag === null) return;
    drag = null;
    draw();
  };

  // ---- menus

  const shownSrc = (): string | null => (shown !== null && shown.src !== null ? shown.src : null);

  function onImageMenu(e: MouseEvent): void {
    e.preventDefault();
    const current = gallery.current;
    const target =
      current?.type === 'image'
        ? { url: current.src, name: current.filename }
        : { url: shownSrc() ?? '', name: opened?.filename ?? '' };
    if (target.url === '') return;
    showContextMenu({
      x: e.clientX,
      y: e.clientY,
      className: 'vlb-ctx-menu',
      signal: live.signal,
      items: [
        {
          label: translate('contextMenu.copyImage'),
          icon: 'image',
          onClick: () => {
            copyImageToClipboard(target.url).catch(() => showToast(translate('contextMenu.copyImageFailed'), 'error'));
          },
        },
        {
          label: translate('contextMenu.saveAs'),
          icon: 'download',
          onClick: () => void saveMediaFile(target.url, target.name),
        },
      ],
    });
  }

  function onVideoMenu(e: MouseEvent): void {
    e.preventDefault();
    const current = gallery.current;
    const item = current?.type === 'video' ? current : opened;
    if (!item) return;
    showContextMenu({
      x: e.clientX,
      y: e.clientY,
      className: 'vlb-ctx-menu',
      signal: live.signal,
      items: [
        {
          label: translate('contextMenu.saveAs'),
          icon: 'download',
          onClick: () => void saveMediaFile(item.src, item.filename),
        },
      ],
    });
  }

  // ---- history paging

  const channelId = opts.channelId ?? null;
  const anchorMessage = opts.anchorMessage ?? null;
  const stored = channelId === null ? [] : (messageStore.getState().messagesByChannel.get(channelId) ?? []);
  const fetchPage = async (query: HistoryQuery): Promise<MessagePage | null> => {
    const fetcher = historyFetcher;
    if (fetcher === null || channelId === null) return null;
    try {
      const page = await fetcher(channelId, { ...query, limit: HISTORY_PAGE }, live.signal);
      return page && Array.isArray(page.messages) ? page : null;
    } catch {
      return null;
    }
  };
  const oldestOf = (page: MessagePage): Id => Math.min(...page.messages.map((m) => m.id));

  // Backward: older pages only while the shown item is near the front of the list.
  let backAnchor: Id | null = anchorMessage ?? stored[0]?.id ?? null;
  let backDone =
    channelId === null ||
    historyFetcher === null ||
    backAnchor === null ||
    (anchorMessage === null && messageStore.getState().hasMore.get(channelId) !== true);
  let backBusy = false;
  const pageBackIfNear = (): void => {
    if (backDone || backBusy || live.destroyed || !nearsFront(gallery.index)) return;
    backBusy = true;
    void (async () => {
      while (!backDone && !live.destroyed && nearsFront(gallery.index)) {
        const page = await fetchPage({ before: backAnchor! });
        if (live.destroyed) return;
        if (page === null || page.messages.length === 0) {
          backDone = true;
          break;
        }
        gallery.insertFront(pageMedia(page.messages, filter));
        draw();
        if (!page.has_more) backDone = true;
        else backAnchor = oldestOf(page);
      }
      backBusy = false;
    })();
  };

  // Forward: the media between the anchor message and the stored window, fetched down to the anchor.
  const pageForward = async (): Promise<void> => {
    if (anchorMessage === null || stored.length === 0 || channelId === null || historyFetcher === null) return;
    const known = new Set(gallery.items.map((item) => item.src));
    let before = stored[0]!.id;
    for (;;) {
      const page = await fetchPage({ before });
      if (live.destroyed || page === null || page.messages.length === 0) return;
      const newer = page.messages.filter((m) => m.id > anchorMessage);
      const media = pageMedia(newer, filter).filter((item) => !known.has(item.src));
      gallery.insertAfterAnchor(media);
      draw();
      const oldest = oldestOf(page);
      if (oldest <= anchorMessage || !page.has_more) return;
      before = oldest;
    }
  };

  // ---- closing

  const remove = (): void => {
    if (removed) return;
    removed = true;
    stopVideo();
    overlay.remove();
    if (openLightbox === handle) openLightbox = null;
  };

  let calledBack = false;
  let fallback: ReturnType<typeof setTimeout> | null = null;
  /** Removes the overlay and calls the close callback, each once. */
  const finish = (): void => {
    if (fallback !== null) clearTimeout(fallback);
    fallback = null;
    remove();
    if (calledBack) return;
    calledBack = true;
    opts.onClose?.();
  };

  function close(): void {
    if (closing) return;
    closing = true;
    live.destroy();
    stopVideo();
    overlay.classList.add('halvo-lightbox-closing');
    fallback = setTimeout(finish, CLOSE_FALLBACK_MS);
    overlay.addEventListener('animationend', (e) => {
      if (e.target === overlay) finish();
    });
  }

  // ---- listeners

  live.onEvent(document, 'keydown', (e) => {
    if (e.key === 'Escape') close();
    else if (e.key === 'ArrowLeft') go(gallery.index - 1);
    else if (e.key === 'ArrowRight') go(gallery.index + 1);
  });
  live.onEvent(overlay, 'wheel', onWheel, { passive: false });
  live.onEvent(window, 'mousemove', onMove);
  live.onEvent(window, 'mouseup', onRelease);
  // A new press forgets the drag before it.
  live.onEvent(window, 'mousedown', () => (dragged = false), { capture: true });
  live.onEvent(overlay, 'click', (e) => {
    if (e.target !== overlay) return;
    if (dragged) dragged = false;
    else close();
  });
  pushBackHandler(close, live.signal);

  const handle: LightboxHandle = {
    element: overlay,
    gallery,
    close,
    destroy() {
      if (!closing) {
        closing = true;
        live.destroy();
      }
      finish();
    },
  };
  openLightbox = handle;

  (opts.parent ?? document.body).append(overlay);
  if (opened) {
    // An image opens as the caller shows it; a video as the object URL it plays, else from its bytes.
    showItem(opened, opts.src, opts.direct ?? opened.type === 'image');
  } else {
    draw();
  }
  pageBackIfNear();
  void pageForward();
  return handle;
}

// ---------------------------------------------------------------------------
// Openers

/** Opens the lightbox on an image; the gallery is what the page holds. */
export function openImageLightbox(
  src: string,
  filename: string,
  lookupUrl?: string | null,
  messageId?: Id | null,
  imagesOnly?: boolean,
): void {
  const key = lookupUrl ?? src;
  const filter: TypeFilter = imagesOnly ? 'image' : null;
  const { items, channelId } = collectGallery(filter);
  let index = items.findIndex((item) => item.src === key);
  let anchorMessage: Id | null = null;
  if (index < 0) {
    items.unshift({ type: 'image', src: key, filename, mime: 'image/*', needsProxy: false });
    index = 0;
    anchorMessage = messageId ?? null;
  }
  mountLightbox({ items, index, src, channelId, anchorMessage, typeFilter: filter });
}

/** Opens the lightbox on a video; `onClose` runs once the overlay has gone. */
export function openVideoLightbox(
  src: string,
  filename: string,
  onClose?: (() => void) | null,
  lookupUrl?: string | null,
  needsProxy?: boolean,
  mimeType?: string | null,
  messageId?: Id | null,
  videosOnly?: boolean,
): void {
  const key = lookupUrl ?? src;
  const filter: TypeFilter = videosOnly ? 'video' : null;
  const { items, channelId } = collectGallery(filter);
  let index = items.findIndex((item) => item.src === key);
  let anchorMessage: Id | null = null;
  if (index < 0) {
    items.unshift({
      type: 'video',
      src: key,
      filename,
      mime: mimeType ?? 'video/mp4',
      needsProxy: needsProxy ?? false,
    });
    index = 0;
    anchorMessage = messageId ?? null;
  }
  mountLightbox({
    items,
    index,
    src,
    channelId,
    anchorMessage,
    typeFilter: filter,
    onClose: onClose ?? undefined,
  });
}

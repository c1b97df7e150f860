// A message's attachments as elements: an image box filled through the image
// cache, the voice and audio player, an inline muted video that opens the
// lightbox, and a file row that saves the file; and the inline image of an
// image URL found in a message text. Animated GIFs play under the rules of
// gif_playback.ts.
import { html, nothing, render } from 'lit-html';
import type { MessageAttachment } from '../connection/protocol';
import { DisposableScope } from '../shell/disposable';
import { renderIcon } from '../shell/icons';
import { createLogger } from '../shell/logger';
import { readPref } from '../shell/preferences';
import { observeMedia } from './gif_playback';
import { cachedImageDataUrl, fetchImageAsDataUrl, fetchVideoBlobUpTo, readBodyPrefix } from './image_cache';
import { openImageLightbox, openVideoLightbox } from './lightbox';
import { saveMediaFile } from './media_actions';
import {
  discardBody,
  formatFileSize,
  isGifUrl,
  isOwnServerUrl,
  isVoiceFileName,
  isWebUrl,
  mediaFetch,
  resolveMediaUrl,
  serverPathUrl,
} from './media';
import { VoiceMessagePlayer } from './voice_player';
import './attachments.css';

export { observeMedia, pauseAllGifs, resumeVisibleGifs } from './gif_playback';

const log = createLogger('attachments');
const mediaLog = createLogger('media');

/** An inline video plays in the message only up to this size; a larger one shows a poster. */
export const INLINE_VIDEO_MAX_BYTES = 100 * 1024 * 1024;
/** The poster of a larger video comes from this many bytes of its start. */
export const POSTER_RANGE_BYTES = 8 * 1024 * 1024;
/** A video box this close to the view starts fetching its bytes. */
export const VIDEO_NEAR_VIEW_MARGIN = '400px';
export const IMAGE_HEIGHT_CACHE_MAX = 500;

const IMAGE_BOX = { width: 400, height: 300 };
const VIDEO_BOX = { width: 700, height: 560 };

export interface AttachmentView {
  element: HTMLElement;
  /** Ends the view: its fetches, listeners and object URLs. */
  destroy(): void;
}

// ---- height caches ----

const imageHeights = new Map<string, number>();
const videoHeights = new Map<string, number>();

function rememberImageHeight(url: string, height: number): void {
  imageHeights.delete(url);
  if (imageHeights.size >= IMAGE_HEIGHT_CACHE_MAX) {
    const oldest = imageHeights.keys().next().value as string;
    imageHeights.delete(oldest);
  }
  imageHeights.set(url, height);
}

/** Empties the inline images' height cache (the application's "clear caches"). */
export function clearImageHeightCache(): void {
  imageHeights.clear();
}

/** For tests: the cached height of an inline image. */
export function cachedImageHeight(url: string): number | undefined {
  return imageHeights.get(url);
}

const positive = (n: number | undefined): n is number => typeof n === 'number' && Number.isFinite(n) && n > 0;

/** The box of a medium of `width` × `height` scaled down (never up) into `bound`. */
export function fitBox(width: number, height: number, bound: { width: number; height: number }) {
  const scale = Math.min(1, bound.width / width, bound.height / height);
  return { width: Math.round(width * scale), height: Math.round(height * scale) };
}

const animateGifs = (): boolean => readPref('animateGifs', true);

function setLightboxData(box: HTMLElement, type: 'image' | 'video', url: string, a: MessageAttachment): void {
  box.dataset.lbType = type;
  box.dataset.lbSrc = url;
  box.dataset.lbFilename = a.filename;
  box.dataset.lbMime = a.mime;
}

// ---- images ----

function imageAttachment(a: MessageAttachment, url: string): AttachmentView {
  const scope = new DisposableScope();
  const box = document.createElement('div');
  box.className = 'msg-image';
  setLightboxData(box, 'image', url, a);
  if (positive(a.width) && positive(a.height)) {
    const size = fitBox(a.width, a.height, IMAGE_BOX);
    box.style.width = `${size.width}px`;
    box.style.height = `${size.height}px`;
  } else {
    box.style.minHeight = '200px';
  }
  let dataUrl = cachedImageDataUrl(url);
  let loading = dataUrl === null;

  const onLoad = (event: Event): void => {
    const image = event.currentTarget as HTMLImageElement;
    box.style.minHeight = '';
    if (!positive(a.width) && box.offsetHeight > 0) box.style.minHeight = `${box.offsetHeight}px`;
    if (a.mime === 'image/gif' && dataUrl !== null) observeMedia(image, dataUrl, box, !animateGifs());
  };
  const onClick = (event: Event): void => {
    const image = event.currentTarget as HTMLImageElement;
    openImageLightbox(image.src, a.filename, url);
  };
  const draw = (): void => {
    render(
      dataUrl !== null
        ? html`<img class="msg-image-img" alt=${a.filename} .src=${dataUrl} @load=${onLoad} @click=${onClick} />`
        : html`<div class=${loading ? 'placeholder-img loading' : 'placeholder-img'}>${a.filename}</div>`,
      box,
    );
  };
  draw();
  if (dataUrl === null) {
    void fetchImageAsDataUrl(url).then((got) => {
      if (scope.destroyed) return;
      dataUrl = got;
      loading = false;
      draw();
    });
  }
  return {
    element: box,
    destroy() {
      scope.destroy();
    },
  };
}

// ---- videos ----

/** Elapsed time as minutes and two-digit seconds. */
export function formatElapsed(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// One observer for every video box: a box starts its fetch when it first nears the view.
const nearViewStarts = new WeakMap<Element, () => void>();
let nearView: IntersectionObserver | null = null;

function whenNearView(box: HTMLElement, start: () => void): () => void {
  if (typeof IntersectionObserver !== 'function') {
    start();
    return () => {};
  }
  nearView ??= new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        const begin = nearViewStarts.get(entry.target);
        nearViewStarts.delete(entry.target);
        nearView?.unobserve(entry.target);
        begin?.();
      }
    },
    { rootMargin: VIDEO_NEAR_VIEW_MARGIN, threshold: 0 },
  );
  nearViewStarts.set(box, start);
  nearView.observe(box);
  return () => {
    nearViewStarts.delete(box);
    nearView?.unobserve(box);
  };
}

function videoAttachment(a: MessageAttachment, url: string): AttachmentView {
  const scope = new DisposableScope();
  const proxy = isOwnServerUrl(url);
  const blobMime = a.mime.startsWith('video/') ? a.mime : 'video/mp4';
  const box = document.createElement('div');
  box.className = 'msg-video';
  setLightboxData(box, 'video', url, a);
  box.dataset.lbProxy = proxy ? '1' : '0';
  const known = positive(a.width) && positive(a.height);
  if (known) box.style.height = `${fitBox(a.width!, a.height!, VIDEO_BOX).height}px`;
  else if (videoHeights.has(url)) box.style.height = `${videoHeights.get(url)}px`;
  else box.style.minHeight = '240px';
  const measure = !known && !videoHeights.has(url);

  let objectUrl: string | null = null;
  /** The whole video plays inline; false while only a poster (or nothing) is there. */
  let playable = false;
  let poster = false;
  let muted = true;
  let elapsed = 0;
  const fetches = new AbortController();
  scope.addCleanup(() => fetches.abort());
  scope.addCleanup(() => {
    if (objectUrl !== null) URL.revokeObjectURL(objectUrl);
    objectUrl = null;
  });

  const video = document.createElement('video');
  video.className = 'mvc-video';
  video.muted = true;
  video.playsInline = true;
  video.setAttribute('playsinline', '');
  scope.onEvent(video, 'contextmenu', (e) => e.preventDefault());
  scope.onEvent(video, 'timeupdate', () => {
    elapsed = video.currentTime;
    draw();
  });
  scope.onEvent(video, 'loadedmetadata', () => {
    if (!measure || !(video.videoWidth > 0 && video.videoHeight > 0)) return;
    const height = fitBox(video.videoWidth, video.videoHeight, VIDEO_BOX).height;
    videoHeights.set(url, height);
    box.style.minHeight = '';
    box.style.height = `${height}px`;
  });
  scope.onEvent(video, 'error', () => {
    if (video.getAttribute('src') === null) return;
    log.error('Video element error', { code: video.error?.code, msg: video.error?.message, blobMime });
  });
  scope.addCleanup(() => {
    video.pause();
    video.removeAttribute('src');
    video.load();
  });

  const toggleMute = (event: Event): void => {
    event.stopPropagation();
    muted = !muted;
    video.muted = muted;
    draw();
  };
  const openLightbox = (): void => {
    video.pause();
    const src = playable && objectUrl !== null ? objectUrl : url;
    openVideoLightbox(
      src,
      a.filename,
      () => {
        if (!scope.destroyed && playable) video.play().catch(() => undefined);
      },
      url,
      proxy,
      a.mime,
    );
  };
  const muteIcon = renderIcon('volume-x', 16);
  const soundIcon = renderIcon('volume-2', 16);
  const playIcon = renderIcon('play', 28);

  const draw = (): void => {
    if (scope.destroyed) return;
    render(
      html`<div class="mvc-player" @click=${openLightbox}>
        ${video}
        <div class="mvc-top-overlay">
          <span class="mvc-timer">${formatElapsed(elapsed)}</span>
          <button class="mvc-btn mvc-top-mute" type="button" aria-label="Mute" @click=${toggleMute}>
            ${muted ? muteIcon : soundIcon}
          </button>
        </div>
        ${poster ? html`<div class="mvc-poster-play">${playIcon}</div>` : nothing}
      </div>`,
      box,
    );
  };

  const showBlob = (blob: Blob, whole: boolean): void => {
    objectUrl = URL.createObjectURL(blob.type === blobMime ? blob : blob.slice(0, blob.size, blobMime));
    playable = whole;
    poster = !whole;
    box.classList.toggle('mvc-has-poster', !whole);
    video.loop = whole;
    video.autoplay = whole;
    video.preload = 'auto';
    video.src = objectUrl;
    if (whole) video.play().catch(() => undefined); // a refused autoplay is ignored
    draw();
  };

  const loadPoster = async (): Promise<void> => {
    try {
      const response = await mediaFetch(url, {
        headers: { Range: `bytes=0-${POSTER_RANGE_BYTES - 1}` },
        signal: fetches.signal,
      });
      if (!response.ok) {
        discardBody(response);
        log.error('Video fetch failed', { status: response.status, url });
        return;
      }
      const { blob } = await readBodyPrefix(response, POSTER_RANGE_BYTES);
      if (scope.destroyed) return;
      log.debug('Video poster fetched', { bytes: blob.size, blobMime });
      showBlob(blob, false);
    } catch (error) {
      if (!scope.destroyed) log.error('Video fetch error', { error: String(error) });
    }
  };

  const load = async (): Promise<void> => {
    if (positive(a.size) && a.size > INLINE_VIDEO_MAX_BYTES) return loadPoster();
    const got = await fetchVideoBlobUpTo(url, a.mime, INLINE_VIDEO_MAX_BYTES, fetches.signal);
    if (scope.destroyed) return;
    if (got.kind === 'too-large') return loadPoster();
    if (got.kind === 'failed') {
      if (got.status !== null) log.error('Video fetch failed', { status: got.status, url });
      else log.error('Video fetch error', { error: got.error });
      return;
    }
    log.debug('Video fetched', { bytes: got.blob.size, blobMime });
    showBlob(got.blob, true);
  };

  draw();
  scope.addCleanup(whenNearView(box, () => void load()));
  return {
    element: box,
    destroy() {
      scope.destroy();
    },
  };
}

// ---- files ----

function fileAttachment(a: MessageAttachment, url: string): AttachmentView {
  const element = document.createElement('div');
  element.className = 'msg-file';
  const save = (): void => void saveMediaFile(url, a.filename);
  render(
    html`<div class="msg-file-inner">
      <span class="msg-file-icon" @click=${save}>${renderIcon('file-text', 20)}</span>
      <span class="msg-file-name" @click=${save}>${a.filename}</span>
      <span class="msg-file-size">${formatFileSize(a.size)}</span>
    </div>`,
    element,
  );
  return { element, destroy: () => {} };
}

// ---- entry points ----

/** Which element an attachment becomes. */
export function attachmentKind(a: MessageAttachment, url: string): 'image' | 'voice' | 'video' | 'file' {
  const web = isWebUrl(url);
  if (web && a.mime.startsWith('image/')) return 'image';
  if (web && (a.mime.startsWith('audio/') || (a.mime === 'video/webm' && isVoiceFileName(a.filename)))) return 'voice';
  if (web && a.mime.startsWith('video/')) return 'video';
  return 'file';
}

/** The element of one attachment of a message; `destroy` when the message's element goes. */
export function renderAttachment(attachment: MessageAttachment): AttachmentView {
  // A bare file id is a reference too: it names the server's file route. A
  // URL of any scheme stays as it is (a non-web one gets the file row).
  const ref = attachment.url;
  const url = /^[a-z][a-z0-9+.-]*:/i.test(ref) ? serverPathUrl(ref) : (resolveMediaUrl(ref) ?? ref);
  switch (attachmentKind(attachment, url)) {
    case 'image':
      return imageAttachment(attachment, url);
    case 'voice':
      return VoiceMessagePlayer(url, attachment.filename, attachment.size);
    case 'video':
      return videoAttachment(attachment, url);
    default:
      return fileAttachment(attachment, url);
  }
}

/**
 * The image of an image URL found in a message text. The connected server's
 * own images come through the image cache (the web view cannot load them
 * itself); other images load directly.
 */
export function renderInlineImage(url: string): HTMLElement {
  const box = document.createElement('div');
  box.className = 'msg-image msg-inline-image';
  box.style.maxWidth = '400px';
  box.style.minHeight = `${imageHeights.get(url) ?? 200}px`;
  const gif = isGifUrl(url);
  let source: string | null = isOwnServerUrl(url) ? cachedImageDataUrl(url) : url;

  const onLoad = (event: Event): void => {
    const image = event.currentTarget as HTMLImageElement;
    mediaLog.info('Image loaded', {
      url: url.slice(0, 80),
      naturalW: image.naturalWidth,
      naturalH: image.naturalHeight,
    });
    box.style.minHeight = '';
    const height = box.offsetHeight;
    if (height > 0) {
      rememberImageHeight(url, height);
      mediaLog.debug('Image height cached', { url, h: height });
    }
    if (gif && source !== null) {
      const startFrozen = !animateGifs();
      mediaLog.debug('Calling observeMedia for GIF', { url });
      observeMedia(image, source, box, startFrozen);
      mediaLog.debug('observeMedia complete', { startFrozen });
    }
  };
  const onError = (): void => {
    mediaLog.error('Image failed to load', { url });
    box.style.minHeight = '';
  };
  const onClick = (): void => openImageLightbox(url, 'Image');
  const draw = (): void => {
    render(
      source === null
        ? html`<div class="placeholder-img loading"></div>`
        : html`<img
            class="msg-inline-img"
            alt="Image"
            crossorigin=${gif ? 'anonymous' : nothing}
            .src=${source}
            @load=${onLoad}
            @error=${onError}
            @click=${onClick}
          />`,
      box,
    );
  };
  draw();
  if (source === null) {
    void fetchImageAsDataUrl(url).then((got) => {
      if (got === null) {
        onError();
        render(nothing, box);
        return;
      }
      source = got;
      draw();
    });
  }
  return box;
}

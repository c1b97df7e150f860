// Drawing one sticker: a still image through the image cache, a video from
// an object URL of its bytes, or an animated sticker through the Lottie
// player. The element carries "sticker-loading" until it has loaded, or
// "sticker-failed" when it could not.
import { createLogger } from '../shell/logger';
import { fetchImageAsDataUrl, fetchVideoBlobUrl } from './image_cache';
import { pageRelativeUrl, type Sticker } from './sticker_catalogue';
import { fetchAnimationData, loadLottiePlayer, watchAnimation } from './stickers_lottie';
import './stickers.css';

const log = createLogger('stickers');

/** A 1 × 1 transparent GIF, shown while a sticker loads. */
export const PLACEHOLDER_PICTURE = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

const videoUrls = new Map<string, Promise<string | null>>();

function loaded(el: Element): void {
  el.classList.remove('sticker-loading');
}

function failed(el: Element): void {
  el.classList.remove('sticker-loading');
  el.classList.add('sticker-failed');
}

function videoUrl(sticker: Sticker): Promise<string | null> {
  let pending = videoUrls.get(sticker.url);
  if (!pending) {
    pending = fetchVideoBlobUrl(pageRelativeUrl(sticker.url), sticker.mimeType);
    videoUrls.set(sticker.url, pending);
  }
  return pending;
}

function renderVideo(sticker: Sticker): HTMLVideoElement {
  const video = document.createElement('video');
  video.className = 'sticker sticker-video sticker-loading';
  video.loop = true;
  video.muted = true;
  video.playsInline = true;
  video.disablePictureInPicture = true;
  video.poster = PLACEHOLDER_PICTURE;
  video.setAttribute('aria-label', sticker.name);
  video.addEventListener('loadeddata', () => loaded(video), { once: true });
  video.addEventListener('error', () => failed(video), { once: true });
  void videoUrl(sticker).then((src) => {
    if (src === null) {
      failed(video);
      return;
    }
    if (!video.isConnected) return;
    video.src = src;
    video.play()?.catch(() => {
      /* a refused play keeps the first frame */
    });
  });
  return video;
}

function renderImage(sticker: Sticker): HTMLImageElement {
  const img = document.createElement('img');
  img.className = 'sticker sticker-image sticker-loading';
  img.src = PLACEHOLDER_PICTURE;
  img.alt = '';
  img.draggable = false;
  img.setAttribute('aria-label', sticker.name);
  void fetchImageAsDataUrl(pageRelativeUrl(sticker.url)).then((dataUrl) => {
    if (dataUrl === null) {
      failed(img);
      return;
    }
    if (!img.isConnected) return;
    img.addEventListener('load', () => loaded(img), { once: true });
    img.addEventListener('error', () => failed(img), { once: true });
    img.src = dataUrl;
  });
  return img;
}

function renderAnimated(sticker: Sticker): HTMLElement {
  const box = document.createElement('div');
  box.className = 'sp-lottie sticker-loading';
  box.setAttribute('aria-label', sticker.name);
  box.setAttribute('role', 'img');
  const url = sticker.url;
  void Promise.all([loadLottiePlayer(), fetchAnimationData(pageRelativeUrl(url))]).then(
    ([lottie, data]) => {
      if (data === null) {
        failed(box);
        return;
      }
      if (!box.isConnected) return;
      try {
        const anim = lottie.loadAnimation({
          container: box,
          renderer: 'svg',
          loop: true,
          autoplay: true,
          animationData: data,
          rendererSettings: { progressiveLoad: false },
        });
        anim.addEventListener('DOMLoaded', () => loaded(box));
        const fail = (err: unknown): void => {
          failed(box);
          log.debug('Failed to start lottie playback', { url, err: String(err) });
        };
        anim.addEventListener('data_failed', fail);
        anim.addEventListener('error', fail);
        watchAnimation(box, anim);
      } catch (err) {
        failed(box);
        log.debug('Failed to start lottie playback', { url, err: err instanceof Error ? err.message : String(err) });
      }
    },
    (err: unknown) => {
      failed(box);
      log.debug('Failed to start lottie playback', { url, err: err instanceof Error ? err.message : String(err) });
    },
  );
  return box;
}

/** A new element drawing the sticker. */
export function renderSticker(sticker: Sticker): HTMLElement {
  if (sticker.mimeType.startsWith('video/')) return renderVideo(sticker);
  if (!sticker.isAnimated) return renderImage(sticker);
  return renderAnimated(sticker);
}

// The "media-viewer" window: one image or video named in the page's query
// ("src", "type" image or video, "name"), shown large; closing closes the
// window. Only http(s) media are accepted. Server media come through the
// image cache or as an object URL of the video's bytes, never as a direct
// source.
import { html, nothing, render } from 'lit-html';
import { fetchImageAsDataUrl, fetchVideoBlob } from '../content/image_cache';
import { setServerHost } from '../content/media';
import { DisposableScope } from '../shell/disposable';
import { currentWindow } from '../shell/native';

export interface MediaViewerQuery {
  src: string;
  type: 'image' | 'video';
  name: string;
  mime: string;
}

/** The medium the query names, or null when it names none or not an http(s) one. */
export function parseMediaViewerQuery(search: string): MediaViewerQuery | null {
  const params = new URLSearchParams(search);
  const src = params.get('src');
  if (src === null) return null;
  let url: URL;
  try {
    url = new URL(src);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  const type = params.get('type') === 'video' ? 'video' : 'image';
  const mime = params.get('mime') ?? (type === 'video' ? 'video/mp4' : 'image/*');
  return { src: url.href, type, name: params.get('name') ?? '', mime };
}

export interface MediaViewerPage {
  element: HTMLElement;
  destroy(): void;
}

export interface MediaViewerOptions {
  /** The page's query; the window's own by default. */
  search?: string;
  /** The stored server address, whose URLs the host checks against the trust store. */
  serverHost?: string | null;
}

export function createMediaViewerPage(opts: MediaViewerOptions = {}): MediaViewerPage {
  const search = opts.search ?? location.search;
  if (opts.serverHost !== undefined) setServerHost(opts.serverHost);
  const scope = new DisposableScope();
  const element = document.createElement('div');
  element.className = 'media-viewer-page';
  const query = parseMediaViewerQuery(search);
  let shown: string | null = null;
  let failed = query === null;

  const close = (): void => {
    void currentWindow()
      .close()
      .catch(() => {
        /* the window is going anyway */
      });
  };
  const draw = (): void => {
    const medium =
      shown === null || query === null
        ? html`<div class=${failed ? 'media-viewer-empty' : 'vlb-spinner'}></div>`
        : query.type === 'video'
          ? html`<video class="halvo-lightbox-video" controls autoplay .src=${shown}></video>`
          : html`<img class="halvo-lightbox-img" draggable="false" alt=${query.name} .src=${shown} />`;
    render(
      html`${medium}
        <button class="halvo-lightbox-close" type="button" title="Закрыть" @click=${close}>✕</button>
        ${query?.name ? html`<div class="media-viewer-name">${query.name}</div>` : nothing}`,
      element,
    );
  };
  scope.onEvent(document, 'keydown', (event) => {
    if (event.key === 'Escape') close();
  });
  draw();

  if (query) {
    const load =
      query.type === 'video'
        ? fetchVideoBlob(query.src, query.mime).then((blob) => {
            if (!blob || scope.destroyed) return null;
            const objectUrl = URL.createObjectURL(blob);
            scope.addCleanup(() => URL.revokeObjectURL(objectUrl));
            return objectUrl;
          })
        : fetchImageAsDataUrl(query.src);
    void load.then((value) => {
      if (scope.destroyed) return;
      shown = value;
      failed = value === null;
      draw();
    });
  }

  return {
    element,
    destroy() {
      scope.destroy();
      render(nothing, element);
    },
  };
}

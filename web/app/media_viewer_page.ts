// The "media-viewer" window: one image or video named in the page's query
// ("src", "type" image or video, "name"), shown large; closing closes the
// window. Only http(s) media are accepted. The medium is shown by the
// lightbox's viewer, so an image comes through the image cache and a video
// plays from an object URL of its bytes, never from the address itself.
import { html, nothing, render } from 'lit-html';
import { mountLightbox, type GalleryItem } from '../content/lightbox';
import { isOwnServerUrl, setServerHost } from '../content/media';
import { DisposableScope } from '../shell/disposable';
import { currentWindow } from '../shell/native';
import './media_viewer.css';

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
  const element = document.createElement('div');
  element.className = 'media-viewer-page';
  const query = parseMediaViewerQuery(search);

  const closeWindow = (): void => {
    void currentWindow()
      .close()
      .catch(() => {
        /* the window is going anyway */
      });
  };

  if (query === null) {
    // Nothing to show: the empty page still closes with Escape and its button.
    const scope = new DisposableScope();
    scope.onEvent(document, 'keydown', (event) => {
      if (event.key === 'Escape') closeWindow();
    });
    render(
      html`<div class="media-viewer-empty"></div>
        <button class="halvo-lightbox-close" type="button" title="Закрыть" @click=${closeWindow}>✕</button>`,
      element,
    );
    return {
      element,
      destroy() {
        scope.destroy();
        render(nothing, element);
      },
    };
  }

  // The lightbox's viewer for this one medium: no gallery and no history.
  const item: GalleryItem = {
    type: query.type,
    src: query.src,
    filename: query.name,
    mime: query.mime,
    needsProxy: isOwnServerUrl(query.src),
  };
  const viewer = mountLightbox({
    items: [item],
    index: 0,
    src: query.src,
    direct: false,
    channelId: null,
    parent: element,
    onClose: closeWindow,
  });
  if (query.name !== '') {
    const name = document.createElement('div');
    name.className = 'media-viewer-name';
    name.textContent = query.name;
    element.append(name);
  }

  return {
    element,
    destroy() {
      viewer.destroy();
      element.replaceChildren();
    },
  };
}

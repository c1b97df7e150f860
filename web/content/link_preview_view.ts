// The embeds below a message's text: a YouTube card, an inline image for an
// image link and a preview card for any other web link. Page texts enter as
// text only.
import { html, render, type TemplateResult } from 'lit-html';
import { renderIcon } from '../shell/icons';
import { createLogger } from '../shell/logger';
import { readPref } from '../shell/preferences';
import { clearImageHeightCache, renderInlineImage } from './attachments';
import { observeMedia } from './gif_playback';
import { fetchImageAsDataUrl } from './image_cache';
import {
  cachedOgMeta,
  cachedYoutubeTitle,
  clearYoutubeTitles,
  codePointLength,
  cutCodePoints,
  extractUrls,
  fetchOgMeta,
  fetchYoutubeTitle,
  isBlockedPreviewUrl,
  isVideoId,
  YOUTUBE_HOST,
  youtubeVideoId,
  type LinkMeta,
} from './link_preview';
import { isGifUrl, isImageUrl, isOwnServerUrl, isWebUrl } from './media';
import './link_preview.css';

const log = createLogger('embeds');

/** Empties the YouTube titles and the inline images' heights (the application's "clear caches"). */
export function clearMediaEmbedCaches(): void {
  clearYoutubeTitles();
  clearImageHeightCache();
}

const DESCRIPTION_SHOWN = 200;
const DESCRIPTION_CUT = 197;

/** The embeds of a message text, one per distinct link. */
export function renderUrlEmbeds(content: string): DocumentFragment {
  const fragment = document.createDocumentFragment();
  const urls = extractUrls(content);
  log.debug('renderUrlEmbeds', { urlCount: urls.length, urls });
  const seen = new Set<string>();
  for (const url of urls) {
    if (seen.has(url)) continue;
    seen.add(url);
    const id = youtubeVideoId(url);
    if (id !== null) {
      if (readPref('showEmbeds', true)) fragment.append(youtubeCard(id, url));
      continue;
    }
    const isDirect = isImageUrl(url);
    const isSafe = isWebUrl(url);
    log.debug('URL classification', { url: url.slice(0, 80), isDirect, isSafe, isGif: isGifUrl(url) });
    if (isDirect && isSafe) {
      // An image of a private host would be the same request into the user's network as a card.
      if (readPref('inlineMedia', true) && !isBlockedPreviewUrl(url)) fragment.append(renderInlineImage(url));
      continue;
    }
    if (isSafe && readPref('showLinkPreviews', true)) {
      log.debug('Falling through to generic link preview', { url });
      fragment.append(previewCard(url));
    }
  }
  log.debug('renderUrlEmbeds complete');
  return fragment;
}

function hostNameOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return url;
  }
}

/** The description as the card shows it: over 200 code points, the first 197 and "...". */
export function shownDescription(text: string): string {
  return codePointLength(text) > DESCRIPTION_SHOWN ? `${cutCodePoints(text, DESCRIPTION_CUT)}...` : text;
}

/** The og:image as an address the card may show, or null. */
function cardImageUrl(pageUrl: string, image: string | null): string | null {
  if (image === null || image === '') return null;
  let absolute = image;
  if (image.startsWith('/')) {
    try {
      absolute = new URL(image, new URL(pageUrl).origin).href;
    } catch {
      return null;
    }
  }
  if (!isWebUrl(absolute) || isBlockedPreviewUrl(absolute)) return null;
  return absolute;
}

function cardTemplate(url: string, meta: LinkMeta | null): TemplateResult {
  const host = hostNameOf(url);
  const title = meta?.title || host;
  const description = meta?.description ? shownDescription(meta.description) : null;
  return html`<div class="msg-embed-link-content">
      <div class="msg-embed-host">${meta?.siteName || host}</div>
      <a class="msg-embed-link-title" href=${url} target="_blank" rel="noopener noreferrer">${title}</a>
      <div class="msg-embed-link-desc" ?hidden=${description === null}>${description ?? ''}</div>
    </div>
    <div class="msg-embed-link-image" hidden></div>`;
}

function showCardImage(card: HTMLElement, source: string, title: string): void {
  const box = card.querySelector<HTMLElement>('.msg-embed-link-image');
  if (!box) return;
  const gif = isGifUrl(source);
  const image = document.createElement('img');
  image.className = 'msg-embed-link-img';
  image.alt = title;
  image.loading = 'lazy';
  if (gif) image.crossOrigin = 'anonymous';
  image.addEventListener('error', () => (box.hidden = true), { once: true });
  const place = (src: string): void => {
    if (gif) {
      image.addEventListener('load', () => observeMedia(image, src, box, !readPref('animateGifs', true)), {
        once: true,
      });
    }
    image.src = src;
    box.replaceChildren(image);
    box.hidden = false;
  };
  // The own server's images come through the cache (its certificate may be one no authority signed).
  if (isOwnServerUrl(source)) {
    void fetchImageAsDataUrl(source).then((dataUrl) => {
      if (dataUrl !== null) place(dataUrl);
    });
  } else {
    place(source);
  }
}

function fillCard(card: HTMLElement, url: string, meta: LinkMeta): void {
  render(cardTemplate(url, meta), card);
  const image = cardImageUrl(url, meta.image);
  if (image !== null) showCardImage(card, image, meta.title ?? '');
}

/** The preview card of a web link: filled at once from the cache, else when the page's metadata arrives. */
export function previewCard(url: string): HTMLElement {
  const card = document.createElement('div');
  card.className = 'msg-embed msg-embed-link';
  const cached = cachedOgMeta(url);
  if (cached) {
    fillCard(card, url, cached);
    return card;
  }
  render(cardTemplate(url, null), card);
  void fetchOgMeta(url).then((meta) => fillCard(card, url, meta));
  return card;
}

const LOADING_TITLE = 'Loading...';

function playerFrame(id: string): TemplateResult {
  return html`<iframe
    class="msg-embed-iframe"
    src=${`https://${YOUTUBE_HOST}/embed/${id}?autoplay=1`}
    allowfullscreen
    allow="autoplay; encrypted-media"
  ></iframe>`;
}

/** The YouTube card of a link: title, thumbnail, and the player on the first click. */
export function youtubeCard(id: string, url: string): HTMLElement {
  const card = document.createElement('div');
  if (!isVideoId(id)) {
    card.className = 'msg-embed';
    render(html`<a href=${url} target="_blank" rel="noopener noreferrer">${url}</a>`, card);
    return card;
  }
  card.className = 'msg-embed msg-embed-youtube';
  let playing = false;
  const draw = (title: string): void => {
    render(
      html`<div class="msg-embed-yt-header">
          <div class="msg-embed-host">YouTube</div>
          <a class="msg-embed-yt-title" href=${url} target="_blank" rel="noopener noreferrer">${title}</a>
        </div>
        <div class="msg-embed-yt-player" @click=${start}>
          ${
            playing
              ? playerFrame(id)
              : html`<img
                    class="msg-embed-thumb"
                    src=${`https://img.youtube.com/vi/${id}/mqdefault.jpg`}
                    alt="YouTube video"
                    loading="lazy"
                  /><span class="msg-embed-play">${renderIcon('play', 24)}</span>`
          }
        </div>`,
      card,
    );
  };
  let title = cachedYoutubeTitle(id) ?? LOADING_TITLE;
  const start = (): void => {
    if (playing) return;
    playing = true;
    draw(title);
  };
  draw(title);
  if (title === LOADING_TITLE) {
    void fetchYoutubeTitle(id).then((answer) => {
      title = answer;
      draw(title);
    });
  }
  return card;
}

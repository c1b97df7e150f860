// Attachment rendering: not available yet. This module holds only what the
// link embeds need from it: the image-link tests, and an inline image that
// says plainly that inline images are not available yet.
import { makeElement } from '../shell/dom';

function pathOf(url: string, base?: string): string | null {
  try {
    return new URL(url, base).pathname.toLowerCase();
  } catch {
    return null;
  }
}

/** Whether the absolute URL's path ends in an image file extension. */
export function isImageUrl(url: string): boolean {
  const path = pathOf(url);
  return path !== null && /\.(gif|png|jpe?g|webp)$/.test(path);
}

/** Whether the URL's path ends in ".gif" (relative ones read against a fixed base). */
export function isGifUrl(url: string): boolean {
  const path = pathOf(url, 'https://base.invalid/');
  return path !== null && path.endsWith('.gif');
}

/** The inline image of an image link: not available yet, a marked box with the link. */
export function renderInlineImage(url: string): HTMLElement {
  const box = makeElement('div', { class: 'msg-image msg-image-unavailable', 'data-src': url });
  box.textContent = 'Inline images are not available yet';
  return box;
}

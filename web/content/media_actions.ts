// What the user does with a shown medium: save it, copy an image, and the
// avatar filled from the image cache.
import { translate } from '../shell/i18n';
import { showToast } from '../shell/kit/toast';
import { createLogger } from '../shell/logger';
import { downloadDir, hasNativeBridge, hostDownload, joinPath, saveFileDialog } from '../shell/native';
import { fetchImageAsDataUrl } from './image_cache';
import { discardBody, isOwnServerUrl } from './media';

const log = createLogger('attachments');

/**
 * The name offered in the save dialog: the last component of the server's
 * name, never a path, with control characters replaced.
 */
export function safeSaveName(name: string): string {
  const last = name.split(/[/\\]/).pop() ?? '';
  // eslint-disable-next-line no-control-regex
  const clean = last.replace(/[\u0000-\u001f\u007f]/g, '_').trim();
  return clean === '' || clean === '.' || clean === '..' ? 'download' : clean;
}

async function defaultSavePath(name: string): Promise<string> {
  try {
    return await joinPath(await downloadDir(), name);
  } catch {
    return name;
  }
}

/**
 * Lets the user save the file. On the desktop the host streams it into the
 * chosen path; in the plain web page the browser downloads it. A failure is
 * logged and shown as an error toast.
 */
export async function saveMediaFile(url: string, filename: string): Promise<void> {
  const name = safeSaveName(filename);
  try {
    if (hasNativeBridge()) {
      const path = await saveFileDialog({ defaultPath: await defaultSavePath(name) });
      if (path === null) return;
      await hostDownload(url, path, { serverTrust: isOwnServerUrl(url) });
      return;
    }
    const response = await fetch(url);
    if (!response.ok) {
      discardBody(response);
      throw new Error(`server returned ${response.status}`);
    }
    const objectUrl = URL.createObjectURL(await response.blob());
    try {
      const link = document.createElement('a');
      link.href = objectUrl;
      link.download = name;
      document.body.append(link);
      link.click();
      link.remove();
    } finally {
      URL.revokeObjectURL(objectUrl);
    }
  } catch (error) {
    log.error('Download failed', { filename, error: String(error) });
    showToast(translate('contextMenu.saveFailed'), 'error');
  }
}

function decodeImage(dataUrl: string): Promise<HTMLImageElement> {
  const image = new Image();
  image.src = dataUrl;
  return image.decode().then(() => image);
}

/** Puts the image on the clipboard as PNG; fails with a short text. */
export async function copyImageToClipboard(url: string): Promise<void> {
  const dataUrl = await fetchImageAsDataUrl(url);
  if (dataUrl === null) throw new Error('failed to load image');
  let image: HTMLImageElement;
  try {
    image = await decodeImage(dataUrl);
  } catch {
    throw new Error('failed to decode image');
  }
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('canvas unavailable');
  context.drawImage(image, 0, 0);
  const png = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!png) throw new Error('failed to encode image');
  await navigator.clipboard.write([new ClipboardItem({ 'image/png': png })]);
}

const STATUS_DOT = '.mi-status, .status-dot, .dm-status';

/** Fills an avatar: the initial on the colour at once, the image when it comes. */
export function setAvatarImage(element: HTMLElement, url: string | null, initial: string, colour: string): void {
  const dot = element.querySelector<HTMLElement>(STATUS_DOT);
  element.style.background = colour;
  element.textContent = initial;
  if (dot) element.append(dot);
  if (url === null) return;
  void fetchImageAsDataUrl(url).then((dataUrl) => {
    if (dataUrl === null || !element.isConnected) return;
    element.textContent = '';
    element.style.background = '';
    const image = document.createElement('img');
    image.src = dataUrl;
    image.alt = '';
    image.draggable = false;
    image.style.width = '100%';
    image.style.height = '100%';
    image.style.borderRadius = '50%';
    image.style.objectFit = 'cover';
    element.append(image);
    if (dot) element.append(dot);
  });
}

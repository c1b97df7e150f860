// The desktop main window's own title bar (the window has no system frame):
// a drag area and the minimize, maximize/restore and close buttons.
import { makeElement } from '../dom';
import { currentWindow, type NativeWindow } from '../native';
import './kit.css';

const SVG_NS = 'http://www.w3.org/2000/svg';

/** Height of the bar in CSS pixels; the modal backdrop starts below it. */
export const TITLEBAR_HEIGHT = 32;

function glyph(paths: readonly string[]): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 14 14');
  svg.setAttribute('width', '14');
  svg.setAttribute('height', '14');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '2');
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  svg.setAttribute('aria-hidden', 'true');
  for (const d of paths) {
    const path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', d);
    svg.appendChild(path);
  }
  return svg;
}

/** Runs a window call; a failure changes nothing the user could act on, so it is dropped. */
function quietly(call: (win: NativeWindow) => Promise<unknown>): void {
  try {
    void call(currentWindow()).catch(() => undefined);
  } catch {
    /* no window to act on */
  }
}

function button(name: string, paths: readonly string[], extraClass: string, onClick: () => void): HTMLButtonElement {
  const btn = makeElement('button', {
    class: extraClass ? `titlebar-btn ${extraClass}` : 'titlebar-btn',
    type: 'button',
    tabindex: '-1',
    'aria-label': name,
  });
  btn.appendChild(glyph(paths));
  btn.addEventListener('click', onClick);
  return btn;
}

/** Builds the title bar of the window this page runs in. */
export function TitleBar(): HTMLElement {
  watchTitleBarHeight();
  const bar = makeElement('div', { class: 'titlebar' });
  const drag = makeElement('div', { class: 'titlebar-drag' });
  drag.addEventListener('mousedown', (e) => {
    if (e.button === 0) quietly((w) => w.startDragging());
  });
  bar.append(
    drag,
    button('Minimize', ['M2 7 H12'], '', () => quietly((w) => w.minimize())),
    // The host restores a maximized window and maximizes any other.
    button('Maximize', ['M2 2 H12 V12 H2 Z'], '', () => quietly((w) => w.toggleMaximize())),
    button('Close', ['M2 2 L12 12', 'M12 2 L2 12'], 'titlebar-close', () => quietly((w) => w.close())),
  );
  return bar;
}

let watching = false;

function syncTitleBarHeight(): void {
  const root = document.documentElement;
  if (document.querySelector('.titlebar')) root.style.setProperty('--titlebar-h', `${TITLEBAR_HEIGHT}px`);
  else root.style.removeProperty('--titlebar-h');
}

/**
 * Keeps "--titlebar-h" at the bar's height while a bar is in the document
 * (the global style sheet gives 0px otherwise, and in full screen).
 */
function watchTitleBarHeight(): void {
  if (watching || typeof MutationObserver === 'undefined') return;
  watching = true;
  new MutationObserver(syncTitleBarHeight).observe(document.documentElement, { childList: true, subtree: true });
}

// The desktop main window's own title bar (the window has no system frame):
// a drag area and the minimize, maximize/restore and close buttons. The bar
// hides while the window is in full screen, whether the host put it there
// (it reports "window-fullscreen") or the page asked through the Fullscreen
// API.
import { html, render, svg, type TemplateResult } from 'lit-html';
import { currentWindow, listenEvent, type NativeWindow } from '../native';
import './kit.css';

/** Height of the bar in CSS pixels; the modal backdrop starts below it. */
export const TITLEBAR_HEIGHT = 32;

/** The host's report of the window's own full-screen state (a boolean). */
export const WINDOW_FULLSCREEN_EVENT = 'window-fullscreen';

const TAG = 'halvo-titlebar';

/** Runs a window call; a failure changes nothing the user could act on, so it is dropped. */
function quietly(call: (win: NativeWindow) => Promise<unknown>): void {
  try {
    void call(currentWindow()).catch(() => undefined);
  } catch {
    /* no window to act on */
  }
}

function glyph(paths: readonly string[]): TemplateResult {
  return html`<svg
    viewBox="0 0 14 14"
    width="14"
    height="14"
    fill="none"
    stroke="currentColor"
    stroke-width="2"
    stroke-linecap="round"
    stroke-linejoin="round"
    aria-hidden="true"
  >
    ${paths.map((d) => svg`<path d=${d}></path>`)}
  </svg>`;
}

function button(name: string, paths: readonly string[], extraClass: string, onClick: () => void): TemplateResult {
  return html`<button
    class=${extraClass ? `titlebar-btn ${extraClass}` : 'titlebar-btn'}
    type="button"
    tabindex="-1"
    aria-label=${name}
    @click=${onClick}
  >
    ${glyph(paths)}
  </button>`;
}

const onDragPress = (e: MouseEvent): void => {
  if (e.button === 0) quietly((w) => w.startDragging());
};

const content = (): TemplateResult => html`
  <div class="titlebar-drag" @mousedown=${onDragPress}></div>
  ${button('Minimize', ['M2 7 H12'], '', () => quietly((w) => w.minimize()))}
  ${
    // The host restores a maximized window and maximizes any other.
    button('Maximize', ['M2 2 H12 V12 H2 Z'], '', () => quietly((w) => w.toggleMaximize()))
  }
  ${button('Close', ['M2 2 L12 12', 'M12 2 L2 12'], 'titlebar-close', () => quietly((w) => w.close()))}
`;

// Bars that are in the document. The element itself reports entering and
// leaving it, so nothing else in the document is watched.
const connected = new Set<HTMLElement>();
let hostFullscreen = false;
let listening = false;

function inFullscreen(): boolean {
  return hostFullscreen || document.fullscreenElement != null;
}

/**
 * "--titlebar-h" is the bar's height while a bar is in the document and 0px
 * in full screen; without a bar the global style sheet's 0px holds.
 */
function syncTitleBar(): void {
  const full = inFullscreen();
  for (const bar of connected) bar.classList.toggle('fullscreen', full);
  const root = document.documentElement.style;
  const want = connected.size === 0 ? '' : full ? '0px' : `${TITLEBAR_HEIGHT}px`;
  if (root.getPropertyValue('--titlebar-h') === want) return;
  if (want === '') root.removeProperty('--titlebar-h');
  else root.setProperty('--titlebar-h', want);
}

/** Follows the window's full-screen state for the page's life, from the first bar on. */
function listenForFullscreen(): void {
  if (listening) return;
  listening = true;
  document.addEventListener('fullscreenchange', syncTitleBar);
  listenEvent<unknown>(WINDOW_FULLSCREEN_EVENT, (e) => {
    hostFullscreen = e.payload === true;
    syncTitleBar();
  }).catch(() => {
    // No host (the plain web page): only the Fullscreen API applies.
  });
}

function defineTitleBarElement(): void {
  if (customElements.get(TAG)) return;
  customElements.define(
    TAG,
    class extends HTMLElement {
      connectedCallback(): void {
        connected.add(this);
        syncTitleBar();
      }
      disconnectedCallback(): void {
        connected.delete(this);
        syncTitleBar();
      }
    },
  );
}

/** Builds the title bar of the window this page runs in. */
export function TitleBar(): HTMLElement {
  defineTitleBarElement();
  listenForFullscreen();
  const bar = document.createElement(TAG);
  bar.className = 'titlebar';
  render(content(), bar);
  return bar;
}

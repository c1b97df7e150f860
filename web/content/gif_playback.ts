// Controlled playback of animated GIFs: each plays at most 10 seconds per
// start, never while out of view or while the window is in the background,
// and starts frozen (a still frame) while the "animateGifs" preference is off.
import { renderIcon } from '../shell/icons';
import { PREF_CHANGE_EVENT, readPref, type PrefChangeDetail } from '../shell/preferences';

/** How long a started GIF plays before it freezes again. */
export const GIF_PLAY_MS = 10_000;
const STILL_MAX_WIDTH = 400;
const STILL_MAX_HEIGHT = 350;

interface GifState {
  originalSrc: string;
  frozenSrc: string | null;
  isIntersecting: boolean;
  isPlaying: boolean;
  autoTimer: ReturnType<typeof setTimeout> | null;
  button: HTMLButtonElement;
  wrapper: HTMLElement;
}

const states = new WeakMap<HTMLImageElement, GifState>();
const registered = new Set<WeakRef<HTMLImageElement>>();
let pageWatchInstalled = false;
let observer: IntersectionObserver | null = null;

function setButtonIcon(state: GifState, playing: boolean): void {
  state.button.replaceChildren(renderIcon(playing ? 'pause' : 'play', 14));
  state.button.classList.toggle('playing', playing);
}

/** A still frame of the image as a PNG data URL, or null (for example a tainted canvas). */
function stillFrame(image: HTMLImageElement): string | null {
  try {
    const canvas = document.createElement('canvas');
    canvas.width = Math.min(image.naturalWidth, image.width || STILL_MAX_WIDTH);
    canvas.height = Math.min(image.naturalHeight, image.height || STILL_MAX_HEIGHT);
    const context = canvas.getContext('2d');
    if (!context) return null;
    context.drawImage(image, 0, 0, canvas.width, canvas.height);
    return canvas.toDataURL('image/png');
  } catch {
    return null;
  }
}

function freeze(image: HTMLImageElement, state: GifState): void {
  if (state.autoTimer !== null) clearTimeout(state.autoTimer);
  state.autoTimer = null;
  state.isPlaying = false;
  if (image.getAttribute('src') === state.originalSrc) {
    if (state.frozenSrc === null) state.frozenSrc = stillFrame(image);
    if (state.frozenSrc !== null) image.src = state.frozenSrc;
  }
  setButtonIcon(state, false);
  state.wrapper.classList.add('gif-paused');
}

function play(image: HTMLImageElement, state: GifState): void {
  if (image.getAttribute('src') !== state.originalSrc) image.src = state.originalSrc;
  state.isPlaying = true;
  setButtonIcon(state, true);
  state.wrapper.classList.remove('gif-paused');
  startStopTimer(image, state);
}

function startStopTimer(image: HTMLImageElement, state: GifState): void {
  if (state.autoTimer !== null) clearTimeout(state.autoTimer);
  state.autoTimer = setTimeout(() => {
    state.autoTimer = null;
    if (state.isPlaying) freeze(image, state);
  }, GIF_PLAY_MS);
}

/** Every registered GIF still in the document; dead ones leave the set. */
function liveGifs(): Array<[HTMLImageElement, GifState]> {
  const out: Array<[HTMLImageElement, GifState]> = [];
  for (const ref of [...registered]) {
    const image = ref.deref();
    const state = image ? states.get(image) : undefined;
    if (!image || !state || !image.isConnected) {
      registered.delete(ref);
      continue;
    }
    out.push([image, state]);
  }
  return out;
}

function installPageWatch(): void {
  if (pageWatchInstalled) return;
  pageWatchInstalled = true;
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) pauseAllGifs();
  });
  // Focus coming back starts nothing.
  window.addEventListener('blur', () => pauseAllGifs());
  if (typeof IntersectionObserver === 'function') {
    observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          const image = entry.target as HTMLImageElement;
          const state = states.get(image);
          if (!state) continue;
          state.isIntersecting = entry.isIntersecting;
          if (!entry.isIntersecting) freeze(image, state);
        }
      },
      { threshold: 0 },
    );
  }
}

/** Registers a GIF for controlled playback, with its play/pause button in the wrapper. */
export function observeMedia(
  image: HTMLImageElement,
  source: string,
  wrapper: HTMLElement,
  startFrozen: boolean,
): void {
  if (states.has(image)) return;
  wrapper.style.position = 'relative';
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'gif-play-btn';
  button.setAttribute('aria-label', 'Play/pause GIF');
  const state: GifState = {
    originalSrc: source,
    frozenSrc: null,
    isIntersecting: true,
    isPlaying: !startFrozen,
    autoTimer: null,
    button,
    wrapper,
  };
  button.addEventListener('click', (event) => {
    event.preventDefault();
    event.stopPropagation();
    if (state.isPlaying) freeze(image, state);
    else play(image, state);
  });
  wrapper.append(button);
  states.set(image, state);
  registered.add(new WeakRef(image));
  installPageWatch();
  observer?.observe(image);
  if (startFrozen) {
    freeze(image, state);
  } else {
    setButtonIcon(state, true);
    startStopTimer(image, state);
  }
}

/** Freezes every registered GIF still in the document. */
export function pauseAllGifs(): void {
  for (const [image, state] of liveGifs()) freeze(image, state);
}

/** Plays every registered GIF still in the document that is in view. */
export function resumeVisibleGifs(): void {
  for (const [image, state] of liveGifs()) if (state.isIntersecting) play(image, state);
}

/** Follows the "animateGifs" preference: on resumes the GIFs in view, off freezes them all. */
export function installGifPreferenceListener(target: Window = window): () => void {
  const onChange = (event: Event): void => {
    const detail = (event as CustomEvent<PrefChangeDetail>).detail;
    if (detail?.key !== 'animateGifs') return;
    if (readPref('animateGifs', true)) resumeVisibleGifs();
    else pauseAllGifs();
  };
  target.addEventListener(PREF_CHANGE_EVENT, onChange);
  return () => target.removeEventListener(PREF_CHANGE_EVENT, onChange);
}

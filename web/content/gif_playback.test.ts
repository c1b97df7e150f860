import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { writePref } from '../shell/preferences';
import {
  GIF_PLAY_MS,
  installGifPreferenceListener,
  observeMedia,
  pauseAllGifs,
  resumeVisibleGifs,
} from './gif_playback';

// One shared observer for the page: the test holds its callback to say what is in view.
let reportView: (image: Element, inView: boolean) => void = () => {};
beforeAll(() => {
  class FakeObserver {
    constructor(cb: (entries: Array<{ target: Element; isIntersecting: boolean }>) => void) {
      reportView = (target, isIntersecting) => cb([{ target, isIntersecting }]);
    }
    observe(): void {}
    unobserve(): void {}
    disconnect(): void {}
  }
  vi.stubGlobal('IntersectionObserver', FakeObserver);
});

const ANIMATED = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
const STILL = 'data:image/png;base64,still';

function gif(startFrozen: boolean) {
  const wrapper = document.createElement('div');
  const image = document.createElement('img');
  image.src = ANIMATED;
  wrapper.append(image);
  document.body.append(wrapper);
  observeMedia(image, ANIMATED, wrapper, startFrozen);
  const button = wrapper.querySelector<HTMLButtonElement>('.gif-play-btn')!;
  const playing = () => button.classList.contains('playing') && !wrapper.classList.contains('gif-paused');
  return { wrapper, image, button, playing };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({
    drawImage: () => {},
  } as unknown as CanvasRenderingContext2D);
  vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockReturnValue(STILL);
});

afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
  localStorage.clear();
});

describe('GIF playback', () => {
  it('plays for 10 seconds after a start, then shows a still frame', () => {
    const g = gif(false);
    expect(g.playing()).toBe(true);
    expect(g.wrapper.style.position).toBe('relative');
    vi.advanceTimersByTime(GIF_PLAY_MS - 1);
    expect(g.playing()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(g.playing()).toBe(false);
    expect(g.image.getAttribute('src')).toBe(STILL);
  });

  it('starts frozen with the preference off; a press plays it for 10 seconds, a second press freezes', () => {
    const g = gif(true);
    expect(g.playing()).toBe(false);
    expect(g.image.getAttribute('src')).toBe(STILL);
    const imageClick = vi.fn();
    g.image.addEventListener('click', imageClick);
    g.button.click();
    expect(g.playing()).toBe(true);
    expect(g.image.getAttribute('src')).toBe(ANIMATED);
    vi.advanceTimersByTime(GIF_PLAY_MS);
    expect(g.playing()).toBe(false);
    g.button.click();
    vi.advanceTimersByTime(GIF_PLAY_MS / 2);
    g.button.click();
    expect(g.playing()).toBe(false);
    expect(imageClick).not.toHaveBeenCalled();
  });

  it('freezes every GIF when the window loses focus, and coming back starts nothing', () => {
    const a = gif(false);
    const b = gif(false);
    window.dispatchEvent(new Event('blur'));
    expect([a.playing(), b.playing()]).toEqual([false, false]);
    window.dispatchEvent(new Event('focus'));
    vi.advanceTimersByTime(GIF_PLAY_MS);
    expect([a.playing(), b.playing()]).toEqual([false, false]);
  });

  it('freezes a GIF that leaves the view; resuming plays only those in view', () => {
    const inView = gif(true);
    const outOfView = gif(false);
    reportView(outOfView.image, false);
    expect(outOfView.playing()).toBe(false);
    resumeVisibleGifs();
    expect([inView.playing(), outOfView.playing()]).toEqual([true, false]);
  });

  it('leaves GIFs that left the document alone', () => {
    const gone = gif(true);
    gone.wrapper.remove();
    resumeVisibleGifs();
    expect(gone.playing()).toBe(false);
    pauseAllGifs();
  });

  it('follows the animateGifs preference', () => {
    const stop = installGifPreferenceListener();
    const g = gif(false);
    writePref('animateGifs', false);
    expect(g.playing()).toBe(false);
    writePref('animateGifs', true);
    expect(g.playing()).toBe(true);
    writePref('somethingElse', false);
    expect(g.playing()).toBe(true);
    stop();
    writePref('animateGifs', false);
    expect(g.playing()).toBe(true);
  });

  it('keeps the animated source when no still frame can be made', () => {
    vi.mocked(HTMLCanvasElement.prototype.getContext).mockReturnValue(null);
    const g = gif(true);
    expect(g.image.getAttribute('src')).toBe(ANIMATED);
    expect(g.playing()).toBe(false);
  });
});

import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost } from '../testing/fake_host';
import { currentWindow, type NativeWindow } from '../native';
import { TitleBar, WINDOW_FULLSCREEN_EVENT } from './titlebar';

// The window operations are stubbed; host events go through the real binding to a fake host.
vi.mock('../native', async (original) => ({
  ...(await original<typeof import('../native')>()),
  currentWindow: vi.fn(),
}));

let host: FakeHost;
// The simulated DOM has no Fullscreen API: the page's full-screen element is set by hand.
let fullscreenElement: Element | null = null;
beforeAll(() => {
  host = new FakeHost().install();
  Object.defineProperty(document, 'fullscreenElement', { configurable: true, get: () => fullscreenElement });
});
const pageFullscreen = (on: boolean) => {
  fullscreenElement = on ? document.documentElement : null;
  document.dispatchEvent(new Event('fullscreenchange'));
};

let calls: string[];
let failing: boolean;

beforeEach(() => {
  calls = [];
  failing = false;
  const op = (name: string) => () => {
    calls.push(name);
    return failing ? Promise.reject(new Error('window gone')) : Promise.resolve();
  };
  vi.mocked(currentWindow).mockImplementation(
    () =>
      ({
        minimize: op('minimize'),
        toggleMaximize: op('toggleMaximize'),
        close: op('close'),
        startDragging: op('startDragging'),
      }) as unknown as NativeWindow,
  );
});

afterEach(() => document.body.replaceChildren());

const settle = () => new Promise<void>((r) => setTimeout(r, 0));
const buttons = (bar: HTMLElement) => Array.from(bar.querySelectorAll<HTMLButtonElement>('.titlebar-btn'));

describe('TitleBar', () => {
  it('holds the drag area and three untabbable buttons with English names and line drawings', () => {
    const bar = TitleBar();
    expect(bar.className).toBe('titlebar');
    expect(bar.firstElementChild!.className).toBe('titlebar-drag');
    expect(buttons(bar).map((b) => [b.getAttribute('aria-label'), b.className, b.getAttribute('tabindex')])).toEqual([
      ['Minimize', 'titlebar-btn', '-1'],
      ['Maximize', 'titlebar-btn', '-1'],
      ['Close', 'titlebar-btn titlebar-close', '-1'],
    ]);
    expect(bar.children).toHaveLength(4);
    const drawings = buttons(bar).map((b) => Array.from(b.querySelectorAll('path'), (p) => p.getAttribute('d')));
    expect(drawings).toEqual([['M2 7 H12'], ['M2 2 H12 V12 H2 Z'], ['M2 2 L12 12', 'M12 2 L2 12']]);
    const svg = buttons(bar)[0]!.querySelector('svg')!;
    expect(
      ['viewBox', 'fill', 'stroke', 'stroke-width', 'stroke-linecap', 'stroke-linejoin'].map((a) =>
        svg.getAttribute(a),
      ),
    ).toEqual(['0 0 14 14', 'none', 'currentColor', '2', 'round', 'round']);
  });

  it('drives the window: minimize, maximize or restore, close request, and dragging with the primary button only', () => {
    const bar = TitleBar();
    const drag = bar.querySelector('.titlebar-drag')!;
    drag.dispatchEvent(new MouseEvent('mousedown', { button: 2, bubbles: true }));
    drag.dispatchEvent(new MouseEvent('mousedown', { button: 0, bubbles: true }));
    for (const b of buttons(bar)) b.click();
    expect(calls).toEqual(['startDragging', 'minimize', 'toggleMaximize', 'close']);
  });

  it('keeps quiet when the window calls fail or there is no window', async () => {
    const errors: unknown[] = [];
    const onRejection = (e: PromiseRejectionEvent) => errors.push(e.reason);
    window.addEventListener('unhandledrejection', onRejection);
    try {
      const bar = TitleBar();
      failing = true;
      for (const b of buttons(bar)) b.click();
      vi.mocked(currentWindow).mockImplementation(() => {
        throw new Error('native bridge unavailable');
      });
      expect(() => buttons(bar)[2]!.click()).not.toThrow();
      await settle();
      expect(calls).toEqual(['minimize', 'toggleMaximize', 'close']);
      expect(errors).toEqual([]);
    } finally {
      window.removeEventListener('unhandledrejection', onRejection);
    }
  });

  it('sets --titlebar-h to 32px only while a bar is in the document', async () => {
    const root = document.documentElement.style;
    const bar = TitleBar();
    await settle();
    expect(root.getPropertyValue('--titlebar-h')).toBe('');
    const holder = document.createElement('div');
    holder.appendChild(bar);
    document.body.appendChild(holder);
    await settle();
    expect(root.getPropertyValue('--titlebar-h')).toBe('32px');
    holder.remove();
    await settle();
    expect(root.getPropertyValue('--titlebar-h')).toBe('');
  });

  const titlebarH = () => document.documentElement.style.getPropertyValue('--titlebar-h');
  const hidden = (bar: HTMLElement) => bar.classList.contains('fullscreen');

  it('hides the bar and sets --titlebar-h to 0px while the host reports the window in full screen', async () => {
    const bar = TitleBar();
    document.body.appendChild(bar);
    await settle();
    expect(host.listenerCount(WINDOW_FULLSCREEN_EVENT)).toBe(1);
    expect([titlebarH(), hidden(bar)]).toEqual(['32px', false]);
    host.fire(WINDOW_FULLSCREEN_EVENT, true);
    expect([titlebarH(), hidden(bar)]).toEqual(['0px', true]);
    // A bar built while in full screen starts hidden.
    const second = TitleBar();
    document.body.appendChild(second);
    expect(hidden(second)).toBe(true);
    host.fire(WINDOW_FULLSCREEN_EVENT, false);
    expect([titlebarH(), hidden(bar), hidden(second)]).toEqual(['32px', false, false]);
    // Every bar listens through the one host listener.
    expect(host.listenerCount(WINDOW_FULLSCREEN_EVENT)).toBe(1);
  });

  it('follows the page Fullscreen API through fullscreenchange', () => {
    const bar = TitleBar();
    document.body.appendChild(bar);
    pageFullscreen(true);
    expect([titlebarH(), hidden(bar)]).toEqual(['0px', true]);
    pageFullscreen(false);
    expect([titlebarH(), hidden(bar)]).toEqual(['32px', false]);
  });

  it('stays in full screen while either the host or the page still holds it', () => {
    const bar = TitleBar();
    document.body.appendChild(bar);
    pageFullscreen(true);
    host.fire(WINDOW_FULLSCREEN_EVENT, true);
    pageFullscreen(false);
    expect(hidden(bar)).toBe(true);
    host.fire(WINDOW_FULLSCREEN_EVENT, false);
    expect(hidden(bar)).toBe(false);
  });

  it('does not rewrite --titlebar-h for changes elsewhere in the document', async () => {
    const bar = TitleBar();
    document.body.appendChild(bar);
    await settle();
    const root = document.documentElement.style;
    const set = vi.spyOn(root, 'setProperty');
    const remove = vi.spyOn(root, 'removeProperty');
    const other = document.createElement('div');
    document.body.appendChild(other);
    for (let i = 0; i < 20; i++) other.appendChild(document.createElement('span'));
    other.firstElementChild!.remove();
    other.setAttribute('data-x', '1');
    other.remove();
    await settle();
    expect(set).not.toHaveBeenCalled();
    expect(remove).not.toHaveBeenCalled();
    expect(titlebarH()).toBe('32px');
  });
});

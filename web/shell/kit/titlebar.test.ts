import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentWindow, type NativeWindow } from '../native';
import { TitleBar } from './titlebar';

vi.mock('../native', () => ({ currentWindow: vi.fn() }));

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
});

import { describe, expect, it, vi } from 'vitest';
import { createLayoutNavigation, type LayoutNavigation, type LayoutWindow, type MobileScreen } from './layout_store';

/**
 * A window with a width, a media-query list for "(max-width: Npx)" and a
 * session history that, like a browser, answers back() and go() with a
 * "popstate" in a later task.
 */
class FakeWindow extends EventTarget {
  width: number;
  entries: unknown[] = [null];
  index = 0;
  private queries: Array<{ limit: number; list: MediaQueryList; listeners: Array<() => void> }> = [];

  constructor(width: number) {
    super();
    this.width = width;
  }

  matchMedia = (query: string): MediaQueryList => {
    const limit = Number(/\(max-width:\s*(\d+)px\)/.exec(query)?.[1]);
    const self = this;
    const listeners: Array<() => void> = [];
    const list = {
      get matches() {
        return self.width <= limit;
      },
      addEventListener: (_type: string, l: () => void) => listeners.push(l),
    } as unknown as MediaQueryList;
    this.queries.push({ limit, list, listeners });
    return list;
  };

  resize(width: number): void {
    const before = this.queries.map((q) => q.list.matches);
    this.width = width;
    this.queries.forEach((q, i) => {
      if (q.list.matches !== before[i]) q.listeners.forEach((l) => l());
    });
  }

  history = {
    pushState: (state: unknown) => {
      this.entries.splice(this.index + 1, Infinity, structuredClone(state));
      this.index += 1;
    },
    back: () => this.history.go(-1),
    go: (delta = 0) => {
      const target = Math.max(0, Math.min(this.entries.length - 1, this.index + delta));
      if (target === this.index) return;
      setTimeout(() => {
        this.index = target;
        this.dispatchEvent(Object.assign(new Event('popstate'), { state: this.entries[target] }));
      }, 0);
    },
  };

  touch(type: 'touchstart' | 'touchend', x: number, y: number): void {
    const point = [{ clientX: x, clientY: y }];
    this.dispatchEvent(
      Object.assign(new Event(type), { touches: type === 'touchstart' ? point : [], changedTouches: point }),
    );
  }
}

const settle = () => new Promise<void>((r) => setTimeout(r, 0));

function setup(width: number): { win: FakeWindow; nav: LayoutNavigation; modes: string[] } {
  const win = new FakeWindow(width);
  const nav = createLayoutNavigation(win as unknown as LayoutWindow);
  const modes: string[] = [];
  nav.setNavSidebarModeCallback((m) => modes.push(m));
  return { win, nav, modes };
}

const screen = (nav: LayoutNavigation) => nav.store.getState().screen;

describe('layout width', () => {
  it.each([
    { width: 800, mobile: true },
    { width: 801, mobile: false },
  ])('is narrow at $width px: $mobile', ({ width, mobile }) => {
    expect(setup(width).nav.isMobileLayout()).toBe(mobile);
  });

  it('is wide where the window has no media queries', () => {
    const nav = createLayoutNavigation({ history: new FakeWindow(500).history, addEventListener: () => undefined });
    expect(nav.store.getState()).toEqual({ isMobile: false, screen: 1 });
  });

  it('follows the window across 800/801 px', async () => {
    const { win, nav } = setup(1200);
    win.resize(800);
    expect(nav.isMobileLayout()).toBe(true);
    win.resize(801);
    expect(nav.isMobileLayout()).toBe(false);
  });
});

describe('narrow-layout navigation', () => {
  it('writes no history and changes nothing in the wide layout', () => {
    const { win, nav } = setup(801);
    nav.pushMobileScreen(2);
    expect(screen(nav)).toBe(1);
    expect(win.entries).toHaveLength(1);
  });

  it('goes list, chat, members and back twice to the list at depth 0', async () => {
    const { win, nav } = setup(800);
    nav.pushMobileScreen(2);
    nav.pushMobileScreen(2);
    nav.pushMobileScreen(3);
    expect(screen(nav)).toBe(3);
    expect(win.entries.slice(1)).toEqual([
      { halvoMobileScreen: 2, halvoSidebarMode: 'channels', halvoMobileDepth: 1 },
      { halvoMobileScreen: 3, halvoSidebarMode: 'channels', halvoMobileDepth: 2 },
    ]);
    expect(nav.isAtNavRoot()).toBe(false);
    nav.mobileBack();
    await settle();
    expect(screen(nav)).toBe(2);
    nav.mobileBack();
    await settle();
    expect(screen(nav)).toBe(1);
    expect(nav.isAtNavRoot()).toBe(true);
    nav.mobileBack();
    await settle();
    expect(win.index).toBe(0);
  });

  it('pushes an entry for the direct-message list, so that Back returns to channels', async () => {
    const { win, nav, modes } = setup(800);
    nav.setNavSidebarMode('dms');
    expect(win.entries[1]).toEqual({ halvoMobileScreen: 1, halvoSidebarMode: 'dms', halvoMobileDepth: 1 });
    nav.setNavSidebarMode('dms');
    expect(win.entries).toHaveLength(2);
    win.history.back();
    await settle();
    expect(modes).toEqual(['channels']);
    expect(nav.isAtNavRoot()).toBe(true);
    // The main page answers the callback by switching the sidebar, which comes back here.
    nav.setNavSidebarMode('channels');
    await settle();
    expect(win.index).toBe(0);
  });

  it('switching back to channels on screen 1 steps back through history', async () => {
    const { win, nav, modes } = setup(800);
    nav.setNavSidebarMode('dms');
    nav.setNavSidebarMode('channels');
    expect(modes).toEqual([]);
    await settle();
    expect(win.index).toBe(0);
    expect(modes).toEqual(['channels']);
  });

  it('restores the sidebar mode of the entry popped to', async () => {
    const { nav, modes } = setup(800);
    nav.setNavSidebarMode('dms');
    nav.pushMobileScreen(2);
    nav.mobileBack();
    await settle();
    expect(modes).toEqual(['dms']);
    expect(screen(nav)).toBe(1);
  });

  it('only records a mode set while a pop is applied', async () => {
    const { win, nav } = setup(800);
    nav.setNavSidebarMode('dms');
    const told: string[] = [];
    nav.setNavSidebarModeCallback((m) => {
      told.push(m);
      nav.setNavSidebarMode('dms');
    });
    win.history.back();
    await settle();
    expect(told).toEqual(['channels']);
    expect(win.index).toBe(0);
    // The recorded mode is now "dms": switching to channels on screen 1 at the root records it only.
    nav.setNavSidebarModeCallback(() => undefined);
    nav.setNavSidebarMode('channels');
    await settle();
    expect(win.index).toBe(0);
  });

  it('records the mode without history away from screen 1 or in the wide layout', () => {
    const { win, nav } = setup(800);
    nav.pushMobileScreen(2);
    nav.setNavSidebarMode('dms');
    nav.setNavSidebarMode('channels');
    expect(win.entries).toHaveLength(2);

    const wide = setup(1200);
    wide.nav.setNavSidebarMode('dms');
    expect(wide.win.entries).toHaveLength(1);
  });

  it('widening on screen 3 at depth 2 goes back two entries at once and ends on screen 1', async () => {
    const { win, nav, modes } = setup(800);
    nav.pushMobileScreen(2);
    nav.pushMobileScreen(3);
    const go = vi.spyOn(win.history, 'go');
    win.resize(801);
    expect(go).toHaveBeenCalledWith(-2);
    await settle();
    expect(nav.store.getState()).toEqual({ isMobile: false, screen: 1 });
    expect(nav.isAtNavRoot()).toBe(true);
    expect(modes).toEqual(['channels']);
  });

  it('reset at the root returns to channels on screen 1', () => {
    const { nav, modes } = setup(800);
    nav.store.setState((s) => ({ ...s, screen: 2 }));
    nav.resetMobileNav();
    expect(modes).toEqual(['channels']);
    expect(screen(nav)).toBe(1);
  });

  it('treats a popped entry without state as the root', async () => {
    const { win, nav, modes } = setup(800);
    nav.pushMobileScreen(3);
    win.dispatchEvent(Object.assign(new Event('popstate'), { state: null }));
    expect(screen(nav)).toBe(1);
    expect(nav.isAtNavRoot()).toBe(true);
    expect(modes).toEqual(['channels']);
  });

  it('keeps the pop consistent when the callback throws', () => {
    const { win, nav } = setup(800);
    nav.pushMobileScreen(2);
    nav.setNavSidebarModeCallback(() => {
      throw new Error('view gone');
    });
    const pop = () =>
      win.dispatchEvent(Object.assign(new Event('popstate'), { state: { halvoMobileScreen: 1, halvoMobileDepth: 1 } }));
    try {
      pop();
    } catch {
      /* happy-dom hands a listener's error to the dispatcher; a browser reports it instead */
    }
    expect(screen(nav)).toBe(1);
    nav.setNavSidebarModeCallback(() => undefined);
    nav.setNavSidebarMode('dms'); // pushes: not swallowed as if a pop were still applied
    expect(win.entries[win.index]).toEqual({ halvoMobileScreen: 1, halvoSidebarMode: 'dms', halvoMobileDepth: 2 });
  });
});

describe('edge swipe', () => {
  it.each([
    { name: 'from 10 px, 70 right and 20 down', on: 2, start: [10, 300], end: [80, 320], back: true },
    { name: 'from 24 px', on: 3, start: [24, 300], end: [100, 300], back: true },
    { name: 'from 30 px', on: 2, start: [30, 300], end: [100, 300], back: false },
    { name: 'only 60 px right', on: 2, start: [10, 300], end: [70, 300], back: false },
    { name: 'too steep', on: 2, start: [10, 300], end: [80, 350], back: false },
    { name: 'on screen 1', on: 1, start: [10, 300], end: [100, 300], back: false },
  ])('$name: back $back', async ({ on, start, end, back }) => {
    const { win, nav } = setup(800);
    if (on > 1) nav.pushMobileScreen(on as MobileScreen);
    const go = vi.spyOn(win.history, 'go');
    win.touch('touchstart', start[0]!, start[1]!);
    win.touch('touchend', end[0]!, end[1]!);
    expect(go.mock.calls.length > 0).toBe(back);
  });

  it('does nothing in the wide layout', () => {
    const { win, nav } = setup(900);
    nav.store.setState((s) => ({ ...s, screen: 2 }));
    const go = vi.spyOn(win.history, 'go');
    win.touch('touchstart', 5, 300);
    win.touch('touchend', 200, 300);
    expect(go).not.toHaveBeenCalled();
  });
});

// The narrow layout (a width of 800 CSS pixels or less) with its three
// swipeable screens, and the browser-history navigation between them: every
// step forward pushes a history entry, so that the browser's or the system's
// Back returns to the previous screen.
import { HANDHELD_MEDIA_QUERY } from './platform';
import { createStore, type ObservableStore } from './store';
import type { SidebarMode } from './ui_store';
import './layout.css';

/** 1 = room strip and sidebar, 2 = chat, 3 = right panel or the direct-message profile. */
export type MobileScreen = 1 | 2 | 3;

export interface LayoutState {
  isMobile: boolean;
  screen: MobileScreen;
}

/** What the navigation writes into each history entry it pushes. */
export interface MobileHistoryState {
  halvoMobileScreen: MobileScreen;
  halvoSidebarMode: SidebarMode;
  halvoMobileDepth: number;
}

/** The few window facilities the navigation uses. */
export interface LayoutWindow {
  matchMedia?: (query: string) => MediaQueryList;
  history: Pick<History, 'pushState' | 'back' | 'go'>;
  addEventListener: Window['addEventListener'];
}

export interface LayoutNavigation {
  store: ObservableStore<LayoutState>;
  isMobileLayout(): boolean;
  isAtNavRoot(): boolean;
  pushMobileScreen(screen: MobileScreen): void;
  mobileBack(): void;
  setNavSidebarMode(mode: SidebarMode): void;
  resetMobileNav(): void;
  setNavSidebarModeCallback(callback: (mode: SidebarMode) => void): void;
}

/** Touches that start this close to the left edge may swipe back. */
export const EDGE_SWIPE_START_PX = 24;
export const EDGE_SWIPE_MIN_DX = 60;

function isScreen(value: unknown): value is MobileScreen {
  return value === 1 || value === 2 || value === 3;
}

/** Builds the layout store and wires its navigation to the window (one per page). */
export function createLayoutNavigation(win: LayoutWindow): LayoutNavigation {
  let query: MediaQueryList | null = null;
  try {
    query = typeof win.matchMedia === 'function' ? win.matchMedia(HANDHELD_MEDIA_QUERY) : null;
  } catch {
    query = null;
  }

  const store = createStore<LayoutState>({ isMobile: query?.matches ?? false, screen: 1 }, 'layout-store');

  let depth = 0;
  let recordedMode: SidebarMode = 'channels';
  let applyingPop = false;
  let modeCallback: ((mode: SidebarMode) => void) | null = null;

  const setScreen = (screen: MobileScreen): void => {
    store.setState((s) => (s.screen === screen ? s : { ...s, screen }));
  };

  const pushEntry = (screen: MobileScreen): void => {
    depth += 1;
    const entry: MobileHistoryState = {
      halvoMobileScreen: screen,
      halvoSidebarMode: recordedMode,
      halvoMobileDepth: depth,
    };
    win.history.pushState(entry, '');
  };

  const isMobileLayout = (): boolean => store.getState().isMobile;

  const nav: LayoutNavigation = {
    store,
    isMobileLayout,
    isAtNavRoot: () => depth === 0,

    pushMobileScreen(screen) {
      const state = store.getState();
      if (!state.isMobile || state.screen === screen) return;
      pushEntry(screen);
      setScreen(screen);
    },

    mobileBack() {
      if (store.getState().screen !== 1) win.history.back();
    },

    setNavSidebarMode(mode) {
      if (mode === recordedMode) return;
      if (applyingPop) {
        recordedMode = mode;
        return;
      }
      const { isMobile, screen } = store.getState();
      if (mode === 'dms') {
        recordedMode = mode;
        // Back from the direct-message list returns to the channel list.
        if (isMobile && screen === 1) pushEntry(1);
        return;
      }
      if (isMobile && screen === 1 && depth > 0) {
        // The pop restores the earlier entry's mode and tells the callback.
        win.history.back();
        return;
      }
      recordedMode = mode;
    },

    resetMobileNav() {
      if (depth > 0) {
        win.history.go(-depth);
        return;
      }
      recordedMode = 'channels';
      try {
        modeCallback?.('channels');
      } finally {
        setScreen(1);
      }
    },

    setNavSidebarModeCallback(callback) {
      modeCallback = callback;
    },
  };

  win.addEventListener('popstate', (e: PopStateEvent) => {
    const entry = (e.state ?? null) as Partial<MobileHistoryState> | null;
    depth = typeof entry?.halvoMobileDepth === 'number' ? entry.halvoMobileDepth : 0;
    applyingPop = true;
    try {
      recordedMode = entry?.halvoSidebarMode === 'dms' ? 'dms' : 'channels';
      modeCallback?.(recordedMode);
    } finally {
      applyingPop = false;
      setScreen(isScreen(entry?.halvoMobileScreen) ? entry.halvoMobileScreen : 1);
    }
  });

  if (query) {
    const onChange = (): void => {
      const matches = query.matches;
      const wasMobile = store.getState().isMobile;
      store.setState((s) => (s.isMobile === matches ? s : { ...s, isMobile: matches }));
      if (wasMobile && !matches) nav.resetMobileNav();
    };
    if (typeof query.addEventListener === 'function') query.addEventListener('change', onChange);
    else query.addListener(onChange);
  }

  let swipe: { x: number; y: number } | null = null;
  win.addEventListener(
    'touchstart',
    (e: TouchEvent) => {
      swipe = null;
      const { isMobile, screen } = store.getState();
      const touch = e.touches[0];
      if (!isMobile || screen === 1 || !touch) return;
      if (touch.clientX <= EDGE_SWIPE_START_PX) swipe = { x: touch.clientX, y: touch.clientY };
    },
    { passive: true },
  );
  win.addEventListener(
    'touchend',
    (e: TouchEvent) => {
      const start = swipe;
      swipe = null;
      const touch = e.changedTouches[0];
      if (!start || !touch) return;
      const dx = touch.clientX - start.x;
      const dy = touch.clientY - start.y;
      if (dx > EDGE_SWIPE_MIN_DX && Math.abs(dx) > 1.5 * Math.abs(dy)) nav.mobileBack();
    },
    { passive: true },
  );

  return nav;
}

const pageNavigation = createLayoutNavigation(
  typeof window !== 'undefined'
    ? window
    : {
        history: { pushState: () => undefined, back: () => undefined, go: () => undefined },
        addEventListener: () => undefined,
      },
);

export const LayoutStore = pageNavigation.store;
export const isMobileLayout = pageNavigation.isMobileLayout;
export const isAtNavRoot = pageNavigation.isAtNavRoot;
export const pushMobileScreen = pageNavigation.pushMobileScreen;
export const mobileBack = pageNavigation.mobileBack;
export const setNavSidebarMode = pageNavigation.setNavSidebarMode;
export const resetMobileNav = pageNavigation.resetMobileNav;
export const setNavSidebarModeCallback = pageNavigation.setNavSidebarModeCallback;

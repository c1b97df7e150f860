// Interface flags shared by many views: the settings and calls pages, the
// sidebar's mode and direct-message partner, the collapsed channel
// categories (kept in local storage) and a one-shot error for the connect page.
import { createStore } from './store';

export type SidebarMode = 'channels' | 'dms';

export interface UiState {
  settingsOpen: boolean;
  callsPageOpen: boolean;
  transientError: string | null;
  collapsedCategories: ReadonlySet<string>;
  sidebarMode: SidebarMode;
  activeDmUserId: number | null;
}

export const COLLAPSED_KEY_PREFIX = 'halvo:collapsed:';

const initialUiState = (): UiState => ({
  settingsOpen: false,
  callsPageOpen: false,
  transientError: null,
  collapsedCategories: new Set(),
  sidebarMode: 'channels',
  activeDmUserId: null,
});

export const UiStore = createStore<UiState>(initialUiState(), 'ui-store');

/** Back to the initial state, except the one-shot error, which the connect page still has to show. */
export function resetUiState(): void {
  UiStore.setState((s) => ({ ...initialUiState(), transientError: s.transientError }));
}

/** The state with the changes, or the same state object when none of them changes a field. */
function patch(state: UiState, changes: Partial<UiState>): UiState {
  const keys = Object.keys(changes) as Array<keyof UiState>;
  return keys.every((k) => state[k] === changes[k]) ? state : { ...state, ...changes };
}

export function openSettings(): void {
  UiStore.setState((s) => patch(s, { settingsOpen: true, callsPageOpen: false }));
}

export function closeSettings(): void {
  UiStore.setState((s) => patch(s, { settingsOpen: false }));
}

export function openCallsPage(): void {
  UiStore.setState((s) => patch(s, { callsPageOpen: true, settingsOpen: false }));
}

export function closeCallsPage(): void {
  UiStore.setState((s) => patch(s, { callsPageOpen: false }));
}

export function setTransientError(text: string | null): void {
  UiStore.setState((s) => patch(s, { transientError: text }));
}

let collapsedKey: string | null = null;

function readCollapsed(key: string): Set<string> {
  try {
    const raw = localStorage.getItem(COLLAPSED_KEY_PREFIX + key);
    if (raw === null) return new Set();
    const value: unknown = JSON.parse(raw);
    if (!Array.isArray(value) || !value.every((v): v is string => typeof v === 'string')) return new Set();
    return new Set(value);
  } catch {
    return new Set();
  }
}

/** Loads the collapsed categories saved under the key (the sidebar passes its server name). */
export function loadCollapsedCategories(key: string): void {
  collapsedKey = key;
  const loaded = readCollapsed(key);
  UiStore.setState((s) => ({ ...s, collapsedCategories: loaded }));
}

export function toggleCategoryCollapsed(name: string): void {
  const next = new Set(UiStore.getState().collapsedCategories);
  if (next.has(name)) next.delete(name);
  else next.add(name);
  if (collapsedKey !== null) {
    try {
      localStorage.setItem(COLLAPSED_KEY_PREFIX + collapsedKey, JSON.stringify([...next]));
    } catch {
      /* storage full or refused: the state still changes for this session */
    }
  }
  UiStore.setState((s) => ({ ...s, collapsedCategories: next }));
}

export function isCategoryCollapsed(name: string): boolean {
  return UiStore.getState().collapsedCategories.has(name);
}

export function setSidebarMode(mode: SidebarMode): void {
  UiStore.setState((s) =>
    patch(s, {
      sidebarMode: mode,
      activeDmUserId: mode === 'channels' ? null : s.activeDmUserId,
      callsPageOpen: false,
    }),
  );
}

export function setActiveDmUser(userId: number | null): void {
  UiStore.setState((s) => patch(s, { activeDmUserId: userId }));
}

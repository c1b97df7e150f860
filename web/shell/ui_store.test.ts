import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Ui = typeof import('./ui_store');
let ui: Ui;

beforeEach(async () => {
  vi.resetModules();
  localStorage.clear();
  ui = await import('./ui_store');
});

afterEach(() => localStorage.clear());

const state = () => ui.UiStore.getState();

describe('UiStore operations', () => {
  it('starts closed, in channel mode, with nothing selected or collapsed', () => {
    expect(state()).toEqual({
      settingsOpen: false,
      callsPageOpen: false,
      transientError: null,
      collapsedCategories: new Set(),
      sidebarMode: 'channels',
      activeDmUserId: null,
    });
  });

  it('keeps settings and the calls page exclusive', () => {
    ui.openCallsPage();
    expect([state().settingsOpen, state().callsPageOpen]).toEqual([false, true]);
    ui.openSettings();
    expect([state().settingsOpen, state().callsPageOpen]).toEqual([true, false]);
    ui.openCallsPage();
    expect([state().settingsOpen, state().callsPageOpen]).toEqual([false, true]);
    ui.openSettings();
    ui.closeSettings();
    expect([state().settingsOpen, state().callsPageOpen]).toEqual([false, false]);
  });

  it('closing a closed calls page queues a delivery that no selector sees as a change', async () => {
    const before = state();
    const all = vi.fn();
    const calls = vi.fn();
    ui.UiStore.subscribe(all);
    ui.UiStore.subscribeSelector((s) => s.callsPageOpen, calls);
    ui.closeCallsPage();
    expect(state()).toBe(before);
    await Promise.resolve();
    expect(all).toHaveBeenCalledTimes(1);
    expect(calls).not.toHaveBeenCalled();
  });

  it('sidebar mode closes the calls page and drops the partner only for channels', () => {
    ui.setActiveDmUser(42);
    ui.openCallsPage();
    ui.setSidebarMode('dms');
    expect([state().sidebarMode, state().activeDmUserId, state().callsPageOpen]).toEqual(['dms', 42, false]);
    ui.openCallsPage();
    ui.setSidebarMode('channels');
    expect([state().sidebarMode, state().activeDmUserId, state().callsPageOpen]).toEqual(['channels', null, false]);
  });

  it('holds the one-shot error until it is set back', () => {
    ui.setTransientError('Session expired');
    expect(state().transientError).toBe('Session expired');
    ui.setTransientError(null);
    expect(state().transientError).toBeNull();
  });
});

describe('collapsed categories', () => {
  it.each([
    { name: 'nothing stored', stored: null, names: [] },
    { name: 'unparsable text', stored: '[oops', names: [] },
    { name: 'numbers', stored: '[1,2]', names: [] },
    { name: 'mixed entries', stored: '["Voice",3]', names: [] },
    { name: 'an object', stored: '{"Voice":true}', names: [] },
    { name: 'names', stored: '["Voice","Text"]', names: ['Voice', 'Text'] },
  ])('load $name', ({ stored, names }) => {
    if (stored !== null) localStorage.setItem('halvo:collapsed:Server', stored);
    ui.loadCollapsedCategories('Server');
    expect([...state().collapsedCategories]).toEqual(names);
  });

  it('toggles and saves under the loaded key, in the order of the set', () => {
    localStorage.setItem('halvo:collapsed:Alpha', '["Voice"]');
    ui.loadCollapsedCategories('Alpha');
    ui.toggleCategoryCollapsed('Text');
    expect(localStorage.getItem('halvo:collapsed:Alpha')).toBe('["Voice","Text"]');
    ui.toggleCategoryCollapsed('Voice');
    expect(localStorage.getItem('halvo:collapsed:Alpha')).toBe('["Text"]');
    expect(ui.isCategoryCollapsed('Text')).toBe(true);
    expect(ui.isCategoryCollapsed('Voice')).toBe(false);

    ui.loadCollapsedCategories('Beta');
    expect(state().collapsedCategories.size).toBe(0);
    ui.toggleCategoryCollapsed('Music');
    expect(localStorage.getItem('halvo:collapsed:Beta')).toBe('["Music"]');
    expect(localStorage.getItem('halvo:collapsed:Alpha')).toBe('["Text"]');
  });

  it('gives each toggle a new set, so that subscribers see the change', () => {
    ui.loadCollapsedCategories('Server');
    const before = state().collapsedCategories;
    ui.toggleCategoryCollapsed('Voice');
    expect(state().collapsedCategories).not.toBe(before);
    expect(before.size).toBe(0);
  });

  it('writes nothing before a key is loaded', () => {
    ui.toggleCategoryCollapsed('Voice');
    expect(ui.isCategoryCollapsed('Voice')).toBe(true);
    expect(localStorage.length).toBe(0);
  });

  it('survives a storage that refuses reads and writes', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(() => ui.loadCollapsedCategories('Server')).not.toThrow();
    expect(state().collapsedCategories.size).toBe(0);
    expect(() => ui.toggleCategoryCollapsed('Voice')).not.toThrow();
    expect(ui.isCategoryCollapsed('Voice')).toBe(true);
  });
});

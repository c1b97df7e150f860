// The tab bar of the web and Android shells: calls, direct messages,
// servers, the personal music and settings, with the page shown marked
// active and the unread direct messages as a badge.
import { html, nothing, render } from 'lit-html';
import { guard } from 'lit-html/directives/guard.js';
import { DisposableScope } from '../shell/disposable';
import { translate, type TranslationKey } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { closeSettings, openSettings, setSidebarMode, UiStore, type UiState } from '../shell/ui_store';
import { dmStore } from './dm_store';
import { countBadgeText, dmUnreadTotal } from './user_bar';
import './user_bar.css';

export interface MobileTabBarOptions {
  onOpenCalls?: () => void;
  onOpenMyMusic?: () => void;
}

export interface MobileTabBar {
  mount(parent: HTMLElement): void;
  destroy(): void;
}

export type MobileTab = 'calls' | 'dms' | 'servers' | 'music' | 'settings';

/** The tab marked active for the interface state (the music tab never is). */
export function activeMobileTab(s: Pick<UiState, 'sidebarMode' | 'settingsOpen' | 'callsPageOpen'>): MobileTab | null {
  if (s.settingsOpen) return 'settings';
  if (s.callsPageOpen) return 'calls';
  return s.sidebarMode === 'dms' ? 'dms' : 'servers';
}

const icon = (name: string): unknown => guard([name], () => renderIcon(name, 26));

export function MobileTabBar(options: MobileTabBarOptions = {}): MobileTabBar {
  const scope = new DisposableScope();
  const bar = document.createElement('div');
  bar.className = 'mobile-tab-bar';
  bar.dataset.testid = 'mobile-tab-bar';

  const tabs: Array<{ tab: MobileTab; icon: string; key: TranslationKey; click: () => void }> = [
    { tab: 'calls', icon: 'phone', key: 'mobileTabs.calls', click: () => options.onOpenCalls?.() },
    {
      tab: 'dms',
      icon: 'messages-square',
      key: 'mobileTabs.dms',
      click: () => {
        closeSettings();
        setSidebarMode('dms');
      },
    },
    {
      tab: 'servers',
      icon: 'layout-grid',
      key: 'mobileTabs.servers',
      click: () => {
        closeSettings();
        setSidebarMode('channels');
      },
    },
    ...(options.onOpenMyMusic
      ? [{ tab: 'music' as const, icon: 'list-music', key: 'mobileTabs.music' as const, click: options.onOpenMyMusic }]
      : []),
    { tab: 'settings', icon: 'settings', key: 'mobileTabs.settings', click: () => openSettings() },
  ];

  const draw = (): void => {
    const active = activeMobileTab(UiStore.getState());
    const unread = dmUnreadTotal();
    render(
      html`${tabs.map(
        (t) =>
          html`<button
            class=${t.tab === active ? 'mobile-tab-btn active' : 'mobile-tab-btn'}
            type="button"
            data-tab=${t.tab}
            aria-label=${translate(t.key)}
            @click=${() => t.click()}
          >
            <span class="mobile-tab-icon-wrap"
              >${icon(t.icon)}${
                t.tab === 'dms' && unread > 0
                  ? html`<span class="mobile-tab-badge">${countBadgeText(unread)}</span>`
                  : nothing
              }</span
            >
            <span class="mobile-tab-label">${translate(t.key)}</span>
          </button>`,
      )}`,
      bar,
    );
  };

  return {
    mount(parent) {
      if (scope.destroyed) return;
      draw();
      parent.appendChild(bar);
      scope.onStoreChange(UiStore, (s) => activeMobileTab(s), draw);
      scope.onStoreChange(dmStore, () => dmUnreadTotal(), draw);
    },
    destroy() {
      if (scope.destroyed) return;
      scope.destroy();
      render(nothing, bar);
      bar.remove();
    },
  };
}

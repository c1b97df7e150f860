// The main page. Until its views are built it is a shell: the desktop title
// bar, the reconnect banner, the toast stack and one line saying that the
// main page is not available yet.
import { html, render } from 'lit-html';
import type { ApiClient } from '../connection/api_client';
import { AuthStore } from '../connection/auth_store';
import { createReconnectBanner } from '../connection/sign_in/reconnect_banner';
import type { WsClient } from '../connection/ws_client';
import { DisposableScope } from '../shell/disposable';
import { translate } from '../shell/i18n';
import { TitleBar } from '../shell/kit/titlebar';
import { clearToastStack, createToastStack, setToastStack } from '../shell/kit/toast';
import { hasNativeBridge } from '../shell/native';
import { isAndroid } from '../shell/platform';
import { setTransientError, UiStore } from '../shell/ui_store';
import './app.css';

export interface MainPageOptions {
  ws: WsClient;
  api: ApiClient;
}

export function createMainPage(options: MainPageOptions): { mount(container: HTMLElement): void; destroy(): void } {
  const scope = new DisposableScope();
  const banner = createReconnectBanner();
  const toasts = createToastStack();
  const elements: HTMLElement[] = [];

  /** An error set while signed in shows as a toast; a sign-out's cause stays for the connect page. */
  const showTransient = (text: string | null): void => {
    if (!text || !AuthStore.getState().isAuthenticated) return;
    toasts.show(text, 'error');
    setTransientError(null);
  };

  return {
    mount(container) {
      if (hasNativeBridge() && !isAndroid()) elements.push(TitleBar());
      const page = document.createElement('div');
      page.className = 'main-page';
      page.dataset.testid = 'main-page';
      render(html`<p class="main-page-placeholder">${translate('mainPage.notAvailableYet')}</p>`, page);
      elements.push(banner.element, page);
      for (const el of elements) container.appendChild(el);
      toasts.mount(container);
      setToastStack(toasts);

      const state = options.ws.getState();
      if (state === 'reconnecting') banner.showReconnecting();
      scope.addCleanup(
        options.ws.onStateChange((s) => {
          if (s === 'reconnecting') banner.showReconnecting();
          else if (s === 'connected') banner.hide();
        }),
      );
      scope.addCleanup(options.ws.on('server_restart', (p) => banner.showRestart(p?.delay_seconds)));
      scope.addCleanup(UiStore.subscribeSelector((s) => s.transientError, showTransient));
      showTransient(UiStore.getState().transientError);
    },
    destroy() {
      scope.destroy();
      banner.destroy();
      clearToastStack();
      toasts.destroy();
      for (const el of elements.splice(0)) el.remove();
    },
  };
}

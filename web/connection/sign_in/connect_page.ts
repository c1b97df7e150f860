// The page a signed-out user sees: the sign-in form, on the desktop under
// the window's own title bar. A pending one-shot error (the cause of the
// last sign-out) is shown once on mount.
import { TitleBar } from '../../shell/kit/titlebar';
import { hasNativeBridge } from '../../shell/native';
import { isAndroid } from '../../shell/platform';
import { UiStore, setTransientError } from '../../shell/ui_store';
import { createLoginForm, type LoginForm, type LoginFormOptions } from './login_form';
import './sign_in.css';

export interface ConnectPage extends Omit<LoginForm, 'mount' | 'destroy'> {
  mount(container: HTMLElement): void;
  destroy(): void;
}

export function createConnectPage(options: LoginFormOptions): ConnectPage {
  const form = createLoginForm(options);
  const page = document.createElement('div');
  const desktop = hasNativeBridge() && !isAndroid();
  page.className = desktop ? 'connect-page desktop' : 'connect-page';
  page.dataset.testid = 'connect-page';
  let titleBar: HTMLElement | null = null;
  return {
    ...form,
    mount(container) {
      if (desktop) container.appendChild((titleBar = TitleBar()));
      form.mount(page);
      container.appendChild(page);
      const pending = UiStore.getState().transientError;
      if (pending) {
        form.showError(pending);
        setTransientError(null);
      }
    },
    destroy() {
      form.destroy();
      page.remove();
      titleBar?.remove();
      titleBar = null;
    },
  };
}

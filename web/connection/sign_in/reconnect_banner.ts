// The banner over the main page while the connection is being taken up
// again, with a countdown when the server announced a restart.
import { translate } from '../../shell/i18n';
import './sign_in.css';

export interface ReconnectBanner {
  element: HTMLElement;
  showRestart(seconds: unknown): void;
  showReconnecting(): void;
  hide(): void;
  destroy(): void;
}

export function createReconnectBanner(): ReconnectBanner {
  const element = document.createElement('div');
  element.className = 'reconnecting-banner';
  element.dataset.testid = 'reconnecting-banner';
  element.hidden = true;
  let timer: ReturnType<typeof setInterval> | null = null;
  const stop = (): void => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  const showReconnecting = (): void => {
    stop();
    element.textContent = translate('banner.reconnecting');
    element.hidden = false;
  };
  return {
    element,
    showRestart(seconds) {
      stop();
      // A delay that is not a whole number of seconds from 0 up has no countdown.
      if (typeof seconds !== 'number' || !Number.isSafeInteger(seconds) || seconds <= 0) {
        showReconnecting();
        return;
      }
      let left = seconds;
      element.textContent = translate('banner.restarting', { n: left });
      element.hidden = false;
      timer = setInterval(() => {
        left -= 1;
        if (left <= 0) showReconnecting();
        else element.textContent = translate('banner.restarting', { n: left });
      }, 1000);
    },
    showReconnecting,
    hide() {
      stop();
      element.hidden = true;
    },
    destroy() {
      stop();
      element.remove();
    },
  };
}

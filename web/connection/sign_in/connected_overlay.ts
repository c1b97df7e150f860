// The card shown from the WebSocket's first "connected" until the first
// "ready" has been applied: the server's initial on its colour, the user
// name and the message of the day.
import { html, nothing, render } from 'lit-html';
import { styleMap } from 'lit-html/directives/style-map.js';
import { translate } from '../../shell/i18n';
import './sign_in.css';

export const READY_DELAY_MS = 800;
export const SERVER_PALETTE = ['#5865f2', '#57f287', '#fee75c', '#eb459e', '#ed4245', '#f0b232', '#2ecc71', '#e74c3c'];

/** The colour of a server's initial, from its name (the same name always gets the same colour). */
export function serverColor(name: string): string {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (Math.imul(h, 31) + name.charCodeAt(i)) | 0;
  return SERVER_PALETTE[Math.abs(h) % SERVER_PALETTE.length]!;
}

export interface ConnectedOverlay {
  element: HTMLElement;
  show(): void;
  markReady(): void;
  destroy(): void;
}

export function createConnectedOverlay(
  serverName: string,
  username: string,
  motd: string,
  onReady: () => void,
): ConnectedOverlay {
  const element = document.createElement('div');
  element.className = 'connected-overlay';
  element.dataset.testid = 'connected-overlay';
  let ready = false;
  let destroyed = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const draw = (): void => {
    render(
      html`<div class="connected-card">
        <div class="server-initial" style=${styleMap({ background: serverColor(serverName) })}>
          ${serverName.charAt(0).toUpperCase()}
        </div>
        <div class="connected-check">✓</div>
        <h2>${translate('connected.title')}</h2>
        <div class="connected-server" data-testid="connected-server">${serverName}</div>
        <div data-testid="connected-user">${translate('connected.loggedInAs', { username })}</div>
        ${motd ? html`<div class="connected-motd" data-testid="connected-motd">${motd}</div>` : nothing}
        <div class="connected-loader" data-testid="connected-loader">
          ${
            ready
              ? html`✓ ${translate('connected.ready')}`
              : html`<span class="spinner"></span>${translate('connected.loading')}`
          }
        </div>
      </div>`,
      element,
    );
  };
  draw();
  return {
    element,
    show() {
      element.classList.add('visible');
    },
    markReady() {
      if (destroyed || ready) return;
      ready = true;
      draw();
      timer = setTimeout(() => {
        timer = null;
        if (!destroyed) onReady();
      }, READY_DELAY_MS);
    },
    destroy() {
      destroyed = true;
      if (timer !== null) clearTimeout(timer);
      element.remove();
    },
  };
}

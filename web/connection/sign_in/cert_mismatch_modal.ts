// The warning shown when the server presents another certificate than the
// one trusted for it: the host and both fingerprints, accept or disconnect.
import { html, render } from 'lit-html';
import { translate } from '../../shell/i18n';
import { openModal, type ModalHandle } from '../../shell/kit/modal';
import './sign_in.css';

export interface CertMismatchModalOptions {
  host: string;
  storedFingerprint: string;
  newFingerprint: string;
  onAccept(): void;
  onReject(): void;
}

export interface CertMismatchModal {
  mount(container: HTMLElement): void;
  destroy(): void;
}

export function createCertMismatchModal(options: CertMismatchModalOptions): CertMismatchModal {
  let handle: ModalHandle | null = null;
  let decided = false;
  const decide = (accept: boolean): void => {
    if (decided) return;
    decided = true;
    handle?.close();
    handle = null;
    if (accept) options.onAccept();
    else options.onReject();
  };
  const value = (text: string): string => (text ? text : translate('cert.unknown'));
  return {
    mount(container) {
      const content = document.createElement('div');
      content.className = 'cert-modal';
      content.dataset.testid = 'cert-modal';
      render(
        html`<div class="cert-header">
            <h2>${translate('cert.title')}</h2>
            <button type="button" class="cert-close" aria-label="Close" @click=${() => decide(false)}>×</button>
          </div>
          <div class="cert-icon">⚠</div>
          <h3>${translate('cert.changed')}</h3>
          <p>${translate('cert.description')}</p>
          <div class="cert-row">
            <span>${translate('cert.rowHost')}</span><span data-testid="cert-host">${value(options.host)}</span>
          </div>
          <div class="cert-row">
            <span>${translate('cert.rowPrevious')}</span
            ><span class="cert-fingerprint" data-testid="cert-previous">${value(options.storedFingerprint)}</span>
          </div>
          <div class="cert-row">
            <span>${translate('cert.rowCurrent')}</span
            ><span class="cert-fingerprint" data-testid="cert-current">${value(options.newFingerprint)}</span>
          </div>
          <div class="cert-footer">
            <button type="button" data-testid="cert-disconnect" @click=${() => decide(false)}>
              ${translate('cert.disconnect')}
            </button>
            <button type="button" class="cert-danger" data-testid="cert-accept" @click=${() => decide(true)}>
              ${translate('cert.accept')}
            </button>
          </div>`,
        content,
      );
      handle = openModal({ content, closeOnEscape: false, onClose: () => decide(false) }, container);
    },
    destroy() {
      decided = true;
      handle?.close();
      handle = null;
    },
  };
}

// The switch widget through which preference panes show boolean preferences.
import { makeElement } from '../dom';
import { translate } from '../i18n';
import './kit.css';

export interface ToggleOptions {
  signal?: AbortSignal;
  onChange?: (on: boolean) => void;
}

function showState(el: HTMLElement, on: boolean): void {
  el.classList.toggle('on', on);
  el.setAttribute('aria-checked', on ? 'true' : 'false');
  el.setAttribute('aria-label', translate(on ? 'common.toggleOn' : 'common.toggleOff'));
}

/** A new switch in the given state; click, Enter or Space flip it unless it is disabled. */
export function createToggle(on: boolean, options: ToggleOptions = {}): HTMLElement {
  const el = makeElement('div', { class: 'toggle', role: 'switch', tabindex: '0' });
  el.appendChild(makeElement('span', { class: 'toggle-knob', 'aria-hidden': 'true' }));
  let state = on;
  showState(el, state);

  const flip = (): void => {
    if (el.getAttribute('aria-disabled') === 'true') return;
    state = !state;
    showState(el, state);
    options.onChange?.(state);
  };
  const listen = { signal: options.signal } as AddEventListenerOptions;
  el.addEventListener('click', flip, listen);
  el.addEventListener(
    'keydown',
    (e: KeyboardEvent) => {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      e.preventDefault();
      flip();
    },
    listen,
  );
  return el;
}

export function setToggleDisabled(el: HTMLElement, disabled: boolean): void {
  el.setAttribute('aria-disabled', disabled ? 'true' : 'false');
  el.setAttribute('tabindex', disabled ? '-1' : '0');
}

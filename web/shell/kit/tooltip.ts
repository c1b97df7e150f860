// Hover tooltips placed above (or, at the top edge, below) their target.
import { makeElement } from '../dom';
import './kit.css';

export const TOOLTIP_DELAY_MS = 250;
/** Distance to the viewport's edges and to the target. */
export const TOOLTIP_MARGIN = 8;

export interface TooltipOptions {
  signal?: AbortSignal;
}

/** Where a tooltip of size w × h goes for a target with bounding box r. */
function tooltipPosition(r: DOMRect, w: number, h: number, viewportWidth: number): { left: number; top: number } {
  let left = r.left + r.width / 2 - w / 2;
  left = Math.max(TOOLTIP_MARGIN, Math.min(left, viewportWidth - w - TOOLTIP_MARGIN));
  let top = r.top - h - TOOLTIP_MARGIN;
  if (top < TOOLTIP_MARGIN) top = r.bottom + TOOLTIP_MARGIN;
  return { left: Math.round(left), top: Math.round(top) };
}

/** Gives the target a hover tooltip; a text function is asked each time the tooltip is about to show. */
export function attachTooltip(target: HTMLElement, text: string | (() => string), options: TooltipOptions = {}): void {
  const { signal } = options;
  if (signal?.aborted) return;

  let timer: ReturnType<typeof setTimeout> | null = null;
  let tip: HTMLElement | null = null;
  let scrollWatch: AbortController | null = null;

  const hide = (): void => {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
    scrollWatch?.abort();
    scrollWatch = null;
    tip?.remove();
    tip = null;
  };

  const show = (): void => {
    timer = null;
    if (tip || !target.isConnected) return;
    const content = typeof text === 'function' ? text() : text;
    if (!content) return;
    const el = makeElement('div', { class: 'halvo-tooltip' }, content);
    el.style.left = '-9999px';
    el.style.top = '-9999px';
    document.body.appendChild(el);
    const { left, top } = tooltipPosition(
      target.getBoundingClientRect(),
      el.offsetWidth,
      el.offsetHeight,
      window.innerWidth,
    );
    el.style.left = `${left}px`;
    el.style.top = `${top}px`;
    tip = el;
    scrollWatch = new AbortController();
    window.addEventListener('scroll', hide, { capture: true, passive: true, signal: scrollWatch.signal });
  };

  const listen = { signal } as AddEventListenerOptions;
  target.addEventListener(
    'pointerenter',
    (e) => {
      if (e.pointerType === 'touch') return;
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(show, TOOLTIP_DELAY_MS);
    },
    listen,
  );
  target.addEventListener('pointerleave', hide, listen);
  target.addEventListener('pointerdown', hide, listen);
  signal?.addEventListener('abort', hide, { once: true });
}

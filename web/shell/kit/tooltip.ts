// Hover tooltips beside their target: above it unless told otherwise, and on
// the opposite side when the chosen one has no room.
import { makeElement } from '../dom';
import './kit.css';

export const TOOLTIP_DELAY_MS = 250;
/** Distance to the viewport's edges and to the target. */
export const TOOLTIP_MARGIN = 8;

/** The side of the target the tooltip prefers. */
export type TooltipPlacement = 'top' | 'bottom' | 'left' | 'right';

export interface TooltipOptions {
  signal?: AbortSignal;
  /** Default "top". */
  placement?: TooltipPlacement;
}

/** Centred on `mid`, held inside the viewport's margins (the lower bound wins when it does not fit). */
function centredWithin(mid: number, size: number, limit: number): number {
  return Math.max(TOOLTIP_MARGIN, Math.min(mid - size / 2, limit - size - TOOLTIP_MARGIN));
}

/** Where a tooltip of size w × h goes for a target with bounding box r. */
export function tooltipPosition(
  r: DOMRect,
  w: number,
  h: number,
  viewport: { width: number; height: number },
  placement: TooltipPlacement = 'top',
): { left: number; top: number } {
  const m = TOOLTIP_MARGIN;
  let left: number;
  let top: number;
  if (placement === 'top' || placement === 'bottom') {
    left = centredWithin(r.left + r.width / 2, w, viewport.width);
    const above = r.top - h - m;
    const below = r.bottom + m;
    if (placement === 'top') top = above < m ? below : above;
    else top = below + h > viewport.height - m ? above : below;
  } else {
    top = centredWithin(r.top + r.height / 2, h, viewport.height);
    const before = r.left - w - m;
    const after = r.right + m;
    if (placement === 'left') left = before < m ? after : before;
    else left = after + w > viewport.width - m ? before : after;
  }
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
      { width: window.innerWidth, height: window.innerHeight },
      options.placement,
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

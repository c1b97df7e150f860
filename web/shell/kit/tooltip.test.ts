import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { attachTooltip, type TooltipPlacement } from './tooltip';

const TIP = { w: 120, h: 30 };

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('halvo-tooltip') ? TIP.w : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('halvo-tooltip') ? TIP.h : 0;
  });
});

afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

/** A target with the given box (viewport 1024 × 768). */
function target(left: number, top: number, width = 40, height = 20): HTMLElement {
  const el = document.createElement('button');
  el.getBoundingClientRect = () => DOMRect.fromRect({ x: left, y: top, width, height });
  document.body.appendChild(el);
  return el;
}

const enter = (el: HTMLElement, pointerType = 'mouse') =>
  el.dispatchEvent(new PointerEvent('pointerenter', { pointerType }));
const tips = () => Array.from(document.querySelectorAll<HTMLElement>('.halvo-tooltip'));

describe('attachTooltip', () => {
  it('shows after 250 ms of hovering, with the text asked for at that moment', () => {
    const el = target(400, 300);
    let text = 'first';
    attachTooltip(el, () => text);
    enter(el);
    vi.advanceTimersByTime(249);
    expect(tips()).toHaveLength(0);
    text = 'Mute';
    vi.advanceTimersByTime(1);
    expect(tips().map((t) => t.textContent)).toEqual(['Mute']);
  });

  it.each([
    // centred above: left = 400 + 20 - 60, top = 300 - 30 - 8
    { name: 'above the target, centred', box: [400, 300, 40, 20], left: 360, top: 262 },
    { name: 'below a target at the top edge', box: [400, 4, 40, 20], left: 360, top: 32 },
    { name: '8 px before the right edge', box: [1000, 300, 20, 20], left: 1024 - 120 - 8, top: 262 },
    { name: '8 px after the left edge', box: [0, 300, 20, 20], left: 8, top: 262 },
    { name: 'rounded to whole pixels', box: [400.3, 300.6, 41, 20], left: 361, top: 263 },
    // tooltip 120 × 30 beside a 40 × 20 target at (400, 300): bottom 320, right 440
    { name: 'below when asked', placement: 'bottom', box: [400, 300, 40, 20], left: 360, top: 328 },
    { name: 'above when there is no room below', placement: 'bottom', box: [400, 740, 40, 20], left: 360, top: 702 },
    { name: 'right of the target, centred', placement: 'right', box: [400, 300, 40, 20], left: 448, top: 295 },
    { name: 'left at the right edge', placement: 'right', box: [960, 300, 40, 20], left: 832, top: 295 },
    { name: 'left of the target', placement: 'left', box: [400, 300, 40, 20], left: 272, top: 295 },
    { name: 'right at the left edge', placement: 'left', box: [50, 300, 40, 20], left: 98, top: 295 },
    { name: 'held 8 px inside the top edge', placement: 'right', box: [400, 0, 40, 10], left: 448, top: 8 },
  ])('is placed $name', ({ box, left, top, placement }) => {
    const [x, y, w, h] = box as [number, number, number, number];
    const el = target(x, y, w, h);
    attachTooltip(el, 'Tip', placement ? { placement: placement as TooltipPlacement } : {});
    enter(el);
    vi.advanceTimersByTime(250);
    const [tip] = tips();
    expect([tip!.style.left, tip!.style.top]).toEqual([`${left}px`, `${top}px`]);
  });

  it('holds a tooltip wider than the viewport at the left margin', () => {
    TIP.w = 2000;
    try {
      const el = target(400, 300);
      attachTooltip(el, 'very long');
      enter(el);
      vi.advanceTimersByTime(250);
      expect(tips()[0]!.style.left).toBe('8px');
    } finally {
      TIP.w = 120;
    }
  });

  it('never shows for touch, an empty text or a target that left the document', () => {
    const touched = target(10, 100);
    attachTooltip(touched, 'Tip');
    enter(touched, 'touch');
    const empty = target(10, 200);
    attachTooltip(empty, () => '');
    enter(empty);
    const gone = target(10, 300);
    attachTooltip(gone, 'Tip');
    enter(gone);
    gone.remove();
    vi.advanceTimersByTime(1000);
    expect(tips()).toHaveLength(0);
  });

  it.each([
    { name: 'leaving', end: (el: HTMLElement) => el.dispatchEvent(new PointerEvent('pointerleave')) },
    { name: 'a press', end: (el: HTMLElement) => el.dispatchEvent(new PointerEvent('pointerdown')) },
    {
      name: 'a scroll anywhere',
      end: () => document.body.appendChild(document.createElement('div')).dispatchEvent(new Event('scroll')),
    },
  ])('is removed by $name, and a pending one cancelled', ({ end }) => {
    const el = target(400, 300);
    attachTooltip(el, 'Tip');
    enter(el);
    vi.advanceTimersByTime(250);
    expect(tips()).toHaveLength(1);
    end(el);
    expect(tips()).toHaveLength(0);
  });

  it.each([
    { name: 'leaving', type: 'pointerleave' },
    { name: 'a press', type: 'pointerdown' },
  ])('is never shown after $name during the delay', ({ type }) => {
    const el = target(400, 300);
    attachTooltip(el, 'Tip');
    enter(el);
    vi.advanceTimersByTime(100);
    el.dispatchEvent(new PointerEvent(type));
    vi.advanceTimersByTime(1000);
    expect(tips()).toHaveLength(0);
  });

  it('shows one tooltip per target however often the pointer enters', () => {
    const el = target(400, 300);
    attachTooltip(el, 'Tip');
    enter(el);
    vi.advanceTimersByTime(200);
    enter(el);
    vi.advanceTimersByTime(200);
    expect(tips()).toHaveLength(0);
    vi.advanceTimersByTime(50);
    enter(el);
    vi.advanceTimersByTime(250);
    expect(tips()).toHaveLength(1);
  });

  it('ends with its owner', () => {
    const owner = new AbortController();
    const el = target(400, 300);
    attachTooltip(el, 'Tip', { signal: owner.signal });
    enter(el);
    vi.advanceTimersByTime(250);
    owner.abort();
    expect(tips()).toHaveLength(0);
    enter(el);
    vi.advanceTimersByTime(250);
    expect(tips()).toHaveLength(0);
  });
});

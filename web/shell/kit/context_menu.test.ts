import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { showContextMenu, type ContextMenuItem } from './context_menu';

let size = { w: 200, h: 150 };

beforeEach(() => {
  vi.useFakeTimers();
  size = { w: 200, h: 150 };
  // happy-dom does no layout: give menus a size.
  vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('context-menu') ? size.w : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('context-menu') ? size.h : 0;
  });
});

afterEach(() => {
  vi.runOnlyPendingTimers();
  vi.useRealTimers();
  document.body.replaceChildren();
});

const item = (label: string, extra: Partial<ContextMenuItem> = {}): ContextMenuItem => ({
  label,
  onClick: () => undefined,
  ...extra,
});
const menus = () => Array.from(document.querySelectorAll<HTMLElement>('.context-menu'));
const press = (target: EventTarget) => target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));

describe('showContextMenu placement', () => {
  // window.innerWidth × innerHeight is 1024 × 768 under happy-dom.
  it.each([
    { name: 'fits where the pointer is', x: 100, y: 120, w: 200, h: 150, left: 100, top: 120 },
    { name: 'ends exactly at the edges', x: 824, y: 618, w: 200, h: 150, left: 824, top: 618 },
    { name: 'shifted in from the bottom-right corner', x: 1020, y: 765, w: 200, h: 150, left: 824, top: 618 },
    { name: 'wider and taller than the viewport', x: 300, y: 300, w: 1500, h: 900, left: 0, top: 0 },
  ])('$name', ({ x, y, w, h, left, top }) => {
    expect([window.innerWidth, window.innerHeight]).toEqual([1024, 768]);
    size = { w, h };
    showContextMenu({ x, y, items: [item('A')], signal: new AbortController().signal });
    const [menu] = menus();
    expect(menu!.style.left).toBe(`${left}px`);
    expect(menu!.style.top).toBe(`${top}px`);
    expect(menu!.style.visibility).toBe('');
  });
});

describe('showContextMenu items', () => {
  it('puts one separator before each run of danger items, never first', () => {
    const kinds = (danger: boolean[]) => {
      showContextMenu({
        x: 0,
        y: 0,
        items: danger.map((d, i) => item(`i${i}`, { danger: d })),
        signal: new AbortController().signal,
      });
      return Array.from(menus()[0]!.children)
        .map((c) => (c.classList.contains('context-menu-sep') ? '|' : c.classList.contains('danger') ? 'D' : 'n'))
        .join('');
    };
    expect(kinds([false, true, true, false, true])).toBe('n|DDn|D');
    expect(kinds([true, true, false])).toBe('DDn');
  });

  it('shows test id, a named icon before the label, and the label as plain text', () => {
    showContextMenu({
      x: 0,
      y: 0,
      items: [item('<b>bold</b>', { icon: 'trash-2', testId: 'delete-item', danger: true }), item('Plain')],
      signal: new AbortController().signal,
    });
    const [first, second] = Array.from(menus()[0]!.querySelectorAll('.context-menu-item'));
    expect(first!.getAttribute('data-testid')).toBe('delete-item');
    expect(first!.classList.contains('danger')).toBe(true);
    const icon = first!.firstElementChild!;
    expect(icon.className).toBe('ctx-icon');
    expect(icon.getAttribute('aria-hidden')).toBe('true');
    expect(icon.querySelector('svg')!.getAttribute('data-icon')).toBe('trash-2');
    expect(first!.querySelector('b')).toBeNull();
    expect(first!.textContent).toBe('<b>bold</b>');
    expect(second!.hasAttribute('data-testid')).toBe(false);
    expect(second!.querySelector('.ctx-icon')).toBeNull();
  });

  it('removes the menu before running the clicked action', () => {
    let openDuringClick: number | null = null;
    const onClick = vi.fn(() => {
      openDuringClick = menus().length;
    });
    showContextMenu({ x: 0, y: 0, items: [item('Go', { onClick })], signal: new AbortController().signal });
    vi.runOnlyPendingTimers();
    (menus()[0]!.querySelector('.context-menu-item') as HTMLElement).click();
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(openDuringClick).toBe(0);
  });
});

describe('showContextMenu lifetime', () => {
  it('survives the opening press and presses inside, closes on the next press outside', () => {
    const outside = document.createElement('div');
    document.body.appendChild(outside);
    showContextMenu({ x: 0, y: 0, items: [item('A')], signal: new AbortController().signal });
    press(outside); // the right-button press that opened it, still in the same task
    expect(menus()).toHaveLength(1);
    vi.runOnlyPendingTimers();
    press(menus()[0]!.querySelector('.context-menu-item')!);
    expect(menus()).toHaveLength(1);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(menus()).toHaveLength(1);
    press(outside);
    expect(menus()).toHaveLength(0);
  });

  it('closes when the owner aborts, and does not open for an owner already gone', () => {
    const owner = new AbortController();
    showContextMenu({ x: 0, y: 0, items: [item('A')], signal: owner.signal });
    owner.abort();
    expect(menus()).toHaveLength(0);
    showContextMenu({ x: 0, y: 0, items: [item('A')], signal: owner.signal });
    expect(menus()).toHaveLength(0);
  });

  it('replaces menus of its own family only; a menu without a family replaces all', () => {
    const signal = new AbortController().signal;
    const open = (className?: string) =>
      showContextMenu({ x: 0, y: 0, items: [item(className ?? 'plain')], signal, className });
    const families = () => menus().map((m) => m.className);

    open('dm-ctx-menu');
    open('channel-ctx-menu');
    expect(families()).toEqual(['context-menu dm-ctx-menu', 'context-menu channel-ctx-menu']);
    open('channel-ctx-menu');
    expect(families()).toEqual(['context-menu dm-ctx-menu', 'context-menu channel-ctx-menu']);
    open();
    expect(families()).toEqual(['context-menu']);
  });

  it('stops the watch of a replaced menu, so it cannot close its successor', () => {
    const signal = new AbortController().signal;
    const first = vi.fn();
    showContextMenu({ x: 0, y: 0, items: [item('A', { onClick: first })], signal });
    vi.runOnlyPendingTimers();
    showContextMenu({ x: 0, y: 0, items: [item('B')], signal });
    const [menu] = menus();
    press(menu!.querySelector('.context-menu-item')!);
    expect(menus()).toEqual([menu]);
  });
});

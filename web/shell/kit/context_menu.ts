// Positioned pop-up menus for right clicks. A menu lives until one of its
// items is clicked, a mouse press lands outside it, its owner's signal aborts,
// or a menu of its family replaces it. There is no keyboard handling.
import { html, nothing, render, type TemplateResult } from 'lit-html';
import { makeElement } from '../dom';
import { renderIcon } from '../icons';
import './kit.css';

export interface ContextMenuItem {
  label: string;
  /** Name of a drawing of the icon set, shown before the label. */
  icon?: string;
  danger?: boolean;
  testId?: string;
  onClick: () => void;
}

export interface ContextMenuOptions {
  /** Viewport coordinates in pixels, normally the pointer's. */
  x: number;
  y: number;
  items: readonly ContextMenuItem[];
  /** Abort signal of the owning view: its abort closes the menu. */
  signal: AbortSignal;
  /** Extra class naming the menu's family; a new menu replaces only open menus of its family. */
  className?: string;
}

export const CONTEXT_MENU_CLASS = 'context-menu';
const ICON_SIZE = 16;

/** Ends the open menus this module made, by element. */
const dismissers = new WeakMap<Element, () => void>();

/** Left (or top) edge that keeps a box of `size` inside `[0, limit]`: shifted, never flipped. */
function placeWithin(pos: number, size: number, limit: number): number {
  return pos + size <= limit ? pos : Math.max(0, limit - size);
}

export function showContextMenu(options: ContextMenuOptions): void {
  const { signal } = options;
  if (signal.aborted) return;

  const family = options.className || CONTEXT_MENU_CLASS;
  for (const open of Array.from(document.getElementsByClassName(family))) {
    const dismiss = dismissers.get(open);
    if (dismiss) dismiss();
    else open.remove();
  }

  const menu = makeElement('div', {
    class: family === CONTEXT_MENU_CLASS ? CONTEXT_MENU_CLASS : `${CONTEXT_MENU_CLASS} ${family}`,
  });
  menu.style.visibility = 'hidden';

  // Ends the outside-press watch and the owner's abort listener together.
  const watch = new AbortController();
  let dismissed = false;
  const dismiss = (): void => {
    if (dismissed) return;
    dismissed = true;
    watch.abort();
    dismissers.delete(menu);
    menu.remove();
  };
  dismissers.set(menu, dismiss);

  // Items stop answering once the owner's signal aborted.
  const onItemClick = (item: ContextMenuItem) => () => {
    if (signal.aborted) return;
    dismiss();
    item.onClick();
  };
  const icon = (name: string | undefined) =>
    name ? html`<span class="ctx-icon" aria-hidden="true">${renderIcon(name, ICON_SIZE)}</span>` : nothing;
  // The item's text is exactly its label, so the template keeps no white space around it.
  // prettier-ignore
  const itemView = (item: ContextMenuItem, separator: boolean): TemplateResult =>
    html`${separator ? html`<div class="context-menu-sep"></div>` : nothing}<div class=${item.danger === true ? 'context-menu-item danger' : 'context-menu-item'} data-testid=${item.testId ?? nothing} @click=${onItemClick(item)}>${icon(item.icon)}${item.label}</div>`;
  // One separator before each run of danger items, none before the first item.
  render(
    options.items.map((item, index) =>
      itemView(item, item.danger === true && index > 0 && options.items[index - 1]!.danger !== true),
    ),
    menu,
  );

  document.body.appendChild(menu);
  // Layout sizes: the entrance animation's scale does not count.
  const w = menu.offsetWidth;
  const h = menu.offsetHeight;
  menu.style.left = `${placeWithin(options.x, w, window.innerWidth)}px`;
  menu.style.top = `${placeWithin(options.y, h, window.innerHeight)}px`;
  menu.style.visibility = '';

  signal.addEventListener('abort', dismiss, { once: true, signal: watch.signal });

  // Armed after the current task, so the press that opened the menu is not taken for an outside one.
  setTimeout(() => {
    if (dismissed) return;
    document.addEventListener(
      'mousedown',
      (e) => {
        const target = e.target;
        if (target instanceof Node && menu.contains(target)) return;
        dismiss();
      },
      { capture: true, signal: watch.signal },
    );
  }, 0);
}

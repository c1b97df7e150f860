// The composer's @-mention popup. It keeps every item for the keys but draws
// only the rows in view (a room may have thousands of members), and loads
// avatars only for drawn rows.
import { html, render } from 'lit-html';
import { classMap } from 'lit-html/directives/class-map.js';
import { repeat } from 'lit-html/directives/repeat.js';
import { styleMap } from 'lit-html/directives/style-map.js';
import { roleColor } from '../community/role_colors';
import { DisposableScope } from '../shell/disposable';
import { firstLetter } from '../shell/text';
import type { MentionItem } from './composer_rules';
import { resolveMediaUrl } from './media';
import { setAvatarImage } from './media_actions';

export const MENTION_ROW_PX = 40;
export const MENTION_VISIBLE_ROWS = 8;
/** Rows drawn beyond each edge of the view, so a short scroll shows no gap. */
export const MENTION_OVERSCAN = 4;
const GAP_ABOVE_FIELD_PX = 4;

export interface MentionPopupOptions {
  onPick: (item: MentionItem) => void;
}

const itemKey = (item: MentionItem): string => (item.kind === 'special' ? `s${item.id}` : `u${item.id}`);

/** The rows to draw for a scroll position: [first, end). */
export function drawnRange(count: number, scrollTop: number): [number, number] {
  const top = Math.max(0, Math.floor(scrollTop / MENTION_ROW_PX));
  const first = Math.max(0, top - MENTION_OVERSCAN);
  const end = Math.min(count, top + MENTION_VISIBLE_ROWS + MENTION_OVERSCAN);
  return [first, Math.max(first, end)];
}

export class MentionPopup {
  private readonly scope = new DisposableScope();
  private element: HTMLElement | null = null;
  private outside: AbortController | null = null;
  private items: MentionItem[] = [];
  private index = 0;
  private scrollTop = 0;
  private range: [number, number] = [0, 0];
  private readonly filled = new WeakMap<Element, string>();

  constructor(private readonly options: MentionPopupOptions) {}

  get isOpen(): boolean {
    return this.element !== null;
  }

  get selected(): MentionItem | null {
    return this.items[this.index] ?? null;
  }

  get selectedIndex(): number {
    return this.index;
  }

  get itemCount(): number {
    return this.items.length;
  }

  /** Shows the items above the field, the first one selected; no items closes the popup. */
  show(items: MentionItem[], field: HTMLElement): void {
    if (this.scope.destroyed) return;
    if (items.length === 0) {
      this.close();
      return;
    }
    this.items = items;
    this.index = 0;
    this.scrollTop = 0;
    if (!this.element) this.create();
    this.element!.scrollTop = 0;
    this.place(field);
    this.draw();
  }

  /** Moves the selection by `delta` with wrap-around and keeps it in view. */
  move(delta: number): void {
    const n = this.items.length;
    if (!this.element || n === 0) return;
    this.index = (((this.index + delta) % n) + n) % n;
    const top = this.index * MENTION_ROW_PX;
    // The drawn height where there is layout; the rows' own height otherwise.
    const view = this.element.clientHeight || MENTION_VISIBLE_ROWS * MENTION_ROW_PX;
    if (top < this.scrollTop) this.scrollTop = top;
    else if (top + MENTION_ROW_PX > this.scrollTop + view) this.scrollTop = top + MENTION_ROW_PX - view;
    this.element.scrollTop = this.scrollTop;
    this.draw();
  }

  close(): void {
    this.outside?.abort();
    this.outside = null;
    this.element?.remove();
    this.element = null;
    this.items = [];
    this.index = 0;
    this.range = [0, 0];
  }

  destroy(): void {
    this.close();
    this.scope.destroy();
  }

  private create(): void {
    const el = document.createElement('div');
    el.className = 'mention-popup';
    el.setAttribute('role', 'listbox');
    el.addEventListener('scroll', () => {
      this.scrollTop = el.scrollTop;
      const next = drawnRange(this.items.length, this.scrollTop);
      if (next[0] !== this.range[0] || next[1] !== this.range[1]) this.draw();
    });
    document.body.appendChild(el);
    this.element = el;
    this.outside = new AbortController();
    document.addEventListener(
      'mousedown',
      (e) => {
        if (this.element && !(e.target instanceof Node && this.element.contains(e.target))) this.close();
      },
      { capture: true, signal: this.outside.signal },
    );
  }

  private place(field: HTMLElement): void {
    const rect = field.getBoundingClientRect();
    const style = this.element!.style;
    style.setProperty('left', `${rect.left}px`);
    style.setProperty('width', `${rect.width}px`);
    style.setProperty('bottom', `${window.innerHeight - rect.top + GAP_ABOVE_FIELD_PX}px`);
    const rows = Math.min(this.items.length, MENTION_VISIBLE_ROWS);
    style.setProperty('max-height', `${rows * MENTION_ROW_PX}px`);
  }

  private pick(e: MouseEvent, item: MentionItem): void {
    // Keep the focus in the field.
    e.preventDefault();
    e.stopPropagation();
    this.options.onPick(item);
  }

  private draw(): void {
    const el = this.element;
    if (!el) return;
    this.range = drawnRange(this.items.length, this.scrollTop);
    const [first, end] = this.range;
    const shown = this.items.slice(first, end).map((item, i) => ({ item, at: first + i }));
    render(
      html`<div
        class="mention-rows"
        style=${styleMap({ height: `${this.items.length * MENTION_ROW_PX}px`, paddingTop: `${first * MENTION_ROW_PX}px` })}
      >
        ${repeat(
          shown,
          ({ item }) => itemKey(item),
          ({ item, at }) =>
            html`<div
              class=${classMap({ 'mention-item': true, selected: at === this.index })}
              role="option"
              aria-selected=${at === this.index ? 'true' : 'false'}
              @mousedown=${(e: MouseEvent) => this.pick(e, item)}
            >
              ${
                item.kind === 'special'
                  ? html`<div class="mention-avatar mention-avatar-special">@</div>
                      <span class="mention-name">@${item.username}</span>
                      <span class="mention-desc">${item.description}</span>`
                  : html`<div class="mention-avatar" data-user-id=${String(item.id)}></div>
                      <span class="mention-name" style=${styleMap({ color: roleColor(item.role) })}
                        >${item.username}</span
                      >`
              }
            </div>`,
        )}
      </div>`,
      el,
    );
    this.fillAvatars(shown.map((s) => s.item));
  }

  /** Initial on the role colour for each drawn user row, the image when it comes; once per row node. */
  private fillAvatars(drawn: MentionItem[]): void {
    const byId = new Map<string, MentionItem>();
    for (const item of drawn) if (item.kind === 'user') byId.set(String(item.id), item);
    for (const avatar of this.element!.querySelectorAll<HTMLElement>('.mention-avatar[data-user-id]')) {
      const item = byId.get(avatar.dataset.userId ?? '');
      if (!item || item.kind !== 'user') continue;
      const url = resolveMediaUrl(item.avatar);
      const colour = roleColor(item.role);
      const key = `${url ?? ''}\n${colour}\n${item.username}`;
      if (this.filled.get(avatar) === key) continue;
      this.filled.set(avatar, key);
      setAvatarImage(avatar, url, firstLetter(item.username), colour);
    }
  }
}

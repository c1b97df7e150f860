// The scrolling list of one channel's window: day dividers and messages, of
// which only the ones near the visible part are in the document (two spacers
// stand for the rest, sized from the height index). It keeps the reader's
// place when messages come above or below, follows the newest message while
// the reader is at the bottom of the newest end, asks for older or newer
// pages at the edges, jumps to a message with a short highlight, and has a
// selection mode for forwarding.
import type { Id } from '../connection/protocol';
import { memberStore, type MemberEntry } from '../community/member_store';
import { DisposableScope } from '../shell/disposable';
import { getLocale, translate } from '../shell/i18n';
import { createLogger } from '../shell/logger';
import {
  buildTimelineItems,
  DM_EXTRA_HEIGHT,
  estimateItemHeight,
  HeightIndex,
  itemKey,
  spacerHeights,
  wantedRange,
  type TimelineItem,
} from './message_list_layout';
import {
  messageViewKey,
  renameAuthorLabels,
  renderChannelWelcome,
  renderDayDivider,
  renderMessage,
  sameViewKey,
  type RenderOptions,
} from './message_render';
import { STICKERS_LOADED_EVENT } from '../content/sticker_catalogue';
import { messageStore, type ChatMessage } from './model';
import './message_list.css';

const log = createLogger('message-list');

/** A scroll position this close to the top asks for an older page. */
export const OLDER_TRIGGER_PX = 50;
/** A scroll this soon after the reader's wheel, touch, key or press on the list is the reader's. */
export const READER_INPUT_MS = 1_000;
/** Less content than this below the visible area counts as the bottom. */
export const NEAR_BOTTOM_PX = 100;
export const HIGHLIGHT_MS = 2_000;
export const GUARD_SPAN_MS = 2_000;
export const WINDOW_RENDER_LIMIT = 60;
export const FULL_RENDER_LIMIT = 20;
export const WINDOW_GUARD_TEXT = '[MessageList] renderWindow REBUILD called >60 times in 2s — breaking loop';
export const FULL_GUARD_TEXT = '[MessageList] renderAll called >20 times in 2s — breaking loop';
const JUMP_TO_LATEST = 'Jump to latest';
/** Drawing passes when measured heights move the range the viewport needs. */
const DRAW_PASSES = 4;

export interface MessageListOptions extends RenderOptions {
  channelId: Id;
  channelName: string;
  isSaved: boolean;
  /** A DM's partner, for the welcome text of an empty conversation. */
  partnerName?: string;
  /** Load an older page. */
  onScrollTop(): void;
  /** Load a newer page (the window is detached from the newest end). */
  onScrollBottom(): void;
  onJumpToLatest(): void;
  onSelectToggle(messageId: Id): void;
  onAfterRender?(): void;
}

/**
 * Stops a render loop: counts renders that nothing asked for within a span of
 * 2,000 ms; past the limit it logs its text once and holds renders back, and
 * when the span ends it hands over to `onSpanEnd` to draw the latest state.
 */
export class LoopGuard {
  private count = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private logged = false;
  private held = false;

  constructor(
    private readonly limit: number,
    private readonly text: string,
    private readonly onSpanEnd: () => void,
  ) {}

  /** Counts one render; false when it must not run. */
  admit(): boolean {
    if (this.timer === null) {
      this.count = 0;
      this.timer = setTimeout(() => this.endSpan(), GUARD_SPAN_MS);
    }
    this.count++;
    if (this.count <= this.limit) return true;
    if (!this.logged) {
      this.logged = true;
      log.error(this.text);
    }
    this.held = true;
    return false;
  }

  private endSpan(): void {
    this.timer = null;
    this.count = 0;
    this.logged = false;
    if (this.held) {
      this.held = false;
      this.onSpanEnd();
    }
  }

  destroy(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.held = false;
  }
}

/** Whether two member maps agree on what messages show of a member: name, role and avatar. */
export function sameShownMembers(a: ReadonlyMap<Id, MemberEntry>, b: ReadonlyMap<Id, MemberEntry>): boolean {
  if (a === b) return true;
  if (a.size !== b.size) return false;
  for (const [id, m] of a) {
    const n = b.get(id);
    if (!n) return false;
    if (n !== m && (n.username !== m.username || n.role !== m.role || n.avatar !== m.avatar)) return false;
  }
  return true;
}

interface DrawnItem {
  element: HTMLElement;
  view: readonly unknown[];
  destroy(): void;
  /** Null for a divider. */
  messageId: Id | null;
}

/** Where a drawing puts the scroll position. */
type Target =
  | { kind: 'bottom' }
  /** An item and the scroll position's distance from its top; the next items stand in should it leave the window. */
  | { kind: 'anchor'; key: string; offset: number; next?: ReadonlyArray<{ key: string; offset: number }> }
  | { kind: 'keep' };
/** Items below an anchor that stand in for it. */
const ANCHOR_STAND_INS = 8;
const BOTTOM: Target = { kind: 'bottom' };
const KEEP: Target = { kind: 'keep' };
const NO_MESSAGES: readonly ChatMessage[] = Object.freeze([]);
const noop = (): void => undefined;

function measureElement(el: HTMLElement, dm: boolean): number {
  const height = el.getBoundingClientRect().height;
  if (!(height > 0)) return 0;
  const style = getComputedStyle(el);
  const margins = (parseFloat(style.marginTop) || 0) + (parseFloat(style.marginBottom) || 0);
  return height + margins + (dm ? DM_EXTRA_HEIGHT : 0);
}

export class MessageList {
  private readonly o: MessageListOptions;
  private readonly dm: boolean;
  private readonly scope = new DisposableScope();
  private readonly container: HTMLElement;
  private readonly topSpacer: HTMLElement;
  private readonly content: HTMLElement;
  private readonly bottomSpacer: HTMLElement;
  private readonly jumpButton: HTMLButtonElement;
  private welcome: HTMLElement | null = null;

  private messages: readonly ChatMessage[] = NO_MESSAGES;
  private byId = new Map<Id, ChatMessage>();
  private items: TimelineItem[] = [];
  private keys: string[] = [];
  private indexOfKey = new Map<string, number>();
  private index = new HeightIndex(0);
  /** Measured heights by item key, for the items of the current window. */
  private readonly heights = new Map<string, number>();
  private readonly drawn = new Map<string, DrawnItem>();
  private first = -1;
  private end = -1;

  private loadingOlder = false;
  private loadingNewer = false;
  private seenOldest: Id | null = null;
  private seenNewest: Id | null = null;
  private seenLength = 0;
  /** The value the window's detached flag had at the last full render. */
  private wasDetached = false;
  /** Whether the channel was loaded at the last full render (a new first page sticks). */
  private loadedSeen = false;
  /** "Jump to latest" was pressed: the next attached window sticks to the bottom. */
  private stickOnAttach = false;
  private mounting = false;
  private atBottom = true;
  private shownMembers: ReadonlyMap<Id, MemberEntry> = new Map();

  private highlightId: Id | null = null;
  private highlightTimer: ReturnType<typeof setTimeout> | null = null;
  private selection: ReadonlySet<Id> | null = null;

  private frame: number | null = null;
  private mountFrame: number | null = null;
  private fullPending = false;
  /** Changes that asked for a full render, and how many of them the last one drew. */
  private changes = 0;
  private drawnChanges = -1;
  private windowPending = false;
  private windowRequested = false;
  private rendering = false;
  private afterRenderDue = false;
  /** The scroll position the list itself set last: a render that finds it there was not asked for by the reader. */
  private ownScrollTop: number | null = null;
  /** When the reader last turned the wheel, touched, pressed a key or a button on the list. */
  private readerInputAt = -Infinity;
  private resizeObserver: ResizeObserver | null = null;
  private readonly fullGuard: LoopGuard;
  private readonly windowGuard: LoopGuard;
  private destroyed = false;

  constructor(options: MessageListOptions) {
    this.o = options;
    this.dm = options.channelType === 'dm';
    this.container = document.createElement('div');
    this.container.className = 'messages-container';
    if (this.dm) this.container.classList.add('is-dm');
    if (options.isSaved) this.container.classList.add('is-saved');
    this.container.dataset.channelId = String(options.channelId);
    this.topSpacer = document.createElement('div');
    this.topSpacer.className = 'virtual-spacer-top';
    this.content = document.createElement('div');
    this.content.className = 'virtual-content';
    this.bottomSpacer = document.createElement('div');
    this.bottomSpacer.className = 'virtual-spacer-bottom';
    const anchor = document.createElement('div');
    anchor.className = 'scroll-anchor';
    this.container.append(this.topSpacer, this.content, this.bottomSpacer, anchor);
    this.jumpButton = document.createElement('button');
    this.jumpButton.type = 'button';
    this.jumpButton.className = 'scroll-to-bottom-btn';
    this.jumpButton.textContent = '↓';
    this.jumpButton.setAttribute('aria-label', translate('messageList.scrollToBottom'));
    // A guard that held renders back draws the latest state when its span ends.
    this.fullGuard = new LoopGuard(FULL_RENDER_LIMIT, FULL_GUARD_TEXT, () => this.renderAll(true));
    this.windowGuard = new LoopGuard(WINDOW_RENDER_LIMIT, WINDOW_GUARD_TEXT, () => this.renderAll(true));
  }

  mount(parent: HTMLElement): void {
    if (this.destroyed) return;
    const signal = this.scope.signal;
    this.container.addEventListener('scroll', () => this.onScroll(), { passive: true, signal });
    for (const type of ['click', 'dblclick', 'contextmenu'] as const) {
      this.container.addEventListener(type, (e) => this.onSelectingEvent(e), { capture: true, signal });
    }
    this.jumpButton.addEventListener('click', () => this.onJumpClick(), { signal });
    for (const type of ['wheel', 'touchmove', 'keydown', 'pointerdown'] as const) {
      this.container.addEventListener(type, () => (this.readerInputAt = performance.now()), { passive: true, signal });
    }
    if (typeof ResizeObserver !== 'undefined') {
      this.resizeObserver = new ResizeObserver((entries) => this.onResize(entries));
      this.resizeObserver.observe(this.content);
      this.resizeObserver.observe(this.container);
    }
    parent.append(this.container, this.jumpButton);

    const ch = this.o.channelId;
    const channelList = (s: ReturnType<typeof messageStore.getState>) => s.messagesByChannel.get(ch) ?? NO_MESSAGES;
    const identical = <T>(a: T, b: T) => a === b;
    this.scope.addCleanup(messageStore.subscribeSelector(channelList, (list) => this.onList(list), identical));
    this.scope.addCleanup(
      messageStore.subscribeSelector(
        (s) => s.hasMoreNewer.get(ch) ?? false,
        () => {
          this.loadingNewer = false;
          this.updateButton();
          this.requestFull();
        },
        identical,
      ),
    );
    this.scope.addCleanup(
      messageStore.subscribeSelector(
        (s) => s.loadedChannels.has(ch),
        (loaded) => {
          if (!loaded) this.loadedSeen = false;
        },
        identical,
      ),
    );
    window.addEventListener(STICKERS_LOADED_EVENT, () => this.requestFull(), { signal });
    this.shownMembers = memberStore.getState().members;
    this.scope.addCleanup(
      memberStore.subscribeSelector(
        (s) => s.members,
        (members) => this.onMembers(members),
        sameShownMembers,
      ),
    );
    this.noteListEdges(messageStore.selectChannelMessages(ch));

    this.mounting = true;
    try {
      this.renderAll(true);
    } finally {
      this.mounting = false;
    }
    this.mountFrame = requestAnimationFrame(() => {
      this.mountFrame = null;
      if (this.atBottom && this.items.length > 0) this.draw(BOTTOM);
      this.updateButton();
    });
  }

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    this.scope.destroy();
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    if (this.mountFrame !== null) cancelAnimationFrame(this.mountFrame);
    this.frame = this.mountFrame = null;
    this.fullGuard.destroy();
    this.windowGuard.destroy();
    if (this.highlightTimer !== null) clearTimeout(this.highlightTimer);
    this.highlightTimer = null;
    this.resizeObserver?.disconnect();
    this.resizeObserver = null;
    for (const d of this.drawn.values()) d.destroy();
    this.drawn.clear();
    this.heights.clear();
    this.container.remove();
    this.jumpButton.remove();
  }

  /** Scrolls to the message with a short highlight; false when it is not in the window. */
  scrollToMessage(id: Id): boolean {
    if (this.destroyed) return false;
    // A pending full render, or a store change not delivered yet, is drawn first.
    if (this.fullPending || messageStore.selectChannelMessages(this.o.channelId) !== this.messages) {
      this.fullPending = false;
      this.renderAll(true);
    }
    const key = `msg-${id}`;
    if (!this.indexOfKey.has(key)) return false;
    this.highlightId = id;
    if (this.highlightTimer !== null) clearTimeout(this.highlightTimer);
    this.highlightTimer = setTimeout(() => {
      this.highlightTimer = null;
      if (this.highlightId !== id) return;
      this.highlightId = null;
      this.drawn.get(key)?.element.classList.remove('highlight-flash');
    }, HIGHLIGHT_MS);
    this.measureDrawn();
    this.first = this.end = -1;
    this.draw({ kind: 'anchor', key, offset: 0 });
    const el = this.drawn.get(key)?.element;
    if (el) {
      el.classList.remove('highlight-flash');
      // A style read between the two restarts the animation.
      void el.offsetWidth;
      el.classList.add('highlight-flash');
    }
    this.updateButton();
    return true;
  }

  /** A set turns the selection mode on and marks its messages; null turns it off. */
  setSelection(ids: ReadonlySet<Id> | null): void {
    this.selection = ids;
    this.container.classList.toggle('selecting', ids !== null);
    for (const d of this.drawn.values()) {
      if (d.messageId !== null) d.element.classList.toggle('selected', ids?.has(d.messageId) ?? false);
    }
  }

  /** The element of a rendered message, or null when it is not drawn. */
  elementFor(id: Id): HTMLElement | null {
    return this.drawn.get(`msg-${id}`)?.element ?? null;
  }

  // ---- store and member changes ----

  private noteListEdges(list: readonly ChatMessage[]): void {
    const oldest = list[0]?.id ?? null;
    const newest = list[list.length - 1]?.id ?? null;
    const lengthChanged = list.length !== this.seenLength;
    // A window at its cap keeps its length while it slides: its ends tell.
    if (lengthChanged || oldest !== this.seenOldest) this.loadingOlder = false;
    if (lengthChanged || newest !== this.seenNewest) this.loadingNewer = false;
    this.seenOldest = oldest;
    this.seenNewest = newest;
    this.seenLength = list.length;
  }

  private onList(list: readonly ChatMessage[]): void {
    this.noteListEdges(list);
    this.requestFull();
  }

  private onMembers(members: ReadonlyMap<Id, MemberEntry>): void {
    const previous = this.shownMembers;
    this.shownMembers = members;
    for (const [id, m] of members) {
      const before = previous.get(id);
      if (before && before.username !== m.username) renameAuthorLabels(id, m.username, this.container);
    }
    this.requestFull();
  }

  // ---- scheduling ----

  private requestFull(): void {
    if (this.destroyed) return;
    this.changes++;
    this.fullPending = true;
    this.schedule();
  }

  private requestWindow(requested: boolean): void {
    if (this.destroyed) return;
    this.windowPending = true;
    this.windowRequested ||= requested;
    this.schedule();
  }

  private schedule(): void {
    if (this.frame === null) this.frame = requestAnimationFrame(() => this.onFrame());
  }

  private onFrame(): void {
    this.frame = null;
    if (this.destroyed) return;
    const full = this.fullPending;
    const windowRequested = this.windowRequested;
    const windowPending = this.windowPending;
    this.fullPending = this.windowPending = this.windowRequested = false;
    if (full) this.renderAll(false);
    else if (windowPending) this.renderWindow(windowRequested);
  }

  // ---- rendering ----

  private get clientHeight(): number {
    return this.container.clientHeight;
  }

  private isNearBottom(): boolean {
    const c = this.container;
    return c.scrollHeight - c.scrollTop - c.clientHeight < NEAR_BOTTOM_PX;
  }

  /**
   * The full render: rebuilds the items from the store and draws them where
   * the reader expects them. Only a render that no change asked for counts
   * against the loop guard; `force` draws whatever the guard says.
   */
  private renderAll(force: boolean): void {
    if (this.rendering || this.destroyed) return;
    const ch = this.o.channelId;
    const list = messageStore.selectChannelMessages(ch);
    const detached = messageStore.selectHasMoreNewer(ch);
    const loaded = messageStore.isChannelLoaded(ch);
    const asked = force || this.mounting || this.changes !== this.drawnChanges || list !== this.messages;
    if (!asked && !this.fullGuard.admit()) return;
    this.drawnChanges = this.changes;
    this.rendering = true;
    try {
      // The reader's place as the index knew it (what was last laid out), then the new heights.
      const placeBefore = this.items.length === 0 ? null : this.anchorAt(this.container.scrollTop, true);
      this.measureDrawn();
      // At the bottom as the reader left it, or as the layout stands now.
      const nearBottom = this.atBottom || this.isNearBottom();
      const firstPage = loaded && !this.loadedSeen;
      this.loadedSeen = loaded;
      // Sticking: at the newest end, when the reader was there before, or after a
      // first page or "Jump to latest"; a newer page of a detached window keeps the place.
      const stick =
        this.mounting || (!detached && (firstPage || this.stickOnAttach || (!this.wasDetached && nearBottom)));
      if (!detached) this.stickOnAttach = false;
      this.wasDetached = detached;
      this.rebuild(list);
      this.draw(stick ? BOTTOM : (placeBefore ?? KEEP));
      if (stick) this.atBottom = true;
    } finally {
      this.rendering = false;
    }
    this.updateButton();
    this.runAfterRender();
  }

  /** Draws the range the viewport needs when the drawn one does not cover it. */
  private renderWindow(requested: boolean): void {
    if (this.rendering || this.destroyed) return;
    if (this.items.length === 0) {
      if (!this.welcome) this.draw(KEEP);
      return;
    }
    const [f, e] = wantedRange(this.index, this.container.scrollTop, this.clientHeight);
    if (this.first >= 0 && f >= this.first && e <= this.end) return;
    if (!requested && !this.movedByReader() && !this.windowGuard.admit()) return;
    this.rendering = true;
    try {
      const place = this.anchorAt(this.container.scrollTop, false);
      this.measureDrawn();
      this.draw(place);
    } finally {
      this.rendering = false;
    }
    this.runAfterRender();
  }

  private rebuild(list: readonly ChatMessage[]): void {
    this.messages = list;
    this.byId = new Map(list.map((m) => [m.id, m]));
    this.items = buildTimelineItems(list);
    this.keys = this.items.map(itemKey);
    this.indexOfKey = new Map(this.keys.map((k, i) => [k, i]));
    this.index = new HeightIndex(this.items.length);
    for (let i = 0; i < this.items.length; i++) {
      const key = this.keys[i]!;
      this.index.set(i, this.heights.get(key) ?? estimateItemHeight(this.items[i]!, this.dm));
    }
    // Heights of items that left the window are forgotten: memory follows the window.
    for (const key of this.heights.keys()) if (!this.indexOfKey.has(key)) this.heights.delete(key);
    this.first = this.end = -1;
  }

  /** The item at a scroll position and the distance into it; with `messagesOnly` a divider gives way to its message. */
  private anchorAt(scrollTop: number, messagesOnly: boolean): Target {
    if (this.items.length === 0) return KEEP;
    let i = this.index.findIndex(scrollTop);
    if (messagesOnly) while (this.items[i]!.kind === 'divider' && i + 1 < this.items.length) i++;
    const next: Array<{ key: string; offset: number }> = [];
    for (let j = i + 1; j < Math.min(this.items.length, i + 1 + ANCHOR_STAND_INS); j++) {
      next.push({ key: this.keys[j]!, offset: scrollTop - this.index.prefixSum(j - 1) });
    }
    return { kind: 'anchor', key: this.keys[i]!, offset: scrollTop - this.index.prefixSum(i - 1), next };
  }

  private targetTop(target: Target): number {
    if (target.kind === 'bottom') return Math.max(0, this.index.total - this.clientHeight);
    if (target.kind === 'anchor') {
      for (const { key, offset } of [target, ...(target.next ?? [])]) {
        const i = this.indexOfKey.get(key);
        if (i !== undefined) return Math.max(0, this.index.prefixSum(i - 1) + offset);
      }
    }
    return this.container.scrollTop;
  }

  private setScrollTop(top: number): void {
    const c = this.container;
    if (Math.abs(c.scrollTop - top) >= 0.5) c.scrollTop = top;
    this.ownScrollTop = c.scrollTop;
  }

  /** Draws, then tells the owner once the render in progress (if any) is over. */
  private draw(target: Target): void {
    this.drawNow(target);
    this.afterRenderDue = true;
    if (!this.rendering) this.runAfterRender();
  }

  private runAfterRender(): void {
    if (!this.afterRenderDue || this.destroyed) return;
    this.afterRenderDue = false;
    this.o.onAfterRender?.();
  }

  private drawNow(target: Target): void {
    if (this.items.length === 0) {
      this.showWelcome();
      return;
    }
    if (this.welcome) {
      this.welcome.remove();
      this.welcome = null;
    }
    for (let pass = 0; pass < DRAW_PASSES; pass++) {
      const [f, e] = wantedRange(this.index, this.targetTop(target), this.clientHeight);
      if (pass > 0 && f >= this.first && e <= this.end) break;
      this.placeRange(f, e);
      this.measureDrawn();
      this.setSpacers();
      if (target.kind === 'bottom') this.setScrollTop(this.container.scrollHeight);
      else this.setScrollTop(this.targetTop(target));
      if (target.kind === 'keep') break;
    }
    this.atBottom = this.isNearBottom();
  }

  private showWelcome(): void {
    for (const d of this.drawn.values()) {
      d.element.remove();
      d.destroy();
    }
    this.drawn.clear();
    this.welcome ??= renderChannelWelcome({
      channelType: this.o.channelType,
      channelName: this.o.channelName,
      isSaved: this.o.isSaved,
      ...(this.o.partnerName !== undefined ? { partnerName: this.o.partnerName } : {}),
    });
    this.content.replaceChildren(this.welcome);
    this.topSpacer.style.height = '0px';
    this.bottomSpacer.style.height = '0px';
    this.first = 0;
    this.end = 0;
    this.atBottom = true;
  }

  private viewOf(item: TimelineItem): readonly unknown[] {
    if (item.kind === 'divider') return [item.timestamp, getLocale()];
    const replyTo = item.message.replyTo;
    const replied = replyTo !== null ? (this.byId.get(replyTo) ?? null) : null;
    return messageViewKey(item.message, item.isGrouped, replied);
  }

  private make(item: TimelineItem, view: readonly unknown[]): DrawnItem {
    if (item.kind === 'divider') {
      return { element: renderDayDivider(item.timestamp), view, destroy: noop, messageId: null };
    }
    const r = renderMessage(item.message, item.isGrouped, this.messages, this.o, this.scope.signal);
    return { element: r.element, view, destroy: r.destroy, messageId: item.message.id };
  }

  /** Puts the items [f, e) in the document, reusing the elements whose view is unchanged. */
  private placeRange(f: number, e: number): void {
    const wanted = new Set(this.keys.slice(f, e));
    for (const [key, d] of this.drawn) {
      if (wanted.has(key)) continue;
      d.element.remove();
      d.destroy();
      this.drawn.delete(key);
    }
    const elements: HTMLElement[] = [];
    for (let i = f; i < e; i++) {
      const item = this.items[i]!;
      const key = this.keys[i]!;
      const view = this.viewOf(item);
      let d = this.drawn.get(key);
      if (d && !sameViewKey(d.view, view)) {
        d.element.remove();
        d.destroy();
        d = undefined;
      }
      if (!d) {
        d = this.make(item, view);
        this.drawn.set(key, d);
      }
      if (d.messageId !== null) {
        d.element.classList.toggle('selected', this.selection?.has(d.messageId) ?? false);
        d.element.classList.toggle('highlight-flash', d.messageId === this.highlightId);
      }
      elements.push(d.element);
    }
    // Elements that stay keep their place: only new ones are inserted.
    let cursor = this.content.firstChild;
    for (const el of elements) {
      if (cursor === el) {
        cursor = cursor.nextSibling;
        continue;
      }
      this.content.insertBefore(el, cursor);
    }
    while (cursor) {
      const next: ChildNode | null = cursor.nextSibling;
      cursor.remove();
      cursor = next;
    }
    this.first = f;
    this.end = e;
  }

  /** Measures the drawn items into the cache and the index; true when a height changed. */
  private measureDrawn(): boolean {
    let changed = false;
    for (const [key, d] of this.drawn) {
      const i = this.indexOfKey.get(key);
      if (i === undefined) continue;
      const height = measureElement(d.element, this.dm);
      if (height <= 0) continue;
      this.heights.set(key, height);
      if (Math.abs(this.index.get(i) - height) > 0.01) {
        this.index.set(i, height);
        changed = true;
      }
    }
    return changed;
  }

  private setSpacers(): void {
    const { top, bottom } = spacerHeights(this.index, this.first, this.end);
    this.topSpacer.style.height = `${top}px`;
    this.bottomSpacer.style.height = `${bottom}px`;
  }

  // ---- events ----

  private onScroll(): void {
    if (this.destroyed) return;
    const c = this.container;
    const ch = this.o.channelId;
    if (c.scrollTop < OLDER_TRIGGER_PX && !this.loadingOlder && messageStore.selectHasMore(ch)) {
      this.loadingOlder = true;
      this.o.onScrollTop();
    }
    const nearBottom = this.isNearBottom();
    if (nearBottom && !this.loadingNewer && messageStore.selectHasMoreNewer(ch)) {
      this.loadingNewer = true;
      this.o.onScrollBottom();
    }
    // Only the reader's own scrolling leaves the bottom. A scroll event of a
    // position the list set itself, read after the viewport shrank (the
    // composer grew a line, say), is not the reader going up; nor is a
    // position the browser clamped while the viewport was taller for a
    // moment, with no wheel, touch, key or press of the reader's before it.
    const byReader = this.movedByReader() && performance.now() - this.readerInputAt < READER_INPUT_MS;
    if (byReader) this.atBottom = nearBottom;
    else if (this.atBottom && !nearBottom && !messageStore.selectHasMoreNewer(ch)) {
      this.setScrollTop(c.scrollHeight);
    }
    this.updateButton();
    // Whether someone else moved the position is read when the frame draws.
    this.requestWindow(false);
  }

  /** Whether the scroll position is elsewhere than where the list put it last (the reader moved it). */
  private movedByReader(): boolean {
    return this.ownScrollTop === null || Math.abs(this.container.scrollTop - this.ownScrollTop) >= 1;
  }

  private onResize(entries: readonly ResizeObserverEntry[]): void {
    if (this.destroyed || this.rendering || this.items.length === 0) return;
    const viewportChanged = entries.some((e) => e.target === this.container);
    // The place as the index knew it, before the new heights.
    const anchor = this.anchorAt(this.container.scrollTop, false);
    const changed = this.measureDrawn();
    if (!changed && !viewportChanged) return;
    this.setSpacers();
    if (this.atBottom && !messageStore.selectHasMoreNewer(this.o.channelId)) {
      this.setScrollTop(this.container.scrollHeight);
    } else {
      this.setScrollTop(this.targetTop(anchor));
    }
    this.requestWindow(true);
  }

  private onSelectingEvent(e: Event): void {
    if (this.selection === null) return;
    e.preventDefault();
    e.stopPropagation();
    if (e.type !== 'click' || !(e.target instanceof Element)) return;
    const el = e.target.closest<HTMLElement>('.message[data-message-id]');
    if (!el || !this.container.contains(el)) return;
    const id = Number(el.dataset.messageId);
    if (Number.isSafeInteger(id)) this.o.onSelectToggle(id);
  }

  private onJumpClick(): void {
    if (messageStore.selectHasMoreNewer(this.o.channelId)) {
      this.stickOnAttach = true;
      this.o.onJumpToLatest();
      return;
    }
    this.draw(BOTTOM);
    this.updateButton();
  }

  private updateButton(): void {
    if (this.destroyed) return;
    const detached = messageStore.selectHasMoreNewer(this.o.channelId);
    const b = this.jumpButton;
    b.classList.toggle('visible', detached || !this.isNearBottom());
    b.classList.toggle('has-newer', detached);
    b.title = detached ? JUMP_TO_LATEST : '';
  }
}

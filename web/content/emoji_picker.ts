// The emoji picker: every emoji of the list by category under the user's
// recent ones, drawn from the packed artwork, with a search over English
// names and Russian keywords. Its artwork rule and recent list are shared
// with the reactions.
//
// A picker holds 1,914 cells, so it keeps its cost where the eye is: the
// sections near the top get their cells at once and the others when they
// scroll near; a section out of view is skipped by layout; a cell's artwork
// is asked for when the cell comes near; and a search keeps every cell and
// section that stays where it is, moving only what changes.
import { html, render } from 'lit-html';
import { EMOJI_CATEGORIES } from 'virtual:halvo-emoji-table';
import { DisposableScope } from '../shell/disposable';
import { makeElement } from '../shell/dom';
import { translate, type TranslationKey } from '../shell/i18n';
import { emojiAssetName } from './emoji_names';
import './emoji_picker.css';

const RECENT_KEY = 'halvo:recent-emoji';
const RECENT_MAX = 24;

/** The path of an emoji's drawing: its code points in lower-case hex joined by "_". */
export function emojiImagePath(emoji: string): string {
  return `/emoji/${emojiAssetName(emoji)}.svg`;
}

/** The recently used emoji, newest first; anything unreadable counts as none. */
export function recentEmoji(): string[] {
  try {
    const raw = localStorage.getItem(RECENT_KEY);
    if (raw === null) return [];
    const value: unknown = JSON.parse(raw);
    if (!Array.isArray(value)) return [];
    return value.filter((e): e is string => typeof e === 'string').slice(0, RECENT_MAX);
  } catch {
    return [];
  }
}

/** Puts the emoji in front of the recent list, once; the list keeps 24. */
export function rememberEmoji(emoji: string): void {
  const list = [emoji, ...recentEmoji().filter((e) => e !== emoji)].slice(0, RECENT_MAX);
  try {
    localStorage.setItem(RECENT_KEY, JSON.stringify(list));
  } catch {
    // A full or refused storage only loses the recent list.
  }
}

interface EmojiInfo {
  text: string;
  /** The name, a blank and the slug with blanks for "_". */
  english: string;
  russian: string;
  lowerText: string;
}

const CATEGORY_KEYS: Readonly<Record<string, TranslationKey>> = {
  'smileys-emotion': 'emoji.catSmileys',
  'people-body': 'emoji.catPeople',
  'animals-nature': 'emoji.catNature',
  'food-drink': 'emoji.catFood',
  'travel-places': 'emoji.catTravel',
  activities: 'emoji.catActivities',
  objects: 'emoji.catObjects',
  symbols: 'emoji.catSymbols',
  flags: 'emoji.catFlags',
};

function infoOf(text: string, name: string, slug: string, russian: string): EmojiInfo {
  return { text, english: `${name} ${slug.replaceAll('_', ' ')}`, russian, lowerText: text.toLowerCase() };
}

// The search texts of the whole list, made once when the module loads.
const CATEGORIES: ReadonlyArray<{ label: TranslationKey; emoji: EmojiInfo[] }> = EMOJI_CATEGORIES.filter(
  (c) => c.key !== 'component',
).map((c) => ({
  label: CATEGORY_KEYS[c.key] ?? 'emoji.catObjects',
  emoji: c.emoji.map(([text, name, slug, russian]) => infoOf(text, name, slug, russian)),
}));
const BY_TEXT = new Map(CATEGORIES.flatMap((c) => c.emoji.map((e) => [e.text, e] as const)));

/** Whether an emoji answers a query that is already trimmed and lower-cased ("" keeps all). */
function matches(info: EmojiInfo, query: string): boolean {
  return query === '' || info.english.includes(query) || info.russian.includes(query) || info.lowerText.includes(query);
}

/**
 * Makes the parent hold exactly these nodes in this order, leaving every
 * node that stays where it is (a node taken out and put back would be styled
 * anew).
 */
function syncChildren(parent: Element, nodes: Node[]): void {
  const keep = new Set(nodes);
  for (const child of [...parent.childNodes]) if (!keep.has(child)) child.remove();
  let ref = parent.firstChild;
  for (const node of nodes) {
    if (node === ref) ref = ref.nextSibling;
    else parent.insertBefore(node, ref);
  }
}

export interface EmojiPickerOptions {
  onSelect: (emoji: string) => void;
  onClose: () => void;
}

export interface EmojiPickerHandle {
  element: HTMLElement;
  destroy: () => void;
}

/** Cells per grid row, as the style sheet lays them out; used for a section's height before layout. */
const COLUMNS = 8;
const CELL_PX = 40;

interface Section {
  label: TranslationKey;
  element: HTMLElement | null;
  grid: HTMLElement | null;
  cells: Map<string, HTMLElement>;
  /** The emoji the grid holds now, in order. */
  shown: string[];
  /** The emoji the grid is to hold. */
  wanted: string[];
}

/** Sections whose top lies within this distance of the list's top are filled before the first frame. */
const EAGER_PX = 640;
/** Drawings wait while keystrokes come closer together than this. */
const TYPING_PAUSE_MS = 150;
const LABEL_PX = 28;

export function EmojiPicker(options: EmojiPickerOptions): EmojiPickerHandle {
  const scope = new DisposableScope();
  const element = makeElement('div', { class: 'emoji-picker open' });
  render(
    html`<div class="ep-header">
        <input
          class="ep-search"
          type="text"
          autocomplete="off"
          spellcheck="false"
          placeholder=${translate('emoji.searchPlaceholder')}
        />
      </div>
      <div class="ep-scroll-area"></div>`,
    element,
  );
  const search = element.querySelector<HTMLInputElement>('.ep-search')!;
  const scrollArea = element.querySelector<HTMLElement>('.ep-scroll-area')!;
  const cellEmoji = new WeakMap<Element, string>();

  const newSection = (label: TranslationKey): Section => ({
    label,
    element: null,
    grid: null,
    cells: new Map(),
    shown: [],
    wanted: [],
  });
  const recent = newSection('emoji.catRecent');
  const categories = CATEGORIES.map((c) => newSection(c.label));
  const sectionOf = new WeakMap<Element, Section>();
  let empty: HTMLElement | null = null;

  const cellTemplate = makeElement('button', { type: 'button', class: 'ep-emoji' });
  cellTemplate.appendChild(makeElement('img', { class: 'ep-emoji-img', draggable: 'false', decoding: 'async' }));

  // A cell's drawing is asked for when the cell first comes near the visible
  // part of the list. While keystrokes come fast, the requests wait until
  // typing pauses, so that keystrokes do not queue behind drawings of results
  // that the next keystroke replaces; a single search draws at once.
  const waiting = new Set<Element>();
  let lastInput = -Infinity;
  let fastTyping = false;
  const typing = (): boolean => fastTyping && performance.now() - lastInput < TYPING_PAUSE_MS;
  let holdTimer: ReturnType<typeof setTimeout> | undefined;
  const requestArtwork = (cell: Element): void => {
    const img = cell.querySelector<HTMLImageElement>('.ep-emoji-img');
    const emoji = cellEmoji.get(cell);
    if (!img || emoji === undefined || img.hasAttribute('src')) return;
    // On the image itself: a load may end while a search holds its section out of the list.
    img.addEventListener('error', () => showAsText(img), { once: true, signal: scope.signal });
    img.src = emojiImagePath(emoji);
  };
  const releaseWaiting = (): void => {
    if (typing()) {
      holdTimer = setTimeout(releaseWaiting, TYPING_PAUSE_MS - (performance.now() - lastInput));
      return;
    }
    holdTimer = undefined;
    const held = [...waiting];
    waiting.clear();
    for (const cell of held) {
      // A cell that a later search took out asks again when it comes back.
      if (cell.isConnected) requestArtwork(cell);
      else artwork.observe(cell);
    }
  };
  const artwork = new IntersectionObserver(
    (entries) => {
      const hold = typing();
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        artwork.unobserve(entry.target);
        if (hold) waiting.add(entry.target);
        else requestArtwork(entry.target);
      }
      if (waiting.size > 0 && holdTimer === undefined) holdTimer = setTimeout(releaseWaiting, TYPING_PAUSE_MS);
    },
    { root: scrollArea, rootMargin: '120px 0px' },
  );
  scope.addCleanup(() => {
    artwork.disconnect();
    clearTimeout(holdTimer);
  });

  // An emoji without a drawing shows its text in place of the image.
  function showAsText(img: HTMLImageElement): void {
    const cell = img.parentElement;
    img.remove();
    if (!cell) return;
    cell.textContent = cellEmoji.get(cell) ?? img.alt;
    cell.classList.add('ep-emoji-text');
  }

  function cellFor(section: Section, text: string): HTMLElement {
    let cell = section.cells.get(text);
    if (!cell) {
      cell = cellTemplate.cloneNode(true) as HTMLElement;
      cell.title = text;
      const img = cell.firstChild as HTMLImageElement;
      img.alt = text;
      cellEmoji.set(cell, text);
      section.cells.set(text, cell);
      artwork.observe(cell);
    }
    return cell;
  }

  function sectionElement(section: Section): { element: HTMLElement; grid: HTMLElement } {
    if (!section.element || !section.grid) {
      section.element = makeElement('div', { class: 'ep-section' });
      section.grid = makeElement('div', { class: 'ep-grid' });
      section.element.append(
        makeElement('div', { class: 'ep-category-label' }, translate(section.label)),
        section.grid,
      );
    }
    return { element: section.element, grid: section.grid };
  }

  // A section away from the top gets its cells when it comes near the visible part of the list.
  const sectionsNear = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        const section = sectionOf.get(entry.target);
        if (!entry.isIntersecting || !section) continue;
        sectionsNear.unobserve(entry.target);
        fillGrid(section);
      }
    },
    { root: scrollArea, rootMargin: '320px 0px' },
  );
  scope.addCleanup(() => sectionsNear.disconnect());

  function fillGrid(section: Section): void {
    const { grid } = sectionElement(section);
    const texts = section.wanted;
    if (texts.length === section.shown.length && texts.every((t, i) => t === section.shown[i])) return;
    syncChildren(
      grid,
      texts.map((t) => cellFor(section, t)),
    );
    section.shown = texts;
  }

  /**
   * Sets what the section shows. Near the top its cells go in now; further
   * down it is left empty at its coming height and filled once it nears.
   */
  function place(section: Section, list: EmojiInfo[], now: boolean): HTMLElement {
    const { element: el, grid } = sectionElement(section);
    section.wanted = list.map((e) => e.text);
    const height = Math.ceil(list.length / COLUMNS) * CELL_PX;
    grid.style.setProperty('min-height', `${height}px`);
    el.style.setProperty('contain-intrinsic-size', `${height + LABEL_PX}px`);
    if (now) {
      sectionsNear.unobserve(el);
      fillGrid(section);
      return el;
    }
    if (section.shown.length > 0) {
      grid.replaceChildren();
      section.shown = [];
    }
    sectionOf.set(el, section);
    sectionsNear.observe(el);
    return el;
  }

  function renderSections(): void {
    const query = search.value.trim().toLowerCase();
    const out: HTMLElement[] = [];
    const recentInfos = recentEmoji().map((t) => BY_TEXT.get(t) ?? infoOf(t, '', '', ''));
    const lists: Array<[Section, EmojiInfo[]]> = [
      [recent, recentInfos],
      ...categories.map((s, i): [Section, EmojiInfo[]] => [s, CATEGORIES[i]!.emoji]),
    ];
    let top = 0;
    for (const [section, all] of lists) {
      const kept = query === '' ? all : all.filter((e) => matches(e, query));
      if (kept.length === 0) continue;
      out.push(place(section, kept, top < EAGER_PX));
      top += Math.ceil(kept.length / COLUMNS) * CELL_PX + LABEL_PX;
    }
    if (out.length === 0) {
      empty ??= makeElement('div', { class: 'ep-empty' }, translate('emoji.noResults'));
      out.push(empty);
    }
    syncChildren(scrollArea, out);
    scrollArea.scrollTop = 0;
  }

  scope.onEvent(search, 'input', () => {
    const now = performance.now();
    fastTyping = now - lastInput < TYPING_PAUSE_MS;
    lastInput = now;
    renderSections();
  });
  scope.onEvent(element, 'keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.stopPropagation();
    options.onClose();
  });
  scope.onEvent(scrollArea, 'click', (e) => {
    const cell = (e.target as Element | null)?.closest?.('.ep-emoji');
    const emoji = cell ? cellEmoji.get(cell) : undefined;
    if (emoji === undefined) return;
    rememberEmoji(emoji);
    options.onSelect(emoji);
  });
  renderSections();
  const frame = requestAnimationFrame(() => search.focus());
  scope.addCleanup(() => cancelAnimationFrame(frame));

  return {
    element,
    destroy: () => {
      scope.destroy();
      element.remove();
    },
  };
}

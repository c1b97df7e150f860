// The lightbox's rules that do not depend on the page: zoom about the
// pointer, the pan bound, the transform, the stored video volume and the
// gallery list that grows while the lightbox is open.

export const ZOOM_STEP = 1.12;
export const ZOOM_MIN = 0.2;
export const ZOOM_MAX = 8;
/** Pointer travel beyond this, on either axis, makes a press a drag. */
export const DRAG_THRESHOLD_PX = 2;
export const VIDEO_VOLUME_KEY = 'halvo-video-lightbox-volume';

export interface Pan {
  x: number;
  y: number;
}

export interface ZoomView {
  zoom: number;
  pan: Pan;
}

/**
 * One wheel notch with Ctrl held: up (delta below 0) zooms in, down zooms
 * out, clamped, keeping the point under the pointer fixed. `pointer` is the
 * pointer's offset from the overlay's centre.
 */
export function zoomByWheel(view: ZoomView, deltaY: number, pointer: Pan): ZoomView {
  const old = view.zoom;
  const next = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, deltaY < 0 ? old * ZOOM_STEP : old / ZOOM_STEP));
  const ratio = next / old;
  return {
    zoom: next,
    pan: { x: pointer.x * (1 - ratio) + view.pan.x * ratio, y: pointer.y * (1 - ratio) + view.pan.y * ratio },
  };
}

/** At zoom 1 or below there is no pan; above, the image's edge may not come inside the view. */
export function clampPan(pan: Pan, zoom: number, width: number, height: number): Pan {
  if (zoom <= 1) return { x: 0, y: 0 };
  const maxX = (width * (zoom - 1)) / 2;
  const maxY = (height * (zoom - 1)) / 2;
  return { x: Math.min(maxX, Math.max(-maxX, pan.x)), y: Math.min(maxY, Math.max(-maxY, pan.y)) };
}

export function transformText(view: ZoomView): string {
  if (view.zoom === 1 && view.pan.x === 0 && view.pan.y === 0) return 'none';
  return `translate(${view.pan.x}px, ${view.pan.y}px) scale(${view.zoom})`;
}

export function zoomLabel(zoom: number): string {
  return `${Math.round(zoom * 100)}%`;
}

export function isDrag(dx: number, dy: number): boolean {
  return Math.abs(dx) > DRAG_THRESHOLD_PX || Math.abs(dy) > DRAG_THRESHOLD_PX;
}

/** The stored volume: 1 when missing or not a number, else clamped to 0..1. */
export function parseStoredVolume(text: string | null): number {
  if (text === null) return 1;
  const value = Number.parseFloat(text);
  if (!Number.isFinite(value)) return 1;
  return Math.min(1, Math.max(0, value));
}

export interface GalleryItem {
  type: 'image' | 'video';
  src: string;
  filename: string;
  mime: string;
  needsProxy: boolean;
}

/** The lightbox's list, with the shown index and the index it opened at. */
export class Gallery {
  private list: GalleryItem[];

  constructor(
    items: readonly GalleryItem[],
    public index: number,
    public anchor = index,
  ) {
    this.list = [...items];
  }

  get items(): readonly GalleryItem[] {
    return this.list;
  }

  get current(): GalleryItem | undefined {
    return this.list[this.index];
  }

  /** The index to go to, or null when going there does nothing. */
  target(i: number): number | null {
    if (this.list.length <= 1 || i < 0 || i >= this.list.length || i === this.index) return null;
    return i;
  }

  /** Older media in front: the shown and anchor items keep their place in the list. */
  insertFront(items: readonly GalleryItem[]): void {
    if (items.length === 0) return;
    this.list = [...items, ...this.list];
    this.index += items.length;
    this.anchor += items.length;
  }

  /** Newer media right after the anchor item; the shown index moves when it lies behind. */
  insertAfterAnchor(items: readonly GalleryItem[]): void {
    if (items.length === 0) return;
    const at = this.anchor + 1;
    this.list = [...this.list.slice(0, at), ...items, ...this.list.slice(at)];
    if (this.index >= at) this.index += items.length;
  }
}

/** Older history is asked for once the shown item is this close to the front of the list. */
export const PAGE_BACK_WITHIN = 5;

/** Whether the shown index is near enough to the front that older media should be fetched. */
export function nearsFront(index: number): boolean {
  return index < PAGE_BACK_WITHIN;
}

/** A video time as minutes and two-digit seconds; "0:00" for a time that is not finite. */
export function clockText(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '0:00';
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** The played fraction of a finite duration, 0 otherwise. */
export function playedFraction(current: number, duration: number): number {
  if (!Number.isFinite(duration) || duration <= 0 || !Number.isFinite(current)) return 0;
  return Math.min(1, Math.max(0, current / duration));
}

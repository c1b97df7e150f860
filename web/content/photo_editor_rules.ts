// The photo editor's measures and geometry, apart from the canvas: the
// working size, fitting to the screen, the crop frame's handles and limits,
// the shapes, the slider dot, the exported type and name, and the undo stack.

export const MAX_SIDE = 1600;
export const UNDO_DEPTH = 8;
/** The crop frame never gets smaller than this share of the image's width and height. */
export const MIN_CROP_SHARE = 0.1;
export const HANDLE_GRAB_PX = 26;
export const HANDLE_SIZE_PX = 16;
/** A shape needs a drag of at least this many canvas pixels in x or y. */
export const MIN_SHAPE_DRAG = 3;
export const JPEG_QUALITY = 0.92;
const FIT_MARGIN = 16;
const FIT_MIN = 50;

export const SWATCHES = [
  '#ffffff',
  '#ff453a',
  '#ff9f0a',
  '#ffd60a',
  '#34c759',
  '#0a84ff',
  '#bf5af2',
  '#000000',
] as const;

export type Tool = 'none' | 'crop' | 'pen' | 'text' | 'shape';
export type ShapeKind = 'circle' | 'rect' | 'star' | 'cloud' | 'arrow';
export const SHAPE_KINDS: readonly ShapeKind[] = ['circle', 'rect', 'star', 'cloud', 'arrow'];

export interface SizeRange {
  key: string;
  fallback: number;
  min: number;
  max: number;
}

export const PEN_SIZE: SizeRange = { key: 'photoEditorPenSize', fallback: 10, min: 2, max: 30 };
export const TEXT_SIZE: SizeRange = { key: 'photoEditorTextSize', fallback: 42, min: 16, max: 90 };
export const SHAPE_SIZE: SizeRange = { key: 'photoEditorShapeSize', fallback: 7, min: 2, max: 26 };
export const PEN_COLOR_KEY = 'photoEditorPenColor';
export const TEXT_COLOR_KEY = 'photoEditorTextColor';
export const SHAPE_COLOR_KEY = 'photoEditorShapeColor';

/** A stored colour when it is one of the swatches, else white. */
export function swatchOrDefault(value: unknown): string {
  return typeof value === 'string' && (SWATCHES as readonly string[]).includes(value) ? value : SWATCHES[0];
}

/** A stored size as a whole number within its range; anything but a finite number gives the default. */
export function sizeWithin(value: unknown, range: SizeRange): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return range.fallback;
  return Math.min(range.max, Math.max(range.min, Math.round(value)));
}

export function isEditableImage(file: { type: string }): boolean {
  return file.type.startsWith('image/') && file.type !== 'image/gif';
}

/** The working canvas size: the image scaled down so that its longest side is at most 1,600 px. */
export function baseSize(width: number, height: number): { width: number; height: number } {
  const s = Math.min(1, MAX_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * s)), height: Math.max(1, Math.round(height * s)) };
}

/** The displayed size of a canvas in an area: its aspect kept, filling the box's width or height. */
export function fitDisplay(
  areaWidth: number,
  areaHeight: number,
  canvasWidth: number,
  canvasHeight: number,
): { width: number; height: number; scale: number } {
  const boxW = Math.max(FIT_MIN, areaWidth - FIT_MARGIN);
  const boxH = Math.max(FIT_MIN, areaHeight - FIT_MARGIN);
  const width = canvasWidth / canvasHeight > boxW / boxH ? boxW : (boxH * canvasWidth) / canvasHeight;
  const height = (width * canvasHeight) / canvasWidth;
  return { width, height, scale: width / canvasWidth };
}

/** n screen pixels in canvas pixels. */
export function screenToCanvas(n: number, scale: number): number {
  return n / Math.max(0.02, scale);
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export type CropGrab = 'tl' | 'tr' | 'bl' | 'br' | 'move';

/** What a press at (px, py) grabs: a corner within the grab radius (canvas px), else the frame when inside. */
export function cropGrabAt(rect: Rect, px: number, py: number, radius: number): CropGrab | null {
  const corners: Array<[CropGrab, number, number]> = [
    ['tl', rect.x, rect.y],
    ['tr', rect.x + rect.w, rect.y],
    ['bl', rect.x, rect.y + rect.h],
    ['br', rect.x + rect.w, rect.y + rect.h],
  ];
  for (const [grab, cx, cy] of corners) {
    if (Math.hypot(px - cx, py - cy) <= radius) return grab;
  }
  if (px >= rect.x && px <= rect.x + rect.w && py >= rect.y && py <= rect.y + rect.h) return 'move';
  return null;
}

/** The frame after a drag of (dx, dy) from where it was at the press, kept within the image. */
export function dragCrop(start: Rect, grab: CropGrab, dx: number, dy: number, width: number, height: number): Rect {
  let { x, y, w, h } = start;
  if (grab === 'move') {
    x += dx;
    y += dy;
  } else {
    if (grab === 'tl' || grab === 'bl') {
      x += dx;
      w -= dx;
    } else {
      w += dx;
    }
    if (grab === 'tl' || grab === 'tr') {
      y += dy;
      h -= dy;
    } else {
      h += dy;
    }
  }
  w = Math.min(width, Math.max(width * MIN_CROP_SHARE, w));
  h = Math.min(height, Math.max(height * MIN_CROP_SHARE, h));
  x = Math.min(width - w, Math.max(0, x));
  y = Math.min(height - h, Math.max(0, y));
  return { x, y, w, h };
}

/** The pixel rectangle a crop cuts out, or null when the frame is the whole image. */
export function cropArea(rect: Rect, width: number, height: number): Rect | null {
  const full =
    Math.abs(rect.x) <= 0.5 &&
    Math.abs(rect.y) <= 0.5 &&
    Math.abs(rect.w - width) <= 1 &&
    Math.abs(rect.h - height) <= 1;
  if (full) return null;
  const x = Math.max(0, Math.round(rect.x));
  const y = Math.max(0, Math.round(rect.y));
  return {
    x,
    y,
    w: Math.max(1, Math.min(width - x, Math.round(rect.w))),
    h: Math.max(1, Math.min(height - y, Math.round(rect.h))),
  };
}

export interface Point {
  x: number;
  y: number;
}

/** The box spanned by two points. */
export function spanBox(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(b.x - a.x), h: Math.abs(b.y - a.y) };
}

/** Whether a drag is long enough to draw a shape. */
export function isShapeDrag(a: Point, b: Point): boolean {
  return Math.abs(b.x - a.x) >= MIN_SHAPE_DRAG || Math.abs(b.y - a.y) >= MIN_SHAPE_DRAG;
}

/** The star's ten points around the box centre, outer and inner in turn, starting at the top. */
export function starPoints(box: Rect): Point[] {
  const cx = box.x + box.w / 2;
  const cy = box.y + box.h / 2;
  const outer = Math.min(box.w, box.h) / 2;
  const inner = outer * 0.382;
  return Array.from({ length: 10 }, (_, i) => {
    const r = i % 2 === 0 ? outer : inner;
    const a = (Math.PI / 5) * i - Math.PI / 2;
    return { x: cx + r * Math.cos(a), y: cy + r * Math.sin(a) };
  });
}

export interface CloudShape {
  base: Rect & { radius: number };
  puffs: Array<Point & { r: number }>;
}

/** The cloud: a rounded base over the lower 55 % of the box and three puffs on it. */
export function cloudShape(box: Rect): CloudShape {
  const y2 = box.y + 0.45 * box.h;
  const h2 = 0.55 * box.h;
  return {
    base: { x: box.x, y: y2, w: box.w, h: h2, radius: Math.min(h2 / 2, 0.5 * box.w) },
    puffs: [
      { x: box.x + 0.26 * box.w, y: y2 + 0.3 * h2, r: 0.32 * box.h },
      { x: box.x + 0.52 * box.w, y: y2 + 0.05 * h2, r: 0.4 * box.h },
      { x: box.x + 0.76 * box.w, y: y2 + 0.3 * h2, r: 0.3 * box.h },
    ],
  };
}

export interface ArrowShape {
  shaftEnd: Point;
  head: [Point, Point, Point];
}

/** The arrow from start to end: the shaft stops half a head short of the tip; the head is a triangle. */
export function arrowShape(start: Point, end: Point, size: number): ArrowShape {
  const theta = Math.atan2(end.y - start.y, end.x - start.x);
  const len = Math.max(14, size * 3.2);
  const back = (a: number): Point => ({ x: end.x - len * Math.cos(a), y: end.y - len * Math.sin(a) });
  return {
    shaftEnd: { x: end.x - (len / 2) * Math.cos(theta), y: end.y - (len / 2) * Math.sin(theta) },
    head: [{ ...end }, back(theta - Math.PI / 7), back(theta + Math.PI / 7)],
  };
}

/** The width of a size slider's dot: f is 0.3 for text and 1 otherwise. */
export function sliderDotPx(value: number, f: number): number {
  return Math.round(Math.min(34, Math.max(6, 6 + value * f)));
}

/** The text's outline colour: white around black text, black around any other. */
export function textOutlineColor(color: string): string {
  return color.toLowerCase() === '#000000' ? '#ffffff' : '#000000';
}

/** The type and name of the edited file: PNG stays PNG, everything else becomes JPEG. */
export function exportedFile(name: string, type: string): { name: string; type: 'image/png' | 'image/jpeg' } {
  const png = type === 'image/png';
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  return { name: `${stem}${png ? '.png' : '.jpg'}`, type: png ? 'image/png' : 'image/jpeg' };
}

/** The last states before each change, the oldest dropped beyond the depth. */
export class UndoStack<T> {
  private readonly items: T[] = [];
  constructor(private readonly depth: number = UNDO_DEPTH) {}

  push(item: T): void {
    this.items.push(item);
    if (this.items.length > this.depth) this.items.shift();
  }

  pop(): T | undefined {
    return this.items.pop();
  }

  get size(): number {
    return this.items.length;
  }
}

import { describe, expect, it } from 'vitest';
import {
  arrowShape,
  baseSize,
  cloudShape,
  cropArea,
  cropGrabAt,
  dragCrop,
  exportedFile,
  fitDisplay,
  isEditableImage,
  isShapeDrag,
  PEN_SIZE,
  sizeWithin,
  sliderDotPx,
  starPoints,
  swatchOrDefault,
  textOutlineColor,
  UndoStack,
} from './photo_editor_rules';

describe('photo editor measures', () => {
  it.each([
    [4000, 3000, 1600, 1200],
    [3000, 4000, 1200, 1600],
    [800, 600, 800, 600],
    [5000, 2, 1600, 1],
    [1601, 1601, 1600, 1600],
  ])('works on %i × %i as %i × %i', (w, h, bw, bh) => {
    expect(baseSize(w, h)).toEqual({ width: bw, height: bh });
  });

  it.each([
    ['image/jpeg', true],
    ['image/png', true],
    ['image/webp', true],
    ['image/gif', false],
    ['video/mp4', false],
  ])('edits %s: %s', (type, editable) => {
    expect(isEditableImage({ type })).toBe(editable);
  });

  it.each([
    ['photo.jpeg', 'image/jpeg', 'photo.jpg', 'image/jpeg'],
    ['shot.png', 'image/png', 'shot.png', 'image/png'],
    ['a.b.webp', 'image/webp', 'a.b.jpg', 'image/jpeg'],
    ['noext', 'image/png', 'noext.png', 'image/png'],
    ['.hidden', 'image/jpeg', '.hidden.jpg', 'image/jpeg'],
  ])('exports %s (%s) as %s', (name, type, outName, outType) => {
    expect(exportedFile(name, type)).toEqual({ name: outName, type: outType });
  });

  it('fits a wide canvas to the width and a tall one to the height, never below 50 px', () => {
    expect(fitDisplay(816, 616, 1600, 800)).toEqual({ width: 800, height: 400, scale: 0.5 });
    const tall = fitDisplay(816, 416, 300, 600);
    expect([tall.width, tall.height]).toEqual([200, 400]);
    expect(fitDisplay(10, 10, 100, 100).width).toBe(50);
  });

  it('keeps stored colours to the swatches and sizes to their range', () => {
    expect(swatchOrDefault('#ff453a')).toBe('#ff453a');
    expect(swatchOrDefault('#123456')).toBe('#ffffff');
    expect(sizeWithin(99, PEN_SIZE)).toBe(30);
    expect(sizeWithin(1, PEN_SIZE)).toBe(2);
    expect(sizeWithin(Number.NaN, PEN_SIZE)).toBe(10);
    expect(sliderDotPx(10, 1)).toBe(16);
    expect(sliderDotPx(90, 0.3)).toBe(33);
    expect(sliderDotPx(30, 1)).toBe(34);
    expect(textOutlineColor('#000000')).toBe('#ffffff');
    expect(textOutlineColor('#ffd60a')).toBe('#000000');
  });
});

describe('the crop frame', () => {
  const full = { x: 0, y: 0, w: 1000, h: 500 };

  it('grabs a corner first, then the frame, else nothing', () => {
    expect(cropGrabAt(full, 10, 10, 26)).toBe('tl');
    expect(cropGrabAt(full, 990, 490, 26)).toBe('br');
    expect(cropGrabAt(full, 500, 250, 26)).toBe('move');
    const small = { x: 100, y: 100, w: 200, h: 100 };
    expect(cropGrabAt(small, 50, 50, 26)).toBeNull();
    expect(cropGrabAt(small, 300, 95, 26)).toBe('tr');
  });

  it('stops a corner dragged past the opposite edge at 10 % of the image', () => {
    expect(dragCrop(full, 'tl', 2000, 2000, 1000, 500)).toEqual({ x: 900, y: 450, w: 100, h: 50 });
    expect(dragCrop(full, 'br', -5000, -5000, 1000, 500)).toEqual({ x: 0, y: 0, w: 100, h: 50 });
  });

  it('moves the frame within the image', () => {
    const start = { x: 100, y: 100, w: 200, h: 100 };
    expect(dragCrop(start, 'move', 50, -30, 1000, 500)).toEqual({ x: 150, y: 70, w: 200, h: 100 });
    expect(dragCrop(start, 'move', 5000, 5000, 1000, 500)).toEqual({ x: 800, y: 400, w: 200, h: 100 });
  });

  it('cuts nothing for the whole image and whole pixels otherwise', () => {
    expect(cropArea({ x: 0.4, y: -0.3, w: 1000.8, h: 499.2 }, 1000, 500)).toBeNull();
    expect(cropArea({ x: 10.4, y: 20.6, w: 200.5, h: 100.2 }, 1000, 500)).toEqual({ x: 10, y: 21, w: 201, h: 100 });
    expect(cropArea({ x: 900.2, y: 0, w: 100, h: 50 }, 1000, 500)).toEqual({ x: 900, y: 0, w: 100, h: 50 });
  });
});

describe('the shapes', () => {
  it('needs a drag of 3 px in x or y', () => {
    expect(isShapeDrag({ x: 10, y: 10 }, { x: 12, y: 12 })).toBe(false);
    expect(isShapeDrag({ x: 10, y: 10 }, { x: 10, y: 13 })).toBe(true);
  });

  it('gives the star ten points starting at the top, inner radius 0.382 of the outer', () => {
    const pts = starPoints({ x: 0, y: 0, w: 200, h: 100 });
    expect(pts).toHaveLength(10);
    expect(pts[0]!.x).toBeCloseTo(100);
    expect(pts[0]!.y).toBeCloseTo(0);
    expect(Math.hypot(pts[1]!.x - 100, pts[1]!.y - 50)).toBeCloseTo(50 * 0.382);
  });

  it('keeps the cloud base corner within half its width and height', () => {
    const wide = cloudShape({ x: 0, y: 0, w: 400, h: 100 });
    expect(wide.base.y).toBeCloseTo(45);
    expect(wide.base.h).toBeCloseTo(55);
    expect(wide.base.radius).toBeCloseTo(27.5);
    expect(cloudShape({ x: 0, y: 0, w: 20, h: 200 }).base.radius).toBe(10);
    expect(wide.puffs[1]!.x).toBeCloseTo(208);
    expect(wide.puffs[1]!.y).toBeCloseTo(45 + 0.05 * 55);
    expect(wide.puffs[1]!.r).toBeCloseTo(40);
  });

  it('stops the arrow shaft half a head before the tip', () => {
    const a = arrowShape({ x: 0, y: 0 }, { x: 100, y: 0 }, 2);
    expect(a.shaftEnd).toEqual({ x: 93, y: 0 });
    expect(a.head[0]).toEqual({ x: 100, y: 0 });
    expect(a.head[1].x).toBeCloseTo(100 - 14 * Math.cos(Math.PI / 7));
    expect(arrowShape({ x: 0, y: 0 }, { x: 100, y: 0 }, 10).shaftEnd.x).toBe(84);
  });
});

describe('the undo stack', () => {
  it('keeps the last eight states', () => {
    const stack = new UndoStack<number>();
    for (let i = 1; i <= 9; i++) stack.push(i);
    expect(stack.size).toBe(8);
    const popped: number[] = [];
    for (let v = stack.pop(); v !== undefined; v = stack.pop()) popped.push(v);
    expect(popped).toEqual([9, 8, 7, 6, 5, 4, 3, 2]);
  });
});

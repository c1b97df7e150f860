import { describe, expect, it } from 'vitest';
import {
  Gallery,
  clampPan,
  isDrag,
  parseStoredVolume,
  transformText,
  zoomByWheel,
  zoomLabel,
  type GalleryItem,
  type ZoomView,
} from './lightbox_rules';

const origin = { x: 0, y: 0 };
function wheel(notches: number, deltaY: number, start: ZoomView = { zoom: 1, pan: origin }): ZoomView {
  let view = start;
  for (let i = 0; i < notches; i++) view = zoomByWheel(view, deltaY, origin);
  return view;
}

describe('lightbox zoom and pan', () => {
  it.each([
    [10, -100, 1.12 ** 10],
    [18, -100, 1.12 ** 18],
    [19, -100, 8],
    [40, -100, 8],
    [20, 100, 0.2],
  ])('%s notches of %s give zoom %s', (notches, delta, want) => {
    expect(wheel(notches, delta).zoom).toBeCloseTo(want, 6);
  });

  it('keeps the point under the pointer fixed', () => {
    const pointer = { x: 100, y: -40 };
    const before: ZoomView = { zoom: 2, pan: { x: 10, y: 5 } };
    const after = zoomByWheel(before, -1, pointer);
    // The image point under the pointer: (pointer - pan) / zoom, the same before and after.
    expect((pointer.x - after.pan.x) / after.zoom).toBeCloseTo((pointer.x - before.pan.x) / before.zoom);
    expect((pointer.y - after.pan.y) / after.zoom).toBeCloseTo((pointer.y - before.pan.y) / before.zoom);
  });

  it.each([
    [{ x: 50, y: 50 }, 1, { x: 0, y: 0 }],
    [{ x: 50, y: 50 }, 0.5, { x: 0, y: 0 }],
    [{ x: 500, y: -500 }, 2, { x: 200, y: -150 }],
    [{ x: -10, y: 20 }, 2, { x: -10, y: 20 }],
  ])('clamps pan %j at zoom %s on a 400 x 300 image', (pan, zoom, want) => {
    expect(clampPan(pan, zoom, 400, 300)).toEqual(want);
  });

  it('writes the transform, the label and the drag threshold', () => {
    expect(transformText({ zoom: 1, pan: origin })).toBe('none');
    expect(transformText({ zoom: 2, pan: { x: 3, y: -4 } })).toBe('translate(3px, -4px) scale(2)');
    expect(zoomLabel(1.12 ** 10)).toBe('311%');
    expect([isDrag(2, 2), isDrag(3, 0), isDrag(0, -3)]).toEqual([false, true, true]);
  });

  it.each([
    [null, 1],
    ['loud', 1],
    ['1.7', 1],
    ['-0.2', 0],
    ['0.35', 0.35],
    ['0', 0],
  ])('stored volume %s plays at %s', (text, want) => {
    expect(parseStoredVolume(text)).toBe(want);
  });
});

describe('lightbox gallery', () => {
  const item = (src: string): GalleryItem => ({
    type: 'image',
    src,
    filename: src,
    mime: 'image/*',
    needsProxy: false,
  });

  it('keeps the shown item while older media come in front and newer ones after the anchor', () => {
    const g = new Gallery([item('c'), item('d'), item('e')], 1);
    g.insertFront([item('a'), item('b')]);
    expect([g.index, g.anchor, g.current?.src]).toEqual([3, 3, 'd']);
    g.insertAfterAnchor([item('d1'), item('d2')]);
    expect(g.items.map((i) => i.src)).toEqual(['a', 'b', 'c', 'd', 'd1', 'd2', 'e']);
    expect(g.current?.src).toBe('d');
    g.index = 6;
    g.insertAfterAnchor([item('d3')]);
    expect(g.current?.src).toBe('e');
  });

  it.each([
    ['one item', [item('a')], 0, 1, null],
    ['before the first', [item('a'), item('b')], 0, -1, null],
    ['after the last', [item('a'), item('b')], 1, 2, null],
    ['the shown one', [item('a'), item('b')], 1, 1, null],
    ['the next', [item('a'), item('b')], 0, 1, 1],
  ])('going to an index: %s', (_name, items, index, to, want) => {
    expect(new Gallery(items, index).target(to)).toBe(want);
  });
});

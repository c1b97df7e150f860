import { describe, expect, it } from 'vitest';
import { IconTable, INACTIVE_BAR_COLOUR, renderIcon, renderSignalBars } from './icons';

const NAMES =
  'mic, mic-off, headphones, headphones-off, camera, camera-off, monitor, smartphone, monitor-off, phone, phone-off, phone-hangup, phone-incoming, phone-outgoing, phone-missed, volume-2, volume-x, pin, pin-off, users, user-plus, user-minus, user-check, message-circle, layout-grid, settings, smile, send, reply, forward, pencil, trash-2, file-text, download, chevron-down, chevron-right, x, eye, eye-off, play, pause, music, shuffle, skip-forward, repeat-1, repeat, skip-back, list-music, upload, check, external-link, loader, arrow-right, hash, triangle-alert, user, palette, bell, bell-off, at-sign-off, keyboard, scroll-text, image, signal, log-out, globe, zap, arrow-left, chevron-left, at-sign, copy, video, maximize, minimize, link, plus, log-in, upload-cloud, refresh-cw, crown, shield, star, bookmark, search, paperclip, message-dots, messages-square, zoom-in, zoom-out, folder-plus, newspaper, bar-chart-2, more-vertical, more-horizontal, crop, rotate-cw, undo-2, type, circle, square, cloud, arrow-up-right'.split(
    ', ',
  );

describe('IconTable', () => {
  it('holds the 102 names in table order', () => {
    expect(Object.keys(IconTable)).toEqual(NAMES);
  });

  it('draws every icon with its own elements, filled only in the current colour', () => {
    const allowed = new Set(['path', 'line', 'polyline', 'polygon', 'circle', 'rect']);
    for (const name of NAMES) {
      const svg = renderIcon(name);
      const parts = [...svg.children];
      expect(parts.length, name).toBeGreaterThan(0);
      // Every tag of the markup became an element: nothing was silently skipped.
      expect(parts.length, name).toBe((IconTable[name]!.match(/<[a-z]/g) ?? []).length);
      for (const el of parts) {
        expect(allowed.has(el.tagName.toLowerCase()), `${name}: ${el.tagName}`).toBe(true);
        expect(el.namespaceURI).toBe('http://www.w3.org/2000/svg');
        const fill = el.getAttribute('fill');
        expect(fill === null || fill === 'currentColor', name).toBe(true);
        expect(el.hasAttribute('stroke-width') || el.hasAttribute('style'), name).toBe(false);
      }
    }
  });
});

describe('renderIcon', () => {
  it('builds the frame with its attributes in order and a new element per call', () => {
    const svg = renderIcon('pin', 14);
    expect(svg.getAttributeNames()).toEqual([
      'viewBox',
      'width',
      'height',
      'fill',
      'stroke',
      'stroke-width',
      'stroke-linecap',
      'stroke-linejoin',
      'aria-hidden',
      'data-icon',
      'class',
    ]);
    expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
    expect(svg.getAttribute('width')).toBe('14');
    expect(svg.getAttribute('height')).toBe('14');
    expect(svg.getAttribute('stroke')).toBe('currentColor');
    expect(svg.getAttribute('class')).toBe('icon');
    expect(renderIcon('pin')).not.toBe(renderIcon('pin'));
    expect(renderIcon('pin').getAttribute('width')).toBe('24');
  });

  it('gives an empty frame for an unknown name', () => {
    for (const name of ['no-such-icon', 'toString', '__proto__']) {
      const svg = renderIcon(name);
      expect(svg.childNodes).toHaveLength(0);
      expect(svg.getAttribute('data-icon')).toBe(name);
    }
  });
});

describe('renderSignalBars', () => {
  const fills = (n: number) => [...renderSignalBars(n, '#23a55a').children].map((r) => r.getAttribute('fill'));

  it.each([
    [0, [INACTIVE_BAR_COLOUR, INACTIVE_BAR_COLOUR, INACTIVE_BAR_COLOUR, INACTIVE_BAR_COLOUR]],
    [2, ['#23a55a', '#23a55a', INACTIVE_BAR_COLOUR, INACTIVE_BAR_COLOUR]],
    [4, ['#23a55a', '#23a55a', '#23a55a', '#23a55a']],
    [9, ['#23a55a', '#23a55a', '#23a55a', '#23a55a']],
  ])('with %i filled', (n, expected) => {
    expect(fills(n)).toEqual(expected);
  });

  it('draws four bottom-aligned bars on a 22 by 16 box', () => {
    const svg = renderSignalBars(1, 'red', 14);
    expect(svg.getAttribute('viewBox')).toBe('0 0 22 16');
    expect(svg.getAttribute('width')).toBe('14');
    expect(svg.hasAttribute('class')).toBe(false);
    const geometry = [...svg.children].map((r) =>
      ['x', 'y', 'width', 'height', 'rx'].map((a) => r.getAttribute(a)).join(' '),
    );
    expect(geometry).toEqual(['2 12 3 4 0.5', '7 8 3 8 0.5', '12 4 3 12 0.5', '17 0 3 16 0.5']);
  });
});

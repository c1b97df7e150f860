// The photo editor in Debian's Chromium, under a page policy with a style
// nonce: sizes and types of the returned file, the crop limit, eight steps of
// undo, a click with the shape and the pen tool, the text outline, an image
// that cannot be decoded and a failed export. Pointer input goes through the
// browser's own mouse events. Ends in a screenshot (tests/e2e/out/photo_editor.png).
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { bundleEntry, SHELL } from './web_bundle';

const ORIGIN = 'http://halvo.test';
const NONCE = 'e2ePhotoNonce3';
const POLICY = `default-src 'self'; img-src 'self' blob: data:; script-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-${NONCE}'`;
const CONTENT = resolve(import.meta.dirname, '../../web/content');
const OUT = resolve(import.meta.dirname, 'out');

const PAGE = `<!doctype html>
<html lang="ru"><head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="${POLICY}">
<style nonce="${NONCE}">body { margin: 0; }</style>
<link rel="stylesheet" href="/style.css">
<link rel="stylesheet" href="/editor.css">
</head><body><div id="app"></div><script src="/editor.js"></script></body></html>`;

const ENTRY = `
import { installStyleNonceSupport } from '${SHELL}/dom.ts';
import { setLocale } from '${SHELL}/i18n.ts';
import { PhotoEditor } from '${CONTENT}/photo_editor.ts';

installStyleNonceSupport();
setLocale('en');

window.pe = {
  // An image of one grey, encoded in the given type.
  async make(width, height, type, name) {
    const c = new OffscreenCanvas(width, height);
    const ctx = c.getContext('2d');
    ctx.fillStyle = '#808080';
    ctx.fillRect(0, 0, width, height);
    const blob = await c.convertToBlob(type === 'image/jpeg' ? { type, quality: 0.95 } : { type });
    return new File([blob], name, { type });
  },
  open(file) {
    window.peInput = file;
    window.peResult = undefined;
    PhotoEditor(file).then((r) => { window.peResult = r; });
  },
  async result() {
    const r = window.peResult;
    if (!r) return r === null ? { none: true } : { pending: true };
    if (r === window.peInput) return { same: true };
    const bmp = await createImageBitmap(r);
    return { name: r.name, type: r.type, width: bmp.width, height: bmp.height };
  },
  // The result's pixel at (x, y) as [r, g, b].
  async pixel(x, y) {
    const bmp = await createImageBitmap(window.peResult);
    const c = new OffscreenCanvas(bmp.width, bmp.height);
    const ctx = c.getContext('2d');
    ctx.drawImage(bmp, 0, 0);
    return [...ctx.getImageData(x, y, 1, 1).data.slice(0, 3)];
  },
  // Counts of near-white and near-black pixels of the result inside a box.
  async tones(x, y, w, h) {
    const bmp = await createImageBitmap(window.peResult);
    const c = new OffscreenCanvas(bmp.width, bmp.height);
    const ctx = c.getContext('2d');
    ctx.drawImage(bmp, 0, 0);
    const d = ctx.getImageData(x, y, w, h).data;
    let white = 0, black = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i] > 235 && d[i + 1] > 235 && d[i + 2] > 235) white++;
      if (d[i] < 20 && d[i + 1] < 20 && d[i + 2] < 20) black++;
    }
    return { white, black };
  },
};
`;

describe('the photo editor in Chromium', () => {
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    const bundle = await bundleEntry(ENTRY);
    const theme = await import('node:fs').then((fs) =>
      fs.readFileSync(resolve(import.meta.dirname, '../../assets/style.css'), 'utf8'),
    );
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
    });
    page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
    await page.route(`${ORIGIN}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      const body: Record<string, [string, string]> = {
        '/': [PAGE, 'text/html'],
        '/editor.js': [bundle.js, 'text/javascript'],
        '/editor.css': [bundle.css, 'text/css'],
        '/style.css': [theme, 'text/css'],
      };
      const hit = body[path];
      return hit ? route.fulfill({ body: hit[0], contentType: hit[1] }) : route.fulfill({ status: 404, body: '' });
    });
  });
  afterAll(async () => {
    await browser?.close();
  });
  beforeEach(async () => {
    await page.goto(`${ORIGIN}/`);
    await page.evaluate(() => localStorage.clear());
  });

  const open = async (width: number, height: number, type: string, name: string): Promise<void> => {
    await page.evaluate(
      async ([w, h, t, n]) => {
        const pe = (window as any).pe;
        pe.open(await pe.make(w, h, t, n));
      },
      [width, height, type, name] as const,
    );
    await page.waitForSelector('.pe-overlay');
    await page.waitForFunction(() => parseFloat(getComputedStyle(document.querySelector('.pe-stage')!).width) > 50);
  };
  const result = async (): Promise<any> => {
    await page.waitForFunction(() => (window as any).peResult !== undefined);
    return page.evaluate(() => (window as any).pe.result());
  };
  const pixel = (x: number, y: number): Promise<number[]> =>
    page.evaluate(([px, py]) => (window as any).pe.pixel(px, py), [x, y] as const);
  /** The screen point of a point on the working canvas. */
  const at = async (x: number, y: number): Promise<{ x: number; y: number }> =>
    page.evaluate(
      ([cx, cy]) => {
        const o = document.querySelector<HTMLCanvasElement>('.pe-overlay')!;
        const r = o.getBoundingClientRect();
        return { x: r.left + (cx * r.width) / o.width, y: r.top + (cy * r.height) / o.height };
      },
      [x, y] as const,
    );
  const drag = async (from: [number, number], to: [number, number], steps = 3): Promise<void> => {
    const a = await at(...from);
    const b = await at(...to);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2, { steps });
    await page.mouse.move(b.x, b.y, { steps });
    await page.mouse.up();
  };
  const clickAt = async (x: number, y: number): Promise<void> => {
    const p = await at(x, y);
    await page.mouse.click(p.x, p.y);
  };
  const tool = (name: string) => page.click(`.pe-tool[data-tool="${name}"]`);
  const done = () => page.click('.pe-done');
  const near = (px: number[], rgb: number[], tol = 40) => px.every((v, i) => Math.abs(v - rgb[i]!) <= tol);

  it('gives a 4,000 × 3,000 photo back as a 1,600 × 1,200 JPEG named like the input', async () => {
    await open(4000, 3000, 'image/jpeg', 'holiday.jpeg');
    expect(
      await page.evaluate(() => getComputedStyle(document.querySelector('.photo-editor-modal-container')!).zIndex),
    ).toBe('860');
    await done();
    expect(await result()).toEqual({ name: 'holiday.jpg', type: 'image/jpeg', width: 1600, height: 1200 });
  });

  it('keeps an 800 × 600 PNG a PNG of that size, and turns a WebP into a JPEG without any edit', async () => {
    await open(800, 600, 'image/png', 'shot.png');
    await done();
    expect(await result()).toEqual({ name: 'shot.png', type: 'image/png', width: 800, height: 600 });
    await open(640, 480, 'image/webp', 'sticker.webp');
    await done();
    expect(await result()).toEqual({ name: 'sticker.jpg', type: 'image/jpeg', width: 640, height: 480 });
  });

  it('stops a crop corner dragged past the opposite edge at 10 % of the image, and turns it', async () => {
    await open(800, 600, 'image/png', 'crop.png');
    await tool('crop');
    await drag([2, 2], [799, 599]);
    await page.click('.pe-subrow .pe-btn'); // rotate: applies nothing yet, turns the image
    await done();
    // The rotation came first, on the whole image; then the corner's crop was reset: nothing cut.
    expect(await result()).toEqual({ name: 'crop.png', type: 'image/png', width: 600, height: 800 });

    await open(800, 600, 'image/png', 'crop.png');
    await tool('crop');
    await drag([2, 2], [799, 599]);
    await done();
    expect(await result()).toEqual({ name: 'crop.png', type: 'image/png', width: 80, height: 60 });
  });

  it('undoes the last eight of nine strokes only', async () => {
    await open(900, 300, 'image/png', 'undo.png');
    await tool('pen');
    for (let i = 0; i < 9; i++) await drag([50 + i * 100, 100], [50 + i * 100, 200], 1);
    for (let i = 0; i < 8; i++) await page.click('.pe-undo');
    expect(await page.isDisabled('.pe-undo')).toBe(true);
    await done();
    await result();
    // The first stroke stays (its state before was pushed out), the others are gone.
    expect(near(await pixel(50, 150), [255, 255, 255])).toBe(true);
    for (const x of [150, 450, 850]) expect(near(await pixel(x, 150), [128, 128, 128])).toBe(true);
  });

  it('draws nothing for a click with the shape tool and a dot for a click with the pen', async () => {
    await open(600, 400, 'image/png', 'click.png');
    await tool('shape');
    await clickAt(150, 200);
    expect(await page.isDisabled('.pe-undo')).toBe(true);
    await drag([300, 100], [400, 200]);
    await tool('pen');
    await clickAt(500, 300);
    await done();
    await result();
    expect(near(await pixel(150, 200), [128, 128, 128], 2)).toBe(true);
    expect(near(await pixel(500, 300), [255, 255, 255], 2)).toBe(true);
    // The circle's outline passes through the middle of its box's top edge.
    expect(near(await pixel(350, 101), [255, 255, 255], 60)).toBe(true);
  });

  it('outlines black text in white and other text in black', async () => {
    // The fill is black or red; white shows only as the outline of black text.
    for (const [swatch, outline, whiteSeen] of [
      ['#000000', 'white', true],
      ['#ff453a', 'black', false],
    ] as const) {
      await open(600, 300, 'image/png', 'text.png');
      await tool('text');
      await page.click(`.pe-swatch[aria-label="${swatch}"]`);
      await clickAt(100, 100);
      await page.waitForFunction(() => document.activeElement?.classList.contains('pe-text-input'));
      await page.keyboard.type('HALVO');
      await page.keyboard.press('Enter');
      expect(await page.$('.pe-text-input')).toBeNull();
      if (swatch === '#000000') await page.screenshot({ path: resolve(OUT, 'photo_editor.png') });
      await done();
      await result();
      const tones = await page.evaluate(() => (window as any).pe.tones(90, 90, 300, 80));
      expect(tones[outline]).toBeGreaterThan(50);
      expect(tones.white > 0).toBe(whiteSeen);
    }
  });

  it('restyles the open text box from its swatches, and keeps it open', async () => {
    await open(600, 300, 'image/png', 'style.png');
    await tool('text');
    await clickAt(100, 100);
    await page.waitForFunction(() => document.activeElement?.classList.contains('pe-text-input'));
    await page.keyboard.type('Hi');
    await page.click('.pe-swatch[aria-label="#ffd60a"]');
    expect(await page.$eval('.pe-text-input', (el) => getComputedStyle(el).color)).toBe('rgb(255, 214, 10)');
    expect(await page.isDisabled('.pe-undo')).toBe(true);
    await page.keyboard.type('!');
    await page.keyboard.press('Enter');
    expect(await page.$('.pe-text-input')).toBeNull();
    expect(await page.isDisabled('.pe-undo')).toBe(false);
  });

  it('drops the text box on Escape without closing the editor', async () => {
    await open(600, 300, 'image/png', 'esc.png');
    await tool('text');
    await clickAt(100, 100);
    await page.waitForFunction(() => document.activeElement?.classList.contains('pe-text-input'));
    await page.keyboard.type('gone');
    await page.keyboard.press('Escape');
    expect(await page.$('.pe-text-input')).toBeNull();
    expect(await page.$('.pe-root')).not.toBeNull();
    expect(await page.isDisabled('.pe-undo')).toBe(true);
    await page.click('.pe-cancel');
    expect(await result()).toEqual({ none: true });
  });

  it('sends an image that cannot be decoded unchanged', async () => {
    await page.evaluate(() => {
      (window as any).pe.open(new File([new Uint8Array([1, 2, 3, 4])], 'broken.jpg', { type: 'image/jpeg' }));
    });
    expect(await result()).toEqual({ same: true });
    expect(await page.$('.pe-root')).toBeNull();
  });

  it('stays open with Done enabled again when the export fails', async () => {
    await open(300, 200, 'image/png', 'fail.png');
    await page.evaluate(() => {
      const real = HTMLCanvasElement.prototype.toBlob;
      HTMLCanvasElement.prototype.toBlob = function (cb: BlobCallback) {
        HTMLCanvasElement.prototype.toBlob = real;
        setTimeout(() => cb(null), 0);
      };
    });
    await done();
    await page.waitForFunction(() => !document.querySelector<HTMLButtonElement>('.pe-done')!.disabled);
    expect(await page.evaluate(() => (window as any).peResult)).toBeUndefined();
    await done();
    expect(await result()).toEqual({ name: 'fail.png', type: 'image/png', width: 300, height: 200 });
  });
});

mkdirSync(OUT, { recursive: true });

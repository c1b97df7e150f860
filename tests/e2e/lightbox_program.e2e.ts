// The lightbox in the real program against the protocol test server: the
// lightbox's module is bundled and run in window "main", beside the host
// bridge. An own-server image opened in it comes through the host into the
// image cache, Ctrl+wheel zooms it about the pointer, and the arrows page
// through the page's media boxes. A screenshot of the open lightbox is kept
// for the record (its path is printed).
import { writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { launchHost, type HostProcess } from './host';
import { TestServer } from '../server/server.ts';
import { bundleEntry } from './web_bundle';

const WEB = resolve(import.meta.dirname, '../../web');
const VIEWPORT = { width: 1100, height: 760 };
const ENTRY = `
import { currentLightbox, openImageLightbox, openVideoLightbox, setServerHost } from ${JSON.stringify(`${WEB}/content/lightbox.ts`)};
const t = {};
t.open = (host, files) => {
  setServerHost(host);
  const list = document.createElement('div');
  list.className = 'messages-container';
  for (const [id, name] of files) {
    const box = document.createElement('div');
    box.dataset.lbType = 'image';
    box.dataset.lbSrc = 'https://' + host + '/api/v1/files/' + id;
    box.dataset.lbFilename = name;
    box.dataset.lbMime = 'image/png';
    box.dataset.lbProxy = '1';
    list.append(box);
  }
  document.body.replaceChildren(list);
  const [id, name] = files[0];
  openImageLightbox('https://' + host + '/api/v1/files/' + id, name);
  return currentLightbox().gallery.items.length;
};
t.index = () => currentLightbox().gallery.index;
t.revoked = [];
const revoke = URL.revokeObjectURL.bind(URL);
URL.revokeObjectURL = (url) => (t.revoked.push(url), revoke(url));
t.video = (host) => {
  t.revoked = [];
  document.body.replaceChildren();
  openVideoLightbox('https://' + host + '/api/v1/files/att-3', 'demo.webm', () => (t.closed = true), null, true, 'video/webm');
};
window.__t = t;
`;

describe('the lightbox in the real program', () => {
  let server: TestServer;
  let host: HostProcess;
  let page: CdpSession;

  const waitFor = async <T>(expr: string, check: (v: T) => boolean, what: string): Promise<T> => {
    for (let i = 0; i < 300; i++) {
      const value = await page.evaluate<T>(expr);
      if (check(value)) return value;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`timed out waiting for ${what}: ${JSON.stringify(await page.evaluate(expr))}`);
  };
  const shownImage = () =>
    waitFor<{ src: string; w: number } | null>(
      `(() => {
        const img = document.querySelector('.halvo-lightbox-img');
        if (!img || !img.complete) return null;
        return { src: img.src.slice(0, 22), w: img.naturalWidth };
      })()`,
      (v) => v !== null && v.w > 0,
      'the image',
    );
  const centreOf = async (selector: string) => {
    const box = await page.evaluate<{ x: number; y: number } | null>(`(() => {
      const el = document.querySelector(${JSON.stringify(selector)});
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    })()`);
    if (!box) throw new Error(`nothing matches ${selector}`);
    return box;
  };

  beforeAll(async () => {
    server = await TestServer.start();
    const [bundle, launched] = await Promise.all([bundleEntry(ENTRY), launchHost()]);
    host = launched;
    page = await host.mainPage();
    await page.send('Emulation.setDeviceMetricsOverride', { ...VIEWPORT, deviceScaleFactor: 1, mobile: false });
    await page.evaluate(bundle.js);
    await page.evaluate(`(() => {
      const sheet = document.createElement('style');
      sheet.textContent = ${JSON.stringify(bundle.css)};
      document.head.appendChild(sheet);
      return true;
    })()`);
  });
  afterAll(async () => {
    page?.close();
    await host?.stop();
    await server?.stop();
  });

  it('shows an own-server image through the host and zooms it with Ctrl+wheel', async () => {
    const files = [
      ['att-1', 'sidebar.png'],
      ['att-10', 'photo.jpg'],
      ['att-13', 'screen.webp'],
    ];
    expect(await page.evaluate(`window.__t.open(${JSON.stringify(server.host)}, ${JSON.stringify(files)})`)).toBe(3);
    expect(await shownImage()).toEqual({ src: 'data:image/png;base64,', w: 1280 });
    expect(server.requests.some((r) => r.path === '/api/v1/files/att-1' && r.status === 200)).toBe(true);

    // 100 px right of the centre: that point of the image stays under the pointer.
    const centre = await centreOf('.halvo-lightbox-img');
    const at = { x: centre.x + 100, y: centre.y };
    for (let i = 0; i < 3; i++) {
      await page.send('Input.dispatchMouseEvent', {
        type: 'mouseWheel',
        ...at,
        deltaX: 0,
        deltaY: -120,
        modifiers: 2, // Ctrl
      });
    }
    const zoomed = await waitFor<{ transform: string; label: string }>(
      `(() => ({
        transform: document.querySelector('.halvo-lightbox-img').style.transform,
        label: document.querySelector('.halvo-lightbox-zoom-label').textContent.trim(),
      }))()`,
      (v) => v.label === '140%',
      'the zoom',
    );
    // pan = 100 px × (1 − 1.12³)
    expect(zoomed.transform).toMatch(/^translate\(-40\.49\d*px, 0px\) scale\(1\.4049/);
    const shot = await page.send<{ data: string }>('Page.captureScreenshot', { format: 'png' });
    const path = join(tmpdir(), 'halvo-lightbox.png');
    writeFileSync(path, Buffer.from(shot.data, 'base64'));
    console.log(`lightbox screenshot: ${path}`);

    await page.send('Input.dispatchKeyEvent', {
      type: 'keyDown',
      key: 'ArrowRight',
      code: 'ArrowRight',
      windowsVirtualKeyCode: 39,
    });
    await page.send('Input.dispatchKeyEvent', {
      type: 'keyUp',
      key: 'ArrowRight',
      code: 'ArrowRight',
      windowsVirtualKeyCode: 39,
    });
    expect(await page.evaluate('window.__t.index()')).toBe(1);
    expect(await shownImage()).toEqual({ src: 'data:image/jpeg;base64', w: expect.any(Number) });
    expect(await page.evaluate(`document.querySelector('.halvo-lightbox-zoom-label').textContent.trim()`)).toBe('100%');
  });

  it('closes with Escape, the overlay gone although the hidden window draws no animation', async () => {
    await page.send('Input.dispatchKeyEvent', {
      type: 'keyDown',
      key: 'Escape',
      code: 'Escape',
      windowsVirtualKeyCode: 27,
    });
    await page.send('Input.dispatchKeyEvent', {
      type: 'keyUp',
      key: 'Escape',
      code: 'Escape',
      windowsVirtualKeyCode: 27,
    });
    await waitFor<boolean>(`document.querySelector('.halvo-lightbox-overlay') === null`, (v) => v, 'the overlay to go');
  });

  it('plays an own-server video from an object URL of its bytes, revoked when the overlay goes', async () => {
    await page.evaluate(`window.__t.video(${JSON.stringify(server.host)})`);
    const video = await waitFor<{ src: string; duration: number; time: string } | null>(
      `(() => {
        const v = document.querySelector('.halvo-lightbox-video');
        if (!v) return null;
        return { src: v.src.slice(0, 5), duration: v.duration, time: document.querySelector('.vlb-time').textContent };
      })()`,
      (v) => v !== null && v.duration > 0 && v.time !== '0:00 / 0:00',
      'the video',
    );
    expect(video!.src).toBe('blob:');
    expect(video!.time).toMatch(/^0:0\d \/ 0:0[1-9]$/);
    const src = await page.evaluate<string>(`document.querySelector('.halvo-lightbox-video').src`);

    const shot = await page.send<{ data: string }>('Page.captureScreenshot', { format: 'png' });
    const path = join(tmpdir(), 'halvo-lightbox-video.png');
    writeFileSync(path, Buffer.from(shot.data, 'base64'));
    console.log(`lightbox video screenshot: ${path}`);
    await page.evaluate(`document.querySelector('.halvo-lightbox-close').click()`);
    await waitFor<boolean>(`window.__t.closed === true`, (v) => v, 'the close callback');
    expect(await page.evaluate('window.__t.revoked')).toEqual([src]);
  });
});

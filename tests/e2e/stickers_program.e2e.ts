// Stickers in the real program, signed in to the test server: the session's
// start loads the catalogue through the host, and the media picker of the
// program's own asset set (its module and the Lottie player's lazily loaded
// chunk, under the page's real policy) draws the stickers: the animated one
// plays, pauses out of view, and the broken ones fail without reaching out.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { HALVO_BIN, ipc } from './host';
import { launchSignedIn, waitForPage } from './sign_in';
import { TestServer } from '../server/server.ts';
import { OUTSIDE_ASSET_PATH } from '../server/sticker_fixtures.ts';

const DIST = resolve(dirname(HALVO_BIN), 'web-dist');
export const SCREENSHOT = join(tmpdir(), 'halvo-stickers.png');

/** The asset-set file whose name begins so (its hash follows). */
function assetNamed(prefix: string, ext: string): string {
  const name = readdirSync(join(DIST, 'assets')).find((f) => f.startsWith(prefix) && f.endsWith(ext));
  if (!name) throw new Error(`no ${prefix}*${ext} in ${DIST}/assets`);
  return `/assets/${name}`;
}

/**
 * The media picker's chunks: its entry module, and (now that the page's
 * composer imports the picker too) the chunk it shares with the page.
 */
function pickerChunks(): { name: string; text: string }[] {
  return readdirSync(join(DIST, 'assets'))
    .filter((f) => f.startsWith('media_picker-') && f.endsWith('.js'))
    .map((name) => ({ name, text: readFileSync(join(DIST, 'assets', name), 'utf8') }));
}

/** The picker's entry module: the chunk that exports MediaPicker by that name. */
function pickerEntry(): string {
  const entry = pickerChunks().find((c) => c.text.includes('as MediaPicker'));
  if (!entry) throw new Error(`no media picker entry in ${DIST}/assets`);
  return `/assets/${entry.name}`;
}

/** Style sheets of the asset set that the boot page does not link (the picker entry's). */
function unlinkedStyles(): string[] {
  const page = readFileSync(join(DIST, 'index.html'), 'utf8');
  return readdirSync(join(DIST, 'assets'))
    .filter((f) => f.endsWith('.css') && !page.includes(f))
    .map((f) => `/assets/${f}`);
}

/** Distinct drawings of the box's SVG over `ms`, sampled once per animation frame. */
const framesDrawn = (selector: string, ms: number) => `new Promise((res) => {
  const svg = document.querySelector(${JSON.stringify(selector)} + ' svg');
  if (!svg) return res(-1);
  const seen = new Set(); const end = performance.now() + ${ms};
  const tick = () => { seen.add(svg.innerHTML); if (performance.now() < end) requestAnimationFrame(tick); else res(seen.size); };
  requestAnimationFrame(tick);
})`;

describe('stickers in the real program', () => {
  let server: TestServer;
  let signed: Awaited<ReturnType<typeof launchSignedIn>>;
  let page: CdpSession;

  beforeAll(async () => {
    server = await TestServer.start();
    signed = await launchSignedIn({ address: server.host, username: 'tester', password: server.password });
    page = signed.page;
    // Hidden, the window draws no animation frames.
    await page.evaluate(ipc(`await ipc.invoke('plugin:window|show', {}); return true;`));
    await page.send('Emulation.setDeviceMetricsOverride', {
      width: 1280,
      height: 800,
      deviceScaleFactor: 1,
      mobile: false,
    });
    await page.evaluate(`(() => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
    })()`);
  });
  afterAll(async () => {
    await signed?.stop();
    await server?.stop();
  });

  it('loads the catalogue at session start through the host, with the session token', async () => {
    const load = await server.until(
      () => server.requests.find((r) => r.path === '/api/v1/stickers' && r.status !== undefined),
      'the catalogue request',
    );
    expect(load).toMatchObject({ method: 'GET', status: 200, user: 'tester', bearerKind: 'session' });
  });

  it('the asset set carries the picker and the Lottie player as its own chunk', () => {
    const player = assetNamed('lottie_light', '.js');
    expect(pickerChunks().some((c) => c.text.includes(player.slice('/assets/'.length)))).toBe(true);
    expect(readFileSync(join(DIST, 'index.html'), 'utf8')).not.toContain('lottie_light');
  });

  it('the sticker tab shows the packs and plays the animated sticker from its lazily loaded chunk', async () => {
    const entry = pickerEntry();
    const player = assetNamed('lottie_light', '.js');
    // Which scripts the page parses, and when: the player only once an animated sticker is drawn.
    const parsed: string[] = [];
    const off = page.on('Debugger.scriptParsed', (p: { url: string }) => parsed.push(p.url));
    await page.send('Debugger.enable');
    await page.evaluate(`(async () => {
      for (const href of ${JSON.stringify(unlinkedStyles())}) {
        const link = document.createElement('link'); link.rel = 'stylesheet'; link.href = href;
        document.head.appendChild(link);
      }
      window.__pickerModule = await import(${JSON.stringify(entry)});
    })()`);
    expect(parsed.some((u) => u.endsWith(entry))).toBe(true);
    expect(parsed.some((u) => u.endsWith(player))).toBe(false);
    await page.evaluate(`(() => {
      const host = document.createElement('div');
      host.id = 'sticker-host';
      document.body.appendChild(host);
      window.__picker = window.__pickerModule.MediaPicker({
        initialTab: 'sticker', onEmojiSelect() {}, onStickerSelect(url) { window.__chosen = url; }, onClose() {},
      });
      host.appendChild(window.__picker.element);
      const box = host.style; box.position = 'fixed'; box.left = '40px'; box.top = '40px'; box.zIndex = '5000';
    })()`);
    const tabs = await waitForPage<string[]>(
      page,
      `Array.from(document.querySelectorAll('#sticker-host .sp-tab')).map((t) => t.title)`,
      (t) => t.length === 2,
      'the pack tabs',
    );
    expect(tabs).toEqual(['Halvo Basics', 'Odd Ones']);
    const spinner = '#sticker-host .sp-item[title="Spinner"] .sp-lottie';
    await waitForPage<string>(
      page,
      `document.querySelector('${spinner}')?.className ?? ''`,
      (c) => c === 'sp-lottie',
      'the animation',
    );
    expect(parsed.some((u) => u.endsWith(player))).toBe(true);
    off();
    await page.send('Debugger.disable');
    // The still stickers and the video loaded too.
    const states = await waitForPage<string[]>(
      page,
      `Array.from(document.querySelectorAll('#sticker-host .sp-item > *')).map((e) => e.parentElement.title + ':' + e.classList.contains('sticker-loading') + e.classList.contains('sticker-failed'))`,
      (s) => s.every((x) => x.endsWith('falsefalse')),
      'every sticker of the first pack',
    );
    expect(states).toHaveLength(4);
    // About 60 frames a second: a second of sampling sees far more than a dozen drawings.
    expect(await page.evaluate<number>(framesDrawn(spinner, 1000))).toBeGreaterThan(20);
    const shot = await page.send<{ data: string }>('Page.captureScreenshot', { format: 'png' });
    writeFileSync(SCREENSHOT, Buffer.from(shot.data, 'base64'));

    // Out of view it draws nothing; back in view it plays again.
    await page.evaluate(`document.getElementById('sticker-host').style.top = '-5000px'`);
    await new Promise((r) => setTimeout(r, 200));
    expect(await page.evaluate<number>(framesDrawn(spinner, 500))).toBe(1);
    await page.evaluate(`document.getElementById('sticker-host').style.top = '40px'`);
    await new Promise((r) => setTimeout(r, 200));
    expect(await page.evaluate<number>(framesDrawn(spinner, 500))).toBeGreaterThan(5);
  });

  it('the broken stickers fail, and the outside asset is never requested', async () => {
    await page.evaluate(`document.querySelector('#sticker-host .sp-tab[data-pack="Odd Ones"]').click()`);
    const states = await waitForPage<Record<string, string>>(
      page,
      `Object.fromEntries(Array.from(document.querySelectorAll('#sticker-host .sp-item')).map((i) => [i.title, i.firstElementChild.className]))`,
      (s) => Object.keys(s).length === 3 && Object.values(s).every((c) => !c.includes('sticker-loading')),
      'the second pack',
    );
    expect(states).toEqual({
      'Plain JSON': 'sp-lottie sticker-failed',
      Balloon: 'sp-lottie sticker-failed',
      Tracker: 'sp-lottie',
    });
    expect(
      await page.evaluate<number>(framesDrawn('#sticker-host .sp-item[title="Tracker"] .sp-lottie', 500)),
    ).toBeGreaterThan(5);
    await new Promise((r) => setTimeout(r, 300));
    expect(server.outsideRequests.filter((r) => r.path === OUTSIDE_ASSET_PATH)).toEqual([]);
    expect(server.requests.map((r) => r.path)).not.toContain(OUTSIDE_ASSET_PATH);
    // The player ran under the page's policy without a refusal (no eval, no outside loads).
    expect(await page.evaluate('window.__violations')).toEqual([]);
    // The other tab holds the emoji picker; back on stickers, a new sticker picker opens at the first pack.
    await page.evaluate(`document.querySelector('#sticker-host .mp-tab[data-tab="emoji"]').click()`);
    expect(await page.evaluate(`!!document.querySelector('#sticker-host .mp-content .emoji-picker')`)).toBe(true);
    expect(await page.evaluate(`localStorage.getItem('mediaPickerLastTab')`)).toBe('emoji');
    await page.evaluate(`document.querySelector('#sticker-host .mp-tab[data-tab="sticker"]').click()`);
    await page.evaluate(`document.querySelector('#sticker-host .sp-tab[data-pack="Odd Ones"]').click()`);
    // A click sends the sticker's URL.
    await page.evaluate(`document.querySelector('#sticker-host .sp-item[title="Tracker"]').click()`);
    expect(await page.evaluate('window.__chosen')).toBe(`https://${server.host}/api/v1/stickers/7/file`);
  });
});

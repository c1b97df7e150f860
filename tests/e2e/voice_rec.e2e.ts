// Voice recording in Debian's Chromium with its fake capture device (a
// steady tone, granted without asking): the recorder mounted in an input box
// as the composer mounts it, with an upload that keeps the file and decodes
// it in the page.
import { mkdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { bundleEntry } from './web_bundle';

// A secure origin, so that the page may ask for the microphone.
const ORIGIN = 'http://localhost:9';
const CONTENT = resolve(import.meta.dirname, '../../web/content');
const SHELL = resolve(import.meta.dirname, '../../web/shell');
const OUT = resolve(import.meta.dirname, 'out');

const PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<link rel="stylesheet" href="/style.css"><link rel="stylesheet" href="/rec.css">
<style>
  body { margin: 0; }
  .message-input-box { position: absolute; left: 200px; right: 200px; bottom: 40px; display: flex;
    align-items: center; min-height: 44px; padding: 0 8px; border-radius: 8px; background: var(--bg-input); }
  .message-input-box textarea { flex: 1; }
</style>
</head><body><div class="message-input-box"><textarea rows="1"></textarea><button class="send-btn">send</button></div>
<script src="/rec.js"></script></body></html>`;

const ENTRY = `
import { createVoiceRecorder } from '${CONTENT}/voice_recorder.ts';
import { setLocale } from '${SHELL}/i18n.ts';
setLocale('en');
const t = window.__t = { uploads: [], sends: [], errors: [], changes: [], clears: 0, replyTo: null, failNext: 0 };
function mount() {
  const box = document.querySelector('.message-input-box');
  const rec = createVoiceRecorder({
    onUploadFile: async (file) => {
      t.uploads.push({ name: file.name, type: file.type, size: file.size, at: performance.now() });
      t.lastFile = file;
      if (t.failNext > 0) { t.failNext--; throw new Error('disk full'); }
      return { id: 'up-' + t.uploads.length, url: '/x', filename: file.name };
    },
    onSend: (content, replyTo, ids) => t.sends.push({ content, replyTo, ids }),
    replyTo: () => t.replyTo,
    clearReply: () => { t.clears++; t.replyTo = null; },
    showError: (text, action) => t.errors.push({ text, label: action?.label, run: action?.run }),
    onRecordingChange: (on) => t.changes.push(on),
  });
  rec.mount(box, box.querySelector('.send-btn'));
  t.rec = rec;
}
mount();
t.remount = () => { t.rec.destroy(); mount(); };
t.decodeLast = async () => {
  const ctx = new OfflineAudioContext(1, 1, 48000);
  const buf = await ctx.decodeAudioData(await t.lastFile.arrayBuffer());
  return buf.duration;
};
// The blob the trim player shows, to compare the sent part with.
const createObjectURL = URL.createObjectURL.bind(URL);
URL.createObjectURL = (blob) => { t.lastBlob = blob; return createObjectURL(blob); };
t.decodePreview = async () => {
  const ctx = new OfflineAudioContext(1, 1, 48000);
  return (await ctx.decodeAudioData(await t.lastBlob.arrayBuffer())).duration;
};
t.webmMagic = async () => {
  const b = new Uint8Array(await t.lastFile.slice(0, 4).arrayBuffer());
  return Array.from(b).map((x) => x.toString(16).padStart(2, '0')).join('');
};
`;

// A recorder that needs no microphone time: a chunk on every data request.
const FAKE_RECORDER = `
class FakeRecorder extends EventTarget {
  static isTypeSupported(t) { return t === 'audio/webm;codecs=opus'; }
  constructor(stream, opts) { super(); this.stream = stream; this.mimeType = opts.mimeType; this.state = 'inactive'; }
  chunk() { const e = new Event('dataavailable'); e.data = new Blob(['x'], { type: this.mimeType }); this.dispatchEvent(e); }
  start() { this.state = 'recording'; window.__fakeStarts = (window.__fakeStarts || 0) + 1; }
  pause() { this.state = 'paused'; }
  resume() { this.state = 'recording'; }
  requestData() { this.chunk(); }
  stop() { this.state = 'inactive'; this.chunk(); this.dispatchEvent(new Event('stop')); }
}
window.MediaRecorder = FakeRecorder;
`;

describe('voice recording in Chromium', () => {
  let browser: Browser;
  let bundle: { js: string; css: string };
  const theme = readFileSync(resolve(import.meta.dirname, '../../assets/style.css'), 'utf8');

  beforeAll(async () => {
    bundle = await bundleEntry(ENTRY);
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--no-first-run',
        '--use-fake-device-for-media-stream',
        '--use-fake-ui-for-media-stream',
      ],
    });
  });
  afterAll(async () => {
    await browser?.close();
  });

  async function open(init?: string): Promise<{ context: BrowserContext; page: Page }> {
    const context = await browser.newContext({ viewport: { width: 1000, height: 600 } });
    await context.grantPermissions(['microphone'], { origin: ORIGIN });
    const page = await context.newPage();
    if (init) await page.addInitScript(init);
    await page.route(`${ORIGIN}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path === '/rec.js') return route.fulfill({ contentType: 'text/javascript', body: bundle.js });
      if (path === '/rec.css') return route.fulfill({ contentType: 'text/css', body: bundle.css });
      if (path === '/style.css') return route.fulfill({ contentType: 'text/css', body: theme });
      return route.fulfill({ contentType: 'text/html', body: PAGE });
    });
    await page.goto(`${ORIGIN}/index.html`);
    await page.waitForFunction(() => '__t' in window);
    return { context, page };
  }

  const state = (page: Page) =>
    page.evaluate(() => {
      const t = (window as any).__t;
      return {
        uploads: t.uploads as Array<{ name: string; type: string; size: number }>,
        sends: t.sends as Array<{ content: string; replyTo: number | null; ids: string[] }>,
        errors: (t.errors as Array<{ text: string; label?: string }>).map((e) => ({ text: e.text, label: e.label })),
        changes: t.changes as boolean[],
        clears: t.clears as number,
        box: document.querySelector('.message-input-box')!.className,
        recording: t.rec.isRecording() as boolean,
      };
    });

  async function micCentre(page: Page): Promise<{ x: number; y: number }> {
    const box = (await page.locator('.mic-btn').boundingBox())!;
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  }

  async function holdMic(page: Page): Promise<{ x: number; y: number }> {
    const c = await micCentre(page);
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.waitForSelector('.mic-btn.recording');
    return c;
  }

  async function lockedRecording(page: Page, ms: number): Promise<void> {
    const c = await holdMic(page);
    await page.mouse.move(c.x, c.y - 60, { steps: 3 });
    await page.mouse.move(c.x, c.y - 111, { steps: 3 });
    await page.mouse.up();
    await page.waitForSelector('.message-input-box.rec-locked');
    await page.waitForTimeout(ms);
  }

  it('a tap shows the hint and records nothing', async () => {
    const { context, page } = await open();
    const c = await micCentre(page);
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForSelector('.mic-hold-hint.visible');
    expect(await page.locator('.mic-hold-hint').textContent()).toContain('Hold to record a voice message');
    await page.waitForTimeout(300);
    const s = await state(page);
    expect(s.changes).toEqual([]);
    expect(s.uploads).toEqual([]);
    // The hint goes after 2.5 s.
    await page.waitForSelector('.mic-hold-hint:not(.visible)', { timeout: 4000 });
    await context.close();
  });

  it('a 3 s hold sends voice-<ms>.webm with empty text as a reply', async () => {
    const { context, page } = await open();
    await page.evaluate(() => ((window as any).__t.replyTo = 77));
    const before = Date.now();
    await holdMic(page);
    expect(await page.locator('.rec-time-display').textContent()).toBe('0:00');
    expect((await state(page)).box).toContain('rec-hold');
    await page.waitForTimeout(3000);
    expect(await page.locator('.rec-time-display').textContent()).toMatch(/^0:0[234]$/);
    await page.mouse.up();
    await page.waitForFunction(() => (window as any).__t.sends.length === 1);
    const s = await state(page);
    expect(s.uploads).toHaveLength(1);
    const name = s.uploads[0]!.name;
    expect(name).toMatch(/^voice-\d+\.webm$/);
    const ms = Number(name.slice(6, -5));
    expect(ms).toBeGreaterThanOrEqual(before);
    expect(ms).toBeLessThanOrEqual(Date.now());
    expect(s.uploads[0]!.type).toBe('audio/webm;codecs=opus');
    expect(s.sends).toEqual([{ content: '', replyTo: 77, ids: ['up-1'] }]);
    expect(s.clears).toBe(1);
    expect(s.changes).toEqual([true, false]);
    expect(s.box).not.toContain('rec-hold');
    const duration = await page.evaluate(() => (window as any).__t.decodeLast());
    expect(duration).toBeGreaterThan(2.5);
    expect(duration).toBeLessThan(4.5);
    expect(await page.evaluate(() => (window as any).__t.webmMagic())).toBe('1a45dfa3');
    await context.close();
  });

  it('110 px up locks; 40 px sideways cancels', async () => {
    const { context, page } = await open();
    // Sideways: the cancel mark comes at 40 px, and the release sends nothing.
    let c = await holdMic(page);
    await page.mouse.move(c.x + 39, c.y, { steps: 2 });
    expect(await page.locator('.mic-btn.rec-cancel').count()).toBe(0);
    await page.mouse.move(c.x + 40, c.y, { steps: 2 });
    await page.waitForSelector('.mic-btn.rec-cancel');
    await page.mouse.up();
    await page.waitForFunction(() => !(window as any).__t.rec.isRecording());
    await page.waitForTimeout(300);
    expect((await state(page)).uploads).toEqual([]);

    // Up: 109 px raises the knob, 110 px locks; the release then goes on
    // recording, and the send button sends.
    c = await holdMic(page);
    await page.mouse.move(c.x, c.y - 109, { steps: 4 });
    const p = await page.locator('.lock-hint').evaluate((el) => (el as HTMLElement).style.getPropertyValue('--lock-p'));
    expect(Number(p)).toBeCloseTo(109 / 110, 3);
    expect((await state(page)).box).toContain('rec-hold');
    await page.mouse.move(c.x, c.y - 110);
    await page.waitForSelector('.lock-hint.locked');
    expect((await state(page)).box).toContain('rec-locked');
    await page.mouse.up();
    await page.waitForTimeout(600);
    expect((await state(page)).recording).toBe(true);
    await page.click('.rec-send-btn');
    await page.waitForFunction(() => (window as any).__t.sends.length === 1);
    const s = await state(page);
    expect(s.uploads.map((u) => u.name)).toEqual([expect.stringMatching(/^voice-\d+\.webm$/)]);
    expect(s.box).not.toContain('rec-locked');
    await context.close();
  });

  it('pause, start handle to 30 %, send: the upload holds the last 70 %', async () => {
    const { context, page } = await open();
    await lockedRecording(page, 3000);
    await page.click('.lock-pause-btn');
    await page.waitForSelector('.rec-bar.trim-mode .rec-trim-player', { timeout: 5000 });
    const total = await page.locator('.rec-trim-time').textContent();
    expect(total).toMatch(/^0:00 \/ 0:0[3-6]$/);
    const track = (await page.locator('.rec-trim-track').boundingBox())!;
    const handle = (await page.locator('.rec-trim-handle-start').boundingBox())!;
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(track.x + track.width * 0.3, track.y + track.height / 2, { steps: 5 });
    await page.mouse.up();
    const left = await page.locator('.rec-trim-sel').evaluate((el) => (el as HTMLElement).style.left);
    expect(parseFloat(left)).toBeCloseTo(30, 0);
    // What users see while trimming (tests/e2e/out/voice_rec_trim.png).
    mkdirSync(OUT, { recursive: true });
    await page.screenshot({
      path: resolve(OUT, 'voice_rec_trim.png'),
      clip: { x: 150, y: 380, width: 700, height: 220 },
    });
    await page.click('.rec-send-btn');
    await page.waitForFunction(() => (window as any).__t.sends.length === 1, undefined, { timeout: 10_000 });
    const trimmed = await page.evaluate(() => (window as any).__t.decodeLast());
    const paused = await page.evaluate(() => (window as any).__t.decodePreview());
    expect(paused).toBeGreaterThan(2.7);
    expect(trimmed / paused).toBeGreaterThan(0.62);
    expect(trimmed / paused).toBeLessThan(0.78);

    // Sent without moving a handle, the recording goes whole and as recorded.
    await lockedRecording(page, 2000);
    await page.click('.lock-pause-btn');
    await page.waitForSelector('.rec-trim-player', { timeout: 5000 });
    const shown = await page.evaluate(async () => {
      const t = (window as any).__t;
      return Array.from(new Uint8Array(await t.lastBlob.arrayBuffer())).join();
    });
    await page.click('.rec-send-btn');
    await page.waitForFunction(() => (window as any).__t.sends.length === 2, undefined, { timeout: 10_000 });
    const sent = await page.evaluate(async () => {
      const t = (window as any).__t;
      return Array.from(new Uint8Array(await t.lastFile.arrayBuffer())).join();
    });
    // The recorder's own bytes, not encoded again: what the player showed,
    // and at most the recorder's closing piece after it.
    expect(sent.startsWith(shown)).toBe(true);
    const wholeDuration = await page.evaluate(() => (window as any).__t.decodeLast());
    const shownDuration = await page.evaluate(() => (window as any).__t.decodePreview());
    expect(Math.abs(wholeDuration - shownDuration)).toBeLessThan(0.3);
    const s = await state(page);
    expect(s.uploads.map((u) => u.type)).toEqual(['audio/webm;codecs=opus', 'audio/webm;codecs=opus']);
    expect(s.sends.map((x) => x.content)).toEqual(['', '']);
    await context.close();
  });

  it('resuming resets the selection; destroying during a trim or a recording sends nothing', async () => {
    const { context, page } = await open();
    await lockedRecording(page, 1500);
    await page.click('.lock-pause-btn');
    await page.waitForSelector('.rec-trim-player', { timeout: 5000 });
    const track = (await page.locator('.rec-trim-track').boundingBox())!;
    const handle = (await page.locator('.rec-trim-handle-end').boundingBox())!;
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(track.x + track.width * 0.5, track.y + track.height / 2, { steps: 4 });
    await page.mouse.up();
    await page.click('.lock-pause-btn'); // resume
    await page.waitForSelector('.rec-bar:not(.trim-mode)');
    await page.waitForTimeout(1000);
    await page.click('.rec-send-btn');
    await page.waitForFunction(() => (window as any).__t.sends.length === 1, undefined, { timeout: 10_000 });
    const whole = await page.evaluate(() => (window as any).__t.decodeLast());
    expect(whole).toBeGreaterThan(2.2);

    // A trim under way when the composer goes: nothing is sent.
    await lockedRecording(page, 2000);
    await page.click('.lock-pause-btn');
    await page.waitForSelector('.rec-trim-player', { timeout: 5000 });
    const h = (await page.locator('.rec-trim-handle-start').boundingBox())!;
    const tr = (await page.locator('.rec-trim-track').boundingBox())!;
    await page.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
    await page.mouse.down();
    await page.mouse.move(tr.x + tr.width * 0.3, tr.y + tr.height / 2, { steps: 4 });
    await page.mouse.up();
    await page.click('.rec-send-btn');
    await page.waitForTimeout(300);
    await page.evaluate(() => (window as any).__t.remount());
    // A recording under way when the composer goes: nothing is sent.
    await lockedRecording(page, 500);
    await page.evaluate(() => (window as any).__t.rec.destroy());
    await page.waitForTimeout(2500);
    const s = await state(page);
    expect(s.uploads).toHaveLength(1);
    expect(s.sends).toHaveLength(1);
    // The microphone is let go.
    expect(await page.evaluate(() => (window as any).__t.rec.isRecording())).toBe(false);
    await context.close();
  });

  it('a failed upload keeps the recording and offers to send it again', async () => {
    const { context, page } = await open();
    await page.evaluate(() => ((window as any).__t.failNext = 1));
    await holdMic(page);
    await page.waitForTimeout(1000);
    await page.mouse.up();
    await page.waitForFunction(() => (window as any).__t.errors.length === 1);
    let s = await state(page);
    expect(s.errors).toEqual([{ text: 'Upload failed: disk full', label: 'Send again' }]);
    expect(s.sends).toEqual([]);
    await page.evaluate(() => (window as any).__t.errors[0].run());
    await page.waitForFunction(() => (window as any).__t.sends.length === 1);
    s = await state(page);
    expect(s.uploads).toHaveLength(2);
    expect(s.uploads[1]!.name).toBe(s.uploads[0]!.name);
    expect(s.uploads[1]!.size).toBe(s.uploads[0]!.size);
    expect(s.sends).toEqual([{ content: '', replyTo: null, ids: ['up-2'] }]);
    // A second press of the same retry does not send twice.
    await page.evaluate(() => (window as any).__t.errors[0].run());
    await page.waitForTimeout(200);
    expect((await state(page)).uploads).toHaveLength(2);
    await context.close();
  });

  it('stops and sends by itself at 180 s (fake recorder, fake timers)', async () => {
    const { context, page } = await open(FAKE_RECORDER);
    await page.clock.install();
    await page.evaluate(() => (window as any).__t.remount());
    const c = await micCentre(page);
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.clock.runFor(100);
    await page.waitForSelector('.mic-btn.recording');
    await page.clock.runFor(179_000);
    expect(await page.locator('.rec-time-display').textContent()).toBe('2:59');
    expect((await state(page)).uploads).toEqual([]);
    await page.clock.runFor(1000);
    await page.waitForFunction(() => (window as any).__t.sends.length === 1);
    const s = await state(page);
    expect(s.uploads).toHaveLength(1);
    expect(s.uploads[0]!.name).toMatch(/^voice-\d+\.webm$/);
    expect(s.changes).toEqual([true, false]);
    // The release afterwards starts nothing new.
    await page.mouse.up();
    await page.clock.runFor(5000);
    expect((await state(page)).uploads).toHaveLength(1);
    await context.close();
  });
});

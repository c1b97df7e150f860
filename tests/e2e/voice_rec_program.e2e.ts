// A voice message recorded in the real program's web view, signed in to the
// test server: the recorder built from web/ and mounted in window "main"'s
// page, the engine's fake capture device behind the host's permission
// record, the gestures pressed through DevTools input events, and the file
// uploaded through the page's own upload path.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { ipc } from './host';
import { launchSignedIn, waitForPage } from './sign_in';
import { bundleEntry } from './web_bundle';
import { TestServer } from '../server/server.ts';
import { resolve } from 'node:path';

const WEB = resolve(import.meta.dirname, '../../web');
const VIEWPORT = { width: 1100, height: 700 };

const entry = (host: string, token: string) => `
import { createVoiceRecorder } from '${WEB}/content/voice_recorder.ts';
import { ApiClient } from '${WEB}/connection/api_client.ts';
const api = new ApiClient({ host: ${JSON.stringify(host)}, token: ${JSON.stringify(token)} });
const t = window.__voiceTest = { sends: [], errors: [] };
// The blob the trim player shows, to compare the sent part with.
const createObjectURL = URL.createObjectURL.bind(URL);
URL.createObjectURL = (blob) => { t.lastBlob = blob; return createObjectURL(blob); };
const box = document.createElement('div');
box.className = 'message-input-box voice-test-box';
Object.assign(box.style, { position: 'fixed', left: '200px', right: '200px', bottom: '40px', height: '48px',
  display: 'flex', alignItems: 'center', zIndex: '99999', background: '#383a40' });
document.body.appendChild(box);
const rec = createVoiceRecorder({
  onUploadFile: (file) => api.uploadFile(file),
  onSend: (content, replyTo, ids) => t.sends.push({ content, replyTo, ids }),
  replyTo: () => null,
  clearReply: () => {},
  showError: (text) => t.errors.push(text),
});
rec.mount(box);
t.rec = rec;
`;

describe('voice recording in the real program', () => {
  let server: TestServer;
  let signedIn: Awaited<ReturnType<typeof launchSignedIn>>;
  let page: CdpSession;

  beforeAll(async () => {
    server = await TestServer.start();
    signedIn = await launchSignedIn(
      { address: server.host, username: 'tester', password: server.password },
      { env: { QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream' } },
    );
    page = signedIn.page;
    await page.send('Emulation.setDeviceMetricsOverride', { ...VIEWPORT, deviceScaleFactor: 1, mobile: false });
    // The microphone worked before: the host's record allows it without a question.
    expect(await page.evaluate(ipc(`return await ipc.invoke('report_microphone_access_granted', {});`))).toBeNull();
    const bundle = await bundleEntry(entry(server.host, server.signIn()));
    await page.evaluate(bundle.js);
    await page.evaluate(`(() => {
      const sheet = document.createElement('style');
      sheet.textContent = ${JSON.stringify(bundle.css)};
      document.head.appendChild(sheet);
      return true;
    })()`);
  });
  afterAll(async () => {
    await signedIn?.stop();
    await server?.stop();
  });

  const mouse = async (type: string, x: number, y: number) =>
    page.send('Input.dispatchMouseEvent', {
      type,
      x,
      y,
      button: 'left',
      buttons: type === 'mouseReleased' ? 0 : 1,
      clickCount: 1,
    });
  const centre = (selector: string) =>
    page.evaluate<{ x: number; y: number }>(`(() => {
      const r = document.querySelector('${selector}').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`);

  it('a locked recording reaches the test server as WebM', async () => {
    const before = server.uploads.length;
    const mic = await centre('.voice-test-box .mic-btn');
    await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: mic.x, y: mic.y, button: 'none' });
    await mouse('mousePressed', mic.x, mic.y);
    await waitForPage<boolean>(
      page,
      `!!document.querySelector('.voice-test-box .mic-btn.recording')`,
      (v) => v,
      'recording',
    );
    await mouse('mouseMoved', mic.x, mic.y - 60);
    await mouse('mouseMoved', mic.x, mic.y - 115);
    await mouse('mouseReleased', mic.x, mic.y - 115);
    expect(await page.evaluate(`document.querySelector('.voice-test-box').className`)).toContain('rec-locked');
    await new Promise((r) => setTimeout(r, 2500));
    expect(await page.evaluate(`window.__voiceTest.rec.isRecording()`)).toBe(true);
    const send = await centre('.voice-test-box .rec-send-btn');
    await mouse('mousePressed', send.x, send.y);
    await mouse('mouseReleased', send.x, send.y);
    const sends = await waitForPage<Array<{ content: string; ids: string[] }>>(
      page,
      `window.__voiceTest.sends`,
      (v) => v.length === 1,
      'the voice message sent',
    );
    expect(await page.evaluate(`window.__voiceTest.errors`)).toEqual([]);
    const upload = server.uploads[server.uploads.length - 1]!;
    expect(server.uploads.length).toBe(before + 1);
    expect(upload.filename).toMatch(/^voice-\d+\.webm$/);
    expect(upload.type).toBe('audio/webm;codecs=opus');
    expect(sends).toEqual([{ content: '', replyTo: null, ids: [upload.id] }]);
    const bytes = server.fileBytes(upload.id!)!;
    expect(bytes.subarray(0, 4).toString('hex')).toBe('1a45dfa3'); // EBML: a WebM file
    expect(bytes.includes(Buffer.from('webm'))).toBe(true);
    expect(bytes.includes(Buffer.from('A_OPUS'))).toBe(true);
    expect(upload.size).toBeGreaterThan(5000); // about two seconds of Opus
  });

  it('a trimmed recording is encoded again by this engine and holds the selected part', async () => {
    const lockAndWait = async (ms: number) => {
      const mic = await centre('.voice-test-box .mic-btn');
      await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: mic.x, y: mic.y, button: 'none' });
      await mouse('mousePressed', mic.x, mic.y);
      await waitForPage<boolean>(
        page,
        `!!document.querySelector('.voice-test-box .mic-btn.recording')`,
        (v) => v,
        'recording',
      );
      await mouse('mouseMoved', mic.x, mic.y - 115);
      await mouse('mouseReleased', mic.x, mic.y - 115);
      await new Promise((r) => setTimeout(r, ms));
    };
    const click = async (selector: string) => {
      const c = await centre(selector);
      await mouse('mousePressed', c.x, c.y);
      await mouse('mouseReleased', c.x, c.y);
    };
    const decodeLastUpload = async () => {
      const id = server.uploads[server.uploads.length - 1]!.id!;
      const bytes = server.fileBytes(id)!;
      return page.evaluate<number>(`(async () => {
        const b = Uint8Array.from(atob(${JSON.stringify(bytes.toString('base64'))}), (c) => c.charCodeAt(0));
        const buf = await new OfflineAudioContext(1, 1, 48000).decodeAudioData(b.buffer);
        return buf.duration;
      })()`);
    };

    await lockAndWait(3000);
    await click('.voice-test-box .lock-pause-btn');
    await waitForPage<boolean>(
      page,
      `!!document.querySelector('.voice-test-box .rec-trim-player')`,
      (v) => v,
      'trim mode',
      8000,
    );
    const track = await page.evaluate<{ x: number; y: number; w: number }>(`(() => {
      const r = document.querySelector('.voice-test-box .rec-trim-track').getBoundingClientRect();
      return { x: r.left, y: r.top + r.height / 2, w: r.width };
    })()`);
    const handle = await centre('.voice-test-box .rec-trim-handle-start');
    await mouse('mousePressed', handle.x, handle.y);
    await mouse('mouseMoved', track.x + track.w * 0.15, track.y);
    await mouse('mouseMoved', track.x + track.w * 0.3, track.y);
    await mouse('mouseReleased', track.x + track.w * 0.3, track.y);
    await click('.voice-test-box .rec-send-btn');
    await waitForPage<unknown[]>(
      page,
      `window.__voiceTest.sends`,
      (v) => v.length === 2,
      'the trimmed message',
      15_000,
    );
    const trimmed = await decodeLastUpload();
    expect(server.uploads[server.uploads.length - 1]!.filename).toMatch(/^voice-\d+\.webm$/);
    const paused = await page.evaluate<number>(`(async () => {
      const bytes = await window.__voiceTest.lastBlob.arrayBuffer();
      return (await new OfflineAudioContext(1, 1, 48000).decodeAudioData(bytes)).duration;
    })()`);
    expect(paused).toBeGreaterThan(2.5);
    expect(trimmed / paused).toBeGreaterThan(0.62);
    expect(trimmed / paused).toBeLessThan(0.78);
    expect(await page.evaluate(`window.__voiceTest.errors`)).toEqual([]);
  });
});

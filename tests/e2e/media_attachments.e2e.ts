// Attachments in the real program against the protocol test server: the
// renderer's modules are bundled and run in window "main", beside the host
// bridge. An image comes through the host into the image cache, a video
// plays from an object URL of its bytes, and a voice message plays on a
// press and hands over to the next one when it ends. A screenshot of the
// views is kept for the record (its path is printed).
import { writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { launchHost, type HostProcess } from './host';
import { TestServer } from '../server/server.ts';
import { bundleEntry } from './web_bundle';

const WEB = resolve(import.meta.dirname, '../../web');
const VIEWPORT = { width: 1000, height: 900 };
const ENTRY = `
import { renderAttachment } from ${JSON.stringify(`${WEB}/content/attachments.ts`)};
import { setServerHost } from ${JSON.stringify(`${WEB}/content/media.ts`)};
import { setVoicePlayerListener } from ${JSON.stringify(`${WEB}/content/voice_player.ts`)};
const t = { handles: [], views: [] };
setVoicePlayerListener((h) => t.handles.push(h));
t.show = (host, attachments) => {
  setServerHost(host);
  const list = document.createElement('div');
  list.id = 'attachments';
  document.body.replaceChildren(list);
  for (const a of attachments) {
    const view = renderAttachment(a);
    t.views.push(view);
    const row = document.createElement('div');
    row.className = 'row';
    row.append(view.element);
    list.append(row);
  }
  return attachments.length;
};
window.__t = t;
`;

const file = (n: number, filename: string, mime: string, extra: object = {}) => ({
  id: `att-${n}`,
  url: `/api/v1/files/att-${n}`,
  filename,
  mime,
  ...extra,
});

const ATTACHMENTS = [
  file(1, 'sidebar.png', 'image/png', { width: 1280, height: 800, size: 7_330 }),
  file(2, 'party.gif', 'image/gif', { width: 320, height: 240 }),
  file(3, 'demo.webm', 'video/webm', { width: 320, height: 240, size: 971 }),
  // Said to be larger than a message plays: a poster from a range of its start.
  file(3, 'demo.webm', 'video/webm', { width: 320, height: 240, size: 200 * 1024 * 1024 }),
  file(5, 'voice-1767600000000.webm', 'audio/webm', { size: 4_220 }),
  file(14, 'voice-1767600000000.webm', 'audio/webm', { size: 4_220 }),
  file(4, 'demo-track.mp3', 'audio/mpeg', { size: 4_779 }),
  file(8, 'draft.pdf', 'application/pdf', { size: 585 }),
];

describe('attachments in the real program', () => {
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
  /** A real press in the page (sound plays only after one). */
  const press = async (selector: string) => {
    const box = await page.evaluate<{ x: number; y: number } | null>(`(() => {
      const el = document.querySelector(${JSON.stringify(selector)});
      if (!el) return null;
      el.scrollIntoView({ block: 'center' });
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`);
    if (!box) throw new Error(`nothing matches ${selector}`);
    for (const type of ['mousePressed', 'mouseReleased'])
      await page.send('Input.dispatchMouseEvent', { type, ...box, button: 'left', clickCount: 1 });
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
    // GIFs start frozen.
    await page.evaluate(`localStorage.setItem('halvo:settings:animateGifs', 'false')`);
    await page.evaluate(`window.__t.show(${JSON.stringify(server.host)}, ${JSON.stringify(ATTACHMENTS)})`);
  });
  afterAll(async () => {
    page?.close();
    await host?.stop();
    await server?.stop();
  });

  it('shows an image attachment through the host, in a box sized from its dimensions', async () => {
    const image = await waitFor<{ src: string; w: number; box: [number, number] } | null>(
      `(() => {
        const img = document.querySelector('.msg-image[data-lb-mime="image/png"] img');
        if (!img || !img.complete) return null;
        const box = img.closest('.msg-image').getBoundingClientRect();
        return { src: img.src.slice(0, 22), w: img.naturalWidth, box: [Math.round(box.width), Math.round(box.height)] };
      })()`,
      (v) => v !== null && v.w > 0,
      'the image',
    );
    expect(image).toEqual({ src: 'data:image/png;base64,', w: 1280, box: [400, 250] });
    expect(server.requests.some((r) => r.path === '/api/v1/files/att-1' && r.status === 200)).toBe(true);
  });

  it('shows a GIF frozen on a still frame with "animateGifs" off; its button animates it', async () => {
    const src = `document.querySelector('.msg-image[data-lb-mime="image/gif"] img')?.getAttribute('src')?.slice(0, 15) ?? ''`;
    expect(await waitFor<string>(src, (s) => s === 'data:image/png;', 'the still frame')).toBe('data:image/png;');
    await press('.msg-image[data-lb-mime="image/gif"] .gif-play-btn');
    expect(await waitFor<string>(src, (s) => s === 'data:image/gif;', 'the animation')).toBe('data:image/gif;');
  });

  it('plays a video from an object URL of its bytes', async () => {
    const video = await waitFor<{ src: string; time: number; paused: boolean; muted: boolean } | null>(
      `(() => {
        const v = document.querySelector('.msg-video video');
        return v && { src: v.src.slice(0, 5), time: v.currentTime, paused: v.paused, muted: v.muted };
      })()`,
      (v) => v !== null && v.time > 0.2,
      'the video to play',
    );
    expect(video).toMatchObject({ src: 'blob:', paused: false, muted: true });
  });

  it('shows a still poster from a range of the start of a video too large to play in the message', async () => {
    const poster = await waitFor<{ src: string; ready: number; paused: boolean; loop: boolean } | null>(
      `(() => {
        const v = document.querySelectorAll('.msg-video video')[1];
        return v && { src: v.src.slice(0, 5), ready: v.readyState, paused: v.paused, loop: v.loop };
      })()`,
      (v) => v !== null && v.ready >= 2,
      'the poster frame',
    );
    expect(poster).toEqual({ src: 'blob:', ready: expect.any(Number), paused: true, loop: false });
    expect(server.requests.some((r) => r.path === '/api/v1/files/att-3' && r.status === 206)).toBe(true);
  });

  it('plays a voice message on a press, and the next one starts when it ends', async () => {
    expect(await page.evaluate('window.__t.handles.length')).toBe(0);
    await press('.voice-message .vm-play-btn');
    await waitFor<number>('window.__t.handles.length', (n) => n === 1, 'the first recording to start');
    const first = await waitFor<{ time: number; paused: boolean }>(
      `(() => { const a = window.__t.handles[0].audio; return { time: a.currentTime, paused: a.paused }; })()`,
      (s) => s.time > 0.1,
      'the first recording to move',
    );
    expect(first.paused).toBe(false);
    const handover = await waitFor<{ count: number; secondPlaying: boolean; firstPaused: boolean; same: boolean }>(
      `(() => {
        const [a, b] = window.__t.handles;
        return { count: window.__t.handles.length, same: a === b,
          secondPlaying: !!b && !b.audio.paused && b.audio.currentTime > 0, firstPaused: a.audio.paused };
      })()`,
      (s) => s.secondPlaying,
      'the next recording to play on',
    );
    expect(handover).toEqual({ count: 2, same: false, secondPlaying: true, firstPaused: true });
    // Its waveform is the decoded one (a steady tone: even bars), and the first shows its duration.
    const state = await waitFor<{ times: string[]; played: number }>(
      `(() => {
        const players = [...document.querySelectorAll('.voice-message')];
        return { times: players.slice(0, 2).map((p) => p.querySelector('.vm-time').textContent),
          played: players[1].querySelectorAll('.vm-wbar--played').length };
      })()`,
      (s) => s.played > 0,
      'the second player to show its progress',
    );
    expect(state.times[0]).toBe('00:01');
    expect(state.times[1]).toMatch(/^00:0\d \/ 00:01$/);
  });

  it('shows the song with its name and cover, and the file row', async () => {
    const song = await waitFor<{ name: string; art: boolean }>(
      `(() => {
        const p = document.querySelectorAll('.voice-message')[2];
        return { name: p.querySelector('.vm-filename')?.textContent ?? '',
          art: p.querySelector('.vm-play-btn').classList.contains('vm-play-btn--has-art') };
      })()`,
      (s) => s.art,
      'the cover art',
    );
    expect(song.name).toBe('demo-track.mp3');
    expect(await page.evaluate(`document.querySelector('.msg-file-name').textContent`)).toBe('draft.pdf');

    await page.evaluate(`document.getElementById('attachments').scrollIntoView({ block: 'start' })`);
    // Tall enough for every attachment at once.
    await page.send('Emulation.setDeviceMetricsOverride', {
      width: 1000,
      height: 1500,
      deviceScaleFactor: 1,
      mobile: false,
    });
    const shot = await page.send<{ data: string }>('Page.captureScreenshot', { format: 'png' });
    const path = join(tmpdir(), 'halvo-media-attachments.png');
    writeFileSync(path, Buffer.from(shot.data, 'base64'));
    console.log(`screenshot: ${path}`);
  });
});

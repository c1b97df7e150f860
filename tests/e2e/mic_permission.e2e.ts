// The microphone permission in the real program, with the engine's fake
// capture device: without a stored grant the host asks its own native
// question for each request (answered here through the test display's
// keyboard), a stored grant answers at once, and a document of another
// origin is refused without a question.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { HALVO_BIN, ipc, launchHost, loaded, type HostProcess } from './host';

const ANSWER = join(dirname(HALVO_BIN), 'src/mic_permission/halvo_x11_answer');
const TITLE = 'Microphone access';

/** Presses keys in the question's window; resolves with the time the press was done. */
function pressInQuestion(keys: string): Promise<number> {
  return new Promise((resolve, reject) => {
    const child = spawn(ANSWER, ['key', TITLE, keys], { stdio: 'ignore' });
    child.on('exit', (code) => (code === 0 ? resolve(Date.now()) : reject(new Error(`key press ended with ${code}`))));
  });
}

const questionShown = () => spawnSync(ANSWER, ['find', TITLE], { encoding: 'utf8' }).stdout.includes('shown');
const questionAbsent = () => spawnSync(ANSWER, ['absent', TITLE]).status === 0;

/** Starts a request in the page; its outcome lands in window.__mic[id]. */
const request = (page: CdpSession, id: string, constraints = '{ audio: true }') =>
  page.evaluate(`(() => {
    window.__mic = window.__mic || {};
    const started = Date.now();
    navigator.mediaDevices.getUserMedia(${constraints}).then(
      (s) => { window.__mic['${id}'] = { ok: s.getTracks().map((t) => t.kind).sort().join(','), at: Date.now(), started };
               s.getTracks().forEach((t) => t.stop()); },
      (e) => { window.__mic['${id}'] = { error: e.name, at: Date.now(), started }; });
    return true;
  })()`);

async function outcome(
  page: CdpSession,
  id: string,
  timeoutMs = 10_000,
): Promise<{ ok?: string; error?: string; at: number; started: number }> {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const r = await page.evaluate(`(window.__mic || {})['${id}'] || null`);
    if (r) return r;
    await new Promise((res) => setTimeout(res, 25));
  }
  throw new Error(`request ${id} was never answered`);
}

describe('the microphone permission in the real program', () => {
  let host: HostProcess;
  let page: CdpSession;
  let foreign: Server;
  let foreignOrigin: string;
  let storeFile: string;

  beforeAll(async () => {
    foreign = createServer((_req, res) => {
      res.setHeader('content-type', 'text/html');
      res.end('<!doctype html><p>elsewhere</p>');
    });
    await new Promise<void>((res) => foreign.listen(0, '127.0.0.1', res));
    foreignOrigin = `http://127.0.0.1:${(foreign.address() as AddressInfo).port}`;
    host = await launchHost({
      env: {
        QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream',
        HALVO_TEST_NAVIGABLE_ORIGIN: foreignOrigin,
        LANG: 'C.UTF-8',
        LC_ALL: 'C.UTF-8',
      },
    });
    storeFile = join(host.home, 'data', 'com.halvo.client', 'mic_permission.json');
    page = await host.mainPage();
  });
  afterAll(async () => {
    page?.close();
    await host?.stop();
    foreign?.close();
  });

  it('without a grant asks natively: Block refuses within 1 s, and no answer is kept', async () => {
    expect(questionAbsent()).toBe(true);
    expect(await page.evaluate(ipc(`return await ipc.invoke('get_microphone_permission_granted', {});`))).toBe(false);
    await request(page, 'blocked');
    expect(questionShown()).toBe(true);
    expect(await page.evaluate(`(window.__mic || {}).blocked || null`)).toBeNull(); // waits for the user
    const pressed = await pressInQuestion('Escape');
    const blocked = await outcome(page, 'blocked', 3000);
    expect(blocked.error).toBe('NotAllowedError');
    expect(blocked.at - pressed).toBeLessThan(1000);
    expect(existsSync(storeFile)).toBe(false);

    // The next request asks again; Allow answers that request alone.
    await request(page, 'allowed');
    expect(questionShown()).toBe(true);
    await pressInQuestion('Alt_L+a');
    expect((await outcome(page, 'allowed', 5000)).ok).toBe('audio');
    expect(existsSync(storeFile)).toBe(false);
    expect(await page.evaluate(ipc(`return await ipc.invoke('get_microphone_permission_granted', {});`))).toBe(false);
  });

  it('with a stored grant answers microphone and camera at once, without a question', async () => {
    const granted = await page.evaluate(
      ipc(`return [await ipc.invoke('report_microphone_access_granted', {}),
                   await ipc.invoke('grant_microphone_permission', {}),
                   await ipc.invoke('get_microphone_permission_granted', {})];`),
    );
    expect(granted).toEqual([null, null, true]);
    expect(JSON.parse(readFileSync(storeFile, 'utf8'))).toEqual({ granted: true });
    await request(page, 'stored');
    const stored = await outcome(page, 'stored', 3000);
    expect(stored.ok).toBe('audio');
    expect(stored.at - stored.started).toBeLessThan(1000);
    await request(page, 'camera', '{ audio: true, video: true }');
    expect((await outcome(page, 'camera', 3000)).ok).toBe('audio,video');
    expect(questionAbsent()).toBe(true);
  });

  it('refuses a document of another origin without asking, grant or not', async () => {
    await page.send('Page.navigate', { url: `${foreignOrigin}/` });
    for (let i = 0; i < 100; i++) {
      const href = await page.evaluate<string>('location.href').catch(() => '');
      if (href.startsWith(foreignOrigin) && (await page.evaluate('document.readyState')) === 'complete') break;
      await new Promise((r) => setTimeout(r, 50));
    }
    expect(await page.evaluate('location.origin')).toBe(foreignOrigin);
    await request(page, 'foreign');
    const refused = await outcome(page, 'foreign', 3000);
    expect(refused.error).toBe('NotAllowedError');
    expect(questionAbsent()).toBe(true);
    expect(host.stderr()).toContain(`refused a media request from ${foreignOrigin}`);
    // The application's own page is still answered from the record.
    await page.send('Page.navigate', { url: 'app://localhost/index.html' });
    await loaded(page);
    await request(page, 'back');
    expect((await outcome(page, 'back', 3000)).ok).toBe('audio');
  });
});

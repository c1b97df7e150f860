// Window facilities of the real program: the Clipboard API writes the
// system clipboard, the host's clipboard command never holds the event loop,
// and full screen reaches the page as "window-fullscreen".
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { HALVO_BIN, ipc, launchHost, type HostProcess } from './host';

const STANDIN = join(dirname(HALVO_BIN), 'src/platform/halvo_x11_standin');

/** Starts the X stand-in in `mode` and resolves once it is in place. */
function standin(mode: string): Promise<ChildProcess> {
  const child = spawn(STANDIN, [mode], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.stdout!.on('data', (d) => String(d).includes('ready') && resolve(child));
    child.on('exit', (code) => reject(new Error(`${mode} stand-in ended with ${code}`)));
  });
}

describe('window facilities', () => {
  let host: HostProcess;
  let page: CdpSession;

  beforeAll(async () => {
    host = await launchHost();
    page = await host.mainPage();
    await page.evaluate(
      ipc(`
      window.__fullscreen = [];
      ipc.listen('window-fullscreen', (e) => window.__fullscreen.push(e.payload));
      await ipc.invoke('plugin:window|set_focus', {});
      return true;`),
    );
  });
  afterAll(async () => {
    page?.close();
    await host?.stop();
  });

  it('writes the system clipboard through the Clipboard API from a focused window', async () => {
    const text = 'halvo e2e — copied ✓';
    for (let i = 0; i < 50 && !(await page.evaluate('document.hasFocus()')); i++) {
      await new Promise((r) => setTimeout(r, 100));
    }
    const written = await page.evaluate(
      `navigator.clipboard.writeText(${JSON.stringify(text)}).then(() => 'written', (e) => String(e))`,
    );
    expect(written).toBe('written');
    // Another program reads it; the engine may take the selection a moment
    // after the promise settles.
    let read = '';
    for (let i = 0; i < 50 && read !== text; i++) {
      read = spawnSync(STANDIN, ['read-clipboard'], { encoding: 'utf8' }).stdout;
      if (read !== text) await new Promise((r) => setTimeout(r, 100));
    }
    expect(read).toBe(text);
    // The host reads its own clipboard without asking anyone else.
    expect(await page.evaluate(ipc(`return await ipc.invoke('read_clipboard_text', {});`))).toBe(text);
  });

  it('answers null for a clipboard owner that never answers, and other commands meanwhile at once', async () => {
    const owner = await standin('silent-clipboard');
    try {
      const r = await page.evaluate(
        ipc(`
        const started = performance.now();
        const clipboard = ipc.invoke('read_clipboard_text', {}).then((v) => ({ v, ms: performance.now() - started }));
        const key = await ipc.invoke('ptt_get_key', {});
        const other = performance.now() - started;
        return { key, other, clipboard: await clipboard };`),
      );
      expect(r.key).toBe(0);
      expect(r.other).toBeLessThan(1000);
      expect(r.clipboard.v).toBeNull();
      expect(r.clipboard.ms).toBeLessThan(3000);
    } finally {
      owner.stdin!.end();
    }
  });

  it('tells the page whenever the window goes full screen or back, through the operation or the Fullscreen API', async () => {
    const seen = () => page.evaluate<boolean[]>('window.__fullscreen.slice()');
    const waitSeen = async (n: number) => {
      for (let i = 0; i < 100 && (await seen()).length < n; i++) await new Promise((r) => setTimeout(r, 50));
      return seen();
    };
    await page.evaluate(ipc(`await ipc.invoke('plugin:window|set_fullscreen', { fullscreen: true }); return true;`));
    expect(await waitSeen(1)).toEqual([true]);
    expect(await page.evaluate(ipc(`return await ipc.invoke('plugin:window|is_fullscreen', {});`))).toBe(true);
    await page.evaluate(ipc(`await ipc.invoke('plugin:window|set_fullscreen', { fullscreen: false }); return true;`));
    expect(await waitSeen(2)).toEqual([true, false]);

    const r = await page.send('Runtime.evaluate', {
      expression: `document.documentElement.requestFullscreen().then(() => 'granted', (e) => String(e))`,
      awaitPromise: true,
      userGesture: true,
      returnByValue: true,
    });
    expect(r.result.value).toBe('granted');
    expect(await waitSeen(3)).toEqual([true, false, true]);
    expect(await page.evaluate(ipc(`return await ipc.invoke('plugin:window|is_fullscreen', {});`))).toBe(true);
    await page.evaluate('document.exitFullscreen().then(() => true)');
    expect(await waitSeen(4)).toEqual([true, false, true, false]);
    expect(await page.evaluate(ipc(`return await ipc.invoke('plugin:window|is_fullscreen', {});`))).toBe(false);

    const forged = await page.evaluate(
      ipc(`return await ipc.emit('window-fullscreen', true).then(() => 'sent', (e) => String(e));`),
    );
    expect(forged).toBe('the event `window-fullscreen` can only be sent by the host');
  });
});

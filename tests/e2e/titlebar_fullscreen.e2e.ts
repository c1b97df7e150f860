// The title bar in the real program when the window goes full screen, through
// the host's window operation and through the page's Fullscreen API: the bar
// hides and "--titlebar-h" drops to 0px, and both come back afterwards.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { ipc, launchHost, type HostProcess } from './host';

describe('the title bar in full screen', () => {
  let host: HostProcess;
  let page: CdpSession;

  beforeAll(async () => {
    host = await launchHost();
    page = await host.mainPage();
    // The connect page brings the desktop title bar of its own.
    for (
      let i = 0;
      i < 100 && (await page.evaluate<number>(`document.querySelectorAll('.titlebar').length`)) === 0;
      i++
    ) {
      await new Promise((r) => setTimeout(r, 50));
    }
    await page.evaluate(ipc(`await ipc.invoke('plugin:window|show', { label: 'main' });`));
  });
  afterAll(async () => {
    page?.close();
    await host?.stop();
  });

  const look = () =>
    page.evaluate<{ bar: string; height: string; window: boolean }>(
      ipc(`return {
        bar: getComputedStyle(document.querySelector('.titlebar')).display,
        height: getComputedStyle(document.documentElement).getPropertyValue('--titlebar-h').trim(),
        window: await ipc.invoke('plugin:window|is_fullscreen', { label: 'main' }),
      };`),
    );
  const shown = { bar: 'flex', height: '32px', window: false };
  const hidden = { bar: 'none', height: '0px', window: true };

  it('hides while the host holds the window in full screen', async () => {
    await expect.poll(look).toEqual(shown);
    await page.evaluate(ipc(`await ipc.invoke('plugin:window|set_fullscreen', { label: 'main', fullscreen: true });`));
    await expect.poll(look, { timeout: 10_000 }).toEqual(hidden);
    await page.evaluate(ipc(`await ipc.invoke('plugin:window|set_fullscreen', { label: 'main', fullscreen: false });`));
    await expect.poll(look, { timeout: 10_000 }).toEqual(shown);
  });

  it('hides while the page holds full screen through the Fullscreen API, which the host grants', async () => {
    const request = await page.send('Runtime.evaluate', {
      expression: `document.documentElement.requestFullscreen().then(() => 'granted', (e) => String(e))`,
      awaitPromise: true,
      returnByValue: true,
      userGesture: true,
    });
    expect(request.result.value).toBe('granted');
    await expect.poll(look, { timeout: 10_000 }).toEqual(hidden);
    await page.evaluate('document.exitFullscreen()');
    await expect.poll(look, { timeout: 10_000 }).toEqual(shown);
  });
});

import { afterAll, describe, expect, it } from 'vitest';
import { CdpSession } from './cdp';
import { launchHost, loaded, type HostProcess } from './host';

async function pageAt(port: number, timeoutMs = 20_000): Promise<CdpSession> {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    try {
      const list = (await (await fetch(`http://127.0.0.1:${port}/json/list`)).json()) as any[];
      const target = list.find((t) => t.type === 'page' && String(t.url).startsWith('app://localhost/'));
      if (target) {
        const s = await CdpSession.connect(target.webSocketDebuggerUrl);
        await loaded(s);
        return s;
      }
    } catch {
      // not up yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('no page came up');
}

describe('one instance per user', () => {
  const started: HostProcess[] = [];
  afterAll(async () => {
    for (const h of started) await h.stop();
  });

  it('hands a second launch over to the running instance, and a relaunch keeps local storage', async () => {
    const first = await launchHost({ home: undefined });
    started.push(first);
    const page = await first.page('app://localhost/index.html');
    await loaded(page);
    await page.evaluate(`localStorage.setItem('halvo:e2e', 'kept'); true`);
    // The start-up shows the window; hidden again, the second launch has something to show.
    for (let i = 0; i < 50 && (await page.evaluate('document.visibilityState')) !== 'visible'; i++) {
      await new Promise((r) => setTimeout(r, 100));
    }
    await page.evaluate(`window.__HALVO_IPC__.invoke('plugin:window|hide', {})`);
    for (let i = 0; i < 50 && (await page.evaluate('document.visibilityState')) !== 'hidden'; i++) {
      await new Promise((r) => setTimeout(r, 100));
    }
    expect(await page.evaluate('document.visibilityState')).toBe('hidden');

    const second = await launchHost({ home: first.home, args: ['--autostarted'] });
    started.push(second);
    expect(await second.exited).toBe(0);
    expect(second.stderr()).not.toContain('Failed');
    // The running instance's window was shown.
    for (let i = 0; i < 50 && (await page.evaluate('document.visibilityState')) !== 'visible'; i++) {
      await new Promise((r) => setTimeout(r, 100));
    }
    expect(await page.evaluate('document.visibilityState')).toBe('visible');

    // Relaunch: this process ends with 0 and a new one takes over the same profile.
    page.evaluate(`window.__HALVO_IPC__.invoke('plugin:process|restart', {})`).catch(() => undefined);
    expect(await first.exited).toBe(0);
    page.close();
    const relaunched = await pageAt(first.port);
    expect(await relaunched.evaluate(`localStorage.getItem('halvo:e2e')`)).toBe('kept');
    expect(await relaunched.evaluate(`window.__HALVO_IPC__.invoke('is_autostarted', {})`)).toBe(false);
    relaunched.evaluate(`window.__HALVO_IPC__.invoke('plugin:process|exit', { code: 0 })`).catch(() => undefined);
    relaunched.close();
    // Once it is gone the claim is free: a fresh launch becomes the first instance again.
    await new Promise((r) => setTimeout(r, 1500));
    const again = await launchHost({ home: first.home });
    started.push(again);
    const p = await again.page('app://localhost/index.html');
    expect(await p.evaluate(`localStorage.getItem('halvo:e2e')`)).toBe('kept');
    p.close();
  });
});

import { createHash } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { launchHost, loaded, type HostProcess } from './host';

describe('the program under Xvfb', () => {
  let host: HostProcess;
  let page: CdpSession;

  beforeAll(async () => {
    host = await launchHost();
    page = await host.page('app://localhost/index.html');
    await loaded(page);
  });
  afterAll(async () => {
    page?.close();
    await host?.stop();
  });

  it('loads the boot page, mounts the web application, and the start-up shows the window', async () => {
    const state = await page.evaluate(`({
      title: document.title,
      hidden: document.visibilityState,
      splash: !!document.getElementById('boot-splash'),
      mounted: document.getElementById('app').childElementCount > 0,
      background: getComputedStyle(document.body).backgroundColor,
    })`);
    expect(state).toEqual({
      title: 'Halvo',
      // The window is created hidden; the main window's start-up shows it.
      hidden: 'visible',
      splash: false,
      mounted: true,
      background: 'rgb(23, 24, 27)',
    });
  });

  it('serves each load of the page with its own nonce and the inline script hash', async () => {
    const pages = await page.evaluate<string[]>(
      `Promise.all([fetch('/index.html').then(r => r.text()), fetch('/index.html').then(r => r.text())])`,
    );
    const parse = (html: string) => {
      const policy = /<meta http-equiv="Content-Security-Policy" content="([^"]+)">/
        .exec(html)![1]!
        .replace(/&#39;/g, "'");
      const nonce = /<style nonce="(\d+)">/.exec(html)![1]!;
      const script = /<script>([^<]*)<\/script>/.exec(html)![1]!;
      return { policy, nonce, script };
    };
    const [a, b] = pages.map(parse);
    expect(a!.nonce).not.toBe(b!.nonce);
    for (const p of [a!, b!]) {
      expect(p.policy).toContain(`'nonce-${p.nonce}'`);
      const hash = createHash('sha256').update(p.script).digest('base64');
      expect(p.policy).toMatch(new RegExp(`script-src [^;]*'sha256-${hash.replace(/[+/=]/g, '\\$&')}'`));
    }
    // The live document's policy names the nonce its own style element carries.
    const live = await page.evaluate(`({
      policy: document.querySelector('meta[http-equiv="Content-Security-Policy"]').content,
      nonce: document.querySelector('style').nonce,
    })`);
    expect(live.policy).toContain(`'nonce-${live.nonce}'`);
  });

  it('refuses a second inline script', async () => {
    const result = await page.evaluate(`new Promise((resolve) => {
      window.__ran = false;
      document.addEventListener('securitypolicyviolation', (e) => resolve({ ran: window.__ran, directive: e.effectiveDirective }), { once: true });
      const s = document.createElement('script');
      s.textContent = 'window.__ran = true';
      document.head.appendChild(s);
      setTimeout(() => resolve({ ran: window.__ran, directive: null }), 2000);
    })`);
    expect(result).toEqual({ ran: false, directive: 'script-src-elem' });
  });

  it('fetches app assets: the noise-suppression module compiles', async () => {
    const r = await page.evaluate(`fetch('/rnnoise.wasm').then(async (res) => {
      const bytes = await res.arrayBuffer();
      const module = await WebAssembly.compile(bytes);
      return { status: res.status, type: res.headers.get('content-type'), size: bytes.byteLength, exports: WebAssembly.Module.exports(module).length };
    })`);
    expect(r.status).toBe(200);
    expect(r.type).toBe('application/wasm');
    expect(r.size).toBeGreaterThan(50_000);
    expect(r.exports).toBeGreaterThan(0);
  });

  it('names emoji artwork by the exact code points', async () => {
    const r = await page.evaluate(`Promise.all(['1f6e2_fe0f', '1f6e2'].map((name) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(name + ':load');
      img.onerror = () => resolve(name + ':error');
      img.src = '/emoji/' + name + '.svg';
    })))`);
    expect(r).toEqual(['1f6e2_fe0f:load', '1f6e2:error']);
  });

  it('paints a media window black before its scripts run', async () => {
    await page.send('Page.enable');
    const load = page.waitFor('Page.loadEventFired');
    await page.send('Page.navigate', { url: 'app://localhost/index.html?mv=1' });
    await load;
    expect(await page.evaluate('document.documentElement.style.background')).toMatch(/rgb\(0, 0, 0\)|#000/);
  });

  it('keeps running when every window is closed', async () => {
    await page.evaluate('window.close()');
    await new Promise((r) => setTimeout(r, 1500));
    expect(host.child.exitCode).toBeNull();
  });
});

describe('start-up failure', () => {
  it('ends with exit code 101 when the context thread fails', async () => {
    const host = await launchHost({ env: { HALVO_TEST_FAIL_CONTEXT: '1' } });
    const code = await host.exited;
    await host.stop();
    expect(code).toBe(101);
    expect(host.stderr()).toContain('the generated application context failed fatally during creation');
  });
});

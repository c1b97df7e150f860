import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { HALVO_BIN, ipc, launchHost, loaded, type HostProcess } from './host';

describe('the program under Xvfb', () => {
  let host: HostProcess;
  let page: CdpSession;

  beforeAll(async () => {
    host = await launchHost();
    page = await host.mainPage();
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

  it("writes the page's console warnings through the host's log", async () => {
    await page.evaluate(`console.warn('halvo e2e console line'); true`);
    for (let i = 0; i < 50 && !host.stderr().includes('halvo e2e console line'); i++) {
      await new Promise((r) => setTimeout(r, 50));
    }
    expect(host.stderr()).toMatch(/\[qt::js\] \[warning\] halvo e2e console line/);
  });
});

/** An X server of the test's own, so that no notification area of anyone else is seen. */
async function privateDisplay(): Promise<{ name: string; stop: () => void }> {
  const server = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1280x800x24'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await new Promise<string>((resolve, reject) => {
    let text = '';
    (server.stdio[3] as NodeJS.ReadableStream).on('data', (d) => {
      text += String(d);
      if (text.includes('\n')) resolve(text.trim());
    });
    server.on('exit', () => reject(new Error('Xvfb ended')));
  });
  return { name: `:${number}`, stop: () => server.kill() };
}

describe('closing window "main"', () => {
  const STANDIN = join(dirname(HALVO_BIN), 'src/platform/halvo_x11_standin');
  // No session bus: the toolkit looks for the X notification area only.
  const noBus = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/halvo-e2e-bus' };
  const closeMain = (p: CdpSession) =>
    p.evaluate(ipc(`ipc.invoke('plugin:window|close', {}).catch(() => undefined); return true;`)).catch(() => true);

  it('ends the program with 0 when there is no notification area', async () => {
    const display = await privateDisplay();
    const host = await launchHost({ env: { ...noBus, DISPLAY: display.name } });
    try {
      const p = await host.page('app://localhost/index.html');
      await loaded(p);
      await closeMain(p);
      expect(await host.exited).toBe(0);
      p.close();
    } finally {
      await host.stop();
      display.stop();
    }
  });

  it('keeps the program running while a notification area is there', async () => {
    const display = await privateDisplay();
    const tray = spawn(STANDIN, ['tray'], {
      env: { ...process.env, DISPLAY: display.name },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    await new Promise<void>((resolve) => tray.stdout!.on('data', (d) => String(d).includes('ready') && resolve()));
    const host = await launchHost({ env: { ...noBus, DISPLAY: display.name } });
    try {
      const p = await host.page('app://localhost/index.html');
      await loaded(p);
      await p.evaluate(ipc(`await ipc.invoke('plugin:window|show', {}); return true;`));
      await closeMain(p);
      // The page hides the window instead of closing it; the program stays
      // and still takes a later launch's handover.
      const visibility = () => p.evaluate<string>('document.visibilityState');
      for (let i = 0; i < 100 && (await visibility()) !== 'hidden'; i++) await new Promise((r) => setTimeout(r, 50));
      expect(await visibility()).toBe('hidden');
      await new Promise((r) => setTimeout(r, 300));
      expect(host.child.exitCode).toBeNull();
      const later = await launchHost({ home: host.home, env: { ...noBus, DISPLAY: display.name } });
      expect(await later.exited).toBe(0);
      await later.stop();
      expect(host.child.exitCode).toBeNull();
      p.close();
    } finally {
      await host.stop();
      tray.stdin!.end();
      display.stop();
    }
  });

  it('keeps the console out of the log when the filter says so', async () => {
    const host = await launchHost({ env: { SPDLOG_LEVEL: 'info,qt::js=off' } });
    try {
      const p = await host.page('app://localhost/index.html');
      await loaded(p);
      await p.evaluate(`console.warn('halvo e2e filtered line'); true`);
      await p.evaluate(ipc(`return await ipc.invoke('ptt_get_key', {});`));
      await new Promise((r) => setTimeout(r, 300));
      expect(host.stderr()).not.toContain('halvo e2e filtered line');
      p.close();
    } finally {
      await host.stop();
    }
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

// What reaches the host from the pages of an application window: only the
// application's own documents get the bridge; other addresses go to the
// system's browser.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CdpSession } from './cdp';
import { fakeOpener } from './fake_opener';
import { ipc, launchHost, loaded, type HostProcess } from './host';

async function until<T>(read: () => Promise<T> | T, done: (v: T) => boolean, what: string): Promise<T> {
  for (let i = 0; i < 200; i++) {
    const v = await read();
    if (done(v)) return v;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function pageWithLabel(host: HostProcess, label: string): Promise<CdpSession> {
  for (let i = 0; i < 100; i++) {
    const list = (await (await fetch(`http://127.0.0.1:${host.port}/json/list`)).json()) as any[];
    for (const target of list.filter((t) => t.type === 'page' && String(t.url).startsWith('app://'))) {
      const s = await CdpSession.connect(target.webSocketDebuggerUrl);
      await loaded(s);
      if ((await s.evaluate('window.__HALVO_IPC__ && window.__HALVO_IPC__.label')) === label) return s;
      s.close();
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no window ${label}`);
}

/** The page's address and its bridge's answer to a small command (or why there is none). */
const bridgeAnswers = (page: CdpSession) =>
  page
    .evaluate<string>(
      `(async () => {
        const ipc = window.__HALVO_IPC__;
        const answer = !ipc ? 'no bridge' : await Promise.race([
          ipc.invoke('ptt_get_key', {}),
          new Promise((r) => setTimeout(() => r('no answer'), 500)),
        ]);
        return location.href + ' ' + answer;
      })()`,
    )
    .catch((e) => String(e));

describe('the pages of an application window', () => {
  let host: HostProcess;
  let page: CdpSession;
  let opener: ReturnType<typeof fakeOpener>;
  let foreign: Server;
  let foreignOrigin: string;

  beforeAll(async () => {
    opener = fakeOpener();
    // A page of another origin that looks for any way to hear the host.
    foreign = createServer((_req, res) => {
      res.setHeader('content-type', 'text/html');
      res.end(`<!doctype html><script>
        window.heard = [];
        const t = window.qt && window.qt.webChannelTransport;
        if (t) t.onmessage = (m) => window.heard.push(String(m.data));
      </script><p>elsewhere</p>`);
    });
    await new Promise<void>((res) => foreign.listen(0, '127.0.0.1', res));
    foreignOrigin = `http://127.0.0.1:${(foreign.address() as AddressInfo).port}`;
    host = await launchHost({
      env: { PATH: `${opener.bin}:${process.env.PATH}`, HALVO_TEST_NAVIGABLE_ORIGIN: foreignOrigin },
    });
    page = await host.mainPage();
  });
  afterAll(async () => {
    page?.close();
    await host?.stop();
    foreign?.close();
    opener?.cleanup();
  });

  it('hands a plain click on an https link to the system browser once, and the page stays', async () => {
    await page.evaluate(ipc(`await ipc.invoke('plugin:window|show', {}); return true;`));
    const box = await page.evaluate(`(() => {
      window.__stayed = 'yes';
      const a = document.createElement('a');
      a.href = 'https://example.invalid/a%20b?q=1';
      a.textContent = 'a link';
      Object.assign(a.style, { position: 'fixed', left: '40px', top: '40px', zIndex: 99999, fontSize: '40px' });
      document.body.appendChild(a);
      const r = a.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`);
    for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased']) {
      await page.send('Input.dispatchMouseEvent', { type, x: box.x, y: box.y, button: 'left', clickCount: 1 });
    }
    await until(opener.calls, (c) => c.length > 0, 'the system handler');
    await new Promise((r) => setTimeout(r, 500));
    expect(opener.calls()).toEqual(['https://example.invalid/a%20b?q=1']);
    expect(await page.evaluate('location.href')).toBe('app://localhost/index.html');
    expect(await page.evaluate('window.__stayed')).toBe('yes');
  });

  it('refuses other top-level addresses without opening anything', async () => {
    const before = opener.calls().length;
    for (const url of ['data:text/html,<p>x</p>', 'file:///etc/hostname']) {
      await page.send('Page.navigate', { url }).catch(() => undefined);
    }
    await new Promise((r) => setTimeout(r, 300));
    expect(await page.evaluate('location.href')).toBe('app://localhost/index.html');
    expect(await page.evaluate('window.__stayed')).toBe('yes');
    // An empty document, which the engine shows without asking: the window
    // goes back to its own page, bridge and all.
    await page.send('Page.navigate', { url: 'about:blank' }).catch(() => undefined);
    await until(
      () => bridgeAnswers(page),
      (v) => v === 'app://localhost/index.html 0',
      'the own page again',
    );
    expect(opener.calls().length).toBe(before);
    expect(host.stderr()).toContain('refused a navigation of an application window to data:text/html');
  });

  it('gives a document of another origin no channel and no event, and the own page its bridge again', async () => {
    await page.evaluate(
      ipc(
        `await ipc.invoke('plugin:webview|create_webview_window', { label: 'media-viewer', options: { url: 'index.html', visible: false } }); return true;`,
      ),
    );
    const other = await pageWithLabel(host, 'media-viewer');
    await page.send('Page.enable');
    let load = page.waitFor('Page.loadEventFired');
    await page.send('Page.navigate', { url: `${foreignOrigin}/` });
    await load;
    expect(await page.evaluate('location.origin')).toBe(foreignOrigin);
    // Events for every window, sent while the foreign document is shown.
    await other.evaluate(ipc(`await ipc.emit('halvo:e2e-broadcast', 'to everyone'); return true;`));
    await new Promise((r) => setTimeout(r, 500));
    const seen = await page.evaluate(`({
      transport: typeof qt !== 'undefined' && !!qt.webChannelTransport,
      bridge: typeof window.__HALVO_IPC__,
      heard: window.heard,
    })`);
    expect(seen).toEqual({ transport: false, bridge: 'undefined', heard: [] });

    load = page.waitFor('Page.loadEventFired');
    await page.send('Page.navigate', { url: 'app://localhost/index.html' });
    await load;
    await until(
      () => bridgeAnswers(page),
      (v) => v === 'app://localhost/index.html 0',
      'the bridge of the own page',
    );
    other.close();
  });

  it('settles every call: a lone surrogate is read as U+FFFD, and ids are new in every document', async () => {
    const r = await page.evaluate(
      ipc(`
      const heard = [];
      const id = ipc.listen('halvo:e2e-cut', (e) => heard.push(e.payload));
      await ipc.emit('halvo:e2e-cut', 'cut \\ud83d');
      const refused = await ipc.invoke('ptt_set_key', { vkCode: '\\ude00' }).catch((e) => 'rejected: ' + e);
      const unknown = await ipc.invoke('no_such\\ud83d', {}).catch((e) => 'rejected: ' + e);
      await new Promise((r) => setTimeout(r, 100));
      ipc.unlisten('halvo:e2e-cut', id);
      return { heard, refused, unknown, channel: ipc.channel(() => {}).id };`),
    );
    expect(r.heard).toEqual(['cut \ufffd']);
    expect(r.refused).toMatch(/^rejected: invalid args `vkCode` for command `ptt_set_key`/);
    expect(r.unknown).toBe('rejected: Command no_such\ufffd not found');
    await page.send('Page.enable');
    const load = page.waitFor('Page.loadEventFired');
    await page.send('Page.reload');
    await load;
    await until(
      () => bridgeAnswers(page),
      (v) => v === 'app://localhost/index.html 0',
      'the reloaded page',
    );
    const next = await page.evaluate(ipc(`return ipc.channel(() => {}).id;`));
    expect(Number.isSafeInteger(next) && Number.isSafeInteger(r.channel)).toBe(true);
    expect(next).not.toBe(r.channel);
  });
});

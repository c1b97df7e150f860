// The "media-viewer" window in the real program against the protocol test
// server: opened from window "main" with an own-server image in its query,
// it shows the image through the host with the stored server address, and
// its close button closes the window.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CdpSession } from './cdp';
import { ipc, launchHost, loaded, type HostProcess } from './host';
import { TestServer } from '../server/server.ts';

async function pageWithLabel(host: HostProcess, label: string): Promise<CdpSession> {
  for (let i = 0; i < 150; i++) {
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

describe('the media-viewer window in the real program', () => {
  let server: TestServer;
  let host: HostProcess;
  let main: CdpSession;

  beforeAll(async () => {
    server = await TestServer.start();
    host = await launchHost();
    main = await host.mainPage();
  });
  afterAll(async () => {
    main?.close();
    await host?.stop();
    await server?.stop();
  });

  it('shows an own-server image through the host, and its close button closes the window', async () => {
    const src = `https://${server.host}/api/v1/files/att-1`;
    const query = new URLSearchParams({ src, type: 'image', name: 'sidebar.png' }).toString();
    await main.evaluate(
      ipc(`localStorage.setItem('halvo:profiles', JSON.stringify({ server: ${JSON.stringify(server.host)} }));
        window.__destroyed = [];
        await ipc.listen('window:destroyed', (e) => window.__destroyed.push(e.payload));
        await ipc.invoke('plugin:webview|create_webview_window', { label: 'media-viewer',
          options: { url: ${JSON.stringify(`index.html?${query}`)}, width: 900, height: 700, visible: true } });
        return true;`),
    );
    const viewer = await pageWithLabel(host, 'media-viewer');
    let shown: { src: string; w: number; name: string } | null = null;
    for (let i = 0; i < 200 && (shown === null || shown.w === 0); i++) {
      shown = await viewer.evaluate(`(() => {
        const img = document.querySelector('.media-viewer-page .halvo-lightbox-img');
        if (!img || !img.complete) return null;
        return { src: img.src.slice(0, 22), w: img.naturalWidth,
          name: document.querySelector('.media-viewer-name').textContent };
      })()`);
      await new Promise((r) => setTimeout(r, 50));
    }
    expect(shown).toEqual({ src: 'data:image/png;base64,', w: 1280, name: 'sidebar.png' });
    expect(server.requests.some((r) => r.path === '/api/v1/files/att-1' && r.status === 200)).toBe(true);
    // One medium: no gallery to page through.
    expect(await viewer.evaluate(`document.querySelectorAll('.vlb-nav-btn').length`)).toBe(0);

    await viewer.evaluate(`document.querySelector('.halvo-lightbox-close').click()`);
    let destroyed: unknown[] = [];
    for (let i = 0; i < 100 && destroyed.length === 0; i++) {
      await new Promise((r) => setTimeout(r, 50));
      destroyed = await main.evaluate('window.__destroyed');
    }
    expect(JSON.stringify(destroyed)).toContain('media-viewer');
    viewer.close();
  });
});

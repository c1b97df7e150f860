import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { ipc, launchHost, loaded, type HostProcess } from './host';

describe('the command bridge in the real program', () => {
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

  it('answers synchronous and asynchronous commands', async () => {
    const r = await page.evaluate(
      ipc(`
      await ipc.invoke('ptt_set_key', { vkCode: 70 });
      const key = await ipc.invoke('ptt_get_key', {});
      const missing = await ipc.invoke('ws_send', {}).catch((e) => 'rejected: ' + e);
      const unknown = await ipc.invoke('Ptt_get_key', {}).catch((e) => 'rejected: ' + e);
      return { key, missing, unknown, label: ipc.label };`),
    );
    expect(r).toEqual({
      key: 70,
      missing: 'rejected: invalid args `message` for command `ws_send`: command ws_send missing required key message',
      unknown: 'rejected: Command Ptt_get_key not found',
      label: 'main',
    });
  });

  it("delivers page events in order and refuses the host's own event names", async () => {
    const r = await page.evaluate(
      ipc(`
      const seen = [];
      const id = ipc.listen('halvo:test', (e) => seen.push(e.payload));
      for (let i = 0; i < 20; i++) ipc.emit('halvo:test', i);
      await ipc.emit('halvo:test', 'last');
      await new Promise((r) => setTimeout(r, 100));
      ipc.unlisten('halvo:test', id);
      await ipc.emit('halvo:test', 'after');
      await new Promise((r) => setTimeout(r, 100));
      const forged = await ipc.emit('ws-message', '{"type":"chat_message"}').then(() => 'sent', (e) => String(e));
      return { seen, forged };`),
    );
    expect(r.seen).toEqual([...Array.from({ length: 20 }, (_, i) => i), 'last']);
    expect(r.forged).toBe('the event `ws-message` can only be sent by the host');
  });

  it("checks framework operations against the window's grants", async () => {
    const r = await page.evaluate(
      ipc(`
      const visible = await ipc.invoke('plugin:window|is_visible', {});
      const dir = await ipc.invoke('plugin:path|app_log_dir', {});
      const outside = await ipc.invoke('plugin:fs|write_text_file', { path: '/tmp/halvo-outside.txt', contents: 'x' }).catch((e) => String(e));
      await ipc.invoke('plugin:fs|mkdir', { path: dir + '/client-logs', recursive: true });
      await ipc.invoke('plugin:fs|write_text_file', { path: dir + '/client-logs/a.jsonl', contents: 'one\\n' });
      await ipc.invoke('plugin:fs|write_text_file', { path: dir + '/client-logs/a.jsonl', contents: 'two\\n', append: true });
      const text = await ipc.invoke('plugin:fs|read_text_file', { path: dir + '/client-logs/a.jsonl' });
      const opener = await ipc.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }).catch((e) => String(e));
      const tray = await ipc.invoke('plugin:tray|new', {}).catch((e) => String(e));
      const downloads = await ipc.invoke('plugin:path|resolve_directory', { directory: 'Download' });
      const unknown = await ipc.invoke('plugin:path|resolve_directory', { directory: 'Nowhere' }).catch((e) => String(e));
      return { visible, text, outside, opener, tray, downloads, unknown };`),
    );
    expect(r).toEqual({
      // The main window's start-up shows it.
      visible: true,
      text: 'one\ntwo\n',
      outside: 'forbidden path: /tmp/halvo-outside.txt',
      opener: 'Not allowed to open url file:///etc/passwd',
      tray: 'tray.new is not supported',
      downloads: host.home + '/Downloads',
      unknown: 'unknown directory: Nowhere',
    });
  });

  it('gives a notification window only its own grants', async () => {
    await page.evaluate(
      ipc(
        `await ipc.invoke('plugin:webview|create_webview_window', { label: 'toast-1', options: { url: 'index.html', width: 320, height: 90, visible: false } });`,
      ),
    );
    const toast = await host.page('app://localhost/index.html', 20_000).then(async (first) => {
      // Find the page whose bridge says it is "toast-1".
      first.close();
      const list = (await (await fetch(`http://127.0.0.1:${host.port}/json/list`)).json()) as any[];
      for (const target of list.filter((t) => t.type === 'page')) {
        const { CdpSession } = await import('./cdp');
        const s = await CdpSession.connect(target.webSocketDebuggerUrl);
        await loaded(s);
        if ((await s.evaluate('window.__HALVO_IPC__.label')) === 'toast-1') return s;
        s.close();
      }
      throw new Error('no toast window');
    });
    const r = await toast.evaluate(
      ipc(`
      const focus = await ipc.invoke('plugin:window|set_focus', {}).catch((e) => String(e));
      const key = await ipc.invoke('ptt_get_key', {});
      return { focus, key };`),
    );
    expect(r).toEqual({ focus: 'window.set_focus not allowed on window "toast-1"', key: 70 });
    await toast.evaluate(ipc(`ipc.invoke('plugin:window|close', {}); return true;`)).catch(() => undefined);
    toast.close();
    await new Promise((res) => setTimeout(res, 500));
    const windows = await page.evaluate(ipc(`return await ipc.invoke('plugin:window|get_all_windows', {});`));
    expect(windows).toEqual(['main']);
  });
});

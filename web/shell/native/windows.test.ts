import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeHost } from '../testing/fake_host';
import { createWebviewWindow, currentWindow, getAllWindows } from './windows';

afterEach(() => FakeHost.uninstall());

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('windows', () => {
  let host: FakeHost;
  beforeEach(() => {
    host = new FakeHost('main').install();
  });

  it('addresses the calling window by its label', async () => {
    await currentWindow().setMinSize({ width: 940, height: 500 });
    await currentWindow().requestUserAttention(2);
    expect(host.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:window|set_min_size', { label: 'main', width: 940, height: 500 }],
      ['plugin:window|request_user_attention', { label: 'main', type: 2 }],
    ]);
  });

  it('intercepts close requests while a handler is registered, and closes unless one prevents it', async () => {
    let prevent = true;
    const stop = await currentWindow().onCloseRequested((e) => {
      if (prevent) e.preventDefault();
    });
    expect(host.callsOf('plugin:window|intercept_close')).toEqual([{ label: 'main', intercept: true }]);

    host.fire('window:close-requested', { label: 'main' });
    await tick();
    expect(host.callsOf('plugin:window|destroy')).toEqual([]);

    host.fire('window:close-requested', { label: 'other' });
    prevent = false;
    await tick();
    expect(host.callsOf('plugin:window|destroy')).toEqual([]);

    host.fire('window:close-requested', { label: 'main' });
    await tick();
    expect(host.callsOf('plugin:window|destroy')).toEqual([{ label: 'main' }]);

    stop();
    expect(host.callsOf('plugin:window|intercept_close')).toEqual([
      { label: 'main', intercept: true },
      { label: 'main', intercept: false },
    ]);
    expect(host.listenerCount('window:close-requested')).toBe(0);
  });

  it('reports a created window once, and its destruction', async () => {
    const reports: string[] = [];
    const win = createWebviewWindow('toast-5', { url: '/index.html', visible: false });
    win.once('created', () => reports.push('created'));
    win.once('destroyed', () => reports.push('destroyed'));
    await tick();
    expect(host.callsOf('plugin:webview|create_webview_window')).toEqual([
      { label: 'toast-5', options: { url: '/index.html', visible: false } },
    ]);
    host.fire('window:destroyed', { label: 'toast-4' });
    host.fire('window:destroyed', { label: 'toast-5' });
    host.fire('window:destroyed', { label: 'toast-5' });
    expect(reports).toEqual(['created', 'destroyed']);
    await win.show();
    expect(host.callsOf('plugin:window|show')).toEqual([{ label: 'toast-5' }]);
  });

  it('reports a failed creation as an error with the host text', async () => {
    host.handle('plugin:webview|create_webview_window', () => {
      throw 'a window with label toast-5 already exists';
    });
    const detail = await new Promise((resolve) => {
      createWebviewWindow('toast-5', { url: '/' }).once('error', resolve);
    });
    expect(detail).toBe('a window with label toast-5 already exists');
    expect(host.listenerCount('window:destroyed')).toBe(0);
  });

  it('lists windows as handles', async () => {
    host.handle('plugin:window|get_all_windows', () => ['main', 'toast-1']);
    expect((await getAllWindows()).map((w) => w.label)).toEqual(['main', 'toast-1']);
  });
});

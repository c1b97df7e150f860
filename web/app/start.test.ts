import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { observeMedia } from '../content/gif_playback';
import { writePref } from '../shell/preferences';
import { FakeHost } from '../shell/testing/fake_host';
import { later } from './later';
import { readToastRecord, startApp, windowPages } from './start';

let host: FakeHost | null = null;

beforeEach(() => {
  localStorage.clear();
  document.body.className = '';
  document.documentElement.style.background = '';
  document.body.innerHTML = '<div id="boot-splash"></div><div id="app"></div>';
  for (const level of ['debug', 'info', 'warn', 'error'] as const)
    vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  host = null;
  FakeHost.uninstall();
});

describe('the page by window label', () => {
  it.each([
    // label, body class, zoom set, root background, page built
    ['toast-clear-all', 'toast-clear-all-mode', true, '', 'clearAllPage'],
    ['media-viewer', 'media-viewer-mode', false, 'rgb(0, 0, 0)', 'mediaViewerPage'],
    ['toast-1700000000000-42', 'toast-mode', true, '', 'notificationPage'],
  ] as const)('%s', async (label, bodyClass, zoom, background, page) => {
    localStorage.setItem('halvo:settings:uiScale', '125');
    host = new FakeHost(label).install();
    const built = page === 'mediaViewerPage' ? vi.spyOn(windowPages, page) : vi.spyOn(later, page);
    expect(startApp()).toBeNull();
    await Promise.resolve();
    expect([...document.body.classList]).toEqual([bodyClass]);
    expect(document.getElementById('boot-splash')).toBeNull();
    expect(host.callsOf('plugin:webview|set_zoom')).toEqual(zoom ? [{ factor: 1.25 }] : []);
    expect(document.documentElement.style.background.replace('#000', 'rgb(0, 0, 0)')).toBe(background);
    expect(built).toHaveBeenCalledOnce();
    // A small window starts no session.
    expect(host.callsOf('load_credential')).toEqual([]);
  });

  it('a notification window reads its record once, with the defaults for what is missing or malformed', () => {
    localStorage.setItem(
      'toast-data-toast-5',
      JSON.stringify({ title: '', body: 'hi', duration: 3000, channelId: '7', isDm: 1, messageId: 9 }),
    );
    expect(readToastRecord('toast-5')).toEqual({
      title: 'Уведомление',
      body: 'hi',
      avatar: '',
      timeString: '',
      duration: 3000,
      channelId: 0,
      isDm: true,
      messageId: 9,
      roomId: 0,
    });
    expect(localStorage.getItem('toast-data-toast-5')).toBeNull();
    localStorage.setItem('toast-data-toast-6', '{not json');
    expect(readToastRecord('toast-6')).toMatchObject({ title: 'Уведомление', body: '', duration: 10_000, isDm: false });
    expect(localStorage.getItem('toast-data-toast-6')).toBeNull();
    expect(readToastRecord('toast-7').duration).toBe(10_000);
  });

  it('the main window shows itself, labels the tray menu and shows the connect page', async () => {
    host = new FakeHost('main').install();
    const app = startApp()!;
    await vi.waitFor(() => expect(host!.callsOf('plugin:window|set_focus')).toHaveLength(1));
    expect(host.callsOf('plugin:window|show')).toEqual([{ label: 'main' }]);
    expect(host.callsOf('update_tray_labels')[0]).toMatchObject({ showHide: 'Показать/Скрыть', quit: 'Выйти' });
    expect(document.querySelector('[data-testid="connect-page"]')).not.toBeNull();
    expect(document.getElementById('boot-splash')).toBeNull();
    // The same page again does not rebuild it.
    const page = document.querySelector('[data-testid="connect-page"]');
    app.router.navigate('connect');
    expect(document.querySelector('[data-testid="connect-page"]')).toBe(page);
    app.dispose();
  });

  it('stays hidden when started at sign-in with "autostartToTray"', async () => {
    localStorage.setItem('halvo:settings:autostartToTray', 'true');
    host = new FakeHost('main').install();
    host.handle('is_autostarted', () => true);
    const app = startApp()!;
    await vi.waitFor(() => expect(host!.callsOf('plugin:window|hide')).toHaveLength(1));
    expect(host.callsOf('plugin:window|show')).toEqual([]);
    app.dispose();
  });

  it('opens http(s) links of "_blank" anchors in the system browser, others nowhere; F12 opens the developer tools', async () => {
    host = new FakeHost('main').install();
    const app = startApp()!;
    for (const href of ['https://example.org/x', 'mailto:a@b.c', 'javascript:alert(1)']) {
      const a = document.createElement('a');
      a.href = href;
      a.target = '_blank';
      a.textContent = 'link';
      document.body.append(a);
      const click = new MouseEvent('click', { bubbles: true, cancelable: true });
      a.dispatchEvent(click);
      expect(click.defaultPrevented).toBe(true);
      a.remove();
    }
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'F12', cancelable: true }));
    await vi.waitFor(() => expect(host!.callsOf('open_devtools')).toHaveLength(1));
    expect(host.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://example.org/x' }]);
    app.dispose();
  });

  it('swallows the reload keys', () => {
    host = new FakeHost('main').install();
    const app = startApp()!;
    for (const shiftKey of [false, true]) {
      const e = new KeyboardEvent('keydown', { code: 'KeyR', ctrlKey: true, shiftKey, cancelable: true });
      document.dispatchEvent(e);
      expect(e.defaultPrevented).toBe(true);
    }
    app.dispose();
  });

  it('follows the "animateGifs" preference while the main window lives', () => {
    host = new FakeHost('main').install();
    const app = startApp()!;
    const wrapper = document.createElement('div');
    const image = document.createElement('img');
    image.src = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
    wrapper.append(image);
    document.body.append(wrapper);
    observeMedia(image, image.src, wrapper, false);
    const paused = () => wrapper.classList.contains('gif-paused');
    writePref('animateGifs', false);
    expect(paused()).toBe(true);
    writePref('animateGifs', true);
    expect(paused()).toBe(false);
    app.dispose();
    writePref('animateGifs', false);
    expect(paused()).toBe(false);
  });
});

// The notification-area icon of the real program under Xvfb, with a small
// StatusNotifierWatcher on the program's private session bus: the icon
// registers with its menu exported in the page's language, and "Do Not
// Disturb" clicked there reaches the page as "status-change", the user bar
// and the server; Show/Hide and a click on the icon toggle the window, and
// Quit ends the program.
import { rmSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import type { HostProcess } from './host';
import { ipc } from './host';
import {
  launchOnBus,
  programHome,
  startPrivateBus,
  submitConnectPage,
  waitForMainPage,
  waitForPage,
  type PrivateBus,
} from './sign_in';
import { startTrayWatcher, type TrayMenuEntry, type TrayWatcher } from './tray_watcher';
import { ru } from '../../web/shell/locales/ru.ts';
import { TestServer } from '../server/server.ts';

const outline = (e: TrayMenuEntry): unknown => (e.children.length ? { [e.label]: e.children.map(outline) } : e.label);

describe('the tray icon in the real program', () => {
  let server: TestServer;
  let bus: PrivateBus;
  let watcher: TrayWatcher;
  let home: string;
  let host: HostProcess;
  let page: CdpSession;

  beforeAll(async () => {
    server = await TestServer.start();
    bus = await startPrivateBus();
    // The toolkit looks for a notification area once, when the icon is made.
    watcher = await startTrayWatcher(bus.env);
    home = programHome();
    ({ host, page } = await launchOnBus(bus, home));
    await submitConnectPage(page, { address: server.host, username: 'tester', password: server.password });
    await waitForMainPage(page);
  }, 90_000);
  afterAll(async () => {
    page?.close();
    await host?.stop();
    await watcher?.stop();
    await bus?.stop();
    await server?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  it('registers its icon with the menu at /MenuBar, labelled in the page language', async () => {
    expect((await watcher.item()).path).toBe('/StatusNotifierItem');
    const t = ru.tray;
    const wanted = [t.showHide, { [t.status]: [t.online, t.idle, t.dnd, t.offline] }, t.quit];
    // The page relabels the entries once it has started.
    let menu = await watcher.menu();
    for (let i = 0; i < 100 && JSON.stringify(menu.layout.children.map(outline)) !== JSON.stringify(wanted); i++) {
      await new Promise((r) => setTimeout(r, 100));
      menu = await watcher.menu();
    }
    expect(menu.path).toBe('/MenuBar');
    expect(menu.layout.children.map(outline)).toEqual(wanted);
  });

  it('"Do Not Disturb" clicked in the menu: the page hears dnd, the bar reads it, the server gets it', async () => {
    await page.evaluate(
      ipc(
        `window.__trayHeard = []; ipc.listen('status-change', (e) => window.__trayHeard.push(e.payload)); return true;`,
      ),
    );
    await watcher.click(ru.tray.dnd);
    await waitForPage<string[]>(page, `window.__trayHeard`, (h) => h.length > 0, 'status-change');
    expect(await page.evaluate(`window.__trayHeard`)).toEqual(['dnd']);
    await waitForPage<string>(
      page,
      `document.querySelector('[data-testid="user-bar"] .ub-status').textContent`,
      (s) => s === 'Не беспокоить',
      'the bar',
    );
    const conn = () => server.connections.filter((c) => !c.closed && c.session?.user.username === 'tester').at(-1)!;
    const updates = () =>
      conn()
        .received.filter((f) => f.type === 'presence_update')
        .map((f) => f.payload);
    await server.until(() => updates().some((p) => p.status === 'dnd'), 'presence_update');
    // Automatic idle may have sent "idle" before (a display without input); "dnd" comes once, last.
    expect(updates().filter((p) => p.status === 'dnd')).toHaveLength(1);
    expect(updates().at(-1)).toEqual({ status: 'dnd' });
  });

  it('Show/Hide and a left click on the icon toggle window "main"; Quit ends the program with 0 while it is hidden', async () => {
    const visible = () => page.evaluate<boolean>(ipc(`return await ipc.invoke('plugin:window|is_visible', {});`));
    const becomes = (wanted: boolean, what: string) =>
      waitForPage<boolean>(
        page,
        ipc(`return await ipc.invoke('plugin:window|is_visible', {});`),
        (v) => v === wanted,
        what,
      );
    const start = await visible();
    await watcher.click(ru.tray.showHide);
    await becomes(!start, 'Show/Hide once');
    await watcher.click(ru.tray.showHide);
    await becomes(start, 'Show/Hide twice');
    await watcher.activate();
    await becomes(!start, 'a click on the icon');
    await watcher.activate();
    await becomes(start, 'a second click on the icon');
    if (await visible()) await watcher.click(ru.tray.showHide);
    await becomes(false, 'hidden');
    // Signed in, with the WebSocket proxy's writer waiting for the next frame.
    await watcher.click(ru.tray.quit);
    expect(await host.exited).toBe(0);
  });
});

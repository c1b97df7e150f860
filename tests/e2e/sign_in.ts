// Starting the real program signed in: a private session bus with an
// unlocked throwaway keyring (the credential vault), the program launched on
// it, and the sign-in typed into the connect page as a user would. Tests of
// later pages start from here.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { CdpSession } from './cdp';
import { launchHost, loaded, type HostProcess, type LaunchOptions } from './host';

export interface PrivateBus {
  /** What a process needs to talk to this bus and its keyring. */
  env: Record<string, string>;
  stop(): Promise<void>;
}

function ended(child: ChildProcess): Promise<void> {
  return new Promise((res) => (child.exitCode !== null ? res() : child.once('exit', () => res())));
}

/**
 * A session bus of its own with gnome-keyring's Secret Service, its login
 * keyring unlocked with a throwaway password. Fails when either program is
 * missing: the credential tests must not pass without a vault.
 */
export async function startPrivateBus(): Promise<PrivateBus> {
  const home = mkdtempSync(join(tmpdir(), 'halvo-bus-'));
  const busDaemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
    env: { ...process.env, HOME: home },
  });
  const address = await new Promise<string>((res, rej) => {
    let out = '';
    busDaemon.once('error', (e) => rej(new Error(`dbus-daemon could not start: ${e.message}`)));
    busDaemon.stdout!.on('data', (d) => {
      out += String(d);
      const line = out.split('\n')[0]!;
      if (out.includes('\n')) res(line.trim());
    });
  });
  const env = { DBUS_SESSION_BUS_ADDRESS: address };
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    stdio: ['pipe', 'ignore', 'ignore'],
    env: { ...process.env, ...env, HOME: home, XDG_RUNTIME_DIR: home },
  });
  keyring.once('error', () => undefined);
  keyring.stdin!.end('halvo-test');
  // The Secret Service is up once its name is on the bus.
  for (let i = 0; ; i++) {
    const owned = await new Promise<boolean>((res) => {
      const q = spawn(
        'dbus-send',
        [
          '--session',
          '--print-reply',
          '--dest=org.freedesktop.DBus',
          '/org/freedesktop/DBus',
          'org.freedesktop.DBus.NameHasOwner',
          'string:org.freedesktop.secrets',
        ],
        { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'ignore'] },
      );
      let out = '';
      q.stdout!.on('data', (d) => (out += String(d)));
      q.once('error', () => res(false));
      q.once('exit', () => res(out.includes('boolean true')));
    });
    if (owned) break;
    if (i > 100 || keyring.exitCode !== null) {
      busDaemon.kill();
      throw new Error('the Secret Service did not start on the private bus');
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    env,
    async stop() {
      keyring.kill();
      busDaemon.kill();
      await Promise.all([ended(keyring), ended(busDaemon)]);
      rmSync(home, { recursive: true, force: true });
    },
  };
}

/** A throwaway home for the program, kept across its launches until removed. */
export function programHome(): string {
  const home = mkdtempSync(join(tmpdir(), 'halvo-signin-'));
  mkdirSync(join(home, 'run'), { recursive: true, mode: 0o700 });
  return home;
}

export const certsFile = (home: string): string => join(home, 'data', 'com.halvo.client', 'certs.json');
export const logFile = (home: string, day = new Date().toISOString().slice(0, 10)): string =>
  join(home, 'state', 'com.halvo.client', 'logs', 'client-logs', `${day}.jsonl`);

export function readCerts(home: string): Record<string, string> {
  try {
    return JSON.parse(readFileSync(certsFile(home), 'utf8')) as Record<string, string>;
  } catch {
    return {};
  }
}

/** Polls a page expression until `check` holds. */
export async function waitForPage<T>(
  page: CdpSession,
  expr: string,
  check: (v: T) => boolean,
  what: string,
  timeoutMs = 20_000,
): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  let last: T | undefined;
  while (Date.now() < deadline) {
    try {
      last = await page.evaluate<T>(expr);
      if (check(last)) return last;
    } catch {
      // the page is between documents
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}: ${JSON.stringify(last)}`);
}

/** Launches the program on the bus with the given home and finds its main page. */
export async function launchOnBus(
  bus: PrivateBus,
  home: string,
  options: LaunchOptions = {},
): Promise<{ host: HostProcess; page: CdpSession }> {
  const host = await launchHost({ ...options, home, env: { ...bus.env, ...options.env } });
  const page = await host.page('app://localhost/index.html');
  await loaded(page);
  return { host, page };
}

/** Focuses a field of the connect page and types the text into it. */
async function typeInto(page: CdpSession, name: string, text: string): Promise<void> {
  await page.evaluate(
    `(() => { const f = document.querySelector('[data-field="${name}"]'); f.focus(); f.select?.(); })()`,
  );
  await page.send('Input.insertText', { text });
}

export interface SignInFields {
  address: string;
  username: string;
  password: string;
  remember?: boolean;
}

/** Types the fields into the connect page, ticks Remember when asked, and submits. */
export async function submitConnectPage(page: CdpSession, fields: SignInFields): Promise<void> {
  await waitForPage<boolean>(page, `!!document.querySelector('[data-field="username"]')`, (v) => v, 'the connect page');
  await typeInto(page, 'address', fields.address);
  await typeInto(page, 'username', fields.username);
  await typeInto(page, 'password', fields.password);
  await page.evaluate(
    `(() => { const r = document.querySelector('[data-field="remember"]'); if (r.checked !== ${fields.remember === true}) r.click(); })()`,
  );
  await page.evaluate(`document.querySelector('[data-testid="submit"]').click()`);
}

/** Resolves once the main page is shown. */
export function waitForMainPage(page: CdpSession, timeoutMs = 20_000): Promise<boolean> {
  return waitForPage<boolean>(
    page,
    `!!document.querySelector('[data-testid="main-page"]')`,
    (v) => v,
    'the main page',
    timeoutMs,
  );
}

/** A program signed in through its connect page on a private bus; `stop` ends all of it. */
export async function launchSignedIn(
  fields: SignInFields,
  options: LaunchOptions = {},
): Promise<{ bus: PrivateBus; home: string; host: HostProcess; page: CdpSession; stop(): Promise<void> }> {
  const bus = await startPrivateBus();
  const home = programHome();
  const { host, page } = await launchOnBus(bus, home, options);
  await submitConnectPage(page, fields);
  await waitForMainPage(page);
  return {
    bus,
    home,
    host,
    page,
    async stop() {
      page.close();
      await host.stop();
      await bus.stop();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

/** Ends the program as its menu's Quit does, so that the web profile (local storage) is written. */
export async function quitProgram(host: HostProcess, page: CdpSession): Promise<void> {
  page.evaluate(`window.__HALVO_IPC__.invoke('plugin:process|exit', { code: 0 })`).catch(() => undefined);
  const timer = setTimeout(() => host.child.kill('SIGKILL'), 10_000);
  await host.exited;
  clearTimeout(timer);
  page.close();
}

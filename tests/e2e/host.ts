// Starts the real program under the test display with a throwaway home and
// a DevTools port on loopback, and finds its pages.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { CdpSession } from './cdp';

/** Wraps statements into a page expression that has `ipc`, the host bridge. */
export const ipc = (expr: string) => `(async () => { const ipc = window.__HALVO_IPC__; ${expr} })()`;

export const HALVO_BIN = process.env.HALVO_BIN ?? resolve(import.meta.dirname, '../../build/halvo');

export function freePort(): Promise<number> {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const addr = srv.address();
      srv.close(() => (typeof addr === 'object' && addr ? res(addr.port) : rej(new Error('no port'))));
    });
  });
}

export interface HostProcess {
  child: ChildProcess;
  home: string;
  port: number;
  stderr: () => string;
  exited: Promise<number | null>;
  page: (urlPart?: string, timeoutMs?: number) => Promise<CdpSession>;
  /** Window "main"'s page, once the program's own document has loaded. */
  mainPage: () => Promise<CdpSession>;
  stop: () => Promise<void>;
}

export interface LaunchOptions {
  env?: Record<string, string>;
  args?: string[];
  home?: string;
  port?: number;
}

export async function launchHost(options: LaunchOptions = {}): Promise<HostProcess> {
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'halvo-e2e-'));
  mkdirSync(join(home, 'run'), { recursive: true, mode: 0o700 });
  const port = options.port ?? (await freePort());
  let err = '';
  const child = spawn(HALVO_BIN, options.args ?? [], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_STATE_HOME: join(home, 'state'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_RUNTIME_DIR: join(home, 'run'),
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      ...options.env,
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  child.stderr!.on('data', (d) => (err += String(d)));
  const exited = new Promise<number | null>((res) => child.on('exit', (code) => res(code)));
  let done = false;
  exited.then(() => (done = true));

  const page = async (urlPart = 'app://localhost/', timeoutMs = 20_000): Promise<CdpSession> => {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      if (done) throw new Error(`the program ended early; stderr:\n${err}`);
      try {
        const list = (await (await fetch(`http://127.0.0.1:${port}/json/list`)).json()) as any[];
        const target = list.find((t) => t.type === 'page' && String(t.url).includes(urlPart));
        if (target) return await CdpSession.connect(target.webSocketDebuggerUrl);
      } catch {
        // not listening yet
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`no page matching ${urlPart}; stderr:\n${err}`);
  };

  const stop = async () => {
    if (!done) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    }
    if (!options.home) rmSync(home, { recursive: true, force: true });
  };
  const mainPage = async (): Promise<CdpSession> => {
    const session = await page('app://localhost/index.html');
    await loaded(session);
    return session;
  };
  return { child, home, port, stderr: () => err, exited, page, mainPage, stop };
}

/**
 * Resolves once the page's own document has loaded (the web view starts with
 * an empty document, already complete, that the first navigation replaces).
 */
export async function loaded(session: CdpSession): Promise<void> {
  for (let i = 0; i < 200; i++) {
    const state = await session
      .evaluate<string>(`location.protocol === 'about:' ? 'empty' : document.readyState`)
      .catch(() => 'navigating');
    if (state === 'complete') return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('page never finished loading');
}

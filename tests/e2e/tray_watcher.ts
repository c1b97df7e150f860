// A small notification area on a private session bus for tests of the real
// program's icon: tray_watcher.py (python3-dbus with GLib's loop) owns the
// StatusNotifierWatcher name, records the icons that register, and reads or
// clicks their exported menus when asked.
import { spawn, type ChildProcess } from 'node:child_process';
import { resolve } from 'node:path';
import { createInterface } from 'node:readline';

/** One entry of an exported menu, as its layout gives it. */
export interface TrayMenuEntry {
  id: number;
  label: string;
  type: string;
  children: TrayMenuEntry[];
}

export interface TrayWatcher {
  /** Resolves with the first icon that registers (its bus name and object path). */
  item(timeoutMs?: number): Promise<{ service: string; path: string }>;
  /** The registered icon's menu: its object path and layout. */
  menu(): Promise<{ path: string; layout: TrayMenuEntry }>;
  /** Sends "clicked" to the entry labelled `label`; answers the entry's id. */
  click(label: string): Promise<number>;
  /** A left click on the icon. */
  activate(): Promise<void>;
  stderr(): string;
  stop(): Promise<void>;
}

// Debian's interpreter, which has the python3-dbus and python3-gi packages.
const PYTHON = '/usr/bin/python3';
const SCRIPT = resolve(import.meta.dirname, 'tray_watcher.py');

type Message = { event: string; [key: string]: any };

/** Starts the watcher on the bus of `env`; fails when it cannot own the name. */
export async function startTrayWatcher(env: Record<string, string>): Promise<TrayWatcher> {
  const child: ChildProcess = spawn(PYTHON, [SCRIPT], {
    env: { ...process.env, ...env },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let err = '';
  child.stderr!.on('data', (d) => (err += String(d)));
  const messages: Message[] = [];
  const waiters: (() => void)[] = [];
  createInterface({ input: child.stdout! }).on('line', (line) => {
    messages.push(JSON.parse(line) as Message);
    for (const w of waiters.splice(0)) w();
  });
  // A missing interpreter ends it with "error" and no "exit".
  const exited = new Promise<void>((res) => {
    child.once('exit', () => res());
    child.once('error', (e) => {
      err += `could not run ${PYTHON}: ${e.message}`;
      res();
    });
  });
  let ended = false;
  void exited.then(() => {
    ended = true;
    for (const w of waiters.splice(0)) w();
  });

  const next = async (check: (m: Message) => boolean, what: string, from = 0, timeoutMs = 10_000) => {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const hit = messages.slice(from).find(check);
      if (hit) return hit;
      if (ended) throw new Error(`the tray watcher ended waiting for ${what}; stderr:\n${err}`);
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`timed out waiting for ${what}; stderr:\n${err}`);
      await new Promise<void>((res) => {
        const timer = setTimeout(res, left);
        waiters.push(() => {
          clearTimeout(timer);
          res();
        });
      });
    }
  };
  const ask = async (command: Record<string, unknown>): Promise<Message> => {
    const from = messages.length;
    child.stdin!.write(JSON.stringify(command) + '\n');
    const answer = await next((m) => m.event === 'reply' || m.event === 'error', `the answer to ${command.cmd}`, from);
    if (answer.event === 'error') throw new Error(`the tray watcher: ${answer.message}`);
    return answer;
  };

  const ready = await next((m) => m.event === 'ready' || m.event === 'error', 'the tray watcher');
  if (ready.event === 'error') {
    child.kill();
    throw new Error(`the tray watcher could not start: ${ready.message}`);
  }
  return {
    item: async (timeoutMs = 20_000) => {
      const m = await next((x) => x.event === 'item', 'an icon to register', 0, timeoutMs);
      return { service: m.service, path: m.path };
    },
    menu: async () => {
      const m = await ask({ cmd: 'menu' });
      return { path: m.path, layout: m.layout };
    },
    click: async (label) => (await ask({ cmd: 'click', label })).id,
    activate: async () => {
      await ask({ cmd: 'activate' });
    },
    stderr: () => err,
    stop: async () => {
      if (!ended) {
        child.stdin!.end();
        child.kill();
      }
      await exited;
    },
  };
}

// The few DevTools-protocol steps the benchmarks need.
import { readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';

export function freePort() {
  return new Promise((res) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

export async function waitForPage(port, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    try {
      const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      const t = list.find((x) => x.type === 'page' && x.url.startsWith('app://localhost/'));
      if (t) return t.webSocketDebuggerUrl;
    } catch {}
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error('no page');
}

export async function connectPage(url) {
  const ws = new WebSocket(url);
  await new Promise((res, rej) => {
    ws.onopen = res;
    ws.onerror = rej;
  });
  let next = 1;
  const pending = new Map();
  ws.onmessage = (e) => {
    const m = JSON.parse(e.data);
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.error || m.result?.exceptionDetails)
      p.reject(new Error(JSON.stringify(m.error ?? m.result.exceptionDetails)));
    else p.resolve(p.whole ? m.result : m.result?.result?.value);
  };
  return {
    // Any other DevTools method; resolves once it is done.
    send(method, params = {}) {
      const id = next++;
      ws.send(JSON.stringify({ id, method, params }));
      return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
    },
    // Any DevTools method; resolves with its whole result object.
    call(method, params = {}) {
      const id = next++;
      ws.send(JSON.stringify({ id, method, params }));
      return new Promise((resolve, reject) => pending.set(id, { resolve, reject, whole: true }));
    },
    evaluate(expression) {
      const id = next++;
      ws.send(
        JSON.stringify({
          id,
          method: 'Runtime.evaluate',
          params: { expression, awaitPromise: true, returnByValue: true },
        }),
      );
      return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
    },
    // Evaluates once the page's own document is in place (the first
    // navigation replaces the blank document the view starts with).
    async evaluateSettled(expression) {
      for (;;) {
        try {
          if ((await this.evaluate('location.protocol')) !== 'app:') throw new Error('not yet');
          return await this.evaluate(expression);
        } catch (e) {
          if (!/not yet|context was destroyed|Cannot find context/.test(String(e.message))) throw e;
          await new Promise((r) => setTimeout(r, 5));
        }
      }
    },
    close() {
      ws.close();
    },
  };
}

// Waits until `expr` evaluates truthy in the page (after its pending work
// settles); answers that value. Errors while the page is busy count as not yet.
export async function until(page, expr, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    try {
      const v = await page.evaluateSettled(expr);
      if (v) return v;
    } catch {}
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error(`timed out: ${expr}`);
}

// Starts the program with a throwaway home and a DevTools port on loopback
// (and `extraEnv` in its environment); answers the child, the connected page
// once its document is loaded, and a stop function.
export async function launchHalvo(extraEnv = {}) {
  const { spawn } = await import('node:child_process');
  const { mkdtempSync, mkdirSync, rmSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const { join, resolve } = await import('node:path');
  const bin = process.env.HALVO_BIN ?? resolve(import.meta.dirname, '../build/halvo');
  const home = mkdtempSync(join(tmpdir(), 'halvo-bench-'));
  mkdirSync(join(home, 'run'), { mode: 0o700 });
  const port = await freePort();
  const started = Date.now();
  const child = spawn(bin, [], {
    env: {
      ...process.env,
      HOME: home,
      XDG_RUNTIME_DIR: join(home, 'run'),
      XDG_DATA_HOME: join(home, 'data'),
      XDG_STATE_HOME: join(home, 'state'),
      XDG_CONFIG_HOME: join(home, 'config'),
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      ...extraEnv,
    },
    stdio: 'ignore',
  });
  const page = await connectPage(await waitForPage(port));
  const stop = async () => {
    page.close();
    child.kill('SIGTERM');
    await new Promise((res) => child.on('exit', res));
    rmSync(home, { recursive: true, force: true });
  };
  return { child, page, started, stop };
}

// The proportional set size of process `pid` and all its descendants, KiB.
export function treePssKiB(pid) {
  const children = (parent) => {
    const out = [];
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
        const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        if (ppid === parent) out.push(Number(entry));
      } catch {}
    }
    return out;
  };
  let total = 0;
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    try {
      const m = /Pss:\s+(\d+) kB/.exec(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'));
      if (m) total += Number(m[1]);
    } catch {}
    stack.push(...children(p));
  }
  return total;
}

import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createConnection, type AddressInfo } from 'node:net';
import { join } from 'node:path';
import { createServer as createTlsServer } from 'node:tls';
import { afterAll, describe, expect, it } from 'vitest';
import { makeCertificate } from '../server/certs.ts';
import { CdpSession } from './cdp';
import { ipc, launchHost, loaded, type HostProcess } from './host';

async function pageAt(port: number, timeoutMs = 20_000): Promise<CdpSession> {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    try {
      const list = (await (await fetch(`http://127.0.0.1:${port}/json/list`)).json()) as any[];
      const target = list.find((t) => t.type === 'page' && String(t.url).startsWith('app://localhost/'));
      if (target) {
        const s = await CdpSession.connect(target.webSocketDebuggerUrl);
        await loaded(s);
        return s;
      }
    } catch {
      // not up yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('no page came up');
}

describe('one instance per user', () => {
  const started: HostProcess[] = [];
  afterAll(async () => {
    for (const h of started) await h.stop();
  });

  it('hands a second launch over to the running instance, and a relaunch keeps local storage', async () => {
    const first = await launchHost({ home: undefined });
    started.push(first);
    const page = await first.mainPage();
    await page.evaluate(`localStorage.setItem('halvo:e2e', 'kept'); true`);
    // The start-up shows the window; hidden again, the second launch has something to show.
    for (let i = 0; i < 50 && (await page.evaluate('document.visibilityState')) !== 'visible'; i++) {
      await new Promise((r) => setTimeout(r, 100));
    }
    await page.evaluate(`window.__HALVO_IPC__.invoke('plugin:window|hide', {})`);
    for (let i = 0; i < 50 && (await page.evaluate('document.visibilityState')) !== 'hidden'; i++) {
      await new Promise((r) => setTimeout(r, 100));
    }
    expect(await page.evaluate('document.visibilityState')).toBe('hidden');

    const second = await launchHost({ home: first.home, args: ['--autostarted'] });
    started.push(second);
    expect(await second.exited).toBe(0);
    expect(second.stderr()).not.toContain('Failed');
    // The running instance's window was shown.
    for (let i = 0; i < 50 && (await page.evaluate('document.visibilityState')) !== 'visible'; i++) {
      await new Promise((r) => setTimeout(r, 100));
    }
    expect(await page.evaluate('document.visibilityState')).toBe('visible');

    // Relaunch: this process ends with 0 and a new one takes over the same profile.
    page.evaluate(`window.__HALVO_IPC__.invoke('plugin:process|restart', {})`).catch(() => undefined);
    expect(await first.exited).toBe(0);
    page.close();
    const relaunched = await pageAt(first.port);
    expect(await relaunched.evaluate(`localStorage.getItem('halvo:e2e')`)).toBe('kept');
    expect(await relaunched.evaluate(`window.__HALVO_IPC__.invoke('is_autostarted', {})`)).toBe(false);
    relaunched.evaluate(`window.__HALVO_IPC__.invoke('plugin:process|exit', { code: 0 })`).catch(() => undefined);
    relaunched.close();
    // Once it is gone the claim is free: a fresh launch becomes the first instance again.
    await new Promise((r) => setTimeout(r, 1500));
    const again = await launchHost({ home: first.home });
    started.push(again);
    const p = await again.page('app://localhost/index.html');
    await loaded(p);
    expect(await p.evaluate(`localStorage.getItem('halvo:e2e')`)).toBe('kept');
    p.close();
  });
});

/** Whether the process is still there (a zombie has already let go of everything). */
function running(pid: number): boolean {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

/** Whether the single-instance lock is free right now. */
function lockFree(lock: string): boolean {
  return spawnSync('flock', ['-n', '-E', '75', lock, 'true']).status === 0;
}

describe('the single-instance claim and the ways the program ends', () => {
  const started: HostProcess[] = [];
  afterAll(async () => {
    for (const h of started) await h.stop();
  });
  const claimFile = (home: string, ext: string) => join(home, 'run', `com.halvo.client-${process.getuid!()}.${ext}`);

  it('logs and ignores a malformed handover, and refuses a certificate when the trust store is unreadable', async () => {
    const host = await launchHost();
    started.push(host);
    const page = await host.mainPage();
    for (const line of ['{"cwd":1}\n', '{"cwd":"/","args":[1]}\n', 'not json\n']) {
      await new Promise<void>((res, rej) => {
        const socket = createConnection(claimFile(host.home, 'sock'), () => socket.write(line));
        socket.on('error', rej);
        socket.on('close', () => res());
      });
    }
    // An unreadable certs.json: the web view's own certificate check refuses.
    writeFileSync(join(host.home, 'data', 'com.halvo.client', 'certs.json'), '{ not json');
    const { key, cert } = makeCertificate();
    const tls = createTlsServer({ key, cert }, (s) => s.end());
    await new Promise<void>((res) => tls.listen(0, '127.0.0.1', res));
    const port = (tls.address() as AddressInfo).port;
    const socketOutcome = await page.evaluate(`new Promise((resolve) => {
      const ws = new WebSocket('wss://127.0.0.1:${port}/');
      ws.onopen = () => resolve('open');
      ws.onerror = () => resolve('refused');
    })`);
    tls.close();
    expect(socketOutcome).toBe('refused');
    expect(await page.evaluate(ipc(`return await ipc.invoke('ptt_get_key', {});`))).toBe(0);
    expect(host.child.exitCode).toBeNull();
    expect(host.stderr()).toContain('ignoring a malformed handover');
    expect(host.stderr()).toMatch(/the certificate check for 127\.0\.0\.1:\d+ failed/);
    page.close();
  });

  it('holds the claim until the process is gone', async () => {
    const host = await launchHost();
    started.push(host);
    const page = await host.mainPage();
    const lock = claimFile(host.home, 'lock');
    expect(lockFree(lock)).toBe(false);
    page.evaluate(ipc(`ipc.invoke('plugin:process|exit', { code: 0 }); return true;`)).catch(() => undefined);
    const pid = host.child.pid!;
    let freeWhileRunning = 0;
    let checks = 0;
    while (running(pid)) {
      const free = lockFree(lock);
      // Looked at after the lock: had it been free while the process still ran, this says so.
      if (free && running(pid)) freeWhileRunning++;
      checks++;
      await new Promise((r) => setImmediate(r));
    }
    expect(await host.exited).toBe(0);
    expect(checks).toBeGreaterThan(0);
    expect(freeWhileRunning).toBe(0);
    expect(lockFree(lock)).toBe(true);
    expect(existsSync(claimFile(host.home, 'sock'))).toBe(false);
    page.close();
  });

  it('ends on SIGTERM as on Quit, keeping what the page just stored', async () => {
    const first = await launchHost({ env: { SPDLOG_LEVEL: 'info' } });
    started.push(first);
    const page = await first.mainPage();
    await page.evaluate(`localStorage.setItem('halvo:e2e-term', 'kept'); true`);
    first.child.kill('SIGTERM');
    expect(await first.exited).toBe(0);
    expect(first.stderr()).toContain('ending on signal 15');
    page.close();
    const again = await launchHost({ home: first.home });
    started.push(again);
    const p = await again.page('app://localhost/index.html');
    await loaded(p);
    expect(await p.evaluate(`localStorage.getItem('halvo:e2e-term')`)).toBe('kept');
    p.close();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost } from '../shell/testing/fake_host';
import { AutoIdleMonitor, IDLE_POLL_MS } from './auto_idle';

const IDLE_AFTER = 600_000;

/** The main page's wiring around a monitor: an own status, a voice flag and a presence limiter. */
function page(initial = 'online') {
  const host = new FakeHost().install();
  let idleMs: unknown = 0;
  host.handle('get_system_idle_time', () => idleMs);
  const state = { status: initial, inVoice: false, sent: [] as string[], limiterResets: 0 };
  const setOwn = (s: string) => {
    state.status = s;
    state.sent.push(s);
  };
  const monitor = new AutoIdleMonitor({
    idleAfterMs: IDLE_AFTER,
    getStatus: () => state.status,
    onIdle: () => {
      if (!state.inVoice) setOwn('idle');
    },
    onReturn: (s) => {
      state.limiterResets++;
      setOwn(s);
    },
  });
  const setIdle = (ms: unknown) => (idleMs = ms);
  const tick = async () => vi.advanceTimersByTimeAsync(IDLE_POLL_MS);
  const manual = (s: string) => {
    setOwn(s);
    monitor.notifyManualStatusChange(s);
  };
  return { host, state, monitor, setIdle, tick, manual };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  FakeHost.uninstall();
});

describe('AutoIdleMonitor', () => {
  it('marks "dnd" idle after 10 minutes and restores "dnd" at the first poll after input', async () => {
    const p = page('dnd');
    await vi.advanceTimersByTimeAsync(0);
    expect(p.host.callsOf('get_system_idle_time')).toHaveLength(1);
    p.setIdle(IDLE_AFTER - 1);
    await p.tick();
    expect(p.state.status).toBe('dnd');
    p.setIdle(IDLE_AFTER);
    await p.tick();
    expect(p.state.status).toBe('idle');
    await p.tick();
    p.setIdle(200);
    await p.tick();
    expect(p.state.sent).toEqual(['idle', 'dnd']);
    p.monitor.destroy();
  });

  it('leaves a hand-chosen idle alone and restores nothing on return', async () => {
    const p = page('idle');
    p.setIdle(IDLE_AFTER + 5);
    await p.tick();
    p.setIdle(0);
    await p.tick();
    expect(p.state.sent).toEqual([]);
    p.monitor.destroy();
  });

  it('does not restore after a manual change while auto-idle', async () => {
    const p = page('dnd');
    p.setIdle(IDLE_AFTER);
    await p.tick();
    p.manual('online');
    p.setIdle(0);
    await p.tick();
    expect(p.state.sent).toEqual(['idle', 'online']);
    p.monitor.destroy();
    expect(p.state.sent).toEqual(['idle', 'online']);
  });

  it('in a voice channel keeps the status but still owes the restore', async () => {
    const p = page('online');
    p.state.inVoice = true;
    p.setIdle(IDLE_AFTER);
    await p.tick();
    expect(p.state.status).toBe('online');
    p.setIdle(0);
    await p.tick();
    expect(p.state.sent).toEqual(['online']);
    expect(p.state.limiterResets).toBe(1);
    p.monitor.destroy();
  });

  it('restores the saved status at destroy (sign-out while auto-idle) and polls no more', async () => {
    const p = page('dnd');
    p.setIdle(IDLE_AFTER);
    await p.tick();
    p.monitor.destroy();
    expect(p.state.sent).toEqual(['idle', 'dnd']);
    const polls = p.host.callsOf('get_system_idle_time').length;
    await p.tick();
    expect(p.host.callsOf('get_system_idle_time')).toHaveLength(polls);
  });

  it.each([
    ['0 (unknown idle time)', 0],
    ['a numeric text', '700000'],
    ['null', null],
    ['NaN', Number.NaN],
    ['Infinity', Number.POSITIVE_INFINITY],
  ])('never idles on an answer of %s', async (_label, answer) => {
    const p = page('online');
    p.setIdle(answer);
    await p.tick();
    await p.tick();
    expect(p.state.sent).toEqual([]);
    p.monitor.destroy();
  });

  it('skips a failing poll and works without any host', async () => {
    const p = page('online');
    p.host.handle('get_system_idle_time', () => {
      throw 'no idle time';
    });
    await p.tick();
    expect(p.state.sent).toEqual([]);
    p.monitor.destroy();
    FakeHost.uninstall();
    const onIdle = vi.fn();
    const bare = new AutoIdleMonitor({ idleAfterMs: 1, getStatus: () => 'online', onIdle, onReturn: vi.fn() });
    await vi.advanceTimersByTimeAsync(IDLE_POLL_MS * 2);
    expect(onIdle).not.toHaveBeenCalled();
    bare.destroy();
  });

  it('changes nothing with an answer that arrives after destroy', async () => {
    let answer: (ms: number) => void = () => {};
    const onIdle = vi.fn();
    const onReturn = vi.fn();
    const m = new AutoIdleMonitor({
      idleAfterMs: IDLE_AFTER,
      getStatus: () => 'online',
      onIdle,
      onReturn,
      queryIdleMs: () => new Promise<number>((resolve) => (answer = resolve)),
    });
    m.destroy();
    answer(IDLE_AFTER * 2);
    await vi.advanceTimersByTimeAsync(0);
    expect(onIdle).not.toHaveBeenCalled();
    expect(onReturn).not.toHaveBeenCalled();
  });

  it('starts no poll while one is unanswered, even past 15 s', async () => {
    const answers: Array<(ms: number) => void> = [];
    const onIdle = vi.fn();
    const m = new AutoIdleMonitor({
      idleAfterMs: IDLE_AFTER,
      getStatus: () => 'online',
      onIdle,
      onReturn: vi.fn(),
      queryIdleMs: () => new Promise<number>((resolve) => answers.push(resolve)),
    });
    await vi.advanceTimersByTimeAsync(IDLE_POLL_MS * 3);
    expect(answers).toHaveLength(1);
    answers[0]!(IDLE_AFTER);
    await vi.advanceTimersByTimeAsync(0);
    expect(onIdle).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(IDLE_POLL_MS);
    expect(answers).toHaveLength(2);
    m.destroy();
  });
});

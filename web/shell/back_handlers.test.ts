import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const platform = vi.hoisted(() => ({ android: true }));
vi.mock('./platform', () => ({ isAndroid: () => platform.android }));

type Module = typeof import('./back_handlers');
type Logger = typeof import('./logger');

/** A host back button: at most one listener, counted registrations. */
class FakeBackButton {
  handler: (() => void) | null = null;
  registrations = 0;
  unregistrations = 0;
  fail: Error | null = null;
  hold: Array<() => void> = [];
  holdNext = false;

  register = (handler: () => void): Promise<() => void> => {
    this.registrations++;
    if (this.fail) return Promise.reject(this.fail);
    const done = (): (() => void) => {
      if (this.handler) throw new Error('registered twice');
      this.handler = handler;
      return () => {
        this.unregistrations++;
        this.handler = null;
      };
    };
    if (!this.holdNext) return Promise.resolve().then(done);
    this.holdNext = false;
    return new Promise((resolve) => this.hold.push(() => resolve(done())));
  };

  press(): void {
    this.handler?.();
  }
}

let mod: Module;
let logger: Logger;
let button: FakeBackButton;

beforeEach(async () => {
  vi.resetModules();
  platform.android = true;
  mod = await import('./back_handlers');
  logger = await import('./logger');
  button = new FakeBackButton();
  mod.setBackButtonRegistrar(button.register);
});

afterEach(() => logger.clearLogEntries());

const settle = () => new Promise<void>((r) => setTimeout(r, 0));

describe('pushBackHandler', () => {
  it('registers nothing outside Android or for an owner already gone', async () => {
    platform.android = false;
    const close = vi.fn();
    mod.pushBackHandler(close)();
    platform.android = true;
    const gone = new AbortController();
    gone.abort();
    mod.pushBackHandler(close, gone.signal)();
    await settle();
    expect(button.registrations).toBe(0);
    expect(close).not.toHaveBeenCalled();
  });

  it('closes only the newest overlay per press and lets go of the button after the last', async () => {
    const older = vi.fn();
    const newer = vi.fn();
    mod.pushBackHandler(older);
    mod.pushBackHandler(newer);
    await settle();
    expect(button.registrations).toBe(1);

    button.press();
    expect(newer).toHaveBeenCalledTimes(1);
    expect(older).not.toHaveBeenCalled();
    expect(button.unregistrations).toBe(0);

    button.press();
    expect(older).toHaveBeenCalledTimes(1);
    expect(button.unregistrations).toBe(1);
    expect(button.handler).toBeNull();
  });

  it('removes an entry through its remover or its signal, and a late remover finds nothing', async () => {
    const owner = new AbortController();
    const a = vi.fn();
    const b = vi.fn();
    const removeA = mod.pushBackHandler(a);
    mod.pushBackHandler(b, owner.signal);
    await settle();
    owner.abort();
    button.press();
    expect(b).not.toHaveBeenCalled();
    expect(a).toHaveBeenCalledTimes(1);
    removeA();
    removeA();
    expect(button.unregistrations).toBe(1);
  });

  it('lets go at once of a registration that completes after the stack emptied', async () => {
    button.holdNext = true;
    const remove = mod.pushBackHandler(() => undefined);
    remove();
    mod.pushBackHandler(() => undefined)();
    expect(button.registrations).toBe(1);
    button.hold.shift()!();
    await settle();
    expect(button.handler).toBeNull();
    expect(button.unregistrations).toBe(1);
  });

  it('logs a failed registration and tries again on the next push', async () => {
    button.fail = new Error('plugin missing');
    const first = vi.fn();
    mod.pushBackHandler(first);
    await settle();
    expect(logger.getLogEntries().find((e) => e.component === 'android-back')).toMatchObject({
      level: 'warn',
      message: 'back button listener not registered',
      data: { error: 'plugin missing' },
    });
    button.fail = null;
    const second = vi.fn();
    mod.pushBackHandler(second);
    await settle();
    expect(button.registrations).toBe(2);
    button.press();
    expect(second).toHaveBeenCalledTimes(1);
    button.press();
    expect(first).toHaveBeenCalledTimes(1);
  });

  it('logs a failing close action and stays in step', async () => {
    mod.pushBackHandler(() => {
      throw new Error('stuck');
    });
    await settle();
    button.press();
    expect(logger.getLogEntries().find((e) => e.component === 'android-back')).toMatchObject({
      level: 'error',
      message: 'closing on back failed',
      data: { error: 'stuck' },
    });
    expect(button.unregistrations).toBe(1);
  });

  it('says plainly when the shell offers no back button binding', async () => {
    vi.resetModules();
    const fresh: Module = await import('./back_handlers');
    const freshLogger: Logger = await import('./logger');
    fresh.pushBackHandler(() => undefined);
    await settle();
    expect(freshLogger.getLogEntries().find((e) => e.component === 'android-back')?.data).toEqual({
      error: 'back button listener not available yet',
    });
  });
});

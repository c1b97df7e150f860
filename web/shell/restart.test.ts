import { beforeEach, describe, expect, it, vi } from 'vitest';

const relaunch = vi.hoisted(() => vi.fn(async () => {}));
vi.mock('./native', () => ({ relaunch }));

import { restartApp, setBeforeRestartHook } from './restart';

beforeEach(() => {
  relaunch.mockClear();
  setBeforeRestartHook(null);
});

describe('restartApp', () => {
  it('awaits the latest recorded action before relaunching', async () => {
    const order: string[] = [];
    setBeforeRestartHook(() => {
      order.push('replaced');
    });
    setBeforeRestartHook(async () => {
      await Promise.resolve();
      order.push('leave voice');
    });
    relaunch.mockImplementationOnce(async () => {
      order.push('relaunch');
    });
    await restartApp();
    expect(order).toEqual(['leave voice', 'relaunch']);
  });

  it('relaunches without an action', async () => {
    await restartApp();
    expect(relaunch).toHaveBeenCalledTimes(1);
  });

  it.each([
    [
      'rejects',
      async () => {
        throw new Error('voice_leave failed');
      },
    ],
    [
      'throws at once',
      () => {
        throw new Error('voice_leave failed');
      },
    ],
  ])('still relaunches when the action %s', async (_how, hook) => {
    setBeforeRestartHook(hook);
    await expect(restartApp()).rejects.toThrow('voice_leave failed');
    expect(relaunch).toHaveBeenCalledTimes(1);
  });
});

import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from './i18n';
import { clearLogEntries, getLogEntries } from './logger';
import { installErrorHandlers, renderMountError, safeMount } from './safe_mount';

beforeEach(() => {
  clearLogEntries();
  setLocale('en');
  for (const m of ['debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});

describe('safeMount', () => {
  it('mounts a view that works', () => {
    const box = document.createElement('div');
    safeMount({ mount: (c) => c.append('ok') }, box);
    expect(box.textContent).toBe('ok');
    expect(getLogEntries()).toHaveLength(0);
  });

  it('replaces the content with the error box and the message of a thrown error', () => {
    const box = document.createElement('div');
    box.append('old');
    safeMount(
      {
        mount: (c) => {
          c.append('half');
          throw new Error('kaput');
        },
      },
      box,
    );
    expect(box.children).toHaveLength(1);
    const panel = box.firstElementChild as HTMLElement;
    expect(panel.firstChild!.textContent).toBe('Something went wrong rendering this section.');
    const pre = panel.querySelector('pre')!;
    expect(pre.textContent).toBe('kaput');
    expect(panel.style.getPropertyValue('color')).toBe('#f23f43');
    expect(panel.style.getPropertyValue('border-radius')).toBe('8px');
    expect(pre.style.getPropertyValue('white-space')).toBe('pre-wrap');
    const [entry] = getLogEntries();
    expect(entry).toMatchObject({
      level: 'error',
      component: 'safe-render',
      message: 'Component mount failed',
      data: { error: 'kaput' },
    });
  });

  it('shows no message block for a thrown value that is not an error', () => {
    const box = document.createElement('div');
    renderMountError(box, 'just a string');
    expect(box.textContent).toBe('Something went wrong rendering this section.');
    expect(box.querySelector('pre')).toBeNull();
  });
});

describe('installErrorHandlers', () => {
  it('logs uncaught errors and rejections; a released host resource is debug only and not reported', () => {
    installErrorHandlers();
    expect(getLogEntries().at(-1)).toMatchObject({ level: 'info', message: 'Global error handlers installed' });

    const err = new Error('bad');
    window.dispatchEvent(
      new ErrorEvent('error', { message: 'bad', filename: 'a.js', lineno: 3, colno: 4, error: err }),
    );
    expect(getLogEntries().at(-1)).toMatchObject({
      level: 'error',
      message: 'Uncaught error',
      data: { message: 'bad', filename: 'a.js', lineno: 3, colno: 4, error: err.stack },
    });

    const benign = new Event('unhandledrejection', { cancelable: true }) as Event & { reason: unknown };
    benign.reason = 'resource id 42 is invalid';
    window.dispatchEvent(benign);
    expect(benign.defaultPrevented).toBe(true);
    expect(getLogEntries().at(-1)).toMatchObject({ level: 'debug', data: { reason: 'resource id 42 is invalid' } });

    const real = new Event('unhandledrejection', { cancelable: true }) as Event & { reason: unknown };
    real.reason = { toString: () => 'socket closed' };
    window.dispatchEvent(real);
    expect(real.defaultPrevented).toBe(false);
    expect(getLogEntries().at(-1)).toMatchObject({
      level: 'error',
      message: 'Unhandled promise rejection',
      data: { reason: 'socket closed' },
    });
  });
});

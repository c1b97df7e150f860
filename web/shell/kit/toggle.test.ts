import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../i18n';
import { createToggle, setToggleDisabled } from './toggle';

afterEach(() => setLocale('ru'));

const key = (el: HTMLElement, k: string) => {
  const e = new KeyboardEvent('keydown', { key: k, cancelable: true });
  el.dispatchEvent(e);
  return e;
};

describe('createToggle', () => {
  it('shows its state through class, aria-checked and the translated label', () => {
    setLocale('en');
    const off = createToggle(false);
    expect(off.getAttribute('role')).toBe('switch');
    expect(off.getAttribute('tabindex')).toBe('0');
    expect(off.classList.contains('toggle')).toBe(true);
    expect(off.classList.contains('on')).toBe(false);
    expect(off.getAttribute('aria-checked')).toBe('false');
    expect(off.getAttribute('aria-label')).toBe('Off');
    const on = createToggle(true);
    expect(on.classList.contains('on')).toBe(true);
    expect(on.getAttribute('aria-label')).toBe('On');
  });

  it('flips on click, Enter and Space (default prevented) and reports the new state', () => {
    const onChange = vi.fn();
    const el = createToggle(false, { onChange });
    el.click();
    expect(el.getAttribute('aria-checked')).toBe('true');
    const enter = key(el, 'Enter');
    expect(enter.defaultPrevented).toBe(true);
    const space = key(el, ' ');
    expect(space.defaultPrevented).toBe(true);
    expect(key(el, 'a').defaultPrevented).toBe(false);
    expect(onChange.mock.calls).toEqual([[true], [false], [true]]);
    expect(el.classList.contains('on')).toBe(true);
  });

  it('does nothing while disabled and again after being enabled', () => {
    const onChange = vi.fn();
    const el = createToggle(true, { onChange });
    setToggleDisabled(el, true);
    expect(el.getAttribute('aria-disabled')).toBe('true');
    expect(el.getAttribute('tabindex')).toBe('-1');
    key(el, ' ');
    el.click();
    expect(onChange).not.toHaveBeenCalled();
    expect(el.getAttribute('aria-checked')).toBe('true');
    setToggleDisabled(el, false);
    expect(el.getAttribute('tabindex')).toBe('0');
    el.click();
    expect(onChange).toHaveBeenCalledWith(false);
  });

  it('stops listening when its signal aborts', () => {
    const ctl = new AbortController();
    const onChange = vi.fn();
    const el = createToggle(false, { signal: ctl.signal, onChange });
    ctl.abort();
    el.click();
    key(el, 'Enter');
    expect(onChange).not.toHaveBeenCalled();
  });
});

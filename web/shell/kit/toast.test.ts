import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearToastStack, createToastStack, setToastStack, showToast, type ToastStack } from './toast';

let stack: ToastStack;
let root: HTMLElement;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
  root = document.createElement('div');
  document.body.appendChild(root);
  stack = createToastStack();
});

afterEach(() => {
  clearToastStack();
  vi.useRealTimers();
  document.body.replaceChildren();
});

const listed = () => Array.from(root.querySelectorAll<HTMLElement>('.toast'));
const texts = () => listed().map((t) => t.textContent);
const showing = () =>
  listed()
    .filter((t) => t.classList.contains('show'))
    .map((t) => t.textContent);
const frames = (n: number) => {
  for (let i = 0; i < n; i++) vi.advanceTimersToNextFrame();
};

describe('ToastStack', () => {
  it('builds the container and plain-text toasts of each kind', () => {
    stack.mount(root);
    const container = root.querySelector('.toast-container')!;
    expect(container.getAttribute('data-testid')).toBe('toast-container');
    stack.show('<i>hi</i>');
    stack.show('saved', 'success');
    stack.show('failed', 'error');
    expect(listed().map((t) => [t.className, t.getAttribute('data-testid')])).toEqual([
      ['toast toast-info', 'toast'],
      ['toast toast-success', 'toast'],
      ['toast toast-error', 'toast'],
    ]);
    expect(listed()[0]!.querySelector('i')).toBeNull();
    expect(texts()[0]).toBe('<i>hi</i>');
  });

  it('fades a toast in after two frames', () => {
    stack.mount(root);
    stack.show('a');
    frames(1);
    expect(showing()).toEqual([]);
    frames(1);
    expect(showing()).toEqual(['a']);
  });

  it('ignores toasts before it is mounted', () => {
    stack.show('lost');
    stack.mount(root);
    expect(texts()).toEqual([]);
  });

  it('keeps at most five: a sixth makes the oldest leave first', () => {
    stack.mount(root);
    for (const t of ['1', '2', '3', '4', '5']) stack.show(t);
    frames(2);
    stack.show('6');
    expect(showing()).toEqual(['2', '3', '4', '5']);
    frames(2);
    expect(showing()).toEqual(['2', '3', '4', '5', '6']);
    vi.advanceTimersByTime(400);
    expect(texts()).toEqual(['2', '3', '4', '5', '6']);
  });

  it('expires after 5,000 ms by default or the given life, then leaves the document after the fade', () => {
    // Animation frames come every 16 ms of fake time, so both have passed long before any expiry.
    stack.mount(root);
    stack.show('default');
    stack.show('short', 'info', 1_000);
    vi.advanceTimersByTime(999);
    expect(showing()).toEqual(['default', 'short']);
    vi.advanceTimersByTime(1);
    expect(showing()).toEqual(['default']);
    expect(texts()).toEqual(['default', 'short']);
    vi.advanceTimersByTime(399);
    expect(texts()).toEqual(['default', 'short']);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual(['default']);
    vi.advanceTimersByTime(5_000 - 1_400 - 1);
    expect(showing()).toEqual(['default']);
    vi.advanceTimersByTime(1);
    expect(showing()).toEqual([]);
  });

  it('removes a fading toast as soon as its transition ends', () => {
    stack.mount(root);
    stack.show('a', 'info', 100);
    frames(2);
    vi.advanceTimersByTime(100);
    const [toast] = listed();
    toast!.dispatchEvent(new Event('transitionend'));
    expect(texts()).toEqual([]);
  });

  it('never shows a toast dismissed before its frames came', () => {
    stack.mount(root);
    stack.show('a');
    stack.clear();
    frames(2);
    expect(showing()).toEqual([]);
  });

  it('clear dismisses all; destroy also removes the container and unmounts', () => {
    stack.mount(root);
    stack.show('a');
    stack.show('b');
    frames(2);
    stack.clear();
    expect(showing()).toEqual([]);
    stack.show('c');
    stack.destroy();
    expect(root.querySelector('.toast-container')).toBeNull();
    stack.show('d');
    expect(root.querySelector('.toast')).toBeNull();
    vi.advanceTimersByTime(10_000); // timers of dismissed toasts find nothing to do
  });
});

describe('showToast', () => {
  it('reaches only a registered stack, with the stack default life when none is given', () => {
    stack.mount(root);
    showToast('before');
    setToastStack(stack);
    showToast('during', 'success');
    showToast('brief', 'error', 50);
    vi.advanceTimersByTime(49);
    expect(showing()).toEqual(['during', 'brief']);
    vi.advanceTimersByTime(1);
    expect(showing()).toEqual(['during']);
    vi.advanceTimersByTime(4_949);
    expect(showing()).toEqual(['during']);
    vi.advanceTimersByTime(1);
    expect(showing()).toEqual([]);
    clearToastStack();
    showToast('after');
    expect(texts().includes('after')).toBe(false);
    expect(texts().includes('before')).toBe(false);
  });
});

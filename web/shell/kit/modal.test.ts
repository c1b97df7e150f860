import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBackButtonRegistrar } from '../back_handlers';
import { openModal, type ModalHandle, type ModalOptions } from './modal';

const platform = vi.hoisted(() => ({ android: false }));
vi.mock('../platform', () => ({ isAndroid: () => platform.android }));

let opened: ModalHandle[] = [];
let backHandler: (() => void) | null = null;

beforeEach(() => {
  platform.android = false;
  backHandler = null;
  setBackButtonRegistrar(async (handler) => {
    backHandler = handler;
    return () => {
      backHandler = null;
    };
  });
});

afterEach(() => {
  for (const m of opened) m.close();
  opened = [];
  document.body.replaceChildren();
});

function open(options: Partial<ModalOptions> = {}, parent?: HTMLElement): ModalHandle {
  const handle = openModal({ content: document.createElement('p'), ...options }, parent);
  opened.push(handle);
  return handle;
}

const escape = (key = 'Escape') => document.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
const settle = () => new Promise<void>((r) => setTimeout(r, 0));

describe('openModal', () => {
  it('puts the content in a box on a backdrop in the parent', () => {
    const content = document.createElement('p');
    const m = open({ content, className: 'settings-modal' });
    expect(m.overlay.parentElement).toBe(document.body);
    expect(m.overlay.className).toBe('modal-overlay visible');
    expect(m.modal.className).toBe('modal settings-modal');
    expect(m.modal.parentElement).toBe(m.overlay);
    expect(content.parentElement).toBe(m.modal);
    expect(m.destroy).toBe(m.close);

    const host = document.createElement('section');
    document.body.appendChild(host);
    expect(open({}, host).overlay.parentElement).toBe(host);
  });

  it('applies backdrop attributes; a class there replaces the own classes', () => {
    const raised = open({ overlayAttrs: { style: 'z-index: 700', 'data-testid': 'confirm' } });
    expect(raised.overlay.style.zIndex).toBe('700');
    expect(raised.overlay.getAttribute('data-testid')).toBe('confirm');
    expect(raised.overlay.className).toBe('modal-overlay visible');
    expect(open({ overlayAttrs: { class: 'lightbox-overlay' } }).overlay.className).toBe('lightbox-overlay');
  });

  it('closes on a click on the backdrop itself, never on one inside the box', () => {
    const onClose = vi.fn();
    const m = open({ onClose });
    m.modal.click();
    (m.modal.firstElementChild as HTMLElement).click();
    expect(onClose).not.toHaveBeenCalled();
    m.overlay.click();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(m.overlay.isConnected).toBe(false);

    const sticky = open({ closeOnBackdrop: false });
    sticky.overlay.click();
    expect(sticky.overlay.isConnected).toBe(true);
  });

  it('closes every stacked dialog that allows it with one Escape', () => {
    const first = vi.fn();
    const second = vi.fn();
    const kept = vi.fn();
    open({ onClose: first });
    const survivor = open({ onClose: kept, closeOnEscape: false });
    open({ onClose: second });
    escape('Enter');
    expect(first).not.toHaveBeenCalled();
    escape();
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(1);
    expect(kept).not.toHaveBeenCalled();
    expect(survivor.overlay.isConnected).toBe(true);
  });

  it('runs onClose exactly once and ends its listeners', () => {
    const onClose = vi.fn();
    const owner = new AbortController();
    const m = open({ onClose, signal: owner.signal });
    m.close();
    m.destroy();
    owner.abort();
    escape();
    m.overlay.click();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('closes when the owner aborts, at once for an owner already gone', () => {
    const owner = new AbortController();
    const onClose = vi.fn();
    const m = open({ onClose, signal: owner.signal });
    owner.abort();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(m.overlay.isConnected).toBe(false);

    const late = vi.fn();
    const gone = open({ onClose: late, signal: owner.signal });
    expect(late).toHaveBeenCalledTimes(1);
    expect(gone.overlay.isConnected).toBe(false);
  });

  it('on Android, Back closes the newest dialog that allows Escape and ignores the others', async () => {
    platform.android = true;
    const older = vi.fn();
    const newer = vi.fn();
    const sticky = vi.fn();
    open({ onClose: older });
    open({ onClose: newer });
    open({ onClose: sticky, closeOnEscape: false });
    await settle();
    backHandler!();
    expect([older.mock.calls.length, newer.mock.calls.length, sticky.mock.calls.length]).toEqual([0, 1, 0]);
    backHandler!();
    expect([older.mock.calls.length, newer.mock.calls.length, sticky.mock.calls.length]).toEqual([1, 1, 0]);
    expect(backHandler).toBeNull();
  });

  it('on Android, a dialog closed another way leaves the back-button stack', async () => {
    platform.android = true;
    const m = open();
    await settle();
    expect(backHandler).not.toBeNull();
    m.close();
    expect(backHandler).toBeNull();
  });
});

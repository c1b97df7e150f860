import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearAuth, setAuth } from '../connection/auth_store';
import { RateLimiter } from '../connection/rate_limiter';
import type { ClientFrame } from '../connection/protocol';
import { setLocale } from '../shell/i18n';
import { messageStore } from './model';
import { PICKER_HEIGHT, PICKER_WIDTH, ReactionController, pickerPosition } from './reaction_controller';

// Every cell counts as in view, so the picker fills its grids at once; only the test that picks an emoji needs that.
class NeverInView {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
}
class InViewObserver {
  constructor(private readonly callback: IntersectionObserverCallback) {}
  observe(target: Element): void {
    this.callback([{ target, isIntersecting: true } as IntersectionObserverEntry], this as never);
  }
  unobserve(): void {}
  disconnect(): void {}
}

describe('pickerPosition', () => {
  it.each([
    ['below the message, at its left edge', { left: 100, top: 150, bottom: 200 }, 1920, 1080, { left: 100, top: 208 }],
    ['moved in from the right edge', { left: 1800, top: 150, bottom: 200 }, 1920, 1080, { left: 1612, top: 208 }],
    ['above the message near the bottom', { left: 100, top: 900, bottom: 950 }, 1920, 1080, { left: 100, top: 552 }],
    ['never past the left and top margins', { left: 0, top: 100, bottom: 400 }, 200, 500, { left: 8, top: 8 }],
  ])('%s', (_what, anchor, width, height, expected) => {
    expect(pickerPosition(anchor, width, height)).toEqual(expected);
  });
  it('keeps the picker inside a window just big enough', () => {
    const at = pickerPosition({ left: 500, top: 0, bottom: 0 }, PICKER_WIDTH + 16, PICKER_HEIGHT + 16);
    expect(at).toEqual({ left: 8, top: 8 });
  });
});

describe('the reaction picker', () => {
  const sent: ClientFrame[] = [];
  const errors: string[] = [];
  let anchors: Map<number, HTMLElement>;
  let controller: ReactionController;

  beforeEach(() => {
    setLocale('en');
    vi.stubGlobal('IntersectionObserver', NeverInView);
    setAuth('token', { id: 1, username: 'tester', avatar: null }, null, null);
    sent.length = 0;
    errors.length = 0;
    anchors = new Map();
    const anchor = document.createElement('div');
    vi.spyOn(anchor, 'getBoundingClientRect').mockReturnValue({ left: 40, top: 100, bottom: 160 } as DOMRect);
    document.body.append(anchor);
    anchors.set(5, anchor);
    controller = new ReactionController({
      ws: { send: (f) => (sent.push(f), 'id'), getState: () => 'connected' },
      limiter: new RateLimiter({ maxTokens: 5, windowMs: 1000 }),
      getChannelId: () => 4,
      showError: (text) => errors.push(text),
      getMessageElement: (id) => anchors.get(id) ?? null,
    });
  });
  afterEach(() => {
    controller.destroy();
    document.body.replaceChildren();
    messageStore.reset();
    clearAuth();
    vi.unstubAllGlobals();
  });

  const host = () => document.querySelector<HTMLElement>('.reaction-picker-host');
  const backdrop = () => document.querySelector<HTMLElement>('.reaction-picker-backdrop');

  it('opens beside the element the list gives for the message, and a second call closes it', () => {
    controller.handleReaction(5, '');
    expect(host()!.style.getPropertyValue('left')).toBe('40px');
    expect(host()!.style.getPropertyValue('top')).toBe('168px');
    expect(host()!.querySelector('.emoji-picker')).not.toBeNull();
    expect(backdrop()).not.toBeNull();
    controller.handleReaction(9, '');
    expect(host()).toBeNull();
    expect(backdrop()).toBeNull();
    expect(sent).toEqual([]);
  });

  it('does nothing for a message the list has not drawn', () => {
    controller.handleReaction(6, '');
    expect(host()).toBeNull();
    expect(controller.pickerOpen).toBe(false);
  });

  it('closes on a backdrop click, on Escape and on destroy', () => {
    const closers: [string, () => void][] = [
      ['backdrop', () => backdrop()!.click()],
      [
        'Escape',
        () =>
          host()!
            .querySelector('.ep-search')!
            .dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })),
      ],
      ['destroy', () => controller.destroy()],
    ];
    for (const [what, close] of closers) {
      controller.handleReaction(5, '');
      expect(host(), what).not.toBeNull();
      close();
      expect([host(), backdrop(), controller.pickerOpen], what).toEqual([null, null, false]);
    }
  });

  it('a chosen emoji closes the picker and toggles that reaction on the message', () => {
    vi.stubGlobal('IntersectionObserver', InViewObserver);
    controller.handleReaction(5, '');
    const thumbs = [...host()!.querySelectorAll<HTMLElement>('.ep-emoji')].find((c) => c.title === '\u{1F44D}')!;
    thumbs.click();
    expect(host()).toBeNull();
    expect(sent).toEqual([{ type: 'reaction_add', payload: { message_id: 5, emoji: '\u{1F44D}' } }]);
  });
});

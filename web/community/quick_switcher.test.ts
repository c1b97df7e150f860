import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { WsClient } from '../connection/ws_client';
import { setLocale } from '../shell/i18n';
import { channelStore, type ChannelInput } from './channel_store';
import { QuickSwitcher, QuickSwitcherController, switcherSections } from './quick_switcher';

const notAvailable = vi.hoisted(() => vi.fn());
vi.mock('../shell/not_available', () => ({ showNotAvailableYet: notAvailable }));

const CHANNELS: ChannelInput[] = [
  { id: 1, name: 'general', type: 'text', category: 'Text', position: 3 },
  { id: 2, name: 'news', type: 'announcement', category: null, position: 1 },
  { id: 3, name: 'Lounge', type: 'voice', category: 'Voice', position: 0 },
  { id: 4, name: 'random', type: 'text', category: 'Text', position: 1 },
  { id: 5, name: 'Music', type: 'voice', category: 'Voice', position: 2 },
  { id: 6, name: 'halvo-dev', type: 'text', category: 'Projects', position: 0 },
  { id: 7, name: 'Ann', type: 'dm', category: null, position: 0 },
];

const ws = { send: vi.fn() } as unknown as WsClient;
const flush = () => new Promise<void>((r) => setTimeout(r, 0));
const key = (target: EventTarget, init: KeyboardEventInit) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
const ctrlK = () => key(document, { key: 'k', code: 'KeyK', ctrlKey: true });
const input = () => document.querySelector<HTMLInputElement>('.qs__input')!;
const typeQuery = (text: string) => {
  input().value = text;
  input().dispatchEvent(new Event('input', { bubbles: true }));
};
const names = () => [...document.querySelectorAll('.qs__item-name')].map((e) => e.textContent);
const activeIndex = () => document.querySelector<HTMLElement>('.qs__item--active')?.dataset.index;
const labels = () => [...document.querySelectorAll('.qs__section-label')].map((e) => e.textContent);

beforeEach(() => {
  setLocale('en');
  notAvailable.mockReset();
  channelStore.reset();
  channelStore.setChannels(CHANNELS);
  document.body.replaceChildren();
});
afterEach(() => channelStore.reset());

describe('the candidates', () => {
  it.each([
    // By position across the whole room, ties in map order; conversations never.
    ['', ['halvo-dev', 'news', 'random', 'general'], ['Lounge', 'Music']],
    ['GEN', ['general'], []],
    ['  u  ', [], ['Lounge', 'Music']],
    ['zzz', [], []],
  ])('query %j', (query, text, voice) => {
    const s = switcherSections(channelStore.getState().channels, query);
    expect(s.text.map((c) => c.name)).toEqual(text);
    expect(s.voice.map((c) => c.name)).toEqual(voice);
  });
});

describe('the view', () => {
  function mountView() {
    const onSelectChannel = vi.fn();
    const onClose = vi.fn();
    const view = QuickSwitcher({ onSelectChannel, onClose });
    view.mount(document.body);
    return { view, onSelectChannel, onClose };
  }

  it('lists text then voice with headings, numbered across both, first selected; focus on the next frame', async () => {
    const { view } = mountView();
    expect(labels()).toEqual(['Text Channels', 'Voice Channels']);
    expect(names()).toEqual(['halvo-dev', 'news', 'random', 'general', 'Lounge', 'Music']);
    const items = [...document.querySelectorAll<HTMLElement>('.qs__item')];
    expect(items.map((i) => i.dataset.index)).toEqual(['0', '1', '2', '3', '4', '5']);
    expect(items[4]!.dataset.channeltype).toBe('voice');
    expect(items[0]!.querySelector('.qs__item-category')!.textContent).toBe('Projects');
    expect(items[1]!.querySelector('.qs__item-category')).toBeNull();
    expect(activeIndex()).toBe('0');
    expect(input().placeholder).toBe('Where do you want to go?');
    await new Promise((r) => requestAnimationFrame(r));
    expect(document.activeElement).toBe(input());
    view.destroy();
  });

  it('filters: only the voice heading, or the empty text; Enter with no results keeps it open', () => {
    const { view, onSelectChannel, onClose } = mountView();
    typeQuery('MUS');
    expect(labels()).toEqual(['Voice Channels']);
    typeQuery('nothing like it');
    expect(document.querySelector('.qs__empty')!.textContent).toBe('No channels found');
    expect(document.querySelectorAll('.qs__item')).toHaveLength(0);
    key(input(), { key: 'Enter' });
    expect(onSelectChannel).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    view.destroy();
  });

  it('wraps the selection both ways, follows the mouse without redrawing, and Enter picks the selected one', () => {
    const { view, onSelectChannel, onClose } = mountView();
    const first = document.querySelector('.qs__item');
    key(input(), { key: 'ArrowUp' });
    expect(activeIndex()).toBe('5');
    key(input(), { key: 'ArrowDown' });
    expect(activeIndex()).toBe('0');
    document.querySelectorAll('.qs__item')[2]!.dispatchEvent(new MouseEvent('mousemove', { bubbles: true }));
    expect(activeIndex()).toBe('2');
    expect(document.querySelector('.qs__item')).toBe(first);
    key(input(), { key: 'Enter' });
    expect(onSelectChannel).toHaveBeenCalledWith(4, 'text');
    expect(onClose).toHaveBeenCalledTimes(1);
    view.destroy();
  });

  it('a click picks the item by its data; a click on the backdrop closes, one in the dialog does not', () => {
    const { view, onSelectChannel, onClose } = mountView();
    document.querySelector<HTMLElement>('.qs-modal')!.click();
    expect(onClose).not.toHaveBeenCalled();
    document.querySelectorAll<HTMLElement>('.qs__item')[4]!.click();
    expect(onSelectChannel).toHaveBeenCalledWith(3, 'voice');
    document.querySelector<HTMLElement>('.qs-overlay')!.click();
    expect(onClose).toHaveBeenCalledTimes(2);
    view.destroy();
  });

  it('follows the store: a deleted channel goes at once and the selection stays inside the list', async () => {
    const { view } = mountView();
    key(input(), { key: 'ArrowUp' });
    expect(activeIndex()).toBe('5');
    channelStore.removeChannel(5);
    await flush();
    expect(names()).not.toContain('Music');
    expect(activeIndex()).toBe('4');
    for (const id of [1, 2, 3, 4, 6]) channelStore.removeChannel(id);
    await flush();
    expect(document.querySelector('.qs__empty')).not.toBeNull();
    view.destroy();
    channelStore.addChannel({ id: 9, name: 'late', type: 'text', position: 0 });
    await flush();
    expect(document.body.children).toHaveLength(0);
  });

  it('channel names go in as text', () => {
    channelStore.addChannel({
      id: 9,
      name: '<img src=x onerror=alert(1)>',
      type: 'text',
      category: '"q"',
      position: 9,
    });
    const { view } = mountView();
    expect(document.querySelector('img')).toBeNull();
    expect(names()).toContain('<img src=x onerror=alert(1)>');
    view.destroy();
  });
});

describe('the controller', () => {
  it('Ctrl+K toggles exactly one switcher; reopening starts with an empty query; detach closes', () => {
    let container: HTMLElement | null = null;
    const ctrl = QuickSwitcherController(() => container, ws);
    const detach = ctrl.attach();
    ctrlK();
    expect(document.querySelector('.qs-overlay')).toBeNull(); // no container yet
    container = document.body;
    const press = new KeyboardEvent('keydown', {
      key: 'k',
      code: 'KeyK',
      ctrlKey: true,
      bubbles: true,
      cancelable: true,
    });
    document.dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    expect(document.querySelectorAll('.qs-overlay')).toHaveLength(1);
    typeQuery('gen');
    ctrl.open(); // already open: nothing
    expect(document.querySelectorAll('.qs-overlay')).toHaveLength(1);
    key(input(), { key: 'k', code: 'KeyK', metaKey: true }); // from inside the input too
    expect(document.querySelectorAll('.qs-overlay')).toHaveLength(0);
    ctrlK();
    expect(document.querySelectorAll('.qs-overlay')).toHaveLength(1);
    expect(input().value).toBe('');
    expect(names()).toHaveLength(6);
    detach();
    expect(document.querySelectorAll('.qs-overlay')).toHaveLength(0);
    ctrlK();
    expect(document.querySelectorAll('.qs-overlay')).toHaveLength(0);
  });

  it('the order holds also when a view registered its handler before the controller did', () => {
    const ctrl = QuickSwitcherController(() => document.body, ws);
    ctrl.open(); // the chat header's button before the shortcut was attached
    const detach = ctrl.attach();
    ctrlK();
    expect(document.querySelectorAll('.qs-overlay')).toHaveLength(0);
    detach();
  });

  it('a text choice selects the channel; a voice choice only answers that it is not available yet', () => {
    const ctrl = QuickSwitcherController(() => document.body, ws);
    ctrl.open();
    typeQuery('gen');
    key(input(), { key: 'Enter' });
    expect(channelStore.getState().activeChannelId).toBe(1);
    expect(document.querySelector('.qs-overlay')).toBeNull();
    ctrl.open();
    typeQuery('lounge');
    key(input(), { key: 'Enter' });
    expect(notAvailable).toHaveBeenCalledTimes(1);
    expect(channelStore.getState().activeChannelId).toBe(1);
    expect(ws.send).not.toHaveBeenCalled();
    expect(document.querySelector('.qs-overlay')).toBeNull();
  });

  it('Escape closes once though both the input and the document hear it', () => {
    const ctrl = QuickSwitcherController(() => document.body, ws);
    ctrl.open();
    key(input(), { key: 'Escape' });
    expect(document.querySelector('.qs-overlay')).toBeNull();
    ctrl.open();
    key(document, { key: 'Escape' });
    expect(document.querySelector('.qs-overlay')).toBeNull();
  });
});

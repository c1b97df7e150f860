import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { writePref } from '../shell/preferences';
import { toggleCategoryCollapsed } from '../shell/ui_store';
import { ChannelList, reorderChanges, reorderedIds, voiceUserColor, type ChannelListOptions } from './channel_list';
import { channelStore } from './channel_store';
import { channel, memoryMutes, resetCommunity, settle, signInAs } from './testing/community_fixture';

let host: HTMLElement;
let view: { destroy(): void } | null = null;

beforeEach(() => {
  resetCommunity();
  host = document.createElement('div');
  document.body.appendChild(host);
});
afterEach(() => {
  view?.destroy();
  view = null;
  document.body.replaceChildren();
});

const mount = (options: Partial<ChannelListOptions> = {}) => {
  const mutes = memoryMutes();
  const list = ChannelList({ mutes, onCreateCategory: () => {}, onCreateChannel: () => {}, ...options });
  list.mount(host);
  view = list;
  return { mutes };
};
const $ = (sel: string) => host.querySelector<HTMLElement>(sel);
const $$ = (sel: string) => [...host.querySelectorAll<HTMLElement>(sel)];
const menuIds = () =>
  [...document.querySelectorAll('.channel-ctx-menu [data-testid]')].map((e) => e.getAttribute('data-testid'));
const rightClick = (el: HTMLElement) =>
  el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));

describe('ChannelList rendering', () => {
  it.each([
    ['owner', true],
    ['admin', true],
    ['moderator', false],
  ])('a room without channels shows the empty box; %s sees the create-category button: %s', (role, shown) => {
    signInAs(role);
    mount();
    expect($('.channel-list-empty')!.textContent).toContain('Каналов пока нет');
    expect(!!$('.create-category-btn')).toBe(shown);
  });

  it('names the "+" button of a category after its words, lower-cased and joined by "-"', () => {
    signInAs('moderator');
    channelStore.setChannels([channel(1, 'text', 'Two   Words')]);
    mount();
    expect($('.category-add-btn')!.dataset.testid).toBe('create-channel-two-words');
  });

  it('a collapsed category shows its header only; uncategorised channels have no header and always show', async () => {
    signInAs('member');
    channelStore.setChannels([channel(1, 'text', null), channel(2, 'text', 'Ideas "x" #y')]);
    mount();
    toggleCategoryCollapsed('Ideas "x" #y');
    await settle();
    expect($$('.category').map((c) => [c.dataset.category, c.classList.contains('collapsed')])).toEqual([
      ['Ideas "x" #y', true],
    ]);
    expect($$('.channel-item').map((r) => r.dataset.channelId)).toEqual(['1']);
  });

  it('shows 150 unread as "150"; the "@" badge goes when mentions are muted or suppressEveryone is on', async () => {
    signInAs('member');
    channelStore.setChannels([channel(1, 'text', null, 0, { unread_count: 150, mention_count: 2 })]);
    const { mutes } = mount();
    expect($('.unread-badge')!.textContent).toBe('150');
    expect($('.mention-badge')!.textContent).toBe('@');
    mutes.mentions.add(1);
    channelStore.selectChannel(null); // any rebuild trigger
    channelStore.setChannels([channel(1, 'text', null, 0, { unread_count: 151, mention_count: 2 })]);
    await settle();
    expect($('.mention-badge')).toBeNull();
    mutes.mentions.clear();
    writePref('suppressEveryone', true);
    channelStore.setChannels([channel(1, 'text', null, 0, { unread_count: 152, mention_count: 2 })]);
    await settle();
    expect($('.mention-badge')).toBeNull();
    expect($('.unread-badge')!.textContent).toBe('152');
  });

  it('a text channel click selects it and clears its counters', () => {
    signInAs('member');
    channelStore.setChannels([channel(1, 'text', null, 0, { unread_count: 3 })]);
    mount();
    $('[data-testid="channel-1"]')!.click();
    expect(channelStore.getState().activeChannelId).toBe(1);
    expect(channelStore.getState().channels.get(1)!.unreadCount).toBe(0);
  });

  it('names and texts go in as text', () => {
    signInAs('member');
    channelStore.setChannels([{ ...channel(1), name: '<img src=x onerror=alert(1)>' }]);
    mount();
    expect($('.ch-name')!.textContent).toBe('<img src=x onerror=alert(1)>');
    expect($('.ch-name img')).toBeNull();
  });

  it('colours voice users by the name hash', () => {
    expect(voiceUserColor('')).toBe('#5865f2');
    expect(['alice', 'bob', 'Зоя'].map(voiceUserColor)).toEqual(
      ['alice', 'bob', 'Зоя'].map((n) => {
        let h = 0;
        for (const c of n) h = (h * 31 + c.charCodeAt(0)) | 0;
        return ['#5865f2', '#57f287', '#fee75c', '#eb459e', '#ed4245'][Math.abs(h) % 5];
      }),
    );
  });
});

describe('context menus by own role and channel type', () => {
  it.each([
    ['member', 'text', ['ctx-mute-channel', 'ctx-mute-mentions']],
    ['member', 'announcement', ['ctx-mute-channel', 'ctx-mute-mentions']],
    ['member', 'voice', []],
    ['moderator', 'text', ['ctx-mute-channel', 'ctx-mute-mentions', 'ctx-edit-channel', 'ctx-delete-channel']],
    ['Admin', 'voice', ['ctx-edit-channel', 'ctx-delete-channel']],
    ['owner', 'voice', ['ctx-edit-channel', 'ctx-delete-channel']],
  ] as const)('%s on a %s channel: %j', (role, type, ids) => {
    signInAs(role);
    channelStore.setChannels([channel(1, type)]);
    mount({ onEditChannel: () => {}, onDeleteChannel: () => {} });
    rightClick($('[data-testid="channel-1"]')!);
    expect(menuIds()).toEqual(ids);
  });

  it('delete asks to confirm at the same point; a category menu is for staff only', () => {
    signInAs('moderator');
    channelStore.setChannels([channel(1, 'text', 'Cat')]);
    const onDeleteChannel = vi.fn();
    const onDeleteCategory = vi.fn();
    mount({ onDeleteChannel, onDeleteCategory, onRenameCategory: () => {} });
    rightClick($('[data-testid="channel-1"]')!);
    (document.querySelector('[data-testid="ctx-delete-channel"]') as HTMLElement).click();
    expect(menuIds()).toEqual(['ctx-confirm-delete-channel', 'ctx-cancel-delete-channel']);
    (document.querySelector('[data-testid="ctx-confirm-delete-channel"]') as HTMLElement).click();
    expect(onDeleteChannel).toHaveBeenCalledWith(expect.objectContaining({ id: 1 }));
    rightClick($('.category')!);
    expect(menuIds()).toEqual(['ctx-edit-category', 'ctx-delete-category']);
    (document.querySelector('[data-testid="ctx-delete-category"]') as HTMLElement).click();
    (document.querySelector('[data-testid="ctx-confirm-delete-category"]') as HTMLElement).click();
    expect(onDeleteCategory).toHaveBeenCalledWith('Cat');
  });

  it('the mute items set the row classes to what the toggle answers', () => {
    signInAs('member');
    channelStore.setChannels([channel(1)]);
    mount();
    rightClick($('[data-testid="channel-1"]')!);
    expect($('.ch-mute-icon svg')).toBeNull();
    (document.querySelector('[data-testid="ctx-mute-channel"]') as HTMLElement).click();
    expect($('[data-testid="channel-1"]')!.classList.contains('muted')).toBe(true);
    expect($('.ch-mute-icon svg')!.getAttribute('data-icon')).toBe('bell-off');
  });
});

describe('channel drag and drop', () => {
  const place = (rows: HTMLElement[]) =>
    rows.forEach((row, i) => {
      row.getBoundingClientRect = () => ({
        top: i * 30,
        bottom: i * 30 + 30,
        height: 30,
        left: 0,
        right: 200,
        width: 200,
        x: 0,
        y: i * 30,
        toJSON: () => ({}),
      });
    });
  const mouse = (el: EventTarget, type: string, x: number, y: number) =>
    el.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y }));

  it('pure order: C dropped on the upper half of A in A, B, C gives C, A, B; only moved channels change', () => {
    const chans = [channel(1, 'text', null, 0), channel(2, 'text', null, 1), channel(3, 'text', null, 2)].map((c) => ({
      ...c,
      category: null,
      unreadCount: 0,
      mentionCount: 0,
      lastMessageId: null,
    }));
    const order = reorderedIds([1, 2, 3], 3, 1, false);
    expect(order).toEqual([3, 1, 2]);
    expect(reorderChanges(chans, order)).toEqual([
      { channelId: 3, newPosition: 0, oldPosition: 2 },
      { channelId: 1, newPosition: 1, oldPosition: 0 },
      { channelId: 2, newPosition: 2, oldPosition: 1 },
    ]);
    expect(reorderChanges(chans, reorderedIds([1, 2, 3], 2, 1, true))).toEqual([]);
  });

  it('a 4 px move is no drag, 5 px starts one; the drop moves C before A and reports the changes', async () => {
    signInAs('admin');
    channelStore.setChannels([channel(1, 'text', null, 0), channel(2, 'text', null, 1), channel(3, 'text', null, 2)]);
    const onReorderChannel = vi.fn();
    mount({ onReorderChannel });
    const rows = $$('.channel-draggable');
    place(rows);
    const c = rows[2]!;
    mouse(c, 'mousedown', 10, 75);
    mouse(c, 'mousemove', 12, 77);
    expect(c.classList.contains('dragging')).toBe(false);
    mouse(c, 'mousemove', 13, 77);
    expect(c.classList.contains('dragging')).toBe(true);
    expect(document.body.classList.contains('channel-reordering')).toBe(true);
    mouse(document, 'mousemove', 10, 5);
    expect(rows[0]!.classList.contains('channel-drop-indicator')).toBe(true);
    mouse(document, 'mouseup', 10, 5);
    expect(document.body.classList.contains('channel-reordering')).toBe(false);
    expect(onReorderChannel).toHaveBeenCalledWith([
      { channelId: 3, newPosition: 0, oldPosition: 2 },
      { channelId: 1, newPosition: 1, oldPosition: 0 },
      { channelId: 2, newPosition: 2, oldPosition: 1 },
    ]);
    expect([...channelStore.getState().channels.values()].map((e) => [e.id, e.position])).toEqual([
      [1, 1],
      [2, 2],
      [3, 0],
    ]);
    await settle();
    expect($$('.channel-item').map((r) => r.dataset.channelId)).toEqual(['3', '1', '2']);
  });

  it('a drop on a row of another category does nothing', () => {
    signInAs('owner');
    channelStore.setChannels([channel(1, 'text', 'A', 0), channel(2, 'text', 'A', 1), channel(3, 'text', 'B', 0)]);
    const onReorderChannel = vi.fn();
    mount({ onReorderChannel });
    const rows = $$('.channel-draggable');
    place(rows);
    mouse(rows[0]!, 'mousedown', 0, 10);
    mouse(rows[0]!, 'mousemove', 0, 20);
    mouse(document, 'mouseup', 0, 70);
    expect(onReorderChannel).not.toHaveBeenCalled();
  });

  it('members get no drag handles', () => {
    signInAs('member');
    channelStore.setChannels([channel(1), channel(2)]);
    mount({ onReorderChannel: () => {} });
    expect($$('.channel-draggable')).toEqual([]);
  });
});

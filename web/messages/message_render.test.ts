import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const attachmentDestroys = vi.hoisted(() => ({ count: 0 }));
vi.mock('../content/attachments', async (importOriginal) => {
  const real = await importOriginal<typeof import('../content/attachments')>();
  return {
    ...real,
    renderAttachment: (a: Parameters<typeof real.renderAttachment>[0]) => {
      const view = real.renderAttachment(a);
      return {
        element: view.element,
        destroy: () => {
          attachmentDestroys.count += 1;
          view.destroy();
        },
      };
    },
  };
});

import { memberStore } from '../community/member_store';
import { clearAuth, setAuth } from '../connection/auth_store';
import type { MemberRecord } from '../connection/protocol';
import { setLocale } from '../shell/i18n';
import { writePref } from '../shell/preferences';
import {
  menuEdge,
  messageViewKey,
  renderChannelWelcome,
  renderDayDivider,
  renameAuthorLabels,
  renderMessage,
  replyPreviewText,
  resetAuthorNames,
  sameViewKey,
  shouldGroup,
  updateReadReceipts,
  type RenderOptions,
} from './message_render';
import { linkAddress, textBlocks } from './message_text';
import type { ChatMessage } from './model';

const ME = 1;
const FRIEND = 2;

function member(id: number, username: string, role = 'member'): MemberRecord {
  return { id, username, avatar: null, role, status: 'online' } as MemberRecord;
}

function msg(fields: Partial<ChatMessage> = {}): ChatMessage {
  return {
    id: 100,
    channelId: 7,
    user: { id: FRIEND, username: 'friend', avatar: null },
    content: 'hello',
    replyTo: null,
    attachments: [],
    reactions: [],
    pinned: false,
    editedAt: null,
    deleted: false,
    timestamp: '2026-03-01T10:00:00Z',
    forwardedFrom: null,
    ...fields,
  };
}

let calls: string[];
function options(fields: Partial<RenderOptions> = {}): RenderOptions {
  const log =
    (name: string) =>
    (...args: unknown[]) =>
      calls.push(`${name}:${args.map(String).join(',')}`);
  return {
    channelType: 'text',
    currentUserId: ME,
    getCurrentUserPerms: () => 0,
    onReplyClick: log('reply'),
    onEditClick: log('edit'),
    onDeleteClick: log('delete'),
    onPinClick: log('pin'),
    onReactionClick: log('react'),
    onJumpToMessage: log('jump'),
    ...fields,
  };
}

let list: AbortController;
function draw(
  message: ChatMessage,
  o: Partial<RenderOptions> = {},
  grouped = false,
  windowMessages: ChatMessage[] = [],
) {
  const view = renderMessage(message, grouped, windowMessages, options(o), list.signal);
  document.body.append(view.element);
  return view;
}

const menuLabels = () =>
  [...document.querySelectorAll('.msg-context-menu .context-menu-item')].map((e) => e.textContent);
const rightClick = (el: Element, init: MouseEventInit = {}) =>
  el.dispatchEvent(
    new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 20, clientY: 20, ...init }),
  );

beforeEach(() => {
  calls = [];
  // No test reaches the network: media fetches fail at once.
  vi.stubGlobal('fetch', () => Promise.reject(new Error('offline')));
  setLocale('en');
  list = new AbortController();
  setAuth('t', { id: ME, username: 'Me' }, 's', '');
  memberStore.setMembers([member(ME, 'Me'), member(FRIEND, 'friend', 'admin'), member(3, 'Ольга')]);
  writePref('showLinkPreviews', false);
  writePref('developerMode', false);
});

afterEach(() => {
  vi.unstubAllGlobals();
  list.abort();
  document.body.replaceChildren();
  clearAuth();
  resetAuthorNames();
  localStorage.clear();
});

// ---------------------------------------------------------------------------
// Safety: hostile texts rendered and walked

const ALLOWED_TAGS = new Set([
  'DIV',
  'SPAN',
  'A',
  'CODE',
  'PRE',
  'BUTTON',
  'IMG',
  // icons and the receipt's check marks
  'svg',
  'path',
  'polyline',
  'line',
  'circle',
  'rect',
  'polygon',
]);

/** The text a reader sees of a content: fences and inline-code backticks taken away, as the markup reads them. */
function expectedVisibleText(content: string): string {
  if (content.trim() === '') return '';
  const pieces = content.split('```');
  return pieces
    .map((p, i) => {
      if (i % 2 === 1) return p.trim();
      const plain = i === pieces.length - 1 && i > 0 ? p.trim() : p;
      return plain.replace(/`([^`]+)`/g, '$1');
    })
    .join('');
}

function visibleText(el: HTMLElement): string {
  return [...el.querySelectorAll('.msg-text, .msg-codeblock')]
    .map((block) => {
      const copy = block.cloneNode(true) as HTMLElement;
      copy.querySelectorAll('.msg-edited, .dm-msg-footer').forEach((n) => n.remove());
      return copy.textContent ?? '';
    })
    .join('');
}

function walkSafe(root: HTMLElement): void {
  for (const el of [root, ...root.querySelectorAll('*')]) {
    expect(ALLOWED_TAGS.has(el.tagName), `element ${el.tagName}`).toBe(true);
    for (const attr of el.getAttributeNames()) expect(attr.toLowerCase().startsWith('on'), attr).toBe(false);
    if (el.tagName === 'A') {
      const protocol = new URL(el.getAttribute('href') ?? '').protocol;
      expect(['http:', 'https:']).toContain(protocol);
    }
  }
}

const HOSTILE = [
  '<img src=x onerror=alert(1)>',
  '<script>alert(1)</script>',
  '**x** __y__ <b>bold</b>',
  '"><svg onload=alert(1)>',
  'javascript:alert(1) data:text/html,<script>alert(1)</script>',
  'https:// and http://',
  'see https://example.com/a?b=<c>&d="e"',
  'https://x.test/"onmouseover="alert(1)',
  'HTTPS://EXAMPLE.COM/UP',
  'https://[::1 broken',
  '`<img src=x onerror=alert(1)>` and `https://inside.code/`',
  '```\n<iframe src=javascript:alert(1)></iframe>\n``` after',
  '```unclosed <b>code',
  '@everyone @HeRe @friend, @nobody @Ольга @<img>',
  '@friend`code`@Me',
  '&lt;b&gt; &amp; &#60;script&#62;',
  '\u202e\u0000\ufeff zero-width',
  '``` ``` ```',
  '`',
  '``',
  '',
];

function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const TOKENS = [
  '<',
  '>',
  '&',
  '"',
  "'",
  '`',
  '```',
  '@',
  'friend',
  'Me',
  ' ',
  '\n',
  '=',
  'on',
  'img',
  'script',
  'https://',
  'http://',
  'javascript:',
  'data:',
  'x.test',
  '/',
  '.png',
  ':',
  '#',
  '*',
  '\\',
  'а',
];
const random = rng(19);
const RANDOM = Array.from({ length: 300 }, () =>
  Array.from({ length: 1 + Math.floor(random() * 24) }, () => TOKENS[Math.floor(random() * TOKENS.length)]).join(''),
);

describe('hostile texts render as text', () => {
  it.each([...HOSTILE, ...RANDOM].map((c) => [c]))('%j', (content) => {
    const { element } = draw(msg({ content }));
    walkSafe(element);
    expect(visibleText(element)).toBe(expectedVisibleText(content));
  });

  it('names, file names, forwarded names and reply previews stay literal', () => {
    const evil = '<img src=x onerror=alert(1)>';
    memberStore.setMembers([member(ME, 'Me'), member(66, evil)]);
    const replied = msg({ id: 50, user: { id: 66, username: evil, avatar: null }, content: `<b>${evil}</b>` });
    const { element } = draw(
      msg({
        user: { id: 66, username: evil, avatar: null },
        replyTo: 50,
        forwardedFrom: { userId: 66, username: evil, avatar: null },
        attachments: [
          { id: 1, url: '/api/v1/files/1', filename: `${evil}.txt`, mime: 'text/plain', size: 10 },
        ] as never,
        reactions: [{ emoji: evil, count: 2, me: false }],
      }),
      { channelType: 'dm' },
      false,
      [replied],
    );
    walkSafe(element);
    expect(element.querySelector('.msg-author')!.textContent).toBe(evil);
    expect(element.querySelector('.msg-forwarded-name')!.textContent).toBe(evil);
    expect(element.querySelector('.msg-reply-author')!.textContent).toBe(evil);
    expect(element.querySelector('.msg-reply-text')!.textContent).toBe(`<b>${evil}</b>`);
    expect(element.querySelector('.msg-file-name')!.textContent).toBe(`${evil}.txt`);
    expect(element.querySelector('.reaction-chip img')!.getAttribute('alt')).toBe(evil);
  });
});

describe('links', () => {
  it.each([
    ['https://example.com/x', 'https://example.com/x'],
    ['http://a.test', 'http://a.test/'],
    ['https://', null],
    ['https://:80', null],
  ])('%s gives %s', (match, href) => {
    expect(linkAddress(match)).toBe(href);
  });

  it('a link becomes an anchor with the parsed address; javascript: and data: stay text; code stays code', () => {
    const { element } = draw(
      msg({ content: 'a https://Example.com/p b javascript:alert(1) data:x `https://c.test/`' }),
    );
    const links = [...element.querySelectorAll<HTMLAnchorElement>('a.msg-link')];
    expect(links.map((a) => [a.getAttribute('href'), a.textContent, a.target, a.rel])).toEqual([
      ['https://example.com/p', 'https://Example.com/p', '_blank', 'noopener noreferrer'],
    ]);
    expect(element.querySelector('code')!.textContent).toBe('https://c.test/');
  });
});

describe('text blocks and mentions', () => {
  it.each([
    ['a ```x``` b', ['text', 'code', 'text']],
    ['before ```rest of it', ['text', 'code']],
    ['', ['text']],
    ['```only```', ['code']],
  ])('%j gives %j', (text, kinds) => {
    expect(textBlocks(text).map((b) => b.kind)).toEqual(kinds);
  });

  it('draws mentions of everyone, here and members literally; unknown names stay text', () => {
    const { element } = draw(msg({ content: '@EVERYONE @here @Friend @nobody @ольга @fri.nd' }));
    expect([...element.querySelectorAll('.mention')].map((m) => m.textContent)).toEqual([
      'EVERYONE',
      'here',
      'Friend',
      'ольга',
    ]);
    expect(element.querySelector('.msg-text')!.textContent).toBe('@EVERYONE @here @Friend @nobody @ольга @fri.nd');
  });

  it('a name that would be a pattern is compared literally', () => {
    memberStore.setMembers([member(ME, 'Me'), member(9, 'a_b')]);
    const { element } = draw(msg({ content: '@a_b @aXb' }));
    expect([...element.querySelectorAll('.mention')].map((m) => m.textContent)).toEqual(['a_b']);
  });

  it.each([
    ['hey @me, look', FRIEND, true],
    ['hey @ME', FRIEND, true],
    ['hey @mention', FRIEND, false],
    ['@everyone', FRIEND, false],
    ['hey @me, look', ME, false],
  ])('%j by %i: mentioned %s', (content, author, mentioned) => {
    const { element } = draw(
      msg({ content, user: { id: author, username: author === ME ? 'Me' : 'friend', avatar: null } }),
    );
    expect(element.classList.contains('mentioned')).toBe(mentioned);
    if (mentioned) expect(element.querySelector('.mention--self')).not.toBeNull();
  });
});

describe('the message element', () => {
  it('a System message is one line without avatar, menu or reactions', () => {
    const { element } = draw(
      msg({
        user: { id: 0, username: 'System', avatar: null },
        content: 'joined https://a.test',
        reactions: [{ emoji: '👍', count: 1, me: false }],
      }),
    );
    expect(element.className).toBe('system-msg');
    expect(element.querySelector('.msg-avatar, .msg-reactions, .msg-more-btn')).toBeNull();
    rightClick(element);
    expect(document.querySelector('.msg-context-menu')).toBeNull();
    expect(element.querySelector('a.msg-link')!.getAttribute('href')).toBe('https://a.test/');
  });

  it('a deleted message shows only its mark, starts no reply, and its menu offers at most Copy ID', () => {
    const { element } = draw(
      msg({ deleted: true, content: 'secret', replyTo: 5, forwardedFrom: { userId: 3, username: 'x', avatar: null } }),
      { channelType: 'dm', currentUserId: FRIEND },
    );
    expect(element.dataset.messageId).toBeUndefined();
    expect(element.querySelector('.msg-body')!.textContent).toContain('[message deleted]');
    expect(element.textContent).not.toContain('secret');
    expect(element.querySelector('.msg-reply-ref, .msg-forwarded, .msg-receipt')).toBeNull();
    expect(element.querySelector('.msg-text .dm-msg-footer')).not.toBeNull();
    element.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    expect(calls).toEqual([]);
    rightClick(element);
    expect(document.querySelector('.msg-context-menu')).toBeNull();
    writePref('developerMode', true);
    rightClick(element);
    expect(menuLabels()).toEqual(['Copy ID']);
    expect(document.querySelector('.msg-quick-reactions')).toBeNull();
  });

  it('a reply outside the window says so and still jumps', () => {
    const { element } = draw(msg({ replyTo: 42 }));
    const ref = element.querySelector<HTMLElement>('.msg-reply-ref')!;
    expect(ref.textContent).toBe('Reply to unknown message');
    ref.click();
    expect(calls).toEqual(['jump:42']);
  });

  it('a lone image link hides its text only when its image is drawn', () => {
    const url = 'https://img.test/cat.PNG';
    const shown = draw(msg({ content: ` ${url} ` }), { channelType: 'dm', currentUserId: FRIEND }).element;
    expect(shown.querySelector('.msg-inline-image')).not.toBeNull();
    expect(shown.querySelector('.msg-text')).toBeNull();
    expect(shown.querySelector('.msg-body > .dm-msg-footer')).not.toBeNull();
    expect(shown.classList.contains('msg-visual-only')).toBe(true);
    writePref('inlineMedia', false);
    const hidden = draw(msg({ id: 101, content: url })).element;
    expect(hidden.querySelector('.msg-inline-image')).toBeNull();
    expect(hidden.querySelector('.msg-text')!.textContent).toBe(url);
  });

  it('an image attachment alone gets the DM time over it; a caption comes below attachments', () => {
    const image = { id: 1, url: 'https://img.test/a.png', filename: 'a.png', mime: 'image/png', size: 5 } as never;
    const alone = draw(msg({ content: '', attachments: [image] }), { channelType: 'dm' }).element;
    expect(alone.querySelector('.msg-media-footer-wrap > .msg-image + .dm-msg-footer--overlay')).not.toBeNull();
    expect(alone.classList.contains('msg-visual-only')).toBe(true);
    const captioned = draw(msg({ id: 101, content: 'look', editedAt: '2026-03-01T10:01:00Z', attachments: [image] }), {
      channelType: 'dm',
    }).element;
    const kids = [...captioned.querySelector('.msg-body')!.children].map((c) => c.className);
    expect(kids[0]).toContain('msg-image');
    expect(kids[1]).toBe('msg-text');
    expect(captioned.querySelector('.msg-text')!.textContent).toMatch(/^look\(edited\)/);
    expect(captioned.querySelector('.msg-text .dm-msg-footer')).not.toBeNull();
  });

  it('a code block at the end puts the edited mark after it', () => {
    const { element } = draw(msg({ content: 'a ```code```', editedAt: '2026-03-01T10:01:00Z' }));
    const body = element.querySelector('.msg-body')!;
    expect(body.lastElementChild!.className).toBe('msg-edited');
    expect(element.querySelector('.msg-codeblock')!.textContent).toBe('code');
  });

  it('the own DM message carries a receipt that turns read', () => {
    draw(msg({ id: 10, user: { id: ME, username: 'Me', avatar: null } }), { channelType: 'dm' });
    draw(msg({ id: 12, user: { id: ME, username: 'Me', avatar: null } }), { channelType: 'dm' });
    draw(msg({ id: 11 }), { channelType: 'dm' });
    expect(document.querySelectorAll('.msg-receipt')).toHaveLength(2);
    expect(document.querySelector('.message-own')).not.toBeNull();
    updateReadReceipts(11);
    expect([...document.querySelectorAll('.msg-receipt')].map((r) => r.classList.contains('read'))).toEqual([
      true,
      false,
    ]);
  });

  it('a rename changes the labels on screen and the next render', () => {
    draw(msg());
    renameAuthorLabels(FRIEND, 'pal');
    expect(document.querySelector('.msg-author')!.textContent).toBe('pal');
    expect(draw(msg({ id: 101 })).element.querySelector('.msg-author')!.textContent).toBe('pal');
  });

  it('double click replies; chips react; the add chip asks for the picker', () => {
    const { element } = draw(msg({ reactions: [{ emoji: '👍', count: 3, me: true }] }));
    element.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    const chips = [...element.querySelectorAll<HTMLElement>('.reaction-chip')];
    expect(chips[0]!.classList.contains('me')).toBe(true);
    expect(chips[0]!.querySelector('.rc-count')!.textContent).toBe('3');
    chips.forEach((c) => c.click());
    expect(calls).toEqual(['reply:100', 'react:100,👍', 'react:100,']);
  });

  it('a grouped message keeps avatar and header and adds the hover time; its listeners end with destroy', () => {
    const view = draw(msg(), {}, true);
    expect(view.element.classList.contains('grouped')).toBe(true);
    expect(view.element.querySelector('.msg-avatar')).not.toBeNull();
    expect(view.element.querySelector('.msg-header')).not.toBeNull();
    expect(view.element.querySelector('.msg-hover-time')!.textContent).toMatch(/^\d\d:\d\d$/);
    view.destroy();
    view.element.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    rightClick(view.element);
    expect(calls).toEqual([]);
    expect(document.querySelector('.msg-context-menu')).toBeNull();
  });

  it('destroy ends the attachment views, and the list signal does too', () => {
    attachmentDestroys.count = 0;
    const file = { id: 1, url: '/api/v1/files/1', filename: 'a.txt', mime: 'text/plain', size: 1 } as never;
    const view = draw(msg({ attachments: [file, file] }));
    view.destroy();
    view.destroy();
    expect(attachmentDestroys.count).toBe(2);
    draw(msg({ attachments: [file] }));
    list.abort();
    expect(attachmentDestroys.count).toBe(3);
  });
});

describe('the menu', () => {
  it('lists the items in order for a moderator on their own message with an image and a link', () => {
    writePref('developerMode', true);
    const { element } = draw(
      msg({
        user: { id: ME, username: 'Me', avatar: null },
        content: 'see https://a.test/x',
        attachments: [{ id: 1, url: 'https://img.test/a.png', filename: 'a.png', mime: 'image/png', size: 1 }] as never,
      }),
      { getCurrentUserPerms: () => 65536, onForwardClick: () => undefined, onSelectClick: () => undefined },
    );
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    rightClick(element.querySelector('a.msg-link')!);
    expect(menuLabels()).toEqual([
      'Copy Link',
      'Reply',
      'Forward',
      'Select',
      'Copy Text',
      'Pin',
      'Edit',
      'Copy Image',
      'Save As...',
      'Delete',
      'Copy ID',
    ]);
    expect(document.querySelectorAll('.msg-quick-reactions .quick-reaction')).toHaveLength(7);
    document.querySelector<HTMLElement>('.context-menu-item')!.click();
    expect(writeText).toHaveBeenCalledWith('https://a.test/x');
    expect(document.querySelector('.msg-context-menu')).toBeNull();
  });

  it('"···" shows the emoji picker in place of the items and back; an emoji from it reacts and closes the menu', () => {
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(private readonly cb: IntersectionObserverCallback) {}
        observe(target: Element): void {
          this.cb([{ target, isIntersecting: true } as IntersectionObserverEntry], this as never);
        }
        unobserve(): void {}
        disconnect(): void {}
      },
    );
    rightClick(draw(msg({ id: 77 })).element);
    const more = () => document.querySelector<HTMLElement>('.quick-reaction-more')!;
    more().click();
    expect(document.querySelector('.msg-context-menu .emoji-picker')).not.toBeNull();
    expect(menuLabels()).toEqual([]);
    more().click();
    expect(document.querySelector('.msg-context-menu .emoji-picker')).toBeNull();
    expect(menuLabels()).toEqual(['Reply', 'Copy Text']);
    more().click();
    [...document.querySelectorAll<HTMLElement>('.msg-context-menu .ep-emoji')].find((c) => c.title === '👍')!.click();
    expect(calls).toContain('react:77,👍');
    expect(document.querySelector('.msg-context-menu')).toBeNull();
    vi.unstubAllGlobals();
  });

  it('keeps the menu 8 px inside the window, never less than 8 px from the left or top', () => {
    expect([
      menuEdge(100, 200, 1000),
      menuEdge(900, 200, 1000),
      menuEdge(-5, 200, 1000),
      menuEdge(0, 2000, 1000),
    ]).toEqual([100, 792, 8, 8]);
  });

  it("a plain member sees no Pin or Delete on another's message outside DMs; a DM offers Pin", () => {
    rightClick(draw(msg()).element);
    expect(menuLabels()).toEqual(['Reply', 'Copy Text']);
    rightClick(draw(msg({ id: 101, pinned: true }), { channelType: 'dm' }).element);
    expect(menuLabels()).toEqual(['Reply', 'Copy Text', 'Unpin']);
  });

  it('Copy Text and Copy ID go through the clipboard; Delete asks again', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    writePref('developerMode', true);
    const { element } = draw(msg({ id: 123, user: { id: ME, username: 'Me', avatar: null }, content: '  a <b> ' }));
    const item = (label: string) =>
      [...document.querySelectorAll<HTMLElement>('.context-menu-item')].find((e) => e.textContent === label)!;
    rightClick(element);
    item('Copy Text').click();
    rightClick(element);
    item('Copy ID').click();
    expect(writeText.mock.calls).toEqual([['  a <b> '], ['123']]);
    rightClick(element);
    item('Delete').click();
    expect(menuLabels()).toEqual(['Confirm Delete', 'Cancel']);
    item('Confirm Delete').click();
    expect(calls).toEqual(['delete:123']);
    expect(document.querySelector('.msg-context-menu')).toBeNull();
  });

  it('a right click over selected text of the message leaves the platform menu', () => {
    const { element } = draw(msg({ content: 'select me' }));
    const text = [...element.querySelector('.msg-text')!.childNodes].find(
      (n) => n.nodeType === Node.TEXT_NODE && n.textContent !== '',
    )!;
    window.getSelection()!.setBaseAndExtent(text, 0, text, 6);
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    element.querySelector('.msg-text')!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    expect(document.querySelector('.msg-context-menu')).toBeNull();
    window.getSelection()!.removeAllRanges();
  });

  it('one menu at a time, closed by Escape', async () => {
    const a = draw(msg()).element;
    const b = draw(msg({ id: 101 })).element;
    rightClick(a);
    rightClick(b);
    expect(document.querySelectorAll('.msg-context-menu')).toHaveLength(1);
    await new Promise((r) => setTimeout(r, 0));
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(document.querySelector('.msg-context-menu')).toBeNull();
  });
});

describe('other blocks', () => {
  it('a poll message draws the card without reactions row or DM time', () => {
    const content = JSON.stringify({ _t: 'poll', q: '<b>q</b>', opts: ['a', 'b'], anon: false });
    const { element } = draw(msg({ content, reactions: [{ emoji: 'p1', count: 1, me: false }] }), {
      channelType: 'dm',
    });
    expect(element.querySelector('.poll-card')).not.toBeNull();
    expect(element.querySelector('.msg-reactions, .dm-msg-footer, .msg-text')).toBeNull();
  });

  it('the welcome block and the day divider', () => {
    const parts = (el: HTMLElement) => [...el.children].map((c) => c.textContent);
    const channel = renderChannelWelcome({ channelType: 'text', channelName: '<b>general</b>' });
    expect(parts(channel)).toEqual([
      'Welcome to #<b>general</b>!',
      'This is the start of the #<b>general</b> channel.',
    ]);
    const dm = renderChannelWelcome({ channelType: 'dm', channelName: 'pal', partnerName: 'pal' });
    expect(parts(dm)).toEqual(['pal', 'This is the beginning of your direct message history with pal.']);
    const saved = renderChannelWelcome({ channelType: 'dm', channelName: 'Saved Messages', isSaved: true });
    expect(saved.querySelector('.channel-welcome-text')!.textContent).toBe('Keep messages and notes here');
    const divider = renderDayDivider('2026-03-01T10:00:00Z');
    expect(divider.querySelector('.msg-day-text')!.textContent).toMatch(/2026/);
    expect(divider.querySelectorAll('.msg-day-line')).toHaveLength(2);
  });
});

describe('code block copy', () => {
  it('copies the code and shows Copied! for 2 s, or Failed', async () => {
    vi.useFakeTimers();
    try {
      const writeText = vi.fn(() => Promise.resolve());
      Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
      const { element } = draw(msg({ content: '```\n  let x = 1;\n```' }));
      const button = element.querySelector<HTMLElement>('.msg-codeblock-copy')!;
      button.click();
      await vi.advanceTimersByTimeAsync(0);
      expect(writeText).toHaveBeenCalledWith('let x = 1;');
      expect(button.textContent).toBe('Copied!');
      await vi.advanceTimersByTimeAsync(2_000);
      expect(button.textContent).toBe('Copy');
      writeText.mockImplementation(() => Promise.reject(new Error('denied')));
      button.click();
      await vi.advanceTimersByTimeAsync(0);
      expect(button.textContent).toBe('Failed');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('previews, grouping and reuse keys', () => {
  it('reply previews fold white space and cut at 200 code points, never half a character', () => {
    const text = `${'😀'.repeat(198)}\n\n  ${'😀'.repeat(5)}`;
    const preview = replyPreviewText(msg({ content: text }));
    expect([...preview]).toHaveLength(200);
    expect(preview.endsWith('\ud83d')).toBe(false);
    expect(preview.slice(-3)).toBe(' 😀'.slice(-3));
    expect(replyPreviewText(msg({ deleted: true }))).toBe('[message deleted]');
  });

  it.each([
    ['4:59 apart', '2026-03-01T10:04:59Z', false, false, true],
    ['5:00 apart', '2026-03-01T10:05:00Z', false, false, false],
    ['previous deleted', '2026-03-01T10:01:00Z', true, false, false],
    ['message deleted', '2026-03-01T10:01:00Z', false, true, false],
  ])('%s', (_name, later, prevDeleted, deleted, grouped) => {
    expect(shouldGroup(msg({ deleted: prevDeleted }), msg({ timestamp: later, deleted }))).toBe(grouped);
  });

  it('the view key changes with what the element shows, not with presence', () => {
    const m = msg();
    const key = messageViewKey(m, false, null);
    expect(sameViewKey(key, messageViewKey(m, false, null))).toBe(true);
    memberStore.setMemberPresence(FRIEND, 'idle', null, []);
    expect(sameViewKey(key, messageViewKey(m, false, null))).toBe(true);
    expect(sameViewKey(key, messageViewKey(m, true, null))).toBe(false);
    expect(sameViewKey(key, messageViewKey({ ...m }, false, null))).toBe(false);
    memberStore.setMemberRole(FRIEND, 'member');
    expect(sameViewKey(key, messageViewKey(m, false, null))).toBe(false);
    const k2 = messageViewKey(m, false, null);
    renameAuthorLabels(FRIEND, 'pal');
    expect(sameViewKey(k2, messageViewKey(m, false, null))).toBe(false);
  });
});

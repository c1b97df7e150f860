import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UploadResult } from '../connection/api_client';
import { clearAuth, setAuth } from '../connection/auth_store';
import type { MemberRecord } from '../connection/protocol';
import { memberStore } from '../community/member_store';
import { setLocale } from '../shell/i18n';
import { FakeHost } from '../shell/testing/fake_host';
import { Composer, type ComposerOptions, type SendAnswer } from './composer';
import { GIB, MAX_FILE_BYTES } from './composer_rules';
import type { MediaPickerOptions } from './media_picker';
import type { VoiceRecorderOptions } from './voice_recorder';

// The pickers, the poll dialog and the recorder are built and tested on their
// own; here only what the composer hands them and does with their answers.
const seen = vi.hoisted(() => ({
  picker: null as MediaPickerOptions | null,
  poll: null as ((content: string) => boolean | void) | null,
  pollClosed: 0,
  recorder: null as VoiceRecorderOptions | null,
  avatarFetches: [] as string[],
}));

vi.mock('./media_picker', () => ({
  MediaPicker: (options: MediaPickerOptions) => {
    seen.picker = options;
    const element = document.createElement('div');
    element.className = 'media-picker open';
    return { element, destroy: () => element.remove() };
  },
}));
vi.mock('./poll_view', () => ({
  PollModal: (send: (content: string) => boolean | void) => {
    seen.poll = send;
    return { close: () => seen.pollClosed++ };
  },
}));
vi.mock('./voice_recorder', () => ({
  createVoiceRecorder: (options: VoiceRecorderOptions) => {
    seen.recorder = options;
    const leading = document.createElement('div');
    const buttons = document.createElement('div');
    buttons.innerHTML = '<button class="mic-btn" type="button"></button>';
    return {
      leading,
      buttons,
      mount: (box: HTMLElement, before: Node | null) => {
        box.insertBefore(leading, box.firstChild);
        box.insertBefore(buttons, before);
      },
      isRecording: () => false,
      destroy: () => undefined,
    };
  },
}));
vi.mock('./image_cache', () => ({
  fetchImageAsDataUrl: (url: string) => {
    seen.avatarFetches.push(url);
    return new Promise<string | null>(() => undefined);
  },
}));

const HOSTILE = '<img src=x onerror=alert(1)>';
const made: Composer[] = [];

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setup(over: Partial<ComposerOptions> = {}) {
  const sends: Array<[string, number | null, string[]]> = [];
  const edits: Array<[number, string]> = [];
  const uploads: Array<{
    name: string;
    done: Deferred<UploadResult>;
    progress?: (p: { loaded: number; total: number | null }) => void;
  }> = [];
  const pathUploads: Array<{ path: string; done: Deferred<UploadResult> }> = [];
  let answer: SendAnswer = 'accepted';
  let typing = 0;
  const composer = new Composer({
    channelId: 5,
    channelName: 'general',
    isDm: false,
    onSend: (content, replyTo, ids) => {
      sends.push([content, replyTo, ids]);
      return answer;
    },
    onEditMessage: (id, content) => {
      edits.push([id, content]);
      return answer;
    },
    onUploadFile: (file, progress) => {
      const done = deferred<UploadResult>();
      uploads.push({ name: file.name, done, progress });
      return done.promise;
    },
    onUploadFileByPath: (path) => {
      const done = deferred<UploadResult>();
      pathUploads.push({ path, done });
      return done.promise;
    },
    onTyping: () => typing++,
    ...over,
  });
  made.push(composer);
  const parent = document.createElement('div');
  document.body.append(parent);
  composer.mount(parent);
  const root = composer.element;
  const field = root.querySelector<HTMLTextAreaElement>('.msg-textarea')!;
  const type = (text: string) => {
    field.value = text;
    field.setSelectionRange(text.length, text.length);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const key = (k: string, init: KeyboardEventInit = {}, target: HTMLElement = field) => {
    const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(e);
    return e;
  };
  const rows = () => [...root.querySelectorAll<HTMLElement>('.attachment-preview-item')];
  const errors = () =>
    [...root.querySelectorAll('.attachment-upload-error')].map((e) => e.textContent!.replace(/\s+/g, ' ').trim());
  return {
    composer,
    root,
    field,
    sends,
    edits,
    uploads,
    pathUploads,
    type,
    key,
    rows,
    errors,
    typing: () => typing,
    refuse: (a: SendAnswer = 'refused') => (answer = a),
    reply: () => root.querySelector('.reply-bar'),
    editBar: () => root.querySelector('.edit-bar'),
  };
}

type Setup = ReturnType<typeof setup>;

const file = (name: string, type: string, size?: number): File => {
  const f = new File(['x'], name, { type });
  if (size !== undefined) Object.defineProperty(f, 'size', { value: size });
  return f;
};

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

/** A finished row "up-1" named "doc.pdf". */
async function finishedRow(t: Setup, id = 'up-1', name = 'doc.pdf') {
  t.composer.handleFile(file(name, 'application/pdf'));
  t.uploads.at(-1)!.done.resolve({ id, url: `/f/${id}`, filename: name });
  await flush();
}

const pasteEvent = (files: File[]) => {
  const e = new Event('paste', { bubbles: true, cancelable: true });
  Object.defineProperty(e, 'clipboardData', {
    value: { items: files.map((f) => ({ kind: 'file', getAsFile: () => f })) },
  });
  return e;
};

beforeEach(() => {
  setLocale('en');
  vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  vi.setSystemTime(new Date('2026-03-01T10:00:00Z'));
  seen.picker = null;
  seen.poll = null;
  seen.pollClosed = 0;
  seen.recorder = null;
  seen.avatarFetches.length = 0;
});

afterEach(() => {
  for (const c of made.splice(0)) c.destroy();
  vi.useRealTimers();
  FakeHost.uninstall();
  memberStore.reset();
  clearAuth();
  document.body.replaceChildren();
});

describe('sending', () => {
  it('Enter sends the trimmed text with the reply and finished rows, then empties the field and the bar', async () => {
    const t = setup();
    await finishedRow(t);
    t.composer.setReplyTo(42, 'ann', 'hi there');
    t.type('  hello  ');
    t.key('Enter');
    expect(t.sends).toEqual([['hello', 42, ['up-1']]]);
    expect(t.field.value).toBe('');
    expect(t.reply()).toBeNull();
    expect(t.rows()).toHaveLength(0);
    expect(t.root.querySelector<HTMLElement>('.attachment-preview-bar')!.hidden).toBe(true);
  });

  it.each([
    ['Shift+Enter', (t: Setup) => (t.type('a'), t.key('Enter', { shiftKey: true }))],
    ['a blank field', (t: Setup) => (t.type('   '), t.key('Enter'))],
    ['an empty field in edit mode', (t: Setup) => (t.composer.startEdit(9, 'x'), t.type(''), t.key('Enter'))],
  ])('%s sends nothing', (_name, act) => {
    const t = setup();
    act(t);
    expect(t.sends).toEqual([]);
    expect(t.edits).toEqual([]);
  });

  it('two Enter presses within 200 ms send once; the next after 200 ms sends', () => {
    const t = setup();
    t.type('one');
    t.key('Enter');
    t.type('two');
    vi.advanceTimersByTime(199);
    t.key('Enter');
    expect(t.sends.map((s) => s[0])).toEqual(['one']);
    vi.advanceTimersByTime(1);
    t.key('Enter');
    expect(t.sends.map((s) => s[0])).toEqual(['one', 'two']);
  });

  it('a row still uploading holds the send back with "Please wait for uploads to finish"', () => {
    const t = setup();
    t.composer.handleFile(file('a.zip', 'application/zip'));
    t.type('text');
    t.key('Enter');
    expect(t.sends).toEqual([]);
    expect(t.errors()).toEqual(['Please wait for uploads to finish']);
    vi.advanceTimersByTime(4000);
    expect(t.errors()).toEqual([]);
    expect(t.field.value).toBe('text');
  });

  it('typing calls onTyping at most once every 3 seconds', () => {
    const t = setup();
    for (let i = 0; i < 10; i++) {
      t.type('x'.repeat(i + 1));
      vi.advanceTimersByTime(500);
    }
    // Keys at 0 s … 4.5 s: notices at 0 s and 3 s.
    expect(t.typing()).toBe(2);
  });

  it('the send button shows for text or a row, the microphone otherwise', async () => {
    const t = setup();
    const send = t.root.querySelector<HTMLElement>('.send-btn')!;
    const mic = t.root.querySelector<HTMLElement>('.mic-btn')!;
    expect([send.hidden, mic.hidden]).toEqual([true, false]);
    t.type('a');
    expect([send.hidden, mic.hidden]).toEqual([false, true]);
    t.type('');
    await finishedRow(t);
    expect([send.hidden, mic.hidden]).toEqual([false, true]);
  });
});

describe('a refused send keeps the draft', () => {
  it.each([
    [
      'not connected: the controller refuses',
      (t: Setup) => {
        t.refuse();
        t.key('Enter');
      },
    ],
    [
      'the server answers the frame with an error: the controller gives the draft back',
      (t: Setup) => {
        t.key('Enter');
        expect(t.field.value).toBe('');
        const [content, replyTo, ids] = t.sends[0]!;
        t.composer.restoreDraft({
          content,
          replyTo: { messageId: replyTo!, username: 'ann', previewText: 'quoted' },
          attachments: ids.map((id) => ({ id })),
        });
      },
    ],
  ])('%s: text, reply and finished rows stay', async (_why, refuse) => {
    const t = setup();
    await finishedRow(t);
    t.composer.setReplyTo(42, 'ann', 'quoted');
    t.type('keep me');
    refuse(t);
    expect(t.sends[0]).toEqual(['keep me', 42, ['up-1']]);
    expect(t.field.value).toBe('keep me');
    expect(t.reply()?.querySelector('.reply-bar-author')?.textContent).toBe('ann');
    expect(t.rows().map((r) => [r.dataset.attachmentId, r.textContent!.trim()])).toEqual([['up-1', 'doc.pdf']]);
    // Once the controller accepts, Enter sends the same message again.
    t.refuse('accepted');
    vi.advanceTimersByTime(200);
    t.key('Enter');
    expect(t.sends.at(-1)).toEqual(['keep me', 42, ['up-1']]);
    expect(t.field.value).toBe('');
  });

  it('an edit refused stays in edit mode with its text and the rows', async () => {
    const t = setup();
    await finishedRow(t);
    t.composer.startEdit(7, 'old');
    t.type('new');
    t.refuse();
    t.key('Enter');
    expect(t.edits).toEqual([[7, 'new']]);
    expect(t.field.value).toBe('new');
    expect(t.editBar()).not.toBeNull();
    expect(t.rows()).toHaveLength(1);
    t.refuse('accepted');
    t.key('Enter');
    expect(t.editBar()).toBeNull();
    expect(t.field.value).toBe('');
    // Rows are neither sent nor removed by an edit.
    expect(t.rows()).toHaveLength(1);
    expect(t.sends).toEqual([]);
  });

  it('a refused image preview stays open, and Send again reuses the finished upload', async () => {
    const t = setup();
    t.composer.setReplyTo(42, 'ann', 'quoted');
    t.composer.handleFile(file('pic.png', 'image/png'));
    const modal = () => document.querySelector('.attachment-preview-modal-container');
    const sendBtn = () => document.querySelector<HTMLButtonElement>('.attachment-preview-send')!;
    expect(modal()).not.toBeNull();
    t.refuse();
    const caption = document.querySelector<HTMLTextAreaElement>('.attachment-preview-caption')!;
    caption.value = ' look ';
    caption.dispatchEvent(new Event('input'));
    sendBtn().click();
    expect(t.uploads).toHaveLength(1);
    t.uploads[0]!.done.resolve({ id: 'img-1', url: '/f/img-1', filename: 'pic.png' });
    await flush();
    expect(t.sends).toEqual([['look', 42, ['img-1']]]);
    expect(modal()).not.toBeNull();
    expect(sendBtn().disabled).toBe(false);
    expect(t.reply()).not.toBeNull();
    t.refuse('accepted');
    sendBtn().click();
    await flush();
    expect(t.uploads).toHaveLength(1);
    expect(t.sends).toEqual([
      ['look', 42, ['img-1']],
      ['look', 42, ['img-1']],
    ]);
    expect(modal()).toBeNull();
    expect(t.reply()).toBeNull();
  });

  it('a refused poll keeps its dialog open', () => {
    const t = setup();
    t.root.querySelector<HTMLButtonElement>('.poll-btn')!.click();
    t.refuse();
    expect(seen.poll!('{"_t":"poll"}')).toBe(false);
    t.refuse('accepted');
    expect(seen.poll!('{"_t":"poll"}')).toBe(true);
    expect(t.sends).toEqual([
      ['{"_t":"poll"}', null, []],
      ['{"_t":"poll"}', null, []],
    ]);
  });

  it('a refused voice message stays as a row and keeps the reply', async () => {
    const t = setup();
    t.composer.setReplyTo(42, 'ann', 'quoted');
    const rec = seen.recorder!;
    const uploaded = rec.onUploadFile(file('voice-1700000000000.webm', 'audio/webm'));
    t.uploads[0]!.done.resolve({ id: 'v-1', url: '/f/v-1', filename: 'voice-1700000000000.webm' });
    await uploaded;
    t.refuse();
    expect(rec.onSend('', rec.replyTo(), ['v-1'])).toBe('refused');
    expect(t.rows().map((r) => [r.dataset.attachmentId, r.textContent!.trim()])).toEqual([['v-1', 'Voice message']]);
    expect(t.reply()).not.toBeNull();
  });
});

describe('error lines', () => {
  it('stack for 4 seconds each; an action line runs its action once and goes', () => {
    const t = setup();
    const retried = vi.fn();
    seen.recorder!.showError(`Upload failed: ${HOSTILE}`, { label: 'Send again', run: retried });
    vi.advanceTimersByTime(2000);
    t.composer.handleFile(file('huge.bin', 'application/octet-stream', MAX_FILE_BYTES + 1));
    expect(t.errors()).toEqual([`Upload failed: ${HOSTILE} Send again`, 'File huge.bin is too large (max 10 GB)']);
    t.root.querySelector<HTMLButtonElement>('.attachment-upload-error-action')!.click();
    expect(retried).toHaveBeenCalledTimes(1);
    expect(t.errors()).toEqual(['File huge.bin is too large (max 10 GB)']);
    vi.advanceTimersByTime(2000);
    expect(t.errors()).toEqual(['File huge.bin is too large (max 10 GB)']);
    vi.advanceTimersByTime(2000);
    expect(t.errors()).toEqual([]);
    expect(t.root.querySelector<HTMLElement>('.attachment-preview-bar')!.hidden).toBe(true);
  });
});

describe('stickers', () => {
  const openPicker = (t: Setup) => {
    t.root.querySelector<HTMLButtonElement>('.emoji-btn')!.click();
    return seen.picker!;
  };

  it.each([
    { name: 'with a reply, text and a finished row', edit: false, uploading: false },
    { name: 'while a row is still uploading', edit: false, uploading: true },
    { name: 'in edit mode', edit: true, uploading: false },
  ])('a sticker is a message of its own $name', async ({ edit, uploading }) => {
    const t = setup();
    await finishedRow(t);
    if (uploading) t.composer.handleFile(file('big.zip', 'application/zip'));
    if (edit) t.composer.startEdit(7, 'old text');
    else t.composer.setReplyTo(42, 'ann', 'quoted');
    if (!edit) t.type('draft');
    openPicker(t).onStickerSelect('https://srv/stickers/cat.webp');
    expect(t.sends).toEqual([['https://srv/stickers/cat.webp', edit ? null : 42, []]]);
    expect(t.edits).toEqual([]);
    expect(t.field.value).toBe(edit ? 'old text' : 'draft');
    expect(t.rows()).toHaveLength(uploading ? 2 : 1);
    expect(t.reply()).toBeNull();
    expect(t.editBar() !== null).toBe(edit);
    expect(t.root.querySelector('.media-picker')).toBeNull();
  });

  it('a refused sticker keeps the reply and the picker', () => {
    const t = setup();
    t.composer.setReplyTo(42, 'ann', 'quoted');
    t.refuse();
    openPicker(t).onStickerSelect('https://srv/stickers/cat.webp');
    expect(t.reply()).not.toBeNull();
    expect(t.root.querySelector('.media-picker')).not.toBeNull();
  });

  it('an emoji replaces the selection and "halvo:open-sticker-pack" opens the sticker tab at the pack', () => {
    const t = setup();
    t.type('ab');
    t.field.setSelectionRange(1, 2);
    openPicker(t).onEmojiSelect('😀');
    expect(t.field.value).toBe('a😀');
    expect(t.field.selectionStart).toBe(3);
    window.dispatchEvent(new CustomEvent('halvo:open-sticker-pack', { detail: { pack: 'cats' } }));
    expect([seen.picker!.initialTab, seen.picker!.initialStickerPack]).toEqual(['sticker', 'cats']);
    expect(t.root.querySelectorAll('.media-picker')).toHaveLength(1);
  });
});

describe('Enter of an input-method composition', () => {
  const composition = [
    ['isComposing', { isComposing: true }],
    ['key code 229', { keyCode: 229 }],
  ] as const;

  it.each(composition)('does not send from the field (%s)', (_n, init) => {
    const t = setup();
    t.type('にほ');
    t.key('Enter', init);
    expect(t.sends).toEqual([]);
    expect(t.field.value).toBe('にほ');
  });

  it('does not send between compositionstart and compositionend', () => {
    const t = setup();
    t.field.dispatchEvent(new Event('compositionstart'));
    t.type('にほ');
    t.key('Enter');
    expect(t.sends).toEqual([]);
    t.field.dispatchEvent(new Event('compositionend'));
    t.key('Enter');
    expect(t.sends).toEqual([['にほ', null, []]]);
  });

  it.each(composition)('does not send the preview caption (%s)', async (_n, init) => {
    const t = setup();
    t.composer.handleFile(file('pic.png', 'image/png'));
    const caption = document.querySelector<HTMLTextAreaElement>('.attachment-preview-caption')!;
    t.key('Enter', init, caption);
    expect(t.uploads).toHaveLength(0);
    t.key('Enter', {}, caption);
    expect(t.uploads).toHaveLength(1);
  });

  it.each([
    ['Enter', { isComposing: true }],
    ['Tab', { isComposing: true }],
    ['Enter', { keyCode: 229 }],
    ['Tab', { keyCode: 229 }],
  ] as const)('does not insert a mention on %s (%o)', (k, init) => {
    memberStore.setMembers([member(1, 'alice')]);
    const t = setup();
    t.type('@al');
    t.key(k, init);
    expect(t.field.value).toBe('@al');
    expect(document.querySelector('.mention-popup')).not.toBeNull();
    t.key(k);
    expect(t.field.value).toBe('@alice ');
  });
});

function member(id: number, username: string, avatar: string | null = null, role = 'member'): MemberRecord {
  return { id, username, avatar, role, status: 'online' };
}

describe('mentions', () => {
  const names = () => [...document.querySelectorAll('.mention-item .mention-name')].map((n) => n.textContent);

  it('"@" in an empty field lists @everyone, @here and every member but the user, by name', () => {
    setAuth('t', { id: 1, username: 'me' }, 'srv', '');
    memberStore.setMembers([member(1, 'me'), member(2, 'Zed'), member(3, 'bob'), member(4, 'Anna')]);
    const t = setup();
    t.type('@');
    expect(names()).toEqual(['@everyone', '@here', 'Anna', 'bob', 'Zed']);
    expect(document.querySelector('.mention-item.selected .mention-name')!.textContent).toBe('@everyone');
  });

  it('two letters list names starting with them before names containing them; the pick replaces the query', () => {
    memberStore.setMembers([member(2, 'carol'), member(3, 'Arthur'), member(4, 'mark'), member(5, 'ari')]);
    const t = setup();
    t.type('hi @ar');
    expect(names()).toEqual(['ari', 'Arthur', 'carol', 'mark']);
    t.key('ArrowDown');
    t.key('Enter');
    expect(t.field.value).toBe('hi @Arthur ');
    expect(document.querySelector('.mention-popup')).toBeNull();
    expect(t.sends).toEqual([]);
  });

  it('5,000 members: every item for the keys, only the rows in view drawn, avatars only for drawn rows', () => {
    const records = Array.from({ length: 5000 }, (_, i) =>
      member(i + 10, `user${String(i).padStart(4, '0')}`, `https://srv/a/${i}.png`),
    );
    memberStore.setMembers(records);
    const t = setup();
    t.type('@');
    const drawn = document.querySelectorAll('.mention-item');
    expect(drawn.length).toBeGreaterThan(0);
    expect(drawn.length).toBeLessThanOrEqual(16);
    expect(seen.avatarFetches.length).toBeLessThanOrEqual(drawn.length);
    // Arrow Up wraps to the last member, which is then drawn and selected.
    t.key('ArrowUp');
    expect(document.querySelector('.mention-item.selected .mention-name')!.textContent).toBe('user4999');
    expect(document.querySelectorAll('.mention-item').length).toBeLessThanOrEqual(16);
    expect(seen.avatarFetches).toContain('https://srv/a/4999.png');
    expect(seen.avatarFetches.length).toBeLessThanOrEqual(32);
    t.key('Tab');
    expect(t.field.value).toBe('@user4999 ');
  });

  it('Escape closes the popup and nothing else; insertMention puts "@name " at the caret', () => {
    memberStore.setMembers([member(2, 'bob')]);
    const t = setup();
    t.composer.setReplyTo(42, 'ann', 'q');
    t.type('@b');
    t.key('Escape');
    expect(document.querySelector('.mention-popup')).toBeNull();
    expect(t.reply()).not.toBeNull();
    t.type('hi');
    t.composer.insertMention('carol');
    expect(t.field.value).toBe('hi@carol ');
    expect(t.field.selectionStart).toBe(9);
  });
});

describe('keys', () => {
  it('Escape clears the reply, then a second Escape raises "halvo:mark-active-read"; Escape in edit mode cancels it', () => {
    const t = setup();
    const marks = vi.fn();
    window.addEventListener('halvo:mark-active-read', marks);
    t.composer.setReplyTo(42, 'ann', 'q');
    t.key('Escape');
    expect(t.reply()).toBeNull();
    expect(marks).not.toHaveBeenCalled();
    t.key('Escape');
    expect(marks).toHaveBeenCalledTimes(1);
    t.composer.startEdit(3, 'text');
    t.key('Escape');
    expect([t.editBar(), t.field.value, marks.mock.calls.length]).toEqual([null, '', 1]);
    window.removeEventListener('halvo:mark-active-read', marks);
  });

  it('Arrow Up in an empty field raises a bubbling "edit-last-message"', () => {
    const t = setup();
    const asked = vi.fn();
    t.root.parentElement!.addEventListener('edit-last-message', asked);
    t.type('x');
    t.key('ArrowUp');
    expect(asked).not.toHaveBeenCalled();
    t.type('');
    t.key('ArrowUp');
    expect(asked).toHaveBeenCalledTimes(1);
  });

  it('reply and edit modes exclude each other; a reply keeps the field, an edit takes the content', () => {
    const t = setup();
    t.type('draft');
    t.composer.startEdit(3, 'content');
    expect([t.reply(), t.editBar() !== null, t.field.value]).toEqual([null, true, 'content']);
    t.composer.setReplyTo(42, 'ann', 'q');
    expect([t.editBar(), t.reply() !== null, t.field.value]).toEqual([null, true, 'content']);
  });
});

describe('files', () => {
  it.each([
    ['exactly 10 GiB is accepted', MAX_FILE_BYTES, true],
    ['one byte more is refused', 10 * GIB + 1, false],
  ])('%s', (_name, size, accepted) => {
    const t = setup();
    t.composer.handleFile(file(`${HOSTILE}.bin`, 'application/octet-stream', size));
    expect(t.uploads).toHaveLength(accepted ? 1 : 0);
    expect(t.errors()).toEqual(accepted ? [] : [`File ${HOSTILE}.bin is too large (max 10 GB)`]);
    expect(t.root.querySelector('img[src="x"]')).toBeNull();
  });

  it('a pasted image opens the preview, a pasted PDF becomes a queued row; the paste inserts no text', () => {
    const t = setup();
    const e = pasteEvent([file('a.pdf', 'application/pdf'), file('b.png', 'image/png')]);
    t.field.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
    expect(t.rows().map((r) => [r.dataset.attachmentId, r.classList.contains('uploading')])).toEqual([
      ['pending-1', true],
    ]);
    expect(document.querySelector('.attachment-preview-modal-container')).not.toBeNull();
  });

  const dropEvent = (files: File[]) =>
    Object.assign(new Event('drop', { bubbles: true, cancelable: true }), {
      dataTransfer: { types: ['Files'], files },
    });

  it.each([
    ['paste', (t: Setup, files: File[]) => t.field.dispatchEvent(pasteEvent(files))],
    ['page drop', (_t: Setup, files: File[]) => document.body.dispatchEvent(dropEvent(files))],
  ])('several images of one %s are previewed one after another; each object URL is revoked on close', (_n, give) => {
    const created: string[] = [];
    const revoked: string[] = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
      const url = `blob:${(b as File).name}`;
      created.push(url);
      return url;
    });
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation((u) => void revoked.push(u));
    const t = setup();
    give(t, [file('one.png', 'image/png'), file('two.jpg', 'image/jpeg')]);
    const shown = () => [...document.querySelectorAll<HTMLImageElement>('.attachment-preview-image')].map((i) => i.src);
    expect(shown()).toEqual(['blob:one.png']);
    document.querySelector<HTMLButtonElement>('.attachment-preview-cancel')!.click();
    expect(revoked).toEqual(['blob:one.png']);
    expect(shown()).toEqual(['blob:two.jpg']);
    document.querySelector<HTMLButtonElement>('.attachment-preview-cancel')!.click();
    expect(shown()).toEqual([]);
    expect(revoked).toEqual(created);
  });

  it('progress, success and failure of a queued row; a removed row drops its result', async () => {
    const t = setup();
    t.composer.handleFile(file('a.zip', 'application/zip'));
    t.composer.handleFile(file('b.zip', 'application/zip'));
    t.composer.handleFile(file('c.zip', 'application/zip'));
    const [a, b, c] = t.uploads;
    a!.progress!({ loaded: 50, total: 200 });
    expect(t.rows()[0]!.querySelector<HTMLElement>('.attachment-progress-fill')!.style.width).toBe('25%');
    t.rows()[1]!.querySelector<HTMLButtonElement>('.attachment-preview-remove')!.click();
    a!.done.resolve({ id: 'A', url: '/f/A', filename: 'a.zip' });
    b!.done.resolve({ id: 'B', url: '/f/B', filename: 'b.zip' });
    c!.done.reject(new Error(`disk full ${HOSTILE}`));
    await flush();
    expect(t.rows().map((r) => [r.dataset.attachmentId, r.classList.contains('uploading')])).toEqual([['A', false]]);
    expect(t.errors()).toEqual([`Upload failed: disk full ${HOSTILE}`]);
    t.key('Enter');
    expect(t.sends).toEqual([['', null, ['A']]]);
  });

  it('a native drop of two files queues two rows named by their paths; "halvo:trigger-upload" opens the File option', async () => {
    const host = new FakeHost().install();
    host.handle('plugin:dialog|open', () => '/home/u/report.pdf');
    const t = setup();
    await flush();
    host.fire('window:drag-drop', { label: 'main', type: 'enter', paths: [] });
    expect(document.querySelector('.drop-overlay')).not.toBeNull();
    host.fire('window:drag-drop', { label: 'main', type: 'drop', paths: ['/tmp/a/one.txt', 'C:\\Users\\u\\two.log'] });
    expect(document.querySelector('.drop-overlay')).toBeNull();
    expect(t.pathUploads.map((u) => u.path)).toEqual(['/tmp/a/one.txt', 'C:\\Users\\u\\two.log']);
    expect(t.rows().map((r) => r.textContent!.trim())).toEqual(['one.txt', 'two.log']);
    window.dispatchEvent(new CustomEvent('halvo:trigger-upload'));
    await flush();
    expect(host.callsOf('plugin:dialog|open')).toEqual([{ multiple: false, directory: false }]);
    expect(t.pathUploads.map((u) => u.path).at(-1)).toBe('/home/u/report.pdf');
  });

  it('without the native chooser the File option uses a page chooser without a type filter', () => {
    const t = setup();
    const clicked = vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(() => undefined);
    window.dispatchEvent(new CustomEvent('halvo:trigger-upload'));
    const chooser = document.body.querySelector<HTMLInputElement>(':scope > input[type="file"]')!;
    expect(chooser.accept).toBe('');
    expect(clicked).toHaveBeenCalledTimes(1);
    Object.defineProperty(chooser, 'files', { value: [file('notes.txt', 'text/plain')] });
    chooser.dispatchEvent(new Event('change'));
    expect(t.uploads.map((u) => u.name)).toEqual(['notes.txt']);
    expect(chooser.isConnected).toBe(false);
  });

  it('without an upload callback the attach button is disabled and files are ignored', () => {
    const t = setup({ onUploadFile: undefined, onUploadFileByPath: undefined });
    expect(t.root.querySelector<HTMLButtonElement>('.attach-btn')!.disabled).toBe(true);
    expect(t.root.querySelector('.mic-btn')).toBeNull();
    t.composer.handleFile(file('a.pdf', 'application/pdf'));
    expect(t.rows()).toHaveLength(0);
  });
});

describe('texts and drafts', () => {
  it('hostile names and texts enter as text in the reply bar, mention rows and attachment rows; cuts count code points', async () => {
    memberStore.setMembers([member(2, HOSTILE)]);
    const t = setup();
    const long = '😀'.repeat(300);
    t.composer.setReplyTo(42, HOSTILE, long);
    await finishedRow(t, 'up-1', `${HOSTILE}.pdf`);
    t.type('@');
    const replyText = t.reply()!.querySelector('.reply-bar-text')!;
    expect([...replyText.textContent!]).toHaveLength(200);
    expect(replyText.getAttribute('title')).toBe(replyText.textContent);
    expect(t.reply()!.querySelector('.reply-bar-author')!.textContent).toBe(HOSTILE);
    expect(t.rows()[0]!.querySelector('.attachment-preview-name')!.textContent).toBe(`${HOSTILE}.pdf`);
    expect(document.querySelector('.mention-item:last-child .mention-name')!.textContent).toBe(HOSTILE);
    for (const el of document.querySelectorAll('*')) {
      for (const attr of el.getAttributeNames()) expect(attr.startsWith('on')).toBe(false);
    }
    expect(document.querySelector('img[src="x"]')).toBeNull();
  });

  it('restoreDraft puts text, reply and rows back into an empty field only', async () => {
    const t = setup();
    await finishedRow(t, 'up-9', 'seen.pdf');
    t.type('typed');
    expect(t.composer.restoreDraft({ content: 'old', attachments: [{ id: 'x' }] })).toBe(false);
    expect(t.field.value).toBe('typed');
    t.type('');
    t.rows()[0]!.querySelector<HTMLButtonElement>('.attachment-preview-remove')!.click();
    const applied = t.composer.restoreDraft({
      content: 'back',
      replyTo: { messageId: 42, username: 'ann', previewText: 'q' },
      attachments: [{ id: 'up-9' }, { id: 'up-10', filename: 'named.zip' }],
    });
    expect(applied).toBe(true);
    expect(t.field.value).toBe('back');
    expect(t.reply()!.querySelector('.reply-bar-author')!.textContent).toBe('ann');
    expect(t.rows().map((r) => r.textContent!.trim())).toEqual(['seen.pdf', 'named.zip']);
    t.key('Enter');
    expect(t.sends).toEqual([['back', 42, ['up-9', 'up-10']]]);
  });

  it('destroy removes the element, the popup, the overlay and every window listener', () => {
    memberStore.setMembers([member(2, 'bob')]);
    const t = setup();
    t.type('@');
    document.dispatchEvent(Object.assign(new Event('dragenter'), { dataTransfer: { types: ['Files'] } }));
    expect(document.querySelector('.drop-overlay')).not.toBeNull();
    t.composer.destroy();
    expect(t.root.isConnected).toBe(false);
    expect(document.querySelector('.mention-popup')).toBeNull();
    expect(document.querySelector('.drop-overlay')).toBeNull();
    const clicked = vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(() => undefined);
    window.dispatchEvent(new CustomEvent('halvo:trigger-upload'));
    document.dispatchEvent(Object.assign(new Event('dragenter'), { dataTransfer: { types: ['Files'] } }));
    expect(clicked).not.toHaveBeenCalled();
    expect(document.querySelector('.drop-overlay')).toBeNull();
  });
});

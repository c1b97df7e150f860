import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FieldMenu, fieldMenuTarget, insertFieldText, openFieldMenu, type TextField } from './field_menu';
import { setLocale } from '../i18n';
import { clearLogEntries, getLogEntries } from '../logger';
import { invokeCommand } from '../native';

vi.mock('../native', () => ({ invokeCommand: vi.fn() }));
const invoke = vi.mocked(invokeCommand);

type ExecCommand = (command: string, showUi?: boolean, value?: string) => boolean;
let execCommand: ReturnType<typeof vi.fn<ExecCommand>>;

beforeEach(() => {
  setLocale('en');
  // happy-dom has no editing commands; each test says what the web view does.
  execCommand = vi.fn<ExecCommand>(() => false);
  (document as unknown as { execCommand: ExecCommand }).execCommand = execCommand;
});

afterEach(() => {
  setLocale('ru');
  invoke.mockReset();
  clearLogEntries();
  document.body.replaceChildren();
});

interface FieldShape {
  tag?: 'input' | 'textarea';
  type?: string;
  value?: string;
  selection?: [number, number];
  readOnly?: boolean;
  disabled?: boolean;
}

function field(shape: FieldShape): TextField {
  const el = document.createElement(shape.tag ?? 'input') as TextField;
  if (shape.type !== undefined) el.setAttribute('type', shape.type);
  el.value = shape.value ?? '';
  el.readOnly = shape.readOnly ?? false;
  el.disabled = shape.disabled ?? false;
  document.body.appendChild(el);
  if (shape.selection) el.setSelectionRange(shape.selection[0], shape.selection[1]);
  return el;
}

const labels = (f: TextField) => FieldMenu(f).map((i) => i.label);
const run = (f: TextField, label: string) =>
  FieldMenu(f)
    .find((i) => i.label === label)!
    .onClick();

describe('fieldMenuTarget', () => {
  it.each([
    { name: 'a textarea', make: () => document.createElement('textarea'), found: true },
    { name: 'an input without type', make: () => document.createElement('input'), found: true },
    ...['text', 'search', 'email', 'password', 'url', 'tel', 'number', 'PASSWORD', ''].map((type) => ({
      name: `an input of type "${type}"`,
      make: () => Object.assign(document.createElement('input'), { type }),
      found: true,
    })),
    ...['checkbox', 'button', 'file', 'range', 'date'].map((type) => ({
      name: `an input of type "${type}"`,
      make: () => Object.assign(document.createElement('input'), { type }),
      found: false,
    })),
    {
      name: 'a content-editable block',
      make: () => Object.assign(document.createElement('div'), { contentEditable: 'true' }),
      found: false,
    },
  ])('$name', ({ make, found }) => {
    const el = make();
    document.body.appendChild(el);
    expect(fieldMenuTarget(el)).toBe(found ? el : null);
  });

  it('finds the field around a text node and nothing for a missing target', () => {
    const area = field({ tag: 'textarea', value: 'abc' });
    area.appendChild(document.createTextNode('abc'));
    expect(fieldMenuTarget(area.firstChild)).toBe(area);
    expect(fieldMenuTarget(null)).toBeNull();
    expect(fieldMenuTarget(window)).toBeNull();
  });
});

describe('FieldMenu conditions', () => {
  it.each([
    {
      name: 'editable text with a selection',
      shape: { value: 'hello', selection: [0, 3] },
      items: ['Cut', 'Copy', 'Paste', 'Select All'],
    },
    {
      name: 'textarea with a selection',
      shape: { tag: 'textarea', value: 'hello', selection: [1, 2] },
      items: ['Cut', 'Copy', 'Paste', 'Select All'],
    },
    { name: 'editable text, caret only', shape: { value: 'hello', selection: [2, 2] }, items: ['Paste', 'Select All'] },
    { name: 'editable empty text', shape: {}, items: ['Paste'] },
    {
      name: 'editable password with a selection',
      shape: { type: 'password', value: 'secret', selection: [0, 6] },
      items: ['Paste', 'Select All'],
    },
    {
      name: 'read-only text with a selection',
      shape: { value: 'hello', selection: [0, 5], readOnly: true },
      items: ['Copy', 'Select All'],
    },
    {
      name: 'disabled text with a selection',
      shape: { value: 'hello', selection: [0, 5], disabled: true },
      items: ['Copy', 'Select All'],
    },
    {
      name: 'read-only password with a selection',
      shape: { type: 'password', value: 'x', selection: [0, 1], readOnly: true },
      items: ['Select All'],
    },
    { name: 'empty read-only text', shape: { readOnly: true }, items: [] },
  ] as Array<{ name: string; shape: FieldShape; items: string[] }>)('$name', ({ shape, items }) => {
    expect(labels(field(shape))).toEqual(items);
  });

  it('uses the current language', () => {
    setLocale('ru');
    expect(labels(field({ value: 'ab', selection: [0, 2] }))).toEqual([
      'Вырезать',
      'Копировать',
      'Вставить',
      'Выделить всё',
    ]);
  });

  it('opens at the click with the items, and not at all without any', () => {
    const signal = new AbortController().signal;
    openFieldMenu(new MouseEvent('contextmenu', { clientX: 40, clientY: 50 }), field({ readOnly: true }), signal);
    expect(document.querySelector('.context-menu')).toBeNull();

    openFieldMenu(new MouseEvent('contextmenu', { clientX: 40, clientY: 50 }), field({ value: 'ab' }), signal);
    const menu = document.querySelector<HTMLElement>('.context-menu')!;
    expect(menu.className).toBe('context-menu');
    expect([menu.style.left, menu.style.top]).toEqual(['40px', '50px']);
    expect(Array.from(menu.querySelectorAll('.context-menu-item'), (e) => e.textContent)).toEqual([
      'Paste',
      'Select All',
    ]);
  });
});

describe('FieldMenu actions', () => {
  // Copying goes through the Clipboard API, never the document's copy command.
  const clipboard = (write: (text: string) => Promise<void>) =>
    vi.spyOn(navigator.clipboard, 'writeText').mockImplementation(write);

  it('copy puts the selection of the right click on the clipboard and leaves the field alone', async () => {
    const f = field({ value: 'hello world', selection: [6, 11] });
    const items = FieldMenu(f);
    f.blur();
    f.setSelectionRange(0, 0); // moved meanwhile
    const written: string[] = [];
    const seen: Array<[Element | null, number | null, number | null]> = [];
    clipboard(async (text) => {
      seen.push([document.activeElement, f.selectionStart, f.selectionEnd]);
      written.push(text);
    });
    items.find((i) => i.label === 'Copy')!.onClick();
    await vi.waitFor(() => expect(written).toEqual(['world']));
    expect(seen).toEqual([[f, 6, 11]]);
    expect(f.value).toBe('hello world');
    expect(execCommand).not.toHaveBeenCalledWith('copy');
  });

  it('cut removes the selection once the clipboard has it', async () => {
    const f = field({ value: 'hello world', selection: [5, 11] });
    const items = FieldMenu(f);
    f.setSelectionRange(0, 0);
    const written: string[] = [];
    clipboard(async (text) => {
      written.push(text);
    });
    const inputs = vi.fn();
    f.addEventListener('input', inputs);
    items.find((i) => i.label === 'Cut')!.onClick();
    await vi.waitFor(() => expect(f.value).toBe('hello'));
    expect(written).toEqual([' world']);
    expect([f.selectionStart, f.selectionEnd]).toEqual([5, 5]);
    expect(inputs).toHaveBeenCalledTimes(1);
    expect(execCommand).not.toHaveBeenCalledWith('cut');
  });

  it.each(['Cut', 'Copy'])('%s keeps the text and logs a warning when the clipboard refuses it', async (label) => {
    const f = field({ value: 'hello world', selection: [0, 5] });
    clipboard(() => Promise.reject(new Error('Write permission denied.')));
    run(f, label);
    await vi.waitFor(() => expect(getLogEntries().some((e) => e.component === 'field-menu')).toBe(true));
    const entry = getLogEntries().find((e) => e.component === 'field-menu')!;
    expect([entry.level, entry.message, entry.data]).toEqual([
      'warn',
      'writing the clipboard failed',
      { error: 'Write permission denied.' },
    ]);
    expect(f.value).toBe('hello world');
  });

  it('select all focuses the field and selects its whole value', () => {
    const f = field({ value: 'hello', selection: [1, 1] });
    run(f, 'Select All');
    expect(document.activeElement).toBe(f);
    expect([f.selectionStart, f.selectionEnd]).toEqual([0, 5]);
  });

  it('pastes the clipboard over the selection of the right click', async () => {
    const f = field({ value: 'hello world', selection: [0, 5] });
    const items = FieldMenu(f);
    f.setSelectionRange(11, 11); // moved meanwhile
    const inputs = vi.fn();
    f.addEventListener('input', inputs);
    invoke.mockResolvedValue('HEY');
    items.find((i) => i.label === 'Paste')!.onClick();
    await vi.waitFor(() => expect(f.value).toBe('HEY world'));
    expect(invoke).toHaveBeenCalledWith('read_clipboard_text');
    expect([f.selectionStart, f.selectionEnd]).toEqual([3, 3]);
    expect(inputs).toHaveBeenCalledTimes(1);
  });

  it.each([
    { name: 'an empty clipboard', answer: () => Promise.resolve('') },
    { name: 'no text on the clipboard', answer: () => Promise.resolve(null) },
  ])('leaves the field alone with $name', async ({ answer }) => {
    const f = field({ value: 'keep', selection: [0, 4] });
    invoke.mockImplementation(answer);
    run(f, 'Paste');
    await vi.waitFor(() => expect(invoke).toHaveBeenCalled());
    await Promise.resolve();
    expect(f.value).toBe('keep');
    expect(execCommand).not.toHaveBeenCalled();
  });

  it('logs a warning when reading the clipboard fails and leaves the field alone', async () => {
    const f = field({ value: 'keep' });
    invoke.mockRejectedValue(new Error('clipboard locked'));
    run(f, 'Paste');
    await vi.waitFor(() => expect(getLogEntries().some((e) => e.component === 'field-menu')).toBe(true));
    const entry = getLogEntries().find((e) => e.component === 'field-menu')!;
    expect(entry).toMatchObject({
      level: 'warn',
      message: 'reading the clipboard failed',
      data: { error: 'clipboard locked' },
    });
    expect(f.value).toBe('keep');
  });
});

describe('insertFieldText', () => {
  it('leaves the work to the editing command when the web view performs it', () => {
    const f = field({ value: 'abc', selection: [1, 2] });
    const inputs = vi.fn();
    f.addEventListener('input', inputs);
    execCommand.mockReturnValue(true);
    insertFieldText(f, 'Z');
    expect(execCommand).toHaveBeenCalledWith('insertText', false, 'Z');
    expect(document.activeElement).toBe(f);
    expect(f.value).toBe('abc');
    expect(inputs).not.toHaveBeenCalled();
  });

  it.each([
    { name: 'a refused command', refuse: () => false },
    {
      name: 'a throwing command',
      refuse: () => {
        throw new Error('unsupported');
      },
    },
  ])('splices the value by hand after $name', ({ refuse }) => {
    const f = field({ value: 'abcdef', selection: [2, 4] });
    const inputs: Event[] = [];
    document.body.addEventListener('input', (e) => inputs.push(e));
    execCommand.mockImplementation(refuse);
    insertFieldText(f, 'XYZ');
    expect(f.value).toBe('abXYZef');
    expect([f.selectionStart, f.selectionEnd]).toEqual([5, 5]);
    expect(inputs).toHaveLength(1);
    expect(inputs[0]!.target).toBe(f);
  });

  it('appends where the field reports no selection', () => {
    const f = field({ value: 'abc' });
    Object.defineProperty(f, 'selectionStart', { get: () => null });
    Object.defineProperty(f, 'selectionEnd', { get: () => null });
    insertFieldText(f, '!');
    expect(f.value).toBe('abc!');
  });
});

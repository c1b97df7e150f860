// The own menu of text fields (cut, copy, paste, select all), shown in place
// of the web view's default menu in the desktop application.
import { showContextMenu, type ContextMenuItem } from './context_menu';
import { translate } from '../i18n';
import { createLogger } from '../logger';
import { invokeCommand } from '../native';

export type TextField = HTMLInputElement | HTMLTextAreaElement;

const log = createLogger('field-menu');

const TEXT_INPUT_TYPES = new Set(['', 'text', 'search', 'email', 'password', 'url', 'tel', 'number']);

/** The text area or text-like input at or around the node, or null. */
export function fieldMenuTarget(node: EventTarget | null): TextField | null {
  if (!(node instanceof Node)) return null;
  const start = node instanceof Element ? node : node.parentElement;
  const field = start?.closest('textarea, input') ?? null;
  if (field instanceof HTMLTextAreaElement) return field;
  if (field instanceof HTMLInputElement) {
    return TEXT_INPUT_TYPES.has(field.type.toLowerCase()) ? field : null;
  }
  return null;
}

function selectionOf(field: TextField): { start: number; end: number } {
  try {
    return { start: field.selectionStart ?? 0, end: field.selectionEnd ?? 0 };
  } catch {
    return { start: 0, end: 0 };
  }
}

function restoreSelection(field: TextField, start: number, end: number): void {
  field.focus();
  try {
    field.setSelectionRange(start, end);
  } catch {
    /* a field type without a selection (number) */
  }
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** Builds the field's menu for the state it has now; an empty list means no menu. */
export function FieldMenu(field: TextField): ContextMenuItem[] {
  const { start, end } = selectionOf(field);
  const hasSelection = start !== end;
  const isPassword = field instanceof HTMLInputElement && field.type === 'password';
  const editable = !field.readOnly && !field.disabled;
  const items: ContextMenuItem[] = [];

  if (hasSelection && !isPassword && editable) {
    items.push({
      label: translate('contextMenu.cut'),
      onClick: () => {
        restoreSelection(field, start, end);
        void copySelection(field, start, end, true);
      },
    });
  }
  if (hasSelection && !isPassword) {
    items.push({
      label: translate('contextMenu.copy'),
      onClick: () => {
        restoreSelection(field, start, end);
        void copySelection(field, start, end, false);
      },
    });
  }
  if (editable) {
    items.push({
      label: translate('contextMenu.paste'),
      onClick: () => {
        void pasteInto(field, start, end);
      },
    });
  }
  if (field.value !== '') {
    items.push({
      label: translate('contextMenu.selectAll'),
      onClick: () => {
        field.focus();
        field.select();
      },
    });
  }
  return items;
}

/**
 * Puts the selected text on the clipboard through the Clipboard API; a cut
 * then removes it from the field, only once the clipboard has it, so that a
 * failed write loses nothing.
 */
async function copySelection(field: TextField, start: number, end: number, cut: boolean): Promise<void> {
  const text = field.value.slice(start, end);
  try {
    await navigator.clipboard.writeText(text);
  } catch (err) {
    log.warn('writing the clipboard failed', { error: errorText(err) });
    return;
  }
  if (!cut) return;
  restoreSelection(field, start, end);
  insertFieldText(field, '');
}

async function pasteInto(field: TextField, start: number, end: number): Promise<void> {
  let text: unknown;
  try {
    text = await invokeCommand<unknown>('read_clipboard_text');
  } catch (err) {
    log.warn('reading the clipboard failed', { error: errorText(err) });
    return;
  }
  if (typeof text !== 'string' || text === '') return;
  restoreSelection(field, start, end);
  insertFieldText(field, text);
}

/** Opens the field's own menu at the right click's position. */
export function openFieldMenu(event: MouseEvent, field: TextField, signal: AbortSignal): void {
  const items = FieldMenu(field);
  if (items.length === 0) return;
  showContextMenu({ x: event.clientX, y: event.clientY, items, signal });
}

/**
 * Inserts the text at the field's selection the way typing would (so that
 * undo keeps working); where the web view refuses the editing command, the
 * value is spliced by hand and an "input" event announces the change.
 */
export function insertFieldText(field: TextField, text: string): void {
  field.focus();
  let inserted = false;
  try {
    inserted = document.execCommand('insertText', false, text);
  } catch {
    inserted = false;
  }
  if (inserted) return;

  const value = field.value;
  let start: number;
  let end: number;
  try {
    start = field.selectionStart ?? value.length;
    end = field.selectionEnd ?? start;
  } catch {
    start = value.length;
    end = start;
  }
  field.value = value.slice(0, start) + text + value.slice(end);
  const caret = start + text.length;
  try {
    field.setSelectionRange(caret, caret);
  } catch {
    /* a field type without a selection (number) */
  }
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

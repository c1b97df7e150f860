// The system's message, question and file dialogs.
import { invokeCommand } from './invoke';

export interface MessageDialogOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  okLabel?: string;
  cancelLabel?: string;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenFileDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

export interface SaveFileDialogOptions {
  defaultPath?: string;
  title?: string;
  filters?: FileFilter[];
}

function dialogArgs(text: string, opts: MessageDialogOptions | undefined): Record<string, unknown> {
  const args: Record<string, unknown> = { message: text };
  if (opts?.title !== undefined) args.title = opts.title;
  if (opts?.kind !== undefined) args.kind = opts.kind;
  if (opts?.okLabel !== undefined) args.okLabel = opts.okLabel;
  if (opts?.cancelLabel !== undefined) args.cancelLabel = opts.cancelLabel;
  return args;
}

export async function messageDialog(text: string, opts?: MessageDialogOptions): Promise<void> {
  await invokeCommand('plugin:dialog|message', dialogArgs(text, opts));
}

/** A Yes/No question; true for Yes. */
export async function askDialog(text: string, opts?: MessageDialogOptions): Promise<boolean> {
  return (await invokeCommand<unknown>('plugin:dialog|ask', dialogArgs(text, opts))) === true;
}

/** An Ok/Cancel question; true for Ok. */
export async function confirmDialog(text: string, opts?: MessageDialogOptions): Promise<boolean> {
  return (await invokeCommand<unknown>('plugin:dialog|confirm', dialogArgs(text, opts))) === true;
}

/** The system's file chooser: a path, a list of paths, or null when cancelled. */
export async function openFileDialog(opts: OpenFileDialogOptions = {}): Promise<string | string[] | null> {
  const answer = await invokeCommand<unknown>('plugin:dialog|open', {
    ...opts,
    multiple: opts.multiple ?? false,
    directory: opts.directory ?? false,
  });
  if (typeof answer === 'string' || answer === null) return answer;
  if (Array.isArray(answer)) return answer.filter((p): p is string => typeof p === 'string');
  return null;
}

/** The system's save dialog: the chosen path, or null when cancelled. */
export async function saveFileDialog(opts: SaveFileDialogOptions = {}): Promise<string | null> {
  const answer = await invokeCommand<unknown>('plugin:dialog|save', { ...opts });
  return typeof answer === 'string' ? answer : null;
}

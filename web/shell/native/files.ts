// Files and paths, and the base64 form in which bytes cross the bridge.
import { invokeCommand } from './invoke';

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    binary += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Creates or replaces the file with these bytes. */
export async function writeLocalFile(path: string, bytes: Uint8Array): Promise<void> {
  await invokeCommand('plugin:fs|write_file', { path, dataBase64: bytesToBase64(bytes) });
}

export async function writeTextFile(path: string, text: string, opts: { append?: boolean } = {}): Promise<void> {
  await invokeCommand('plugin:fs|write_text_file', { path, contents: text, append: opts.append ?? false });
}

export async function readTextFile(path: string): Promise<string> {
  const text = await invokeCommand<unknown>('plugin:fs|read_text_file', { path });
  if (typeof text !== 'string') throw new Error(`read_text_file answered no text for ${path}`);
  return text;
}

export async function mkdir(path: string, opts: { recursive?: boolean } = {}): Promise<void> {
  await invokeCommand('plugin:fs|mkdir', { path, recursive: opts.recursive ?? false });
}

export async function exists(path: string): Promise<boolean> {
  return (await invokeCommand<unknown>('plugin:fs|exists', { path })) === true;
}

export interface DirEntry {
  name: string;
  isDirectory: boolean;
}

export async function readDir(path: string): Promise<DirEntry[]> {
  const entries = await invokeCommand<unknown>('plugin:fs|read_dir', { path });
  if (!Array.isArray(entries)) throw new Error(`read_dir answered no list for ${path}`);
  const out: DirEntry[] = [];
  for (const entry of entries) {
    if (entry === null || typeof entry !== 'object') continue;
    const { name, isDirectory } = entry as { name?: unknown; isDirectory?: unknown };
    if (typeof name === 'string') out.push({ name, isDirectory: isDirectory === true });
  }
  return out;
}

export async function remove(path: string): Promise<void> {
  await invokeCommand('plugin:fs|remove', { path });
}

export async function appLogDir(): Promise<string> {
  const path = await invokeCommand<unknown>('plugin:path|app_log_dir');
  if (typeof path !== 'string') throw new Error('app_log_dir answered no path');
  return path;
}

export async function appDataDir(): Promise<string> {
  const path = await invokeCommand<unknown>('plugin:path|app_data_dir');
  if (typeof path !== 'string') throw new Error('app_data_dir answered no path');
  return path;
}

/** The user's download folder. */
export async function downloadDir(): Promise<string> {
  const path = await invokeCommand<unknown>('plugin:path|resolve_directory', { directory: 'Download' });
  if (typeof path !== 'string') throw new Error('resolve_directory answered no path');
  return path;
}

export async function joinPath(...parts: string[]): Promise<string> {
  const path = await invokeCommand<unknown>('plugin:path|join', { paths: parts });
  if (typeof path !== 'string') throw new Error('join answered no path');
  return path;
}

/** The application log folder and the few operations the log files need. */
export const LogFolder = {
  path: appLogDir,
  join: joinPath,
  list: readDir,
  remove,
} as const;

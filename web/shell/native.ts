// Typed bindings to the native host: commands, events, byte channels and the
// framework's and plugins' operations. The host injects `window.__HALVO_IPC__`
// into the application's own top-level pages before their scripts run; in the
// plain web page it is absent and every call here fails with
// "native bridge unavailable" (except `hasNativeBridge`).
//
// Host operations used by this module. Program commands (ws_connect, ...) are
// invoked by their own names; the operations below are invoked as
// "plugin:<group>|<operation>" with these argument objects. `label` is the
// window the operation acts on (the calling window for `currentWindow()`).
// Sizes and positions sent are logical pixels; those answered are physical.
//
// | operation                             | arguments                                        | answer                               |
// |---------------------------------------|--------------------------------------------------|--------------------------------------|
// | plugin:event|emit                     | {event, payload}            (sent by ipc.emit)   | null                                 |
// | plugin:event|emit_to                  | {event, payload, target}    (sent by ipc.emit)   | null                                 |
// | plugin:window|show                    | {label}                                          | null                                 |
// | plugin:window|hide                    | {label}                                          | null                                 |
// | plugin:window|close                   | {label}  (a close request; may be intercepted)   | null                                 |
// | plugin:window|destroy                 | {label}  (closes without a close request)        | null                                 |
// | plugin:window|minimize                | {label}                                          | null                                 |
// | plugin:window|toggle_maximize         | {label}                                          | null                                 |
// | plugin:window|unminimize              | {label}                                          | null                                 |
// | plugin:window|set_focus               | {label}                                          | null                                 |
// | plugin:window|start_dragging          | {label}                                          | null                                 |
// | plugin:window|is_visible              | {label}                                          | boolean                              |
// | plugin:window|is_maximized            | {label}                                          | boolean                              |
// | plugin:window|is_minimized            | {label}                                          | boolean                              |
// | plugin:window|is_fullscreen           | {label}                                          | boolean                              |
// | plugin:window|inner_size              | {label}                                          | {width, height}                      |
// | plugin:window|outer_size              | {label}                                          | {width, height}                      |
// | plugin:window|inner_position          | {label}                                          | {x, y}                               |
// | plugin:window|outer_position          | {label}                                          | {x, y}                               |
// | plugin:window|scale_factor            | {label}                                          | number                               |
// | plugin:window|set_size                | {label, width, height}                           | null                                 |
// | plugin:window|set_min_size            | {label, width, height}                           | null                                 |
// | plugin:window|set_position            | {label, x, y}                                    | null                                 |
// | plugin:window|request_user_attention  | {label, type}  (1 critical, 2 informational)     | null                                 |
// | plugin:window|intercept_close         | {label, intercept: boolean}                      | null                                 |
// | plugin:window|get_all_windows         | {}                                               | string[] (labels)                    |
// | plugin:webview|create_webview_window  | {label, options: WebviewWindowOptions}           | null once the window exists          |
// | plugin:webview|set_zoom               | {factor}  (the calling web view)                 | null                                 |
// | plugin:webview|toggle_devtools        | {}        (the calling web view)                 | null                                 |
// | plugin:process|restart                | {}                                               | does not answer                      |
// | plugin:process|exit                   | {code}                                           | does not answer                      |
// | plugin:dialog|message                 | {message, title?, kind?, okLabel?}               | null                                 |
// | plugin:dialog|ask                     | {message, title?, kind?, okLabel?, cancelLabel?} | boolean (Yes/No)                     |
// | plugin:dialog|confirm                 | {message, title?, kind?, okLabel?, cancelLabel?} | boolean (Ok/Cancel)                  |
// | plugin:dialog|open                    | {multiple, directory, title?, defaultPath?, filters?} | string, string[] or null        |
// | plugin:dialog|save                    | {defaultPath?, title?, filters?}                 | string or null                       |
// | plugin:fs|write_file                  | {path, dataBase64}  (creates or replaces)        | null                                 |
// | plugin:fs|write_text_file             | {path, contents, append}                         | null                                 |
// | plugin:fs|read_text_file              | {path}                                           | string                               |
// | plugin:fs|mkdir                       | {path, recursive}                                | null                                 |
// | plugin:fs|exists                      | {path}                                           | boolean                              |
// | plugin:fs|read_dir                    | {path}                                           | [{name, isDirectory}]                |
// | plugin:fs|remove                      | {path}                                           | null                                 |
// | plugin:path|app_log_dir               | {}                                               | string                               |
// | plugin:path|app_data_dir              | {}                                               | string                               |
// | plugin:path|join                      | {paths: string[]}                                | string                               |
// | plugin:opener|open_url                | {url}                                            | null                                 |
// | plugin:opener|reveal_item_in_dir      | {path}                                           | null                                 |
// | plugin:autostart|is_enabled           | {}                                               | boolean                              |
// | plugin:autostart|enable               | {}                                               | null                                 |
// | plugin:autostart|disable              | {}                                               | null                                 |
// | plugin:notification|is_permission_granted | {}                                           | boolean                              |
// | plugin:notification|request_permission    | {}                                           | "granted", "denied" or "default"     |
// | plugin:http|fetch                     | HostFetchRequest (below)                         | HostFetchResponse (below)            |
// | plugin:http|fetch_send                | {rid, dataBase64, last}  (a piece of the body)   | null once the host wrote it          |
// | plugin:http|fetch_read_body           | {rid}  (the page wants more of the body)         | null                                 |
// | plugin:http|fetch_cancel              | {rid}                                            | null                                 |
//
// Events the host sends to one window (payload carries that window's label):
// | "window:close-requested" | {label}                 | after intercept_close {intercept: true}, instead of closing |
// | "window:destroyed"       | {label}  (to every window) | a window is gone                                         |
// | "window:drag-drop"       | {label, type: "enter"|"over"|"drop"|"leave", paths: string[] (with "drop")}         |
//
// plugin:http|fetch. Request: {rid (number, names the request for fetch_cancel),
// url, method, headers: [name, value][], body: string | null (text body),
// bodyBase64?: string (byte body, instead of body), multipart?: HostFetchPart[]
// (instead of body; the host writes the boundary and the content type),
// serverTrust: boolean}. With serverTrust the host checks the server's
// certificate against the trust store (the stored fingerprint for the URL's
// host, or trusted on first use, as the WebSocket does); without it, standard
// validation against the system's authorities. The host accepts only https
// URLs. Response: {status, statusText, headers: [name, value][], bodyBase64}.
// A failure (no answer, refused certificate, cancelled) rejects with its text.
// A large request body is announced by bodyLength (bytes) instead and sent in
// pieces of at most HOST_FETCH_CHUNK bytes by fetch_send, one at a time. With
// channel (a ByteChannel) the host answers as soon as the head arrives,
// without bodyBase64, and sends the body on the channel, each message a type
// byte and up to HOST_FETCH_CHUNK bytes: 0 data, then 1 end or 2 error
// followed by its UTF-8 text. Each fetch_read_body lets the host send 4 more
// data messages.

declare global {
  interface Window {
    __HALVO_IPC__?: HalvoIpc;
  }
}

/** What the host injects into the application's own pages. */
export interface HalvoIpc {
  readonly label: string;
  invoke(cmd: string, args: object): Promise<unknown>;
  listen(event: string, cb: (e: { event: string; payload: unknown }) => void): number;
  unlisten(event: string, id: number): void;
  emit(event: string, payload: unknown, target?: string): Promise<void>;
  channel(onmessage: (data: ArrayBuffer) => void): { id: number; release?: () => void };
}

export const BRIDGE_UNAVAILABLE = 'native bridge unavailable';

function bridge(): HalvoIpc | undefined {
  if (typeof window === 'undefined') return undefined;
  const ipc = window.__HALVO_IPC__;
  return ipc && typeof ipc.invoke === 'function' ? ipc : undefined;
}

function requireBridge(): HalvoIpc {
  const ipc = bridge();
  if (!ipc) throw new Error(BRIDGE_UNAVAILABLE);
  return ipc;
}

/** True in the desktop (and mobile) shells, where the host's bridge exists. */
export function hasNativeBridge(): boolean {
  return bridge() !== undefined;
}

/** The host answers failures with a text; anything else is turned into one. */
function asError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  if (typeof reason === 'string') return new Error(reason);
  try {
    return new Error(JSON.stringify(reason) ?? String(reason));
  } catch {
    return new Error(String(reason));
  }
}

// ---------------------------------------------------------------------------
// Byte channels

/**
 * A channel the host writes raw byte messages to. Pass it as a command
 * argument; the host receives its id. Each message arrives, in sending
 * order, as one ArrayBuffer handed to `onmessage`.
 */
export class ByteChannel {
  onmessage: ((data: ArrayBuffer) => void) | null = null;
  readonly id: number;
  private readonly releaseHandle: (() => void) | undefined;

  constructor() {
    const handle = requireBridge().channel((data) => {
      this.onmessage?.(data);
    });
    this.id = handle.id;
    this.releaseHandle = handle.release;
  }

  /** Ends the page's end of the channel: nothing more arrives on it. */
  release(): void {
    this.onmessage = null;
    this.releaseHandle?.();
  }

  /** The channel's reference as the host takes it: "__CHANNEL__:<id>". */
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

/** Replaces byte channels (at any depth of plain objects and arrays) by the host's form. */
function hostArgs(value: unknown): unknown {
  if (value instanceof ByteChannel) return value.toJSON();
  if (Array.isArray(value)) return value.map(hostArgs);
  if (value !== null && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype) {
    const out: Record<string, unknown> = {};
    for (const [key, inner] of Object.entries(value)) out[key] = hostArgs(inner);
    return out;
  }
  return value;
}

// ---------------------------------------------------------------------------
// Commands and events

/**
 * Invokes a host command or operation by name. Resolves with its JSON answer;
 * rejects with an Error whose message is the host's error text.
 */
export async function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const ipc = requireBridge();
  try {
    return (await ipc.invoke(name, hostArgs(args) as object)) as T;
  } catch (reason) {
    throw asError(reason);
  }
}

/**
 * Listens to a host event. Resolves with the function that stops listening
 * (calling it twice is harmless). Events sent before the listener is in place
 * are not delivered.
 */
export async function listenEvent<T>(name: string, handler: (e: { payload: T }) => void): Promise<() => void> {
  const ipc = requireBridge();
  const id = ipc.listen(name, (e) => handler({ payload: e.payload as T }));
  let listening = true;
  return () => {
    if (!listening) return;
    listening = false;
    ipc.unlisten(name, id);
  };
}

/** Sends an event to every window. */
export async function emitEvent(name: string, payload?: unknown): Promise<void> {
  const ipc = requireBridge();
  try {
    await ipc.emit(name, payload === undefined ? null : payload);
  } catch (reason) {
    throw asError(reason);
  }
}

/** Sends an event to the window with that label only. */
export async function emitEventTo(targetLabel: string, name: string, payload?: unknown): Promise<void> {
  const ipc = requireBridge();
  try {
    await ipc.emit(name, payload === undefined ? null : payload, targetLabel);
  } catch (reason) {
    throw asError(reason);
  }
}

// ---------------------------------------------------------------------------
// Windows and web views

export interface PhysicalSize {
  width: number;
  height: number;
}
export interface PhysicalPosition {
  x: number;
  y: number;
}
export interface CloseRequestedEvent {
  preventDefault(): void;
}

export interface NativeWindow {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  close(): Promise<void>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  unminimize(): Promise<void>;
  setFocus(): Promise<void>;
  isVisible(): Promise<boolean>;
  isMaximized(): Promise<boolean>;
  isMinimized(): Promise<boolean>;
  isFullscreen(): Promise<boolean>;
  innerSize(): Promise<PhysicalSize>;
  outerSize(): Promise<PhysicalSize>;
  innerPosition(): Promise<PhysicalPosition>;
  outerPosition(): Promise<PhysicalPosition>;
  /** Logical pixels. */
  setSize(size: { width: number; height: number }): Promise<void>;
  /** Logical pixels. */
  setMinSize(size: { width: number; height: number }): Promise<void>;
  /** Logical pixels. */
  setPosition(position: { x: number; y: number }): Promise<void>;
  scaleFactor(): Promise<number>;
  startDragging(): Promise<void>;
  /** 1 critical, 2 informational. */
  requestUserAttention(type: number): Promise<void>;
  /**
   * While at least one handler is registered, a close request of this window
   * runs the handlers instead of closing; the window closes afterwards unless
   * one of them called preventDefault.
   */
  onCloseRequested(handler: (e: CloseRequestedEvent) => void | Promise<void>): Promise<() => void>;
}

type CloseHandler = (e: CloseRequestedEvent) => void | Promise<void>;

interface CloseInterception {
  handlers: Set<CloseHandler>;
  stop: (() => void) | null;
  starting: Promise<void> | null;
}

const closeInterceptions = new Map<string, CloseInterception>();

function labelOf(payload: unknown): string | undefined {
  if (payload !== null && typeof payload === 'object' && typeof (payload as { label?: unknown }).label === 'string') {
    return (payload as { label: string }).label;
  }
  return undefined;
}

async function runCloseHandlers(label: string, handlers: CloseHandler[]): Promise<void> {
  let prevented = false;
  const event: CloseRequestedEvent = {
    preventDefault: () => {
      prevented = true;
    },
  };
  for (const handler of handlers) {
    try {
      await handler(event);
    } catch (err) {
      // A failing handler keeps the window open: closing on an error could
      // lose what the handler was about to keep.
      prevented = true;
      console.error('[native] close handler failed', err);
    }
  }
  if (!prevented) await invokeCommand('plugin:window|destroy', { label });
}

async function addCloseHandler(label: string, handler: CloseHandler): Promise<() => void> {
  requireBridge();
  let entry = closeInterceptions.get(label);
  if (!entry) {
    const created: CloseInterception = { handlers: new Set(), stop: null, starting: null };
    closeInterceptions.set(label, created);
    created.starting = (async () => {
      created.stop = await listenEvent<unknown>('window:close-requested', (e) => {
        const target = labelOf(e.payload);
        if (target !== undefined && target !== label) return;
        void runCloseHandlers(label, [...created.handlers]).catch((err) => {
          console.error('[native] closing the window failed', err);
        });
      });
      await invokeCommand('plugin:window|intercept_close', { label, intercept: true });
    })();
    entry = created;
  }
  entry.handlers.add(handler);
  const current = entry;
  try {
    await current.starting;
  } catch (err) {
    current.handlers.delete(handler);
    if (current.handlers.size === 0 && closeInterceptions.get(label) === current) {
      closeInterceptions.delete(label);
      current.stop?.();
    }
    throw err;
  }
  let registered = true;
  return () => {
    if (!registered) return;
    registered = false;
    current.handlers.delete(handler);
    if (current.handlers.size === 0 && closeInterceptions.get(label) === current) {
      closeInterceptions.delete(label);
      current.stop?.();
      void invokeCommand('plugin:window|intercept_close', { label, intercept: false }).catch(() => {
        /* the window may be gone already */
      });
    }
  };
}

function windowOp<T = void>(label: string, op: string, args: Record<string, unknown> = {}): Promise<T> {
  return invokeCommand<T>(`plugin:window|${op}`, { label, ...args });
}

/** A handle on the window with that label; calls fail once the window is gone. */
export function windowByLabel(label: string): NativeWindow {
  return {
    label,
    show: () => windowOp(label, 'show'),
    hide: () => windowOp(label, 'hide'),
    close: () => windowOp(label, 'close'),
    minimize: () => windowOp(label, 'minimize'),
    toggleMaximize: () => windowOp(label, 'toggle_maximize'),
    unminimize: () => windowOp(label, 'unminimize'),
    setFocus: () => windowOp(label, 'set_focus'),
    isVisible: () => windowOp<boolean>(label, 'is_visible'),
    isMaximized: () => windowOp<boolean>(label, 'is_maximized'),
    isMinimized: () => windowOp<boolean>(label, 'is_minimized'),
    isFullscreen: () => windowOp<boolean>(label, 'is_fullscreen'),
    innerSize: () => windowOp<PhysicalSize>(label, 'inner_size'),
    outerSize: () => windowOp<PhysicalSize>(label, 'outer_size'),
    innerPosition: () => windowOp<PhysicalPosition>(label, 'inner_position'),
    outerPosition: () => windowOp<PhysicalPosition>(label, 'outer_position'),
    setSize: ({ width, height }) => windowOp(label, 'set_size', { width, height }),
    setMinSize: ({ width, height }) => windowOp(label, 'set_min_size', { width, height }),
    setPosition: ({ x, y }) => windowOp(label, 'set_position', { x, y }),
    scaleFactor: () => windowOp<number>(label, 'scale_factor'),
    startDragging: () => windowOp(label, 'start_dragging'),
    requestUserAttention: (type) => windowOp(label, 'request_user_attention', { type }),
    onCloseRequested: (handler) => addCloseHandler(label, handler),
  };
}

/** This window's label ("main", "toast-…", "media-viewer"). */
export function currentWindowLabel(): string {
  return requireBridge().label;
}

export function currentWindow(): NativeWindow {
  return windowByLabel(currentWindowLabel());
}

/** Sets the zoom of this window's web view (1 = 100 %). */
export async function setWebviewZoom(factor: number): Promise<void> {
  await invokeCommand('plugin:webview|set_zoom', { factor });
}

export interface WebviewWindowOptions {
  url: string;
  width?: number;
  height?: number;
  x?: number;
  y?: number;
  decorations?: boolean;
  transparent?: boolean;
  theme?: 'dark' | 'light';
  alwaysOnTop?: boolean;
  skipTaskbar?: boolean;
  resizable?: boolean;
  focus?: boolean;
  visible?: boolean;
}

export type WebviewWindowReport = 'created' | 'destroyed' | 'error';

export interface WebviewWindow extends NativeWindow {
  /**
   * Runs the handler once when the window reports that state; a report that
   * came before the handler was added reaches it at once. "error" carries the
   * host's error text.
   */
  once(report: WebviewWindowReport, handler: (detail?: string) => void): void;
}

/**
 * Creates a window with its own web view. The window reports "created" or
 * "error" once, and "destroyed" once when it is gone.
 */
export function createWebviewWindow(label: string, options: WebviewWindowOptions): WebviewWindow {
  const handle = windowByLabel(label);
  const reports = new Map<WebviewWindowReport, string | undefined>();
  const waiting = new Map<WebviewWindowReport, Array<(detail?: string) => void>>();

  const report = (kind: WebviewWindowReport, detail?: string): void => {
    if (reports.has(kind)) return;
    reports.set(kind, detail);
    const handlers = waiting.get(kind) ?? [];
    waiting.delete(kind);
    for (const handler of handlers) {
      try {
        handler(detail);
      } catch (err) {
        console.error('[native] window report handler failed', err);
      }
    }
  };

  let stopDestroyed: (() => void) | null = null;
  void listenEvent<unknown>('window:destroyed', (e) => {
    if (labelOf(e.payload) !== label) return;
    stopDestroyed?.();
    report('destroyed');
  })
    .then((stop) => {
      if (reports.has('destroyed') || reports.has('error')) stop();
      else stopDestroyed = stop;
    })
    .then(() => invokeCommand('plugin:webview|create_webview_window', { label, options: { ...options } }))
    .then(
      () => report('created'),
      (err: unknown) => {
        stopDestroyed?.();
        report('error', asError(err).message);
      },
    );

  return {
    ...handle,
    once(kind, handler) {
      if (reports.has(kind)) {
        const detail = reports.get(kind);
        queueMicrotask(() => handler(detail));
        return;
      }
      const list = waiting.get(kind) ?? [];
      list.push(handler);
      waiting.set(kind, list);
    },
  };
}

/** Every window of the application. */
export async function getAllWindows(): Promise<NativeWindow[]> {
  const labels = await invokeCommand<unknown>('plugin:window|get_all_windows');
  if (!Array.isArray(labels)) throw new Error('window list is not a list');
  return labels.filter((l): l is string => typeof l === 'string').map(windowByLabel);
}

/** Opens or closes the developer tools of this window's web view. */
export async function toggleDevtools(): Promise<void> {
  await invokeCommand('plugin:webview|toggle_devtools');
}

// ---------------------------------------------------------------------------
// Process

export async function relaunch(): Promise<void> {
  await invokeCommand('plugin:process|restart');
}

export async function exitApp(code: number): Promise<void> {
  await invokeCommand('plugin:process|exit', { code });
}

// ---------------------------------------------------------------------------
// Dialogs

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

// ---------------------------------------------------------------------------
// Files and paths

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

// ---------------------------------------------------------------------------
// Opener, start at sign-in, notifications, drag and drop

/** Opens the URL with the system's default application. */
export async function openWithDefaultHandler(url: string): Promise<void> {
  await invokeCommand('plugin:opener|open_url', { url });
}

/** Shows the file in its folder in the system's file manager. */
export async function revealItemInDir(path: string): Promise<void> {
  await invokeCommand('plugin:opener|reveal_item_in_dir', { path });
}

export const StartAtSignIn = {
  async isEnabled(): Promise<boolean> {
    return (await invokeCommand<unknown>('plugin:autostart|is_enabled')) === true;
  },
  async enable(): Promise<void> {
    await invokeCommand('plugin:autostart|enable');
  },
  async disable(): Promise<void> {
    await invokeCommand('plugin:autostart|disable');
  },
} as const;

export type NotificationPermissionState = 'granted' | 'denied' | 'default';

export const NotificationPermission = {
  async isPermissionGranted(): Promise<boolean> {
    return (await invokeCommand<unknown>('plugin:notification|is_permission_granted')) === true;
  },
  async requestPermission(): Promise<NotificationPermissionState> {
    const answer = await invokeCommand<unknown>('plugin:notification|request_permission');
    return answer === 'granted' || answer === 'denied' ? answer : 'default';
  },
} as const;

export interface NativeDragDropEvent {
  type: 'enter' | 'over' | 'drop' | 'leave';
  /** Absolute local paths; given with "drop". */
  paths: string[];
}

/** Native file drags over this window's web view; resolves with the remover. */
export async function onNativeDragDrop(handler: (e: NativeDragDropEvent) => void): Promise<() => void> {
  const label = currentWindowLabel();
  return listenEvent<unknown>('window:drag-drop', (e) => {
    const payload = e.payload as { label?: unknown; type?: unknown; paths?: unknown } | null;
    if (payload === null || typeof payload !== 'object') return;
    if (typeof payload.label === 'string' && payload.label !== label) return;
    const type = payload.type;
    if (type !== 'enter' && type !== 'over' && type !== 'drop' && type !== 'leave') return;
    const paths = Array.isArray(payload.paths) ? payload.paths.filter((p): p is string => typeof p === 'string') : [];
    handler({ type, paths });
  });
}

// ---------------------------------------------------------------------------
// HTTP through the host

export interface HostFetchInit {
  method?: string;
  headers?: HeadersInit;
  body?: string | FormData | Blob | ArrayBuffer | Uint8Array | null;
  signal?: AbortSignal | null;
  /**
   * The request goes to the chat server: the host checks its certificate
   * against the trust store instead of the system's authorities.
   */
  serverTrust?: boolean;
}

export type HostFetchPart =
  { name: string; value: string } | { name: string; filename: string; contentType: string; dataBase64: string };

export interface HostFetchRequest {
  rid: number;
  url: string;
  method: string;
  headers: Array<[string, string]>;
  body: string | null;
  bodyBase64?: string;
  multipart?: HostFetchPart[];
  /** The body's size when it follows in pieces by fetch_send. */
  bodyLength?: number;
  /** Where the response body comes, when the host streams it. */
  channel?: ByteChannel;
  serverTrust: boolean;
}

export interface HostFetchResponse {
  status: number;
  statusText: string;
  headers: Array<[string, string]>;
  /** Absent when the body comes on the request's channel. */
  bodyBase64?: string;
}

export const REQUEST_CANCELLED = 'Request cancelled';

/** The most bytes one piece of a body carries across the bridge, either way. */
export const HOST_FETCH_CHUNK = 256 * 1024;
/** Response body messages the host may send per fetch_read_body. */
const READ_CREDIT = 4;
const FRAME_DATA = 0;
const FRAME_END = 1;
const FRAME_ERROR = 2;

let nextRequestId = 1;

async function multipartParts(form: FormData): Promise<HostFetchPart[]> {
  const parts: HostFetchPart[] = [];
  for (const [name, value] of form.entries()) {
    if (typeof value === 'string') {
      parts.push({ name, value });
    } else {
      const bytes = new Uint8Array(await value.arrayBuffer());
      parts.push({
        name,
        filename: value.name || 'blob',
        contentType: value.type || 'application/octet-stream',
        dataBase64: bytesToBase64(bytes),
      });
    }
  }
  return parts;
}

function formFileBytes(form: FormData): number {
  let size = 0;
  for (const [, value] of form.entries()) if (typeof value !== 'string') size += value.size;
  return size;
}

/** A form field or file name inside the quoted Content-Disposition parameters. */
function quotedFormText(text: string): string {
  return text.replace(/"/g, '%22').replace(/\r/g, '%0D').replace(/\n/g, '%0A');
}

function randomHex(bytes: number): string {
  const raw = crypto.getRandomValues(new Uint8Array(bytes));
  return Array.from(raw, (b) => b.toString(16).padStart(2, '0')).join('');
}

/**
 * A form too large to cross whole, encoded as multipart/form-data around its
 * files' own Blobs, so that it can be read piece by piece.
 */
function multipartBlob(form: FormData): { blob: Blob; contentType: string } {
  const boundary = `----HalvoFormBoundary${randomHex(16)}`;
  const parts: Array<string | Blob> = [];
  for (const [name, value] of form.entries()) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${quotedFormText(name)}"`;
    if (typeof value === 'string') {
      parts.push(`${head}\r\n\r\n`, value, '\r\n');
    } else {
      const type = (value.type || 'application/octet-stream').replace(/[\r\n]/g, '');
      head += `; filename="${quotedFormText(value.name || 'blob')}"\r\nContent-Type: ${type}\r\n\r\n`;
      parts.push(head, value, '\r\n');
    }
  }
  parts.push(`--${boundary}--\r\n`);
  return { blob: new Blob(parts), contentType: `multipart/form-data; boundary=${boundary}` };
}

function isHostFetchResponse(value: unknown): value is HostFetchResponse {
  if (value === null || typeof value !== 'object') return false;
  const v = value as Partial<HostFetchResponse>;
  return typeof v.status === 'number' && (v.bodyBase64 === undefined || typeof v.bodyBase64 === 'string');
}

/** Sends the body in pieces read with `slice`, each once the host wrote the one before. */
async function sendInPieces(rid: number, blob: Blob, stopped: () => boolean): Promise<void> {
  for (let offset = 0; offset < blob.size && !stopped(); offset += HOST_FETCH_CHUNK) {
    const end = Math.min(offset + HOST_FETCH_CHUNK, blob.size);
    const bytes = new Uint8Array(await blob.slice(offset, end).arrayBuffer());
    if (stopped()) return;
    await invokeCommand('plugin:http|fetch_send', { rid, dataBase64: bytesToBase64(bytes), last: end === blob.size });
  }
}

/**
 * The response body as the host sends it on `channel`: data messages, then
 * the end or an error. The host is asked for more only when the page has
 * taken what it asked for, so at most READ_CREDIT messages are in flight.
 */
class StreamedBody {
  private readonly queue: ArrayBuffer[] = [];
  private controller: ReadableStreamDefaultController<Uint8Array> | null = null;
  private wake: (() => void) | null = null;
  private credit = 0;
  private finished = false;

  get done(): boolean {
    return this.finished;
  }

  constructor(
    private readonly channel: ByteChannel,
    private readonly rid: number,
  ) {
    channel.onmessage = (data) => {
      this.queue.push(data);
      this.deliver();
    };
  }

  stream(): ReadableStream<Uint8Array> {
    return new ReadableStream<Uint8Array>({
      start: (controller) => {
        this.controller = controller;
        this.deliver();
      },
      pull: () => this.pull(),
      cancel: () => this.cancel(),
    });
  }

  /** Ends the body with this error (the request was aborted). */
  fail(error: Error): void {
    if (this.finished) return;
    this.finished = true;
    this.channel.release();
    this.controller?.error(error);
    this.wakeUp();
  }

  private pull(): Promise<void> | void {
    if (this.finished) return;
    // Waiting before asking: the answer may come before the request returns.
    const next = new Promise<void>((resolve) => {
      this.wake = resolve;
    });
    if (this.credit === 0) {
      this.credit = READ_CREDIT;
      void invokeCommand('plugin:http|fetch_read_body', { rid: this.rid }).catch(() => {
        /* the request ended; its end or error message says how */
      });
    }
    return next;
  }

  private cancel(): void {
    if (this.finished) return;
    this.finished = true;
    this.channel.release();
    this.wakeUp();
    void invokeCommand('plugin:http|fetch_cancel', { rid: this.rid }).catch(() => {
      /* the request may have ended already */
    });
  }

  private deliver(): void {
    const controller = this.controller;
    if (!controller) return;
    while (this.queue.length > 0) {
      const bytes = new Uint8Array(this.queue.shift()!);
      if (this.finished) continue;
      const kind = bytes[0];
      if (kind === FRAME_DATA) {
        this.credit = Math.max(0, this.credit - 1);
        controller.enqueue(bytes.subarray(1));
      } else if (kind === FRAME_END) {
        this.finished = true;
        this.channel.release();
        controller.close();
      } else if (kind === FRAME_ERROR) {
        this.finished = true;
        this.channel.release();
        controller.error(new Error(new TextDecoder().decode(bytes.subarray(1))));
      }
    }
    this.wakeUp();
  }

  private wakeUp(): void {
    const wake = this.wake;
    this.wake = null;
    wake?.();
  }
}

/**
 * A fetch performed by the host's HTTP facility (server media and REST on the
 * desktop, where the web view's own fetch cannot reach a server whose
 * certificate no authority signed). Answers with a standard Response whose
 * body streams from the host. Bodies larger than HOST_FETCH_CHUNK, either
 * way, cross the bridge in pieces of at most that size.
 */
export async function hostFetch(url: string, init: HostFetchInit = {}): Promise<Response> {
  requireBridge();
  const signal = init.signal ?? null;
  if (signal?.aborted) throw new Error(REQUEST_CANCELLED);

  const rid = nextRequestId++;
  const request: HostFetchRequest = {
    rid,
    url,
    method: (init.method ?? 'GET').toUpperCase(),
    headers: [],
    body: null,
    serverTrust: init.serverTrust === true,
  };
  new Headers(init.headers ?? {}).forEach((value, name) => request.headers.push([name, value]));
  let pieces: Blob | null = null;
  const body = init.body;
  if (typeof body === 'string') {
    const encoded = new Blob([body]);
    if (encoded.size > HOST_FETCH_CHUNK) pieces = encoded;
    else request.body = body;
  } else if (body instanceof FormData) {
    if (formFileBytes(body) > HOST_FETCH_CHUNK) {
      const form = multipartBlob(body);
      pieces = form.blob;
      request.headers = request.headers.filter(([name]) => name.toLowerCase() !== 'content-type');
      request.headers.push(['Content-Type', form.contentType]);
    } else {
      request.multipart = await multipartParts(body);
    }
  } else if (body instanceof Blob) {
    if (body.size > HOST_FETCH_CHUNK) pieces = body;
    else request.bodyBase64 = bytesToBase64(new Uint8Array(await body.arrayBuffer()));
  } else if (body instanceof ArrayBuffer || body instanceof Uint8Array) {
    const bytes = body instanceof ArrayBuffer ? new Uint8Array(body) : body;
    if (bytes.byteLength > HOST_FETCH_CHUNK) pieces = new Blob([bytes as Uint8Array<ArrayBuffer>]);
    else request.bodyBase64 = bytesToBase64(bytes);
  }
  if (pieces) request.bodyLength = pieces.size;
  if (signal?.aborted) throw new Error(REQUEST_CANCELLED);

  const channel = new ByteChannel();
  request.channel = channel;
  const streamed = new StreamedBody(channel, rid);
  const cancel = (): void => {
    void invokeCommand('plugin:http|fetch_cancel', { rid }).catch(() => {
      /* the request may have ended already */
    });
  };

  let settled = false;
  const answer = await new Promise<unknown>((resolve, reject) => {
    const finish = (outcome: () => void): void => {
      if (settled) return;
      settled = true;
      outcome();
    };
    const onAbort = (): void => {
      cancel();
      finish(() => reject(new Error(REQUEST_CANCELLED)));
    };
    signal?.addEventListener('abort', onAbort, { once: true });
    invokeCommand<unknown>('plugin:http|fetch', { ...request }).then(
      (value) => {
        signal?.removeEventListener('abort', onAbort);
        finish(() => resolve(value));
      },
      (err: unknown) => {
        signal?.removeEventListener('abort', onAbort);
        finish(() => reject(err));
      },
    );
    if (pieces) {
      sendInPieces(rid, pieces, () => settled || signal?.aborted === true).catch((err: unknown) => {
        // The host fails the request itself; its answer carries the cause.
        if (settled) return;
        cancel();
        signal?.removeEventListener('abort', onAbort);
        finish(() => reject(asError(err)));
      });
    }
  }).catch((err: unknown) => {
    channel.release();
    throw err;
  });

  if (!isHostFetchResponse(answer)) {
    channel.release();
    throw new Error('host HTTP answered no response');
  }
  const status = answer.status;
  if (!Number.isInteger(status) || status < 200 || status > 599) {
    if (answer.bodyBase64 === undefined) cancel();
    channel.release();
    throw new Error(`host HTTP answered status ${status}`);
  }
  const nullBody = status === 204 || status === 205 || status === 304;
  const headers = new Headers();
  if (Array.isArray(answer.headers)) {
    for (const pair of answer.headers) {
      if (Array.isArray(pair) && typeof pair[0] === 'string' && typeof pair[1] === 'string') {
        try {
          headers.append(pair[0], pair[1]);
        } catch {
          /* a header name the page's Headers refuses is left out */
        }
      }
    }
  }
  let responseBody: BodyInit | null;
  if (answer.bodyBase64 !== undefined) {
    channel.release();
    responseBody = nullBody ? null : base64ToBytes(answer.bodyBase64);
  } else {
    const stream = streamed.stream();
    if (signal) {
      const onAbort = (): void => {
        if (streamed.done) return;
        cancel();
        streamed.fail(new Error(REQUEST_CANCELLED));
      };
      if (signal.aborted) onAbort();
      else signal.addEventListener('abort', onAbort, { once: true });
    }
    responseBody = nullBody ? null : stream;
  }
  const response = new Response(responseBody, {
    status,
    statusText: typeof answer.statusText === 'string' ? answer.statusText : '',
    headers,
  });
  try {
    Object.defineProperty(response, 'url', { value: url });
  } catch {
    /* url stays empty */
  }
  return response;
}

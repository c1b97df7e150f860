// Windows and web views: handles by label, close requests, new windows,
// native file drags.
import { asError, requireBridge } from './bridge';
import { listenEvent } from './events';
import { invokeCommand } from './invoke';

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

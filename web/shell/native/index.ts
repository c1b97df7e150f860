// Typed bindings to the native host: commands, events, byte channels and the
// framework's and plugins' operations. The host injects `window.__HALVO_IPC__`
// into the application's own top-level pages before their scripts run; in the
// plain web page it is absent and every call here fails with
// "native bridge unavailable" (except `hasNativeBridge`).
//
// Host operations used by these modules. Program commands (ws_connect, ...) are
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
// | plugin:path|resolve_directory         | {directory: "AppLog"|"AppData"|"Download"}       | string                               |
// | plugin:opener|open_url                | {url}                                            | null                                 |
// | plugin:opener|reveal_item_in_dir      | {path}                                           | null                                 |
// | plugin:autostart|is_enabled           | {}                                               | boolean                              |
// | plugin:autostart|enable               | {}                                               | null                                 |
// | plugin:autostart|disable              | {}                                               | null                                 |
// | plugin:notification|is_permission_granted | {}                                           | boolean                              |
// | plugin:notification|request_permission    | {}                                           | "granted", "denied" or "default"     |
// | plugin:http|fetch                     | HostFetchRequest (host_fetch.ts)                 | HostFetchResponse (host_fetch.ts)    |
// | plugin:http|fetch_send                | {rid, dataBase64, last}  (a piece of the body)   | null once the host wrote it          |
// | plugin:http|fetch_read_body           | {rid}  (the page wants more of the body)         | null                                 |
// | plugin:http|fetch_cancel              | {rid}                                            | null                                 |
// | plugin:http|download                  | {url, path, serverTrust}  (streamed into path)   | {path, size} once the file is in place |
//
// Events the host sends to one window (payload carries that window's label):
// | "window:close-requested" | {label}                 | after intercept_close {intercept: true}, instead of closing |
// | "window:destroyed"       | {label}  (to every window) | a window is gone                                         |
// | "window:drag-drop"       | {label, type: "enter"|"over"|"drop"|"leave", paths: string[] (with "drop")}         |
//
// plugin:http|fetch's request and answer are described in host_fetch.ts.
//
// One module per concern: bridge (the injected object), channels (byte
// channels), invoke (commands), events, windows (windows, web views, drag and
// drop), process, dialogs, files (files, paths, base64), system (opener,
// start at sign-in, notification permission) and host_fetch (HTTP through
// the host). Pages and features import this entry only.

export { BRIDGE_UNAVAILABLE, hasNativeBridge, type HalvoIpc } from './bridge';
export { ByteChannel } from './channels';
export { invokeCommand } from './invoke';
export { emitEvent, emitEventTo, listenEvent } from './events';
export {
  createWebviewWindow,
  currentWindow,
  currentWindowLabel,
  getAllWindows,
  onNativeDragDrop,
  setWebviewZoom,
  toggleDevtools,
  windowByLabel,
  type CloseRequestedEvent,
  type NativeDragDropEvent,
  type NativeWindow,
  type PhysicalPosition,
  type PhysicalSize,
  type WebviewWindow,
  type WebviewWindowOptions,
  type WebviewWindowReport,
} from './windows';
export { exitApp, relaunch } from './process';
export {
  askDialog,
  confirmDialog,
  messageDialog,
  openFileDialog,
  saveFileDialog,
  type FileFilter,
  type MessageDialogOptions,
  type OpenFileDialogOptions,
  type SaveFileDialogOptions,
} from './dialogs';
export {
  appDataDir,
  appLogDir,
  base64ToBytes,
  bytesToBase64,
  downloadDir,
  exists,
  joinPath,
  LogFolder,
  mkdir,
  readDir,
  readTextFile,
  remove,
  writeLocalFile,
  writeTextFile,
  type DirEntry,
} from './files';
export {
  NotificationPermission,
  openWithDefaultHandler,
  revealItemInDir,
  StartAtSignIn,
  type NotificationPermissionState,
} from './system';
export {
  HOST_FETCH_CHUNK,
  hostDownload,
  hostFetch,
  REQUEST_CANCELLED,
  type HostFetchInit,
  type HostFetchRequest,
  type HostFetchResponse,
} from './host_fetch';

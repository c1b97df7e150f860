// Start-up of the web application in every web view: the page chosen by
// the window's label, and in the main window (and the web and Android
// shells) the document-wide behaviour, the one REST and WebSocket client,
// the log files and the two-page flow between sign-in and the main page.
import { ApiClient } from '../connection/api_client';
import { loadStoredAddress } from '../connection/server_address';
import { createConnectPage } from '../connection/sign_in/connect_page';
import { WsClient } from '../connection/ws_client';
import { installGifPreferenceListener } from '../content/gif_playback';
import { setLocale, translate } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { fieldMenuTarget, openFieldMenu } from '../shell/kit/field_menu';
import { createLogger } from '../shell/logger';
import { flushLogFiles, startLogFiles } from '../shell/log_files';
import {
  currentWindow,
  currentWindowLabel,
  hasNativeBridge,
  invokeCommand,
  listenEvent,
  openWithDefaultHandler,
  setWebviewZoom,
} from '../shell/native';
import { isAndroid, isMobileShell } from '../shell/platform';
import { readPref } from '../shell/preferences';
import { installErrorHandlers, safeMount } from '../shell/safe_mount';
import { applyUiScale } from '../shell/ui_scale';
import { listenForCertReports } from './cert_flow';
import { later, type ToastRecord } from './later';
import { createMainPage } from './main_page';
import { createMediaViewerPage } from './media_viewer_page';
import { PageRouter, type PageId } from './router';
import { Session } from './session';

const log = createLogger('main');

export const TOAST_DATA_PREFIX = 'toast-data-';
export const DEFAULT_TOAST_TITLE = 'Уведомление';
export const DEFAULT_TOAST_DURATION_MS = 10_000;

const TRAY_KEYS = ['showHide', 'status', 'online', 'idle', 'dnd', 'offline', 'quit'] as const;

/** The zoom of the small windows: the window scale preference. */
function applyZoomPreference(): void {
  const percent = readPref<number>('uiScale', 100);
  setWebviewZoom(percent / 100).catch(() => undefined);
}

const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** The notification window's record under "toast-data-<label>", with its defaults; the record is removed. */
export function readToastRecord(label: string): ToastRecord {
  const record: ToastRecord = {
    title: DEFAULT_TOAST_TITLE,
    body: '',
    avatar: '',
    timeString: '',
    duration: DEFAULT_TOAST_DURATION_MS,
    channelId: 0,
    isDm: false,
    messageId: 0,
    roomId: 0,
  };
  const key = TOAST_DATA_PREFIX + label;
  let raw: string | null = null;
  try {
    raw = localStorage.getItem(key);
    if (raw !== null) localStorage.removeItem(key);
  } catch {
    return record;
  }
  if (raw === null) return record;
  let data: unknown;
  try {
    data = JSON.parse(raw);
  } catch {
    return record;
  }
  if (data === null || typeof data !== 'object') return record;
  const d = data as Record<string, unknown>;
  record.title = text(d.title) ?? record.title;
  record.body = text(d.body) ?? '';
  record.avatar = text(d.avatar) ?? '';
  record.timeString = text(d.timeString) ?? '';
  record.duration = num(d.duration) ?? record.duration;
  record.channelId = num(d.channelId) ?? 0;
  record.messageId = num(d.messageId) ?? 0;
  record.roomId = num(d.roomId) ?? 0;
  record.isDm = Boolean(d.isDm);
  return record;
}

/** The built pages of the small windows (later.ts holds those still to come). */
export const windowPages = {
  mediaViewerPage(root: HTMLElement): void {
    const page = createMediaViewerPage({ serverHost: loadStoredAddress() });
    root.replaceChildren(page.element);
    window.addEventListener('pagehide', () => page.destroy(), { once: true });
  },
};

/** The page of a window that is not the main one; false for the main window's start. */
export function startSmallWindow(label: string, root: HTMLElement): boolean {
  if (label === 'toast-clear-all') {
    document.body.classList.add('toast-clear-all-mode');
    applyZoomPreference();
    later.clearAllPage(root);
    return true;
  }
  if (label === 'media-viewer') {
    document.documentElement.style.background = '#000';
    document.body.classList.add('media-viewer-mode');
    windowPages.mediaViewerPage(root);
    return true;
  }
  if (label.startsWith('toast-')) {
    document.body.classList.add('toast-mode');
    applyZoomPreference();
    later.notificationPage(root, readToastRecord(label));
    return true;
  }
  return false;
}

/** The visible viewport's height, less a keyboard inset, on the root, the body and "--vvh". */
function trackViewportHeight(): void {
  const vv = window.visualViewport;
  if (!vv) return;
  const apply = (): void => {
    const inset = Number((window as { __halvoImeInset?: unknown }).__halvoImeInset) || 0;
    const height = inset > 0 ? Math.min(vv.height, window.innerHeight - inset) : vv.height;
    const px = `${height}px`;
    document.documentElement.style.height = px;
    document.documentElement.style.setProperty('--vvh', px);
    document.body.style.height = px;
    window.scrollTo(0, 0);
  };
  apply();
  vv.addEventListener('resize', apply);
  vv.addEventListener('scroll', apply);
  window.addEventListener('halvo:ime-inset', apply);
}

function installDocumentBehaviour(native: boolean, signal: AbortSignal): void {
  if (!isAndroid()) {
    const never = new AbortController().signal;
    document.addEventListener(
      'contextmenu',
      (e) => {
        const field = fieldMenuTarget(e.target);
        if (!native) {
          if (!field) e.preventDefault();
          return;
        }
        e.preventDefault();
        if (field) openFieldMenu(e, field, never);
      },
      { signal },
    );
  }
  document.addEventListener(
    'keydown',
    (e) => {
      if ((e.ctrlKey || e.metaKey) && e.code === 'KeyR') {
        e.preventDefault();
        return;
      }
      if (e.key === 'F12' || (e.ctrlKey && e.shiftKey && e.code === 'KeyI')) {
        e.preventDefault();
        void invokeCommand('open_devtools');
      }
    },
    { signal },
  );
  if (native) {
    document.addEventListener(
      'click',
      (e) => {
        const anchor = (e.target as Element | null)?.closest?.('a[target="_blank"]') as HTMLAnchorElement | null;
        if (!anchor) return;
        e.preventDefault();
        const href = anchor.getAttribute('href') ?? '';
        if (href.startsWith('http://') || href.startsWith('https://')) {
          openWithDefaultHandler(href).catch(() => undefined);
        }
      },
      { signal },
    );
  }
}

export interface MainWindow {
  router: PageRouter;
  api: ApiClient;
  ws: WsClient;
  session: Session;
  renderPage(page: PageId): void;
  /** Ends the page's views and watches (the window's page lives as long as the web view). */
  dispose(): void;
}

/** The main window's start; throws "Missing #app element" without the page's root. */
export function startMainWindow(): MainWindow {
  const native = hasNativeBridge();
  const life = new AbortController();
  installDocumentBehaviour(native, life.signal);
  life.signal.addEventListener('abort', installGifPreferenceListener(), { once: true });
  installErrorHandlers();
  trackViewportHeight();
  if (!native) document.body.classList.add('web-shell');
  if (isMobileShell()) document.body.classList.add('mobile-shell');
  if (native) listenEvent('toast:clear-all', () => later.closeAllToasts()).catch(() => undefined);
  if (native) {
    void (async () => {
      try {
        const win = currentWindow();
        const autostarted = await invokeCommand<boolean>('is_autostarted').catch(() => false);
        if (autostarted === true && readPref('autostartToTray', false)) await win.hide();
        else {
          await win.show();
          await win.setFocus();
        }
      } catch {
        /* a window that cannot be shown stays as it is */
      }
    })();
  }
  later.savedAppearance();
  void applyUiScale(readPref<number>('uiScale', 100));
  later.pushToTalk();

  const root = document.getElementById('app');
  if (!root) throw new Error('Missing #app element');

  const router = new PageRouter('connect');
  const address = (native ? loadStoredAddress() : location.host) ?? '';
  let session: Session | null = null;
  const api = new ApiClient({ host: address }, () => session?.handle401());
  const ws = new WsClient();
  session = new Session({ api, ws, router, appRoot: root, hasAddressField: native && !isAndroid() });
  const s = session;
  listenForCertReports(s, ws);

  let current: { destroy?: () => void } | null = null;
  const renderPage = (page: PageId): void => {
    if (isAndroid() && !native) {
      document.getElementById('boot-splash')?.remove();
      current?.destroy?.();
      current = null;
      root.replaceChildren(androidBlockedCard());
      return;
    }
    log.info('Navigating to page', { pageId: page });
    document.getElementById('boot-splash')?.remove();
    current?.destroy?.();
    current = null;
    s.attach(null);
    root.replaceChildren();
    if (page === 'connect') {
      const connect = createConnectPage({
        ...s.callbacks(),
        serverAddress: native && !isAndroid() ? { initial: s.initialAddress() } : null,
      });
      safeMount(connect, root);
      current = { destroy: () => connect.destroy() };
      s.attach(connect);
      void s.autoSignIn();
    } else {
      const main = createMainPage({ ws, api });
      safeMount(main, root);
      current = main;
    }
  };
  router.onNavigate(renderPage);
  window.addEventListener('beforeunload', () => {
    later.leaveVoice();
    void flushLogFiles();
  });
  void startLogFiles().catch(() => undefined);
  later.updateNotifier('https://' + address);
  later.callOverlay();
  later.selfCameraPreview();
  setLocale(readPref('locale', 'ru'));
  if (native) {
    const labels = Object.fromEntries(TRAY_KEYS.map((k) => [k, translate(`tray.${k}`)]));
    invokeCommand('update_tray_labels', labels).catch(() => undefined);
  }
  renderPage(router.getCurrentPage());
  if (native) {
    currentWindow()
      .onCloseRequested((e) => {
        e.preventDefault();
        void currentWindow()
          .hide()
          .catch(() => undefined);
      })
      .catch(() => undefined);
  }
  log.info('Halvo client initialized');
  const dispose = (): void => {
    life.abort();
    current?.destroy?.();
    current = null;
    s.dispose();
  };
  return { router, api, ws, session: s, renderPage, dispose };
}

function androidBlockedCard(): HTMLElement {
  const block = document.createElement('div');
  block.className = 'android-blocked';
  const card = document.createElement('div');
  card.className = 'android-blocked-card';
  const iconBox = document.createElement('div');
  iconBox.className = 'android-blocked-icon';
  iconBox.append(renderIcon('smartphone', 32));
  const title = document.createElement('h1');
  title.textContent = translate('androidBlocked.title');
  const sub = document.createElement('p');
  sub.textContent = translate('androidBlocked.subtitle');
  const link = document.createElement('a');
  link.className = 'android-blocked-btn';
  link.href = '/api/v1/updates/file/android';
  link.setAttribute('download', '');
  link.textContent = translate('androidBlocked.download');
  card.append(iconBox, title, sub, link);
  block.append(card);
  return block;
}

/** Every web view: the page by window label. */
export function startApp(): MainWindow | null {
  const native = hasNativeBridge();
  const label = native ? currentWindowLabel() : 'main';
  if (native && label !== 'main') {
    document.getElementById('boot-splash')?.remove();
    const root = document.getElementById('app');
    if (root && startSmallWindow(label, root)) return null;
  }
  return startMainWindow();
}

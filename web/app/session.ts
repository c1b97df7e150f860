// The session logic of the main window: the sign-in steps behind the connect
// page, automatic sign-in with a remembered password, the wiring that starts
// a session once a token is known, the overlay until the first "ready", and
// the sign-out steps. The server address is captured when a sign-in starts;
// every later step of that sign-in and its session uses the captured one.
import { ApiClient, type LoginResult } from '../connection/api_client';
import { AuthStore, clearAuth } from '../connection/auth_store';
import { deleteCredential, loadCredential, saveCredential } from '../connection/credentials';
import {
  clearServerCaches,
  loadStoredAddress,
  normalizeServerAddress,
  saveStoredAddress,
} from '../connection/server_address';
import { createConnectedOverlay, type ConnectedOverlay } from '../connection/sign_in/connected_overlay';
import type { ConnectPage } from '../connection/sign_in/connect_page';
import type { LoginFormCallbacks } from '../connection/sign_in/login_form';
import { sameServer, type TofuResult, type WsClient } from '../connection/ws_client';
import { channelStore } from '../community/channel_store';
import { dmStore } from '../community/dm_store';
import { friendStore } from '../community/friend_store';
import { memberStore } from '../community/member_store';
import { roleStore } from '../community/role_store';
import { roomStore } from '../community/room_store';
import { setServerHost } from '../content/media';
import { loadStickers } from '../content/sticker_catalogue';
import { messageStore } from '../messages/model';
import { translate } from '../shell/i18n';
import { createLogger } from '../shell/logger';
import { resetUiState, setTransientError, UiStore } from '../shell/ui_store';
import { wireDispatcher } from './dispatcher';
import { later } from './later';
import type { PageRouter } from './router';

const log = createLogger('main');

export const LOGOUT_TIMEOUT_MS = 3_000;
export const AUTO_LOGIN_FAILED = 'Ошибка автовхода';
export const CREDENTIAL_SAVE_FAILED = "Could not save credentials — auto-login won't work";

export interface SessionOptions {
  api: ApiClient;
  ws: WsClient;
  router: PageRouter;
  /** The element the pages live in (the connected overlay goes there). */
  appRoot: HTMLElement;
  /** The desktop form has an address field; the plain web page uses its own origin. */
  hasAddressField: boolean;
}

/** What one running session holds; all of it ends with the session. */
interface Running {
  address: string;
  token: string;
  abort: AbortController;
  removeDispatcher: () => void;
  removeStateWatch: (() => void) | null;
  removeReady: (() => void) | null;
  removeAuthError: () => void;
  overlay: ConnectedOverlay | null;
  connected: boolean;
  saveFailed: boolean;
}

/** A sign-in under way on the connect page: its address and whether it is the automatic one. */
interface Attempt {
  address: string;
  automatic: boolean;
  cancelled: boolean;
  /** A changed certificate of this address stopped it. */
  certStopped: boolean;
}

const nonEmptyText = (v: unknown): v is string => typeof v === 'string' && v !== '';

function serverError(): Error {
  return new Error(translate('login.errors.serverError'));
}

function looksLikeCertRefusal(err: unknown): boolean {
  return err instanceof Error && /certificate fingerprint changed/i.test(err.message);
}

export class Session {
  private page: ConnectPage | null = null;
  private running: Running | null = null;
  private attempt: Attempt | null = null;
  private justSignedOut = false;
  private dialogOpen = false;
  private step = { totpToken: '', totpUser: '', emailToken: '', emailUser: '', resetToken: '' };

  private readonly stopWatch: () => void;

  constructor(private readonly o: SessionOptions) {
    // Sign-out when the signed-in state ends on the main page.
    this.stopWatch = AuthStore.subscribeSelector(
      (s) => s.isAuthenticated,
      (signedIn) => {
        if (signedIn || !this.running) return;
        if (this.o.router.getCurrentPage() === 'main') this.signOut();
        else this.endEarly();
      },
    );
  }

  /** The REST client's hook for a 401 answer. */
  handle401(): void {
    log.warn('Session expired (401), clearing auth');
    const wasSignedIn = AuthStore.getState().isAuthenticated;
    clearAuth();
    // Before "auth_ok" the signed-in state does not change, so nothing else would end the session.
    if (!wasSignedIn && this.running) this.endEarly();
  }

  /** The address captured by the sign-in in progress or the running session. */
  currentAddress(): string | null {
    return this.running?.address ?? this.attempt?.address ?? null;
  }

  sessionToken(): string {
    return this.running?.token ?? '';
  }

  // -------------------------------------------------------------------------
  // The connect page

  /** The form's callbacks; they act on the page given to `attach`. */
  callbacks(): LoginFormCallbacks {
    return {
      onLogin: (username, password) => this.login(username, password, false),
      onRegister: (username, password, email) => this.register(username, password, email),
      onTotpSubmit: (code) => this.totp(code),
      onAutoLoginCancel: () => this.cancelAuto(),
      onEmailSetupSubmit: (email) => this.emailSetup(email),
      onEmailVerifySubmit: (code) => this.emailVerify(code),
      onResendCode: () => this.resend(),
      onForgotPasswordRequest: (email) => this.forgotRequest(email),
      onForgotPasswordReset: (code, password) => this.forgotReset(code, password),
    };
  }

  /** The address the form starts with. */
  initialAddress(): string {
    return this.running?.address ?? loadStoredAddress() ?? '';
  }

  attach(page: ConnectPage | null): void {
    this.page = page;
  }

  /** Runs once each time the connect page is shown. */
  async autoSignIn(): Promise<void> {
    if (this.justSignedOut) {
      this.justSignedOut = false;
      return;
    }
    if (this.dialogOpen || this.running) return;
    const address = this.o.hasAddressField ? loadStoredAddress() : location.host;
    if (!address) return;
    const page = this.page;
    const cred = await loadCredential(address);
    if (!cred || !cred.username || page !== this.page || !page) return;
    page.setCredentials(cred.username, cred.password ?? null);
    if (!nonEmptyText(cred.password) || this.attempt || this.running) return;
    const attempt: Attempt = { address, automatic: true, cancelled: false, certStopped: false };
    this.attempt = attempt;
    page.showAutoConnecting(cred.username);
    try {
      this.o.api.setConfig({ host: address, token: undefined });
      const answer = await this.o.api.login(cred.username, cred.password);
      if (attempt.cancelled || this.attempt !== attempt) return;
      await this.afterLogin(answer, cred.username, cred.password, true);
    } catch (err) {
      if (attempt.cancelled || this.attempt !== attempt || page !== this.page) return;
      if (attempt.certStopped || looksLikeCertRefusal(err)) {
        attempt.certStopped = true;
        return;
      }
      this.attempt = null;
      page.resetToIdle();
      page.showError(err instanceof Error ? err.message : AUTO_LOGIN_FAILED);
    }
  }

  private cancelAuto(): void {
    if (this.attempt?.automatic) this.attempt.cancelled = true;
    this.attempt = null;
    // Cancel after the token arrived ends that session.
    if (this.running && this.o.router.getCurrentPage() !== 'main') this.endEarly(false);
  }

  /** Captures the address of a sign-in started from the form. */
  private capture(): string {
    const field = this.page?.getServerAddress() ?? null;
    let address: string;
    if (!this.o.hasAddressField || field === null) {
      address = location.host;
    } else {
      const result = normalizeServerAddress(field);
      if (!result.ok) throw new Error(translate('login.errors.addressInvalid'));
      address = result.address;
    }
    const stored = loadStoredAddress();
    if (stored !== null && stored !== address) clearServerCaches();
    return address;
  }

  private begin(): Attempt {
    if (this.dialogOpen) throw new Error(translate('cert.title'));
    const address = this.capture();
    const attempt: Attempt = { address, automatic: false, cancelled: false, certStopped: false };
    this.attempt = attempt;
    this.step = { totpToken: '', totpUser: '', emailToken: '', emailUser: '', resetToken: '' };
    // A new sign-in never carries an earlier session's token.
    this.o.api.setConfig({ host: address, token: undefined });
    return attempt;
  }

  /** A failure of a request of this attempt: a refused certificate shows the dialog, not an error. */
  private failed(attempt: Attempt, err: unknown): never | void {
    if (attempt.certStopped || looksLikeCertRefusal(err)) {
      attempt.certStopped = true;
      return;
    }
    throw err;
  }

  private async login(username: string, password: string, _auto: boolean): Promise<void> {
    const attempt = this.begin();
    let answer: LoginResult;
    try {
      answer = await this.o.api.login(username, password);
    } catch (err) {
      return this.failed(attempt, err);
    }
    if (this.attempt !== attempt) return;
    await this.afterLogin(answer, username, this.page?.getRememberPassword() ? password : null, false);
  }

  private async afterLogin(
    answer: LoginResult | undefined,
    username: string,
    password: string | null,
    automatic: boolean,
  ): Promise<void> {
    const a = answer ?? {};
    const page = this.page;
    if (a.requires_2fa) {
      if (!nonEmptyText(a.partial_token)) throw serverError();
      this.step.totpToken = a.partial_token;
      this.step.totpUser = username;
      if (automatic) page?.resetToIdle();
      page?.showTotp();
      return;
    }
    if (a.requires_email_setup || a.requires_email_verification) {
      if (!nonEmptyText(a.partial_token)) throw serverError();
      this.step.emailToken = a.partial_token;
      this.step.emailUser = username;
      if (automatic) page?.resetToIdle();
      if (a.requires_email_setup) page?.showEmailSetup();
      else page?.showEmailVerify();
      return;
    }
    if (!nonEmptyText(a.token)) throw serverError();
    this.startSession(a.token, username, password);
  }

  private async register(username: string, password: string, email: string): Promise<void> {
    const attempt = this.begin();
    let answer: { partial_token?: unknown } | undefined;
    try {
      answer = await this.o.api.register(username, password, email);
    } catch (err) {
      return this.failed(attempt, err);
    }
    if (this.attempt !== attempt) return;
    if (!nonEmptyText(answer?.partial_token)) throw serverError();
    this.step.emailToken = answer.partial_token;
    this.step.emailUser = username;
    this.page?.showEmailVerify();
  }

  private async totp(code: string): Promise<void> {
    const attempt = this.attempt;
    if (!this.step.totpToken || !attempt) return;
    let answer: LoginResult;
    try {
      answer = await this.o.api.verifyTotp(this.step.totpToken, code);
    } catch (err) {
      return this.failed(attempt, err);
    }
    if (this.attempt !== attempt) return;
    const a = answer ?? {};
    if (a.requires_email_setup || a.requires_email_verification) {
      if (!nonEmptyText(a.partial_token)) throw serverError();
      this.step.emailToken = a.partial_token;
      this.step.emailUser = this.step.totpUser;
      this.page?.resetToIdle();
      if (a.requires_email_setup) this.page?.showEmailSetup();
      else this.page?.showEmailVerify();
      return;
    }
    if (!nonEmptyText(a.token)) throw serverError();
    this.startSession(a.token, this.step.totpUser, this.page?.getRememberPassword() ? this.page.getPassword() : null);
  }

  private async emailSetup(email: string): Promise<void> {
    const attempt = this.attempt;
    if (!this.step.emailToken || !attempt) throw serverError();
    try {
      await this.o.api.setEmail(this.step.emailToken, email);
    } catch (err) {
      return this.failed(attempt, err);
    }
  }

  private async emailVerify(code: string): Promise<void> {
    const attempt = this.attempt;
    if (!this.step.emailToken || !attempt) throw serverError();
    let answer: { token?: unknown } | undefined;
    try {
      answer = await this.o.api.verifyEmailCode(this.step.emailToken, code);
    } catch (err) {
      return this.failed(attempt, err);
    }
    if (this.attempt !== attempt) return;
    if (!nonEmptyText(answer?.token)) throw serverError();
    this.startSession(
      answer.token,
      this.step.emailUser,
      this.page?.getRememberPassword() ? this.page.getPassword() : null,
    );
  }

  private async resend(): Promise<void> {
    const token = this.step.resetToken || this.step.emailToken;
    const attempt = this.attempt;
    if (!token || !attempt) return;
    try {
      await this.o.api.resendEmailCode(token);
    } catch (err) {
      return this.failed(attempt, err);
    }
  }

  private async forgotRequest(email: string): Promise<void> {
    const attempt = this.begin();
    let answer: { reset_token?: unknown } | undefined;
    try {
      answer = await this.o.api.forgotPassword(email);
    } catch (err) {
      return this.failed(attempt, err);
    }
    if (!nonEmptyText(answer?.reset_token)) throw serverError();
    this.step.resetToken = answer.reset_token;
  }

  private async forgotReset(code: string, newPassword: string): Promise<void> {
    const attempt = this.attempt;
    if (!this.step.resetToken || !attempt) throw serverError();
    let answer: { token?: unknown; user?: { username?: unknown } } | undefined;
    try {
      answer = await this.o.api.resetPassword(this.step.resetToken, code, newPassword);
    } catch (err) {
      return this.failed(attempt, err);
    }
    if (this.attempt !== attempt) return;
    if (!nonEmptyText(answer?.token)) throw serverError();
    const name = answer.user?.username;
    this.startSession(answer.token, typeof name === 'string' ? name : '', null);
  }

  // -------------------------------------------------------------------------
  // The session

  startSession(token: string, username: string, password: string | null): void {
    const address = this.attempt?.address ?? this.running?.address;
    if (!address || !nonEmptyText(token)) return;
    if (this.running) this.endEarly(false);
    log.info('Post-auth wiring', { host: address, username });
    saveStoredAddress(address);
    this.o.api.setConfig({ host: address, token });
    AuthStore.setState((s) => ({ ...s, token }));
    // Media of this server (stickers first) are fetched with the trust check from now on.
    setServerHost(address);
    void loadStickers(address);
    const abort = new AbortController();
    const { ws, api } = this.o;
    const run: Running = {
      address,
      token,
      abort,
      removeDispatcher: () => undefined,
      removeStateWatch: null,
      removeReady: null,
      removeAuthError: () => undefined,
      overlay: null,
      connected: false,
      saveFailed: false,
    };
    this.running = run;
    this.step = { totpToken: '', totpUser: '', emailToken: '', emailUser: '', resetToken: '' };

    later.friendsAndMuteLoads();
    api.getFriends(abort.signal).then(
      (lists) => {
        if (!abort.signal.aborted) friendStore.setFriendLists(lists);
      },
      (err: unknown) => log.debug('loadFriends failed', { error: err instanceof Error ? err.message : String(err) }),
    );

    ws.connect({ host: address, token });
    run.removeDispatcher = wireDispatcher(ws);
    later.callManager();
    log.info('Dispatcher wired, connecting WS');
    // An "auth_error" before "auth_ok" changes no signed-in state: it ends the session here.
    run.removeAuthError = ws.on('auth_error', () => {
      if (this.running === run && this.o.router.getCurrentPage() !== 'main') queueMicrotask(() => this.endEarly());
    });

    saveCredential(address, username, token, password).then(
      (ok) => {
        if (ok || this.running !== run) return;
        log.warn('Credential save failed — auto-login will not work for this server');
        run.saveFailed = true;
        if (run.connected) setTransientError(CREDENTIAL_SAVE_FAILED);
      },
      () => undefined,
    );

    run.removeStateWatch = ws.onStateChange((state) => {
      if (state !== 'connected' || this.running !== run) return;
      run.removeStateWatch?.();
      run.removeStateWatch = null;
      run.connected = true;
      // What the connect page has not shown is left behind; a failed save still has to be told.
      setTransientError(run.saveFailed ? CREDENTIAL_SAVE_FAILED : null);
      // "connected" comes just before "auth_ok" is applied: read the server's texts after it.
      queueMicrotask(() => this.showOverlay(run, username));
    });
  }

  private showOverlay(run: Running, username: string): void {
    if (this.running !== run) return;
    const { ws } = this.o;
    const address = run.address;
    {
      const auth = AuthStore.getState();
      const overlay = createConnectedOverlay(
        auth.serverName || address,
        (typeof auth.user?.username === 'string' && auth.user.username) || username,
        auth.motd ?? '',
        () => {
          overlay.destroy();
          if (run.overlay === overlay) run.overlay = null;
          if (this.running === run) {
            this.attempt = null;
            this.o.router.navigate('main');
          }
        },
      );
      run.overlay = overlay;
      this.o.appRoot.appendChild(overlay.element);
      overlay.show();
      run.removeReady = ws.on('ready', () => {
        run.removeReady?.();
        run.removeReady = null;
        overlay.markReady();
      });
    }
  }

  /** The steps every end of a session takes. */
  private endRunning(): Running | null {
    const run = this.running;
    if (!run) return null;
    this.running = null;
    later.leaveVoice();
    run.abort.abort();
    run.removeDispatcher();
    run.removeAuthError();
    run.removeStateWatch?.();
    run.removeReady?.();
    run.overlay?.destroy();
    later.callManager();
    friendStore.reset();
    this.o.ws.disconnect();
    this.o.api.setConfig({ token: undefined });
    if (AuthStore.getState().token !== null || AuthStore.getState().isAuthenticated) clearAuth();
    for (const store of [roomStore, channelStore, memberStore, roleStore, dmStore, messageStore]) store.reset();
    resetUiState();
    void this.forgetToken(run.address);
    return run;
  }

  /** Keeps a remembered password with an empty token; a credential without one is deleted. */
  private async forgetToken(address: string): Promise<void> {
    const cred = await loadCredential(address);
    if (cred && nonEmptyText(cred.password)) await saveCredential(address, cred.username, '', cred.password);
    else await deleteCredential(address);
  }

  /** Sign-out from the main page: the connect page follows without automatic sign-in. */
  signOut(): void {
    if (!this.endRunning()) return;
    this.attempt = null;
    this.justSignedOut = true;
    this.o.router.navigate('connect');
  }

  /** A session that ended before the main page: the form shows why, or goes idle. */
  private endEarly(showCause = true): void {
    if (!this.endRunning()) return;
    this.attempt = null;
    const cause = UiStore.getState().transientError;
    if (!this.page) return;
    if (showCause && cause) {
      this.page.showError(cause);
      setTransientError(null);
    } else {
      this.page.resetToIdle();
    }
  }

  /** The settings' log-out: tells the server (at most 3 s), then signs out at once. */
  logOut(): void {
    if (!this.running) return;
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), LOGOUT_TIMEOUT_MS);
    this.o.api.logout(abort.signal).then(
      () => clearTimeout(timer),
      (err: unknown) => {
        clearTimeout(timer);
        log.warn('Logout request failed', { error: err instanceof Error ? err.message : String(err) });
      },
    );
    clearAuth();
  }

  // -------------------------------------------------------------------------
  // A changed certificate

  /** Whether a certificate report concerns this sign-in or session. */
  concerns(report: TofuResult): boolean {
    const address = this.currentAddress();
    return address !== null && typeof report.host === 'string' && sameServer(report.host, address);
  }

  certDialogOpened(): void {
    this.dialogOpen = true;
    if (this.attempt) this.attempt.certStopped = true;
  }

  /** Accept: the fingerprint is stored; the session reconnects, or the connect page gets its form back. */
  certAccepted(): void {
    this.dialogOpen = false;
    if (this.running) {
      this.o.ws.connect({ host: this.running.address, token: this.running.token });
      return;
    }
    const attempt = this.attempt;
    this.attempt = null;
    this.page?.resetToIdle();
    this.page?.showHint(translate('login.certAcceptedHint'));
    if (attempt?.automatic) void this.autoSignIn();
  }

  /**
   * The fingerprint could not be stored: a session stays disconnected (the
   * client's block on reconnecting remains until a sign-out); a sign-in on
   * the connect page stops with the form idle.
   */
  certAcceptFailed(): void {
    this.dialogOpen = false;
    if (this.running) return;
    this.attempt = null;
    this.page?.resetToIdle();
  }

  /** Disconnect: a session signs out; a sign-in on the connect page stops with the form idle. */
  certRefused(): void {
    this.dialogOpen = false;
    if (this.running) {
      if (this.o.router.getCurrentPage() === 'main') {
        this.o.ws.disconnect();
        clearAuth();
        // Before "auth_ok" nothing else ends it.
        if (this.running) this.signOut();
      } else {
        this.endEarly(false);
      }
      return;
    }
    this.attempt = null;
    this.page?.resetToIdle();
  }

  /** Stops watching the signed-in state (the page's session lives as long as the page). */
  dispose(): void {
    this.stopWatch();
  }

  isCertDialogOpen(): boolean {
    return this.dialogOpen;
  }
}

// The sign-in form: sign-in and registration with the follow-up steps the
// server may ask for (two-factor code, e-mail setup and verification, a
// password reset). It validates, shows progress and errors, and calls back
// into the session logic; it makes no request itself.
import { html, render, nothing, type TemplateResult } from 'lit-html';
import { keyed } from 'lit-html/directives/keyed.js';
import { translate } from '../../shell/i18n';
import { renderIcon } from '../../shell/icons';
import { normalizeServerAddress } from '../server_address';
import { signInErrorText } from './errors';
import './sign_in.css';

export type FormState =
  | 'idle'
  | 'loading'
  | 'auto-connecting'
  | 'error'
  | 'totp'
  | 'email-setup'
  | 'email-verify'
  | 'forgot-password-request'
  | 'forgot-password-reset';
export type FormMode = 'login' | 'register';

export const MIN_PASSWORD_LENGTH = 8;
export const RESEND_COOLDOWN_MS = 45_000;
export const INVALID_MARK_MS = 500;
const CODE = /^[0-9]{6}$/;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export interface LoginFormCallbacks {
  onLogin(username: string, password: string): Promise<void>;
  onRegister(username: string, password: string, email: string): Promise<void>;
  onTotpSubmit(code: string): Promise<void>;
  onAutoLoginCancel(): void;
  onEmailSetupSubmit(email: string): Promise<void>;
  onEmailVerifySubmit(code: string): Promise<void>;
  onResendCode(): Promise<void>;
  onForgotPasswordRequest(email: string): Promise<void>;
  onForgotPasswordReset(code: string, newPassword: string): Promise<void>;
}

export interface LoginFormOptions extends LoginFormCallbacks {
  /** The server address field (desktop only), filled with this address. */
  serverAddress?: { initial: string } | null;
}

export function isValidEmail(text: string): boolean {
  return EMAIL.test(text);
}

/** The first failing rule of the main form, or null. */
export function validateMainForm(
  mode: FormMode,
  fields: { address?: string | null; username: string; email: string; password: string },
): string | null {
  if (fields.address !== undefined && fields.address !== null) {
    const result = normalizeServerAddress(fields.address);
    if (!result.ok) {
      return translate(result.error === 'required' ? 'login.errors.addressRequired' : 'login.errors.addressInvalid');
    }
  }
  if (fields.username.trim() === '') return translate('login.errors.usernameRequired');
  if (mode === 'register') {
    const email = fields.email.trim();
    if (email === '') return translate('login.errors.emailRequired');
    if (!isValidEmail(email)) return translate('login.errors.emailInvalid');
  }
  if (fields.password === '') return translate('login.errors.passwordRequired');
  if (fields.password.length < MIN_PASSWORD_LENGTH) {
    return translate('login.errors.passwordLength', { min: MIN_PASSWORD_LENGTH });
  }
  return null;
}

export interface LoginForm {
  mount(container: HTMLElement): void;
  destroy(): void;
  showTotp(): void;
  showAutoConnecting(username: string): void;
  showError(text: string): void;
  showEmailSetup(): void;
  showEmailVerify(): void;
  showForgotPasswordRequest(): void;
  showForgotPasswordReset(): void;
  resetToIdle(): void;
  /** One line under the form (cleared by the next state change but idle). */
  showHint(text: string): void;
  getState(): FormState;
  getRememberPassword(): boolean;
  getPassword(): string;
  /** The address field's text, or null where the form has no field. */
  getServerAddress(): string | null;
  setCredentials(username: string, password?: string | null): void;
}

const OVERLAY_STATES: readonly FormState[] = [
  'totp',
  'email-setup',
  'email-verify',
  'forgot-password-request',
  'forgot-password-reset',
];

export function createLoginForm(options: LoginFormOptions): LoginForm {
  const root = document.createElement('div');
  root.className = 'login-form-root';
  let state: FormState = 'idle';
  let mode: FormMode = 'login';
  let errorText = '';
  let hint = '';
  let autoUser = '';
  let showPassword = false;
  let showNewPassword = false;
  let overlayError = '';
  let pendingButton: string | null = null;
  let invalidField: string | null = null;
  let invalidTimer: ReturnType<typeof setTimeout> | null = null;
  let cooldownEnd = 0;
  let cooldownTimer: ReturnType<typeof setInterval> | null = null;
  let errorKey = 0;
  let destroyed = false;

  const field = <T extends HTMLElement = HTMLInputElement>(name: string): T | null =>
    root.querySelector<T>(`[data-field="${name}"]`);
  const valueOf = (name: string): string => field(name)?.value ?? '';

  const busy = (): boolean => state === 'loading' || state === 'auto-connecting';
  const overlayOpen = (): boolean => OVERLAY_STATES.includes(state) || state === 'auto-connecting';

  const cooldownSeconds = (): number => Math.max(0, Math.ceil((cooldownEnd - Date.now()) / 1000));

  const stopCooldown = (): void => {
    if (cooldownTimer !== null) clearInterval(cooldownTimer);
    cooldownTimer = null;
  };

  const markInvalid = (name: string): void => {
    invalidField = name;
    if (invalidTimer !== null) clearTimeout(invalidTimer);
    invalidTimer = setTimeout(() => {
      invalidField = null;
      invalidTimer = null;
      draw();
    }, INVALID_MARK_MS);
    draw();
  };

  const enter = (next: FormState, text = ''): void => {
    const leavingReset = state === 'forgot-password-reset' && next !== 'forgot-password-reset';
    state = next;
    errorText = next === 'error' ? text : '';
    if (next === 'error') errorKey++;
    if (next !== 'idle') hint = '';
    if (leavingReset) stopCooldown();
    if (OVERLAY_STATES.includes(next)) {
      overlayError = '';
      pendingButton = null;
      for (const input of root.querySelectorAll<HTMLInputElement>(`[data-overlay="${next}"] input`)) input.value = '';
    }
    draw();
    if (OVERLAY_STATES.includes(next)) root.querySelector<HTMLInputElement>(`[data-overlay="${next}"] input`)?.focus();
  };

  /** Runs an overlay's callback with its button showing the working text. */
  const runOverlay = async (button: string, work: () => Promise<void>, onDone?: () => void): Promise<void> => {
    if (pendingButton !== null) return;
    pendingButton = button;
    overlayError = '';
    draw();
    const at = state;
    try {
      await work();
      pendingButton = null;
      if (state === at) onDone?.();
      else draw();
    } catch (err) {
      pendingButton = null;
      if (state === at) overlayError = signInErrorText(err);
      draw();
    }
  };

  const submit = async (e?: Event): Promise<void> => {
    e?.preventDefault();
    if (busy()) return;
    const fields = {
      address: options.serverAddress ? valueOf('address') : null,
      username: valueOf('username'),
      email: valueOf('email'),
      password: valueOf('password'),
    };
    const failure = validateMainForm(mode, fields);
    if (failure !== null) {
      enter('error', failure);
      return;
    }
    enter('loading');
    try {
      if (mode === 'login') await options.onLogin(fields.username.trim(), fields.password);
      else await options.onRegister(fields.username.trim(), fields.password, fields.email.trim());
    } catch (err) {
      if (!destroyed) enter('error', signInErrorText(err));
    }
  };

  const totpSubmit = (e?: Event): void => {
    e?.preventDefault();
    const code = valueOf('totp-code').trim();
    if (!CODE.test(code)) return markInvalid('totp-code');
    if (pendingButton !== null) return;
    pendingButton = 'totp';
    draw();
    options.onTotpSubmit(code).then(
      () => {
        pendingButton = null;
        draw();
      },
      (err: unknown) => {
        pendingButton = null;
        enter('error', signInErrorText(err));
      },
    );
  };

  const emailSetupSubmit = (e?: Event): void => {
    e?.preventDefault();
    const email = valueOf('setup-email').trim();
    if (!isValidEmail(email)) {
      overlayError = translate('login.errors.emailInvalid');
      draw();
      return;
    }
    void runOverlay(
      'email-setup',
      () => options.onEmailSetupSubmit(email),
      () => enter('email-verify'),
    );
  };

  const emailVerifySubmit = (e?: Event): void => {
    e?.preventDefault();
    const code = valueOf('verify-code').trim();
    if (!CODE.test(code)) return markInvalid('verify-code');
    void runOverlay('email-verify', () => options.onEmailVerifySubmit(code));
  };

  const forgotRequestSubmit = (e?: Event): void => {
    e?.preventDefault();
    const email = valueOf('forgot-email').trim();
    if (!isValidEmail(email)) {
      overlayError = translate('login.errors.emailInvalid');
      draw();
      return;
    }
    void runOverlay(
      'forgot-request',
      () => options.onForgotPasswordRequest(email),
      () => enter('forgot-password-reset'),
    );
  };

  const forgotResetSubmit = (e?: Event): void => {
    e?.preventDefault();
    const code = valueOf('reset-code').trim();
    if (!CODE.test(code)) return markInvalid('reset-code');
    const password = valueOf('reset-password');
    if (password.length < MIN_PASSWORD_LENGTH) {
      overlayError = translate('login.errors.passwordLength', { min: MIN_PASSWORD_LENGTH });
      draw();
      return;
    }
    void runOverlay('forgot-reset', () => options.onForgotPasswordReset(code, password));
  };

  const resend = async (e: Event): Promise<void> => {
    e.preventDefault();
    if (cooldownSeconds() > 0) return;
    const at = state;
    try {
      await options.onResendCode();
    } catch (err) {
      if (state === at) {
        overlayError = signInErrorText(err);
        draw();
      }
      return;
    }
    cooldownEnd = Date.now() + RESEND_COOLDOWN_MS;
    stopCooldown();
    cooldownTimer = setInterval(() => {
      if (cooldownSeconds() <= 0) stopCooldown();
      draw();
    }, 1000);
    draw();
  };

  const toggleMode = (e: Event): void => {
    e.preventDefault();
    mode = mode === 'login' ? 'register' : 'login';
    if (state === 'error') enter('idle');
    else draw();
  };

  const resendLink = (): TemplateResult => {
    const seconds = cooldownSeconds();
    return html`<a
      href="#"
      class=${seconds > 0 ? 'resend-link disabled' : 'resend-link'}
      data-testid="resend"
      aria-disabled=${seconds > 0 ? 'true' : 'false'}
      @click=${resend}
      >${seconds > 0 ? translate('emailVerify.resendCooldown', { seconds }) : translate('emailVerify.resend')}</a
    >`;
  };

  const overlay = (name: FormState, body: TemplateResult): TemplateResult =>
    html`<div class="login-overlay" data-overlay=${name} ?hidden=${state !== name}>
      <div class="login-overlay-card">${body}</div>
    </div>`;

  const codeInput = (name: string): TemplateResult =>
    html`<input
      class=${invalidField === name ? 'code-input invalid' : 'code-input'}
      data-field=${name}
      inputmode="numeric"
      maxlength="6"
      placeholder="000000"
      autocomplete="one-time-code"
    />`;

  const errorLine = (): TemplateResult | typeof nothing =>
    overlayError ? html`<div class="overlay-error" data-testid="overlay-error">${overlayError}</div>` : nothing;

  const submitText = (): string => {
    if (state === 'auto-connecting') return translate('login.connectingBtn');
    if (state === 'loading') return translate(mode === 'login' ? 'login.loggingInBtn' : 'login.registeringBtn');
    return translate(mode === 'login' ? 'login.loginBtn' : 'login.registerBtn');
  };

  const template = (): TemplateResult => html`
    <form class="login-form" novalidate @submit=${submit}>
      <h1 class="login-title">${translate(mode === 'login' ? 'login.title' : 'login.registerBtn')}</h1>
      <p class="login-subtitle">${translate('login.subtitle')}</p>
      ${
        state === 'error' && errorText
          ? // A new element for each error, so that its entry animation runs again.
            keyed(errorKey, html`<div class="login-error" data-testid="login-error">${errorText}</div>`)
          : nothing
      }
      ${
        options.serverAddress
          ? html`<label class="login-label"
              >${translate('login.serverAddress')}
              <input
                data-field="address"
                type="text"
                autocomplete="off"
                spellcheck="false"
                placeholder="chat.example.com:8443"
                ?disabled=${busy() || overlayOpen()}
            /></label>`
          : nothing
      }
      <label class="login-label"
        >${translate('login.username')}
        <input data-field="username" type="text" autocomplete="username" ?disabled=${busy()}
      /></label>
      <label class="login-label" ?hidden=${mode !== 'register'}
        >${translate('login.email')} <input data-field="email" type="email" autocomplete="email"
      /></label>
      <label class="login-label"
        >${translate('login.password')}
        <span class="password-row">
          <input
            data-field="password"
            type=${showPassword ? 'text' : 'password'}
            autocomplete="current-password"
            ?disabled=${busy()}
          />
          <button
            type="button"
            class="password-toggle"
            aria-label=${translate('password.toggleVisibility')}
            @click=${() => {
              showPassword = !showPassword;
              draw();
            }}
          >
            ${renderIcon(showPassword ? 'eye-off' : 'eye', 18)}
          </button>
        </span>
      </label>
      <label class="login-remember"
        ><input data-field="remember" type="checkbox" /> ${translate('login.rememberPassword')}</label
      >
      ${
        mode === 'login'
          ? html`<a
              href="#"
              class="login-forgot"
              data-testid="forgot"
              @click=${(e: Event) => {
                e.preventDefault();
                if (!busy()) enter('forgot-password-request');
              }}
              >${translate('login.forgotPassword')}</a
            >`
          : nothing
      }
      <button type="submit" class="login-submit" data-testid="submit" ?disabled=${busy()}>
        ${busy() ? html`<span class="spinner"></span>` : nothing}${submitText()}
      </button>
      <div class=${busy() ? 'login-status active' : 'login-status'}></div>
      ${hint ? html`<div class="login-hint" data-testid="login-hint">${hint}</div>` : nothing}
      <a href="#" class="login-mode" data-testid="mode" @click=${toggleMode}
        >${translate(mode === 'login' ? 'login.toggleToRegister' : 'login.toggleToLogin')}</a
      >
    </form>
    ${overlay(
      'totp',
      html`<form novalidate @submit=${totpSubmit}>
        <h2>${translate('totp.title')}</h2>
        <p>${translate('totp.subtitle')}</p>
        ${codeInput('totp-code')}
        <button type="submit" data-testid="totp-verify" ?disabled=${pendingButton === 'totp'}>
          ${translate(pendingButton === 'totp' ? 'totp.verifying' : 'totp.verify')}
        </button>
        <button type="button" @click=${() => enter('idle')}>${translate('totp.cancel')}</button>
      </form>`,
    )}
    <div class="login-overlay" data-overlay="auto-connecting" ?hidden=${state !== 'auto-connecting'}>
      <div class="login-overlay-card">
        <h2>${translate('autoConnect.title')}</h2>
        <p data-testid="auto-user">${autoUser}</p>
        <span class="spinner"></span>
        <button
          type="button"
          data-testid="auto-cancel"
          @click=${() => {
            enter('idle');
            options.onAutoLoginCancel();
          }}
        >
          ${translate('autoConnect.cancel')}
        </button>
      </div>
    </div>
    ${overlay(
      'email-setup',
      html`<form novalidate @submit=${emailSetupSubmit}>
        <h2>${translate('emailSetup.title')}</h2>
        <p>${translate('emailSetup.subtitle')}</p>
        <input data-field="setup-email" type="email" />
        ${state === 'email-setup' ? errorLine() : nothing}
        <button type="submit" ?disabled=${pendingButton === 'email-setup'}>
          ${translate(pendingButton === 'email-setup' ? 'emailSetup.submitting' : 'emailSetup.submit')}
        </button>
      </form>`,
    )}
    ${overlay(
      'email-verify',
      html`<form novalidate @submit=${emailVerifySubmit}>
        <h2>${translate('emailVerify.title')}</h2>
        <p>${translate('emailVerify.subtitle')}</p>
        ${codeInput('verify-code')} ${state === 'email-verify' ? errorLine() : nothing}
        <button type="submit" ?disabled=${pendingButton === 'email-verify'}>
          ${translate(pendingButton === 'email-verify' ? 'emailVerify.verifying' : 'emailVerify.verify')}
        </button>
        ${resendLink()}
        <button type="button" @click=${() => enter('email-setup')}>${translate('emailVerify.cancel')}</button>
      </form>`,
    )}
    ${overlay(
      'forgot-password-request',
      html`<form novalidate @submit=${forgotRequestSubmit}>
        <h2>${translate('forgotPassword.title')}</h2>
        <p>${translate('forgotPassword.subtitle')}</p>
        <input data-field="forgot-email" type="email" />
        ${state === 'forgot-password-request' ? errorLine() : nothing}
        <button type="submit" ?disabled=${pendingButton === 'forgot-request'}>
          ${translate(pendingButton === 'forgot-request' ? 'forgotPassword.submitting' : 'forgotPassword.submit')}
        </button>
        <button type="button" @click=${() => enter('idle')}>${translate('forgotPassword.cancel')}</button>
      </form>`,
    )}
    ${overlay(
      'forgot-password-reset',
      html`<form novalidate @submit=${forgotResetSubmit}>
        <h2>${translate('forgotPassword.title')}</h2>
        <p>${translate('forgotPassword.codeLabel')}</p>
        ${codeInput('reset-code')}
        <span class="password-row">
          <input
            data-field="reset-password"
            type=${showNewPassword ? 'text' : 'password'}
            placeholder=${translate('forgotPassword.newPasswordLabel')}
          />
          <button
            type="button"
            class="password-toggle"
            aria-label=${translate('password.toggleVisibility')}
            @click=${() => {
              showNewPassword = !showNewPassword;
              draw();
            }}
          >
            ${renderIcon(showNewPassword ? 'eye-off' : 'eye', 18)}
          </button>
        </span>
        ${state === 'forgot-password-reset' ? errorLine() : nothing}
        <button type="submit" ?disabled=${pendingButton === 'forgot-reset'}>
          ${translate(pendingButton === 'forgot-reset' ? 'forgotPassword.resetSubmitting' : 'forgotPassword.resetSubmit')}
        </button>
        ${resendLink()}
        <button type="button" @click=${() => enter('forgot-password-request')}>
          ${translate('forgotPassword.cancel')}
        </button>
      </form>`,
    )}
  `;

  function draw(): void {
    if (destroyed) return;
    render(template(), root);
  }

  draw();
  const address = field('address');
  if (address && options.serverAddress) address.value = options.serverAddress.initial;

  return {
    mount(container) {
      container.appendChild(root);
    },
    destroy() {
      destroyed = true;
      stopCooldown();
      if (invalidTimer !== null) clearTimeout(invalidTimer);
      root.remove();
    },
    showTotp: () => enter('totp'),
    showAutoConnecting(username) {
      autoUser = username;
      enter('auto-connecting');
    },
    showError: (text) => enter('error', text),
    showEmailSetup: () => enter('email-setup'),
    showEmailVerify: () => enter('email-verify'),
    showForgotPasswordRequest: () => enter('forgot-password-request'),
    showForgotPasswordReset: () => enter('forgot-password-reset'),
    resetToIdle: () => enter('idle'),
    showHint(text) {
      hint = text;
      draw();
    },
    getState: () => state,
    getRememberPassword: () => field('remember')?.checked ?? false,
    getPassword: () => valueOf('password'),
    getServerAddress: () => (options.serverAddress ? valueOf('address') : null),
    setCredentials(username, password) {
      const user = field('username');
      if (user) user.value = username;
      if (typeof password === 'string') {
        const pw = field('password');
        if (pw) pw.value = password;
        const remember = field('remember');
        if (remember) remember.checked = true;
      }
    },
  };
}

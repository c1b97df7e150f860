import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../shell/i18n';
import { ApiClientError } from '../api_client';
import { createCertMismatchModal } from './cert_mismatch_modal';
import { createConnectedOverlay, serverColor, SERVER_PALETTE } from './connected_overlay';
import { signInErrorText } from './errors';
import { createLoginForm, validateMainForm, type LoginFormOptions } from './login_form';
import { createReconnectBanner } from './reconnect_banner';

beforeEach(() => {
  setLocale('en');
  vi.useFakeTimers();
  document.body.replaceChildren();
});
afterEach(() => vi.useRealTimers());

describe('validation of the main form', () => {
  const ok = { username: 'ann', email: 'a@b.co', password: '12345678' };
  it.each([
    ['login', { ...ok, address: '' }, 'Server address is required.'],
    [
      'login',
      { ...ok, address: 'https://x.example' },
      'Enter a host name, IPv4 or [IPv6] address, with an optional port.',
    ],
    ['login', { ...ok, username: '   ' }, 'Username is required.'],
    ['register', { ...ok, email: ' ' }, 'Email is required.'],
    ['register', { ...ok, email: 'a@nodot' }, 'Please enter a valid email address.'],
    ['login', { ...ok, password: '' }, 'Password is required.'],
    ['login', { ...ok, password: '1234567' }, 'Password must be at least 8 characters.'],
    ['login', { ...ok, email: 'bad' }, null],
    ['register', ok, null],
    ['login', { ...ok, address: 'chat.example:8443' }, null],
  ] as const)('%s %j → %s', (mode, fields, error) => {
    expect(validateMainForm(mode, fields)).toBe(error);
  });
});

describe('error mapping', () => {
  it.each([
    [new ApiClientError(409, 'EMAIL_TAKEN', 'x'), 'An account with this email already exists.'],
    [new ApiClientError(503, 'EMAIL_UNAVAILABLE', 'x'), 'Email delivery is not configured on this server.'],
    [new ApiClientError(429, 'UNKNOWN', 'x'), 'Too many attempts. Please slow down.'],
    [new ApiClientError(503, 'UNKNOWN', 'x'), 'Email delivery is not configured on this server.'],
    [new ApiClientError(401, 'INVALID_CREDENTIALS', 'x'), 'Invalid username or password.'],
    [new ApiClientError(404, 'NOT_FOUND', 'x'), 'User not found.'],
    [new ApiClientError(409, 'USERNAME_TAKEN', 'x'), 'This username is already taken.'],
    [new ApiClientError(500, 'UNKNOWN', 'x'), 'Server error. Please try again later.'],
    [new ApiClientError(400, 'BAD_CODE', 'Wrong code'), 'Wrong code'],
    [new Error('Invalid-credentials'), 'Invalid username or password.'],
    [new Error('Failed to fetch'), 'Could not connect to the server.'],
    [new Error('the username bob is taken'), 'This username is already taken.'],
    [new Error('odd'), 'odd'],
    ['text', 'text'],
  ])('%s', (err, text) => expect(signInErrorText(err)).toBe(text));
});

function form(over: Partial<LoginFormOptions> = {}) {
  const calls: string[] = [];
  const cb = (name: string) => vi.fn(async (...args: unknown[]) => void calls.push(`${name}:${args.join(',')}`));
  const options: LoginFormOptions = {
    onLogin: cb('login'),
    onRegister: cb('register'),
    onTotpSubmit: cb('totp'),
    onAutoLoginCancel: vi.fn(),
    onEmailSetupSubmit: cb('setup'),
    onEmailVerifySubmit: cb('verify'),
    onResendCode: cb('resend'),
    onForgotPasswordRequest: cb('forgot'),
    onForgotPasswordReset: cb('reset'),
    serverAddress: { initial: 'chat.example' },
    ...over,
  };
  const f = createLoginForm(options);
  f.mount(document.body);
  const field = (n: string) => document.querySelector<HTMLInputElement>(`[data-field="${n}"]`)!;
  const click = (sel: string) => document.querySelector<HTMLElement>(sel)!.click();
  return { f, calls, options, field, click };
}

describe('the form', () => {
  it('submits trimmed values, is busy while loading and ignores a second submit', async () => {
    let finish: () => void = () => undefined;
    const t = form({ onLogin: vi.fn(() => new Promise<void>((r) => (finish = r))) });
    expect(t.field('address').value).toBe('chat.example');
    t.field('username').value = '  ann ';
    t.field('password').value = 'password1';
    t.click('[data-testid="submit"]');
    t.click('[data-testid="submit"]');
    await vi.advanceTimersByTimeAsync(0);
    expect(t.options.onLogin).toHaveBeenCalledOnce();
    expect(t.options.onLogin).toHaveBeenCalledWith('ann', 'password1');
    const button = document.querySelector<HTMLButtonElement>('[data-testid="submit"]')!;
    expect([button.disabled, button.textContent!.trim(), t.field('address').disabled]).toEqual([
      true,
      'Logging in…',
      true,
    ]);
    finish();
  });

  it('shows a rejection mapped, and switching mode clears the error', async () => {
    const t = form({ onLogin: vi.fn(async () => Promise.reject(new ApiClientError(401, 'X', 'x'))) });
    t.field('username').value = 'ann';
    t.field('password').value = 'password1';
    t.click('[data-testid="submit"]');
    await vi.advanceTimersByTimeAsync(0);
    expect(document.querySelector('[data-testid="login-error"]')!.textContent).toBe('Invalid username or password.');
    t.click('[data-testid="mode"]');
    expect(document.querySelector('[data-testid="login-error"]')).toBeNull();
    expect(document.querySelector('.login-title')!.textContent).toBe('Register');
  });

  it('marks a bad two-factor code without calling back; a rejected code closes the overlay with the error', async () => {
    const t = form({ onTotpSubmit: vi.fn(async () => Promise.reject(new ApiClientError(400, 'BAD', 'Wrong code'))) });
    t.f.showTotp();
    t.field('totp-code').value = '12345a';
    t.click('[data-testid="totp-verify"]');
    expect(t.field('totp-code').classList.contains('invalid')).toBe(true);
    expect(t.options.onTotpSubmit).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(500);
    expect(t.field('totp-code').classList.contains('invalid')).toBe(false);
    t.field('totp-code').value = '123456';
    t.click('[data-testid="totp-verify"]');
    await vi.advanceTimersByTimeAsync(0);
    expect(t.f.getState()).toBe('error');
    expect(document.querySelector('[data-testid="login-error"]')!.textContent).toBe('Wrong code');
  });

  it('counts the shared resend cool-down down from 45 s and ignores clicks meanwhile', async () => {
    const t = form();
    t.f.showEmailVerify();
    const link = () => document.querySelector('[data-overlay="email-verify"] [data-testid="resend"]')!;
    (link() as HTMLElement).click();
    await vi.advanceTimersByTimeAsync(0);
    expect(link().textContent).toBe('Resend in 45s');
    (link() as HTMLElement).click();
    await vi.advanceTimersByTimeAsync(1000);
    expect(link().textContent).toBe('Resend in 44s');
    expect(t.calls.filter((c) => c.startsWith('resend'))).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(44_000);
    expect(link().textContent).toBe('Resend code');
  });

  it('fills remembered credentials and ticks Remember only with a password', () => {
    const t = form();
    t.f.setCredentials('ann');
    expect([t.field('username').value, t.f.getRememberPassword()]).toEqual(['ann', false]);
    t.f.setCredentials('ann', 'pw');
    expect([t.f.getPassword(), t.f.getRememberPassword()]).toEqual(['pw', true]);
  });

  it('shows each error in a new banner, so that its entry animation runs again', () => {
    const t = form();
    t.f.showError('one');
    const first = document.querySelector('[data-testid="login-error"]');
    t.f.showError('one');
    const second = document.querySelector('[data-testid="login-error"]');
    expect(second!.textContent).toBe('one');
    expect(second).not.toBe(first);
  });

  it('has no address field on the plain web page', () => {
    const t = form({ serverAddress: null });
    expect(document.querySelector('[data-field="address"]')).toBeNull();
    expect(t.f.getServerAddress()).toBeNull();
  });
});

describe('the connected overlay', () => {
  // h = h * 31 + code unit as a signed 32-bit integer, palette[|h| mod 8], worked out by hand:
  // "A" is 65 → 1; "ab" is 97 * 31 + 98 = 3105 → 1; "Halvo Test Server" wraps to -1496006435 → 3;
  // "Зоя" is 1040936 → 0.
  it.each([
    ['A', '#57f287'],
    ['ab', '#57f287'],
    ['Halvo Test Server', '#eb459e'],
    ['Зоя', '#5865f2'],
  ])('colours %j as %s', (name, colour) => {
    expect(serverColor(name)).toBe(colour);
    expect(SERVER_PALETTE).toContain(colour);
  });

  it('shows server texts as text and runs the ready callback 800 ms after markReady', async () => {
    const onReady = vi.fn();
    const o = createConnectedOverlay('<b>x</b>', 'u', '<img src=x onerror=alert(1)>', onReady);
    document.body.append(o.element);
    expect(o.element.querySelector('img, b')).toBeNull();
    expect(o.element.textContent).toContain('<img src=x onerror=alert(1)>');
    o.markReady();
    expect(o.element.textContent).toContain('Ready!');
    await vi.advanceTimersByTimeAsync(799);
    expect(onReady).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(onReady).toHaveBeenCalledOnce();
  });
});

describe('the reconnect banner', () => {
  it('counts a 3 second restart down to "Reconnecting..."', async () => {
    const b = createReconnectBanner();
    b.showRestart(3);
    const seen = [b.element.textContent];
    for (let i = 0; i < 3; i++) {
      await vi.advanceTimersByTimeAsync(1000);
      seen.push(b.element.textContent);
    }
    expect(seen).toEqual([
      'Server restarting in 3 seconds...',
      'Server restarting in 2 seconds...',
      'Server restarting in 1 seconds...',
      'Reconnecting...',
    ]);
  });

  it.each([[-1], [2.5], ['5'], [null], [Number.NaN]])('shows "Reconnecting..." at once for a delay of %j', (d) => {
    const b = createReconnectBanner();
    b.showRestart(d);
    expect([b.element.hidden, b.element.textContent]).toEqual([false, 'Reconnecting...']);
  });
});

describe('the certificate dialog', () => {
  it('shows its values as text, "Unknown" for a missing one, and decides once', () => {
    const onAccept = vi.fn();
    const onReject = vi.fn();
    const m = createCertMismatchModal({
      host: '<i>h</i>',
      storedFingerprint: '',
      newFingerprint: 'bb',
      onAccept,
      onReject,
    });
    m.mount(document.body);
    const text = (id: string) => document.querySelector(`[data-testid="${id}"]`)!.textContent;
    expect([text('cert-host'), text('cert-previous'), text('cert-current')]).toEqual(['<i>h</i>', 'Unknown', 'bb']);
    document.querySelector<HTMLElement>('[data-testid="cert-accept"]')!.click();
    expect(document.querySelector('[data-testid="cert-modal"]')).toBeNull();
    expect([onAccept.mock.calls.length, onReject.mock.calls.length]).toEqual([1, 0]);
  });

  it('a click on the backdrop disconnects', () => {
    const onReject = vi.fn();
    createCertMismatchModal({
      host: 'h',
      storedFingerprint: 'a',
      newFingerprint: 'b',
      onAccept: vi.fn(),
      onReject,
    }).mount(document.body);
    document.querySelector<HTMLElement>('.modal-overlay')!.click();
    expect(onReject).toHaveBeenCalledOnce();
  });
});

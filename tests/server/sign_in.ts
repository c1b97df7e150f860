// The sign-in routes under /api/v1/auth: login with its follow-up steps (a
// two-factor code, adding and verifying an e-mail address), sign-up and the
// password reset. A step token is good for its step's routes only, until the
// step completes; it is never a session token. Codes go to the mailbox,
// which tests read and the console prints.
import { randomBytes, randomInt } from 'node:crypto';
import { HttpError } from './http.ts';
import type { User, World } from './model.ts';

export const MIN_PASSWORD_LENGTH = 8;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export type MailPurpose = 'verify-email' | 'reset-password';

/** One mail the server sent: the code for an e-mail verification or a password reset. */
export interface Mail {
  to: string;
  username: string;
  purpose: MailPurpose;
  code: string;
}

/** What a test switches on the sign-in routes (read at each request). */
export interface SignInSwitches {
  /** Routes that send a mail answer 503 "EMAIL_UNAVAILABLE". */
  emailUnavailable?: boolean;
  /** After this many failed logins with one user name, its logins answer 429 "RATE_LIMITED". */
  loginFailureLimit?: number;
}

type StepKind = 'totp' | 'email' | 'reset';

interface Step {
  token: string;
  kind: StepKind;
  user: User;
  /** The e-mail address the step's code goes to (the e-mail step once it has one, the reset). */
  email?: string;
  /** The newest code mailed for this step. */
  code?: string;
}

/** Whose a bearer token is, as the request log shows it. */
export interface BearerOwner {
  user: string | null;
  kind: 'session' | 'step' | 'ended' | 'unknown';
}

type Body = Record<string, unknown>;

function text(body: Body, name: string): string {
  const value = body[name];
  if (typeof value !== 'string') throw new HttpError(400, 'BAD_REQUEST', `"${name}" must be a text`);
  return value;
}

function emailIn(body: Body): string {
  const email = text(body, 'email').trim();
  if (!EMAIL.test(email)) throw new HttpError(400, 'BAD_REQUEST', 'the e-mail address is not valid');
  return email;
}

function codeIn(body: Body): string {
  const code = text(body, 'code').trim();
  if (!/^\d{6}$/.test(code)) throw new HttpError(400, 'INVALID_CODE', 'the code must be 6 digits');
  return code;
}

function passwordRule(password: string): void {
  if (password.length < MIN_PASSWORD_LENGTH)
    throw new HttpError(400, 'BAD_REQUEST', `the password must have at least ${MIN_PASSWORD_LENGTH} characters`);
}

function sixDigits(): string {
  return String(randomInt(0, 1_000_000)).padStart(6, '0');
}

const wrongCode = () => new HttpError(400, 'INVALID_CODE', 'Invalid or expired code');

export class SignIn {
  /** The two-factor code of every account that asks for one, fixed for the server's run. */
  readonly totpCode = sixDigits();
  /** Every mail sent, oldest first. */
  readonly mailbox: Mail[] = [];
  private readonly steps = new Map<string, Step>();
  private readonly spentSteps = new Map<string, User>();
  private readonly failedLogins = new Map<string, number>();

  constructor(
    private readonly world: World,
    private readonly switches: () => SignInSwitches,
    private readonly onMail: (mail: Mail) => void,
  ) {}

  bearerOwner(token: string): BearerOwner {
    const session = this.world.session(token);
    if (session) return { user: session.user.username, kind: 'session' };
    const step = this.steps.get(token);
    if (step) return { user: step.user.username, kind: 'step' };
    const ended = this.world.endedSessionUser(token) ?? this.spentSteps.get(token);
    if (ended) return { user: ended.username, kind: 'ended' };
    return { user: null, kind: 'unknown' };
  }

  /** Drops every step of a user (a ban). */
  dropSteps(user: User): void {
    for (const [token, step] of this.steps) if (step.user === user) this.endStep(token);
  }

  /** POST /auth/login {username, password}. */
  login(body: Body): Body {
    const username = text(body, 'username');
    const password = text(body, 'password');
    const limit = this.switches().loginFailureLimit;
    const failed = this.failedLogins.get(username) ?? 0;
    if (limit !== undefined && failed >= limit)
      throw new HttpError(429, 'RATE_LIMITED', 'Too many failed logins, try again later');
    const user = this.world.userNamed(username);
    if (!user || user.password !== password) {
      this.failedLogins.set(username, failed + 1);
      throw new HttpError(401, 'INVALID_CREDENTIALS', 'Invalid username or password');
    }
    if (user.banned) throw new HttpError(403, 'BANNED', 'You have been banned');
    this.failedLogins.delete(username);
    return this.nextStep(user, true);
  }

  /** POST /auth/register {username, password, email, invite_code}. */
  register(body: Body): Body {
    const username = text(body, 'username').trim();
    const password = text(body, 'password');
    const email = emailIn(body);
    if (body.invite_code !== undefined) text(body, 'invite_code');
    if (username === '') throw new HttpError(400, 'BAD_REQUEST', 'the user name is empty');
    passwordRule(password);
    const lower = username.toLowerCase();
    if (this.world.users.some((u) => u.username.toLowerCase() === lower))
      throw new HttpError(409, 'USERNAME_TAKEN', 'This username is already taken');
    this.emailFree(email);
    this.mailRule();
    const user = this.world.addAccount(username, password, email);
    const step = this.openStep(user, 'email', email);
    this.mail(step, 'verify-email');
    return { requires_email_verification: true, partial_token: step.token };
  }

  /** POST /auth/verify-totp {code} with the two-factor step token. */
  verifyTotp(bearer: string | undefined, body: Body): Body {
    const step = this.step(bearer, ['totp']);
    if (codeIn(body) !== this.totpCode) throw wrongCode();
    this.endStep(step.token);
    return this.nextStep(step.user, false);
  }

  /** POST /auth/set-email {email} with the e-mail step token: mails a code to the address. */
  setEmail(bearer: string | undefined, body: Body): Body {
    const step = this.step(bearer, ['email']);
    const email = emailIn(body);
    this.emailFree(email, step.user);
    this.mailRule();
    step.email = email;
    this.mail(step, 'verify-email');
    return {};
  }

  /** POST /auth/verify-email {code} with the e-mail step token: the address is verified, a session starts. */
  verifyEmail(bearer: string | undefined, body: Body): Body {
    const step = this.step(bearer, ['email']);
    const code = codeIn(body);
    if (step.code === undefined) throw new HttpError(400, 'BAD_REQUEST', 'no code was sent yet: set an e-mail first');
    if (code !== step.code) throw wrongCode();
    step.user.email = step.email;
    step.user.emailVerified = true;
    this.endStep(step.token);
    return this.sessionAnswer(step.user);
  }

  /** POST /auth/resend-email-code with an e-mail step or reset token: a new code replaces the last. */
  resendEmailCode(bearer: string | undefined): Body {
    const step = this.step(bearer, ['email', 'reset']);
    if (step.email === undefined) throw new HttpError(400, 'BAD_REQUEST', 'no code was sent yet: set an e-mail first');
    this.mailRule();
    this.mail(step, step.kind === 'reset' ? 'reset-password' : 'verify-email');
    return {};
  }

  /** POST /auth/forgot-password {email}: mails a reset code; answers the reset token. */
  forgotPassword(body: Body): Body {
    const email = emailIn(body);
    this.mailRule();
    const lower = email.toLowerCase();
    const user = this.world.users.find((u) => u.email?.toLowerCase() === lower);
    if (!user || user.banned) throw new HttpError(404, 'NOT_FOUND', 'No account has this e-mail address');
    const step = this.openStep(user, 'reset', user.email);
    this.mail(step, 'reset-password');
    return { reset_token: step.token };
  }

  /** POST /auth/reset-password {code, new_password} with the reset token: sets the password, a session starts. */
  resetPassword(bearer: string | undefined, body: Body): Body {
    const step = this.step(bearer, ['reset']);
    const code = codeIn(body);
    const password = text(body, 'new_password');
    passwordRule(password);
    if (code !== step.code) throw wrongCode();
    step.user.password = password;
    // The code reached the address, which shows that it is the user's.
    step.user.emailVerified = true;
    this.endStep(step.token);
    return this.sessionAnswer(step.user);
  }

  /** What the login (or a completed step) answers next for the user. */
  private nextStep(user: User, askTwoFactor: boolean): Body {
    if (askTwoFactor && user.twoFactor) return { requires_2fa: true, partial_token: this.openStep(user, 'totp').token };
    if (user.emailRequired && user.email === undefined)
      return { requires_email_setup: true, partial_token: this.openStep(user, 'email').token };
    if (user.emailRequired && !user.emailVerified) {
      const step = this.openStep(user, 'email', user.email);
      // The code is sent when mail can be sent; the client may ask again (resend).
      if (!this.switches().emailUnavailable) this.mail(step, 'verify-email');
      return { requires_email_verification: true, partial_token: step.token };
    }
    return this.sessionAnswer(user);
  }

  private sessionAnswer(user: User): Body {
    const session = this.world.openSession(user);
    return { token: session.token, user: this.world.userRef(user) };
  }

  private openStep(user: User, kind: StepKind, email?: string): Step {
    const step: Step = { token: randomBytes(24).toString('hex'), kind, user, ...(email ? { email } : {}) };
    this.steps.set(step.token, step);
    return step;
  }

  private endStep(token: string): void {
    const step = this.steps.get(token);
    if (!step) return;
    this.steps.delete(token);
    this.spentSteps.set(token, step.user);
  }

  /** The step of the bearer token when it is one of `kinds`, or a 401. */
  private step(bearer: string | undefined, kinds: StepKind[]): Step {
    const step = bearer === undefined ? undefined : this.steps.get(bearer);
    if (!step || !kinds.includes(step.kind))
      throw new HttpError(
        401,
        'UNAUTHORIZED',
        bearer === undefined ? 'a step token is required' : 'the token is not valid for this step',
      );
    return step;
  }

  private emailFree(email: string, owner?: User): void {
    const lower = email.toLowerCase();
    if (this.world.users.some((u) => u !== owner && u.email?.toLowerCase() === lower))
      throw new HttpError(409, 'EMAIL_TAKEN', 'An account with this e-mail already exists');
  }

  private mailRule(): void {
    if (this.switches().emailUnavailable)
      throw new HttpError(503, 'EMAIL_UNAVAILABLE', 'Email delivery is not configured on this server');
  }

  private mail(step: Step, purpose: MailPurpose): void {
    step.code = sixDigits();
    const mail: Mail = { to: step.email!, username: step.user.username, purpose, code: step.code };
    this.mailbox.push(mail);
    this.onMail(mail);
  }
}

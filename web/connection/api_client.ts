// The page's one client of the chat server's REST interface: JSON under
// "/api/v1" and "/admin/api" with a bearer token. On the desktop requests go
// through the host's HTTP facility, which checks the server's certificate
// against the trust store; in the plain web page the web view's own fetch
// sends them to the page's origin.
//
// Every operation goes through one request path with one policy: the same
// headers, the same log lines, one error form (`ApiClientError` from the
// server's error body) and one rule for a refused session (status 401 calls
// the owner's hook, except on the direct requests that the catalogue marks,
// which leave the session alone).
import { createLogger, setLoggedSessionToken } from '../shell/logger';
import { hasNativeBridge, hostFetch, invokeCommand, listenEvent } from '../shell/native';
import type {
  CategoryPosition,
  ChannelType,
  ClientPlatform,
  DmChannelRecord,
  FriendEntry,
  Id,
  MemberTag,
  MessageAttachment,
  MusicTrack,
  Room,
  ServerTime,
  UserRef,
} from './protocol';

const log = createLogger('api');

export const REDACTED = '[redacted]';
export const HEALTH_CHECK_TIMEOUT_MS = 3000;
export const NOT_AVAILABLE_YET = 'not available yet';

export interface ApiConfig {
  /** Server address, "host" or "host:port". */
  host: string;
  /** Bearer token; absent or empty while signed out. */
  token?: string;
}

export class ApiClientError extends Error {
  override readonly name = 'ApiClientError';
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

type Label = 'API' | 'Admin API';
type Method = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';

/** One text segment of a path, so that "a&b", "#x" or "../x" stay one segment. */
export function pathSegment(value: string | number): string {
  const text = String(value);
  // "." and ".." would be folded away by URL parsing however they are written.
  if (text === '.' || text === '..') throw new Error(`invalid path segment "${text}"`);
  return encodeURIComponent(text);
}

/** The path with a query of the given parameters; those without a value are left out. */
export function withQuery(path: string, params: Array<[string, string | number | boolean | null | undefined]>): string {
  const query = new URLSearchParams();
  for (const [name, value] of params) {
    if (value !== undefined && value !== null) query.append(name, String(value));
  }
  const text = query.toString();
  return text ? `${path}?${text}` : path;
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

function asError(err: unknown): Error {
  return err instanceof Error ? err : new Error(String(err));
}

/** The server's {error, message} body, or "UNKNOWN" and the status text. */
async function errorFromResponse(response: Response): Promise<ApiClientError> {
  let code = 'UNKNOWN';
  let message = response.statusText;
  try {
    const body: unknown = JSON.parse(await response.text());
    if (body !== null && typeof body === 'object') {
      const { error, message: text } = body as { error?: unknown; message?: unknown };
      if (typeof error === 'string' && error !== '') code = error;
      if (typeof text === 'string' && text !== '') message = text;
    }
  } catch {
    /* not JSON: keep the defaults */
  }
  return new ApiClientError(response.status, code, message);
}

/** A 2xx body: undefined for 204 or an empty body, else its JSON. */
async function decodeBody<T>(response: Response): Promise<T> {
  if (response.status === 204) return undefined as T;
  const text = await response.text();
  if (text.trim() === '') return undefined as T;
  try {
    return JSON.parse(text) as T;
  } catch {
    throw new ApiClientError(response.status, 'UNKNOWN', 'the server answered with a body that is not JSON');
  }
}

/** One request, as every operation describes it to the request path. */
interface ApiRequest {
  method: Method;
  /** The path under the base ("/rooms"), with its query. */
  path: string;
  /** The admin base instead of the API base. */
  admin?: boolean;
  /** A full URL in place of base + path (the health check). */
  url?: string;
  /** Sent as JSON text. */
  body?: unknown;
  /** Sent as multipart/form-data, encoded by the page; no JSON content type then. */
  form?: FormData;
  /** The bearer of a sign-in step, in place of the session token. */
  stepToken?: string;
  /** A sign-in route before any token: no bearer at all. */
  noBearer?: boolean;
  signal?: AbortSignal | undefined;
  /** The path as logged, where the real one carries an invite code or push token. */
  logPath?: string;
  /** A direct request: a 401 raises the error but does not sign the user out. */
  keepsSessionOn401?: boolean;
  /** The answer's bytes as a blob of this type instead of decoded JSON. */
  blobType?: string;
  /** The error raised for a failing status, where the operation has its own form. */
  failure?: (error: ApiClientError) => Error;
}

// ---------------------------------------------------------------------------
// Result records read by callers

export interface LoginResult {
  token?: string;
  requires_2fa?: boolean;
  requires_email_setup?: boolean;
  requires_email_verification?: boolean;
  partial_token?: string;
}
export interface ResetPasswordResult {
  token: string;
  user: { username: string; [field: string]: unknown };
}
export interface AuthMe {
  email: string | null;
  email_verified: boolean;
  [field: string]: unknown;
}
export type PrivacyLevel = 'everyone' | 'friends' | 'nobody';
export interface PrivacySettings {
  calls: PrivacyLevel;
  dms: PrivacyLevel;
}
export interface UserStats {
  hourly_counts: number[];
  daily_counts: Array<{ date: string; count: number }>;
  mutual?: { reactions: number; replies: number };
  [field: string]: unknown;
}
export interface HistoryReaction {
  emoji: string;
  count: number;
  me: boolean;
  voters?: string[];
}
export interface HistoryMessage {
  id: Id;
  channel_id: Id;
  user: UserRef;
  content: string;
  reply_to: Id | null;
  attachments: MessageAttachment[];
  reactions: HistoryReaction[];
  pinned: boolean;
  edited_at: ServerTime | null;
  deleted: boolean;
  timestamp: ServerTime;
  forwarded_from?: { user_id: Id; username: string; avatar: string | null };
}
export interface MessagePage {
  messages: HistoryMessage[];
  has_more: boolean;
  has_more_after?: boolean;
}
export interface MessageQuery {
  before?: Id;
  after?: Id;
  around?: Id;
  limit?: number;
}
export interface ChannelStats {
  total_messages: number;
  image_count: number;
  video_count: number;
  audio_count: number;
  voice_count: number;
  file_count: number;
  link_count: number;
}
export interface SearchOptions {
  channelId?: Id | null;
  limit?: number | null;
}
export interface UploadResult {
  id: string;
  url: string;
  filename: string;
  [field: string]: unknown;
}
export interface UploadProgress {
  loaded: number;
  total: number | null;
}
export type ProgressCallback = (progress: UploadProgress) => void;
export interface MusicLibrary {
  tracks: MusicTrack[];
  can_manage: boolean;
}
export interface RoomInvite {
  code: string;
  [field: string]: unknown;
}
export interface AdminChannelBody {
  name: string;
  type: ChannelType;
  category: string;
  room_id?: Id;
}
export interface FriendLists {
  friends: FriendEntry[];
  incoming: FriendEntry[];
  outgoing: FriendEntry[];
}
export interface VapidKey {
  public_key: string;
  enabled: boolean;
}
export interface AvatarAnswer {
  avatar_url: string;
}
export interface ProfileBackgroundAnswer {
  profile_background_url: string;
}
export interface SignatureAnswer {
  signature: string;
}
/** One hit of the message search. */
export interface SearchResult {
  message_id: Id;
  channel_id: Id;
  channel_name: string;
  /** 0 for a direct conversation. */
  room_id: Id;
  room_name: string;
  user: { username: string; [field: string]: unknown };
  content: string;
  timestamp: ServerTime;
}
export interface SearchAnswer {
  results: SearchResult[];
}
export interface TrackList {
  tracks: MusicTrack[];
}
/** One past direct call. */
export interface CallEntry {
  user: UserRef;
  direction: 'outgoing' | 'incoming';
  /** "completed", "declined", or another word for a missed call. */
  status: string;
  started_at: ServerTime;
  duration_sec: number;
}
export interface CallHistory {
  calls: CallEntry[];
}
export interface FriendRequestAnswer {
  /** True when the request completed a friendship. */
  accepted?: boolean;
}
/** The signed-in user's own record. */
export interface OwnUser extends UserRef {
  [field: string]: unknown;
}
/** A record of the server that no view of the client reads member by member. */
export interface ServerRecord {
  [field: string]: unknown;
}
export interface HealthAnswer {
  status: string;
  [field: string]: unknown;
}

/** "up-", the time in milliseconds, "-" and up to six random base-36 characters. */
function newUploadId(): string {
  return `up-${Date.now()}-${Math.random().toString(36).slice(2, 8)}`;
}

export const UPLOAD_WITHOUT_ID = 'the server answered the upload without a file id';

/**
 * The server's record of an upload; one without an id would go out as an
 * empty attachment, so it fails instead.
 */
function requireUploadId(answer: unknown): UploadResult {
  if (answer === null || typeof answer !== 'object') throw new Error(UPLOAD_WITHOUT_ID);
  const record = answer as Partial<UploadResult>;
  if (typeof record.id !== 'string' || record.id === '') throw new Error(UPLOAD_WITHOUT_ID);
  return record as UploadResult;
}

/** The plain web page's upload of one file with progress, through a request object. */
function uploadWithProgress<T>(
  url: string,
  field: string,
  file: Blob,
  token: string | undefined,
  signal: AbortSignal | undefined,
  onProgress: ProgressCallback,
): Promise<T> {
  if (signal?.aborted) return Promise.reject(new ApiClientError(0, 'ABORTED', 'upload aborted'));
  return new Promise<T>((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    const onAbort = (): void => xhr.abort();
    const done = (): void => signal?.removeEventListener('abort', onAbort);
    xhr.open('POST', url);
    if (token) xhr.setRequestHeader('Authorization', 'Bearer ' + token);
    xhr.upload.onprogress = (e) => onProgress({ loaded: e.loaded, total: e.lengthComputable ? e.total : null });
    xhr.onload = () => {
      done();
      const status = xhr.status;
      const text = xhr.responseText;
      if (status >= 200 && status < 300) {
        try {
          resolve(JSON.parse(text) as T);
        } catch {
          reject(new ApiClientError(status, 'PARSE_ERROR', 'invalid upload response'));
        }
        return;
      }
      let code = 'UPLOAD_FAILED';
      let message = `upload failed (${status})`;
      try {
        const body: unknown = JSON.parse(text);
        if (body !== null && typeof body === 'object') {
          const { error, message: text2 } = body as { error?: unknown; message?: unknown };
          if (typeof error === 'string' && error !== '') code = error;
          if (typeof text2 === 'string' && text2 !== '') message = text2;
        }
      } catch {
        /* a body that is not JSON keeps the plain code and message */
      }
      reject(new ApiClientError(status, code, message));
    };
    xhr.onerror = () => {
      done();
      reject(new ApiClientError(0, 'NETWORK', 'upload network error'));
    };
    xhr.onabort = () => {
      done();
      reject(new ApiClientError(0, 'ABORTED', 'upload aborted'));
    };
    signal?.addEventListener('abort', onAbort, { once: true });
    const form = new FormData();
    form.append(field, file);
    xhr.send(form);
  });
}

export class ApiClient {
  private config: ApiConfig;

  constructor(
    config: ApiConfig,
    private readonly on401: (() => void) | null = null,
  ) {
    this.config = { ...config };
    if (config.token) setLoggedSessionToken(config.token);
  }

  /** Merges host and token; the token in use is also kept out of every log text. */
  setConfig(partial: Partial<ApiConfig>): void {
    if (partial.host !== undefined) this.config.host = partial.host;
    if ('token' in partial) {
      this.config.token = partial.token;
      setLoggedSessionToken(partial.token);
    }
  }

  /** A copy in which a set token reads "[redacted]". */
  getConfig(): ApiConfig {
    const copy: ApiConfig = { host: this.config.host };
    if (this.config.token) copy.token = REDACTED;
    return copy;
  }

  // -------------------------------------------------------------------------
  // The request path

  private apiBase(): string {
    return hasNativeBridge() ? `https://${this.config.host}/api/v1` : '/api/v1';
  }

  private adminBase(): string {
    return hasNativeBridge() ? `https://${this.config.host}/admin/api` : '/admin/api';
  }

  private transport(
    url: string,
    init: {
      method: Method;
      headers: Record<string, string>;
      body?: string | FormData;
      signal?: AbortSignal | undefined;
    },
  ): Promise<Response> {
    const { method, headers, body, signal } = init;
    if (hasNativeBridge()) {
      // A form goes as the FormData itself; the page's bindings encode it.
      return hostFetch(url, { method, headers, body: body ?? null, signal: signal ?? null, serverTrust: true });
    }
    const request: RequestInit = { method, headers };
    if (body !== undefined) request.body = body;
    if (signal) request.signal = signal;
    return fetch(url, request);
  }

  /**
   * Sends one request and reads its answer:
   * 1. headers: JSON content type unless a form is sent (the form sets its
   *    own), the bearer (the step token, else the session token when set);
   * 2. debug "→" and "←" lines with method, path and status; a transport
   *    failure is logged as "fetch failed" and raised as an Error;
   * 3. status 401 calls the owner's hook first, unless the request keeps
   *    the session;
   * 4. any status outside 200-299 is logged as "error" and raised as an
   *    `ApiClientError` from the error body;
   * 5. 204 or an empty body answer nothing, otherwise the decoded JSON (or
   *    the bytes as a blob).
   */
  private async request<T>(req: ApiRequest): Promise<T> {
    const label: Label = req.admin ? 'Admin API' : 'API';
    const url = req.url ?? (req.admin ? this.adminBase() : this.apiBase()) + req.path;
    const logPath = req.logPath ?? req.path;
    const { method, signal } = req;
    const headers: Record<string, string> = req.form ? {} : { 'Content-Type': 'application/json' };
    const token = req.noBearer ? undefined : (req.stepToken ?? this.config.token);
    if (token) headers['Authorization'] = 'Bearer ' + token;
    const body = req.form ?? (req.body === undefined ? undefined : JSON.stringify(req.body));

    log.debug(label + ' →', { method, path: logPath });
    let response: Response;
    try {
      response = await this.transport(url, { method, headers, body, signal });
    } catch (err) {
      log.error(label + ' fetch failed', { method, path: logPath, error: errorText(err) });
      throw asError(err);
    }
    log.debug(label + ' ←', { method, path: logPath, status: response.status });

    if (response.status === 401 && !req.keepsSessionOn401) this.on401?.();
    if (!response.ok) {
      const error = await errorFromResponse(response);
      log.warn(label + ' error', {
        method,
        path: logPath,
        status: error.status,
        code: error.code,
        message: error.message,
      });
      throw req.failure ? req.failure(error) : error;
    }
    if (req.blobType !== undefined) return new Blob([await response.arrayBuffer()], { type: req.blobType }) as T;
    return decodeBody<T>(response);
  }

  private api<T>(method: Method, path: string, opts: Omit<ApiRequest, 'method' | 'path'> = {}): Promise<T> {
    return this.request<T>({ ...opts, method, path });
  }

  private admin<T>(method: Method, path: string, opts: Omit<ApiRequest, 'method' | 'path' | 'admin'> = {}): Promise<T> {
    return this.request<T>({ ...opts, method, path, admin: true });
  }

  /** A sign-in step after the password: the bearer is the caller's step token. */
  private step<T>(path: string, stepToken: string, body: unknown, signal?: AbortSignal): Promise<T> {
    // Never the session token in its place, and never an empty bearer.
    if (typeof stepToken !== 'string' || stepToken === '') {
      return Promise.reject(new Error('a sign-in step needs its step token'));
    }
    return this.request<T>({ method: 'POST', path, stepToken, body, signal });
  }

  /** A request of the catalogue's direct kind: a 401 leaves the session alone. */
  private direct<T>(method: Method, path: string, opts: Omit<ApiRequest, 'method' | 'path'> = {}): Promise<T> {
    return this.request<T>({ ...opts, method, path, keepsSessionOn401: true });
  }

  /**
   * A form of one file under the given field name, sent as a direct POST. In
   * the plain web page a progress callback sends it with a request object
   * that reports the bytes sent; the desktop's form path reports none.
   */
  private upload<T>(
    path: string,
    field: string,
    file: Blob,
    signal?: AbortSignal,
    onProgress?: ProgressCallback,
  ): Promise<T> {
    if (onProgress && !hasNativeBridge()) {
      return uploadWithProgress<T>(this.apiBase() + path, field, file, this.config.token, signal, onProgress);
    }
    const form = new FormData();
    form.append(field, file);
    return this.direct<T>('POST', path, { form, signal });
  }

  // -------------------------------------------------------------------------
  // Sign-in
  login(username: string, password: string, signal?: AbortSignal): Promise<LoginResult> {
    return this.api('POST', '/auth/login', { body: { username, password }, signal, noBearer: true });
  }

  register(
    username: string,
    password: string,
    email: string,
    signal?: AbortSignal,
  ): Promise<{ partial_token: string }> {
    return this.api('POST', '/auth/register', {
      body: { username, password, email, invite_code: '' },
      signal,
      noBearer: true,
    });
  }

  verifyTotp(partialToken: string, code: string, signal?: AbortSignal): Promise<LoginResult> {
    return this.step('/auth/verify-totp', partialToken, { code }, signal);
  }

  setEmail(partialToken: string, email: string, signal?: AbortSignal): Promise<void> {
    return this.step('/auth/set-email', partialToken, { email }, signal);
  }

  verifyEmailCode(partialToken: string, code: string, signal?: AbortSignal): Promise<{ token: string }> {
    return this.step('/auth/verify-email', partialToken, { code }, signal);
  }

  resendEmailCode(partialToken: string, signal?: AbortSignal): Promise<void> {
    return this.step('/auth/resend-email-code', partialToken, undefined, signal);
  }

  forgotPassword(email: string, signal?: AbortSignal): Promise<{ reset_token: string }> {
    return this.api('POST', '/auth/forgot-password', { body: { email }, signal, noBearer: true });
  }

  resetPassword(
    resetToken: string,
    code: string,
    newPassword: string,
    signal?: AbortSignal,
  ): Promise<ResetPasswordResult> {
    return this.step('/auth/reset-password', resetToken, { code, new_password: newPassword }, signal);
  }

  logout(signal?: AbortSignal): Promise<void> {
    return this.api('POST', '/auth/logout', { signal });
  }

  getAuthMe(signal?: AbortSignal): Promise<AuthMe> {
    return this.api('GET', '/auth/me', { signal });
  }

  deleteAccount(password: string, signal?: AbortSignal): Promise<void> {
    return this.api('DELETE', '/auth/account', { body: { password }, signal });
  }

  // -------------------------------------------------------------------------
  // The own account
  getMe(signal?: AbortSignal): Promise<OwnUser> {
    return this.api('GET', '/users/me', { signal });
  }

  updateProfile(
    fields: { username: string },
    signal?: AbortSignal,
  ): Promise<{ username: string; [field: string]: unknown }> {
    return this.api('PATCH', '/users/me', { body: { username: fields.username }, signal });
  }

  changePassword(currentPassword: string, newPassword: string, signal?: AbortSignal): Promise<void> {
    return this.api('PUT', '/users/me/password', {
      body: { current_password: currentPassword, new_password: newPassword },
      signal,
    });
  }

  requestEmailChange(email: string, signal?: AbortSignal): Promise<void> {
    return this.api('POST', '/users/me/email', { body: { email }, signal });
  }

  confirmEmailChange(code: string, signal?: AbortSignal): Promise<void> {
    return this.api('POST', '/users/me/email/confirm', { body: { code }, signal });
  }

  enableTotp(password: string, signal?: AbortSignal): Promise<ServerRecord> {
    return this.api('POST', '/users/me/totp/enable', { body: { password }, signal });
  }

  confirmTotp(password: string, code: string, signal?: AbortSignal): Promise<ServerRecord> {
    return this.api('POST', '/users/me/totp/confirm', { body: { password, code }, signal });
  }

  disableTotp(password: string, signal?: AbortSignal): Promise<void> {
    return this.api('DELETE', '/users/me/totp', { body: { password }, signal });
  }

  getSessions(signal?: AbortSignal): Promise<ServerRecord[]> {
    return this.api('GET', '/users/me/sessions', { signal });
  }

  async revokeSession(sessionId: string | number, signal?: AbortSignal): Promise<void> {
    return this.api('DELETE', `/users/me/sessions/${pathSegment(sessionId)}`, { signal });
  }

  uploadAvatar(file: Blob, signal?: AbortSignal): Promise<AvatarAnswer> {
    return this.upload('/users/me/avatar', 'avatar', file, signal);
  }

  async removeAvatar(signal?: AbortSignal): Promise<void> {
    await this.direct('DELETE', '/users/me/avatar', { signal });
  }

  uploadProfileBackground(file: Blob, signal?: AbortSignal): Promise<ProfileBackgroundAnswer> {
    return this.upload('/users/me/profile_background', 'profile_background', file, signal);
  }

  async removeProfileBackground(signal?: AbortSignal): Promise<void> {
    await this.direct('DELETE', '/users/me/profile_background', { signal });
  }

  updateSignature(signature: string, signal?: AbortSignal): Promise<SignatureAnswer> {
    return this.direct('PUT', '/users/me/signature', { body: { signature }, signal });
  }

  async removeSignature(signal?: AbortSignal): Promise<void> {
    await this.direct('DELETE', '/users/me/signature', { signal });
  }

  getPrivacy(signal?: AbortSignal): Promise<PrivacySettings> {
    return this.api('GET', '/users/me/privacy', { signal });
  }

  setPrivacy(settings: PrivacySettings, signal?: AbortSignal): Promise<void> {
    return this.api('PUT', '/users/me/privacy', { body: { calls: settings.calls, dms: settings.dms }, signal });
  }

  // -------------------------------------------------------------------------
  // Other users: tags and statistics
  addTag(userId: Id, roomId: Id, label: string, color: string, signal?: AbortSignal): Promise<MemberTag> {
    const path = withQuery(`/users/${pathSegment(userId)}/tags`, [['room_id', roomId]]);
    return this.direct('POST', path, { body: { label, color }, signal });
  }

  async removeTag(userId: Id, tagId: Id, signal?: AbortSignal): Promise<void> {
    await this.direct('DELETE', `/users/${pathSegment(userId)}/tags/${pathSegment(tagId)}`, { signal });
  }

  /** Fails with the message "stats fetch failed: <status>". */
  getUserStats(userId: Id, roomId?: Id | null, signal?: AbortSignal): Promise<UserStats> {
    const path = withQuery(`/users/${pathSegment(userId)}/stats`, [['room_id', roomId]]);
    return this.direct('GET', path, {
      signal,
      failure: (e) => new ApiClientError(e.status, e.code, 'stats fetch failed: ' + e.status),
    });
  }

  // -------------------------------------------------------------------------
  // Channels: messages, pins and search
  getMessages(channelId: Id, query: MessageQuery = {}, signal?: AbortSignal): Promise<MessagePage> {
    const path = withQuery(`/channels/${pathSegment(channelId)}/messages`, [
      ['before', query.before],
      ['after', query.after],
      ['around', query.around],
      ['limit', query.limit],
    ]);
    return this.api('GET', path, { signal });
  }

  getChannelStats(channelId: Id, signal?: AbortSignal): Promise<ChannelStats> {
    return this.api('GET', `/channels/${pathSegment(channelId)}/stats`, { signal });
  }

  getPins(channelId: Id, signal?: AbortSignal): Promise<{ messages: HistoryMessage[] }> {
    return this.api('GET', `/channels/${pathSegment(channelId)}/pins`, { signal });
  }

  pinMessage(channelId: Id, messageId: Id, signal?: AbortSignal): Promise<void> {
    return this.api('POST', `/channels/${pathSegment(channelId)}/pins/${pathSegment(messageId)}`, { signal });
  }

  unpinMessage(channelId: Id, messageId: Id, signal?: AbortSignal): Promise<void> {
    return this.api('DELETE', `/channels/${pathSegment(channelId)}/pins/${pathSegment(messageId)}`, { signal });
  }

  search(q: string, opts: SearchOptions = {}, signal?: AbortSignal): Promise<SearchAnswer> {
    const path = withQuery('/search', [
      ['q', q],
      ['channel_id', opts.channelId],
      ['limit', opts.limit],
    ]);
    return this.api('GET', path, { signal });
  }

  // -------------------------------------------------------------------------
  // Uploads
  /**
   * Uploads a file the page holds as form field "file". In the plain web page
   * a progress callback gets the bytes sent; on the desktop no progress is
   * reported on this path. An answer without an id fails.
   */
  async uploadFile(file: Blob, signal?: AbortSignal, onProgress?: ProgressCallback): Promise<UploadResult> {
    return requireUploadId(await this.upload<unknown>('/uploads', 'file', file, signal, onProgress));
  }

  /**
   * Has the host upload a local file (desktop only), with its progress events
   * for this upload alone. Fails with the host's error text, or when the
   * answer has no id.
   */
  async uploadFileByPath(path: string, onProgress?: ProgressCallback): Promise<UploadResult> {
    const uploadId = newUploadId();
    let stop: (() => void) | null = null;
    if (onProgress) {
      stop = await listenEvent<unknown>('upload-progress', ({ payload }) => {
        if (payload === null || typeof payload !== 'object') return;
        const p = payload as { id?: unknown; uploaded?: unknown; total?: unknown };
        if (p.id !== uploadId || typeof p.uploaded !== 'number') return;
        onProgress({ loaded: p.uploaded, total: typeof p.total === 'number' ? p.total : null });
      });
    }
    try {
      const answer = await invokeCommand<unknown>('upload_file_native', {
        filePath: path,
        uploadUrl: this.apiBase() + '/uploads',
        token: this.config.token ?? '',
        uploadId,
      });
      return requireUploadId(answer);
    } finally {
      stop?.();
    }
  }

  // -------------------------------------------------------------------------
  // Music
  async listMusicLibrary(channelId: Id, signal?: AbortSignal): Promise<MusicLibrary> {
    const path = withQuery('/music/tracks', [
      ['channel_id', channelId],
      ['limit', 5000],
    ]);
    const answer = await this.api<{ tracks?: MusicTrack[]; can_manage?: unknown } | undefined>('GET', path, { signal });
    return { tracks: Array.isArray(answer?.tracks) ? answer.tracks : [], can_manage: answer?.can_manage === true };
  }

  uploadMusicTrack(
    channelId: Id,
    file: Blob,
    signal?: AbortSignal,
    onProgress?: ProgressCallback,
  ): Promise<MusicTrack> {
    const path = withQuery('/music/tracks', [['channel_id', channelId]]);
    return this.upload(path, 'file', file, signal, onProgress);
  }

  deleteMusicTrack(trackId: Id, signal?: AbortSignal): Promise<void> {
    return this.api('DELETE', `/music/tracks/${pathSegment(trackId)}`, { signal });
  }

  addServerMusicFromCatalog(channelId: Id, trackId: Id, signal?: AbortSignal): Promise<MusicTrack> {
    const path = withQuery('/music/tracks/from-catalog', [['channel_id', channelId]]);
    return this.api('POST', path, { body: { track_id: trackId }, signal });
  }

  listMusicCatalog(channelId?: Id | null, signal?: AbortSignal): Promise<TrackList> {
    return this.api('GET', withQuery('/music/catalog', [['channel_id', channelId]]), { signal });
  }

  listMyMusic(signal?: AbortSignal): Promise<TrackList> {
    return this.api('GET', '/music/me/tracks', { signal });
  }

  uploadMyMusicTrack(file: Blob, signal?: AbortSignal, onProgress?: ProgressCallback): Promise<MusicTrack> {
    return this.upload('/music/me/tracks', 'file', file, signal, onProgress);
  }

  deleteMyMusicTrack(trackId: Id, signal?: AbortSignal): Promise<void> {
    return this.api('DELETE', `/music/me/tracks/${pathSegment(trackId)}`, { signal });
  }

  addMyMusicFromCatalog(trackId: Id, signal?: AbortSignal): Promise<MusicTrack> {
    return this.api('POST', '/music/me/tracks/from-catalog', { body: { track_id: trackId }, signal });
  }

  recordMusicPlay(trackId: Id, signal?: AbortSignal): Promise<void> {
    return this.api('POST', '/music/me/plays', { body: { track_id: trackId }, signal });
  }

  /** The track's file as a blob of type "audio/ogg". */
  fetchMusicTrack(trackId: Id, signal?: AbortSignal): Promise<Blob> {
    return this.direct('GET', `/music/tracks/${pathSegment(trackId)}/file`, { signal, blobType: 'audio/ogg' });
  }

  // -------------------------------------------------------------------------
  // Rooms and their members
  listRooms(signal?: AbortSignal): Promise<Room[]> {
    return this.api('GET', '/rooms', { signal });
  }

  createRoom(name: string, description = '', signal?: AbortSignal): Promise<Room> {
    return this.api('POST', '/rooms', { body: { name, description }, signal });
  }

  async joinRoom(code: string, signal?: AbortSignal): Promise<Room> {
    return this.api('POST', `/rooms/join/${pathSegment(code)}`, { signal, logPath: `/rooms/join/${REDACTED}` });
  }

  async getRoomInvitePreview(code: string, signal?: AbortSignal): Promise<ServerRecord> {
    return this.api('GET', `/rooms/join/${pathSegment(code)}`, { signal, logPath: `/rooms/join/${REDACTED}` });
  }

  updateRoom(roomId: Id, fields: Partial<Pick<Room, 'name' | 'description'>>, signal?: AbortSignal): Promise<void> {
    return this.api('PATCH', `/rooms/${pathSegment(roomId)}`, { body: { ...fields }, signal });
  }

  deleteRoom(roomId: Id, signal?: AbortSignal): Promise<void> {
    return this.api('DELETE', `/rooms/${pathSegment(roomId)}`, { signal });
  }

  uploadRoomAvatar(roomId: Id, file: Blob, signal?: AbortSignal): Promise<AvatarAnswer> {
    return this.upload(`/rooms/${pathSegment(roomId)}/avatar`, 'avatar', file, signal);
  }

  removeRoomAvatar(roomId: Id, signal?: AbortSignal): Promise<void> {
    return this.api('DELETE', `/rooms/${pathSegment(roomId)}/avatar`, { signal });
  }

  getRoomInvites(roomId: Id, signal?: AbortSignal): Promise<RoomInvite[]> {
    return this.api('GET', `/rooms/${pathSegment(roomId)}/invites`, { signal });
  }

  createRoomInvite(roomId: Id, body: Record<string, unknown> = {}, signal?: AbortSignal): Promise<RoomInvite> {
    return this.api('POST', `/rooms/${pathSegment(roomId)}/invites`, { body, signal });
  }

  async revokeRoomInvite(roomId: Id, code: string, signal?: AbortSignal): Promise<void> {
    const room = pathSegment(roomId);
    return this.api('DELETE', `/rooms/${room}/invites/${pathSegment(code)}`, {
      signal,
      logPath: `/rooms/${room}/invites/${REDACTED}`,
    });
  }

  changeRoomMemberRole(roomId: Id, userId: Id, role: string, signal?: AbortSignal): Promise<void> {
    return this.api('PATCH', `/rooms/${pathSegment(roomId)}/members/${pathSegment(userId)}`, {
      body: { role },
      signal,
    });
  }

  kickRoomMember(roomId: Id, userId: Id, signal?: AbortSignal): Promise<void> {
    return this.api('DELETE', `/rooms/${pathSegment(roomId)}/members/${pathSegment(userId)}`, { signal });
  }

  banRoomMember(roomId: Id, userId: Id, reason = '', signal?: AbortSignal): Promise<void> {
    return this.api('POST', `/rooms/${pathSegment(roomId)}/bans/${pathSegment(userId)}`, { body: { reason }, signal });
  }

  // -------------------------------------------------------------------------
  // Administration: channels, categories and users
  adminCreateChannel(body: AdminChannelBody, signal?: AbortSignal): Promise<void> {
    const sent: Record<string, unknown> = { name: body.name, type: body.type, category: body.category };
    if (body.room_id !== undefined) sent.room_id = body.room_id;
    return this.admin('POST', '/channels', { body: sent, signal });
  }

  adminUpdateChannel(
    channelId: Id,
    body: { name: string } | { position: number },
    signal?: AbortSignal,
  ): Promise<void> {
    return this.admin('PATCH', `/channels/${pathSegment(channelId)}`, { body: { ...body }, signal });
  }

  adminDeleteChannel(channelId: Id, signal?: AbortSignal): Promise<void> {
    return this.admin('DELETE', `/channels/${pathSegment(channelId)}`, { signal });
  }

  async adminRenameCategory(name: string, newName: string, roomId?: Id | null, signal?: AbortSignal): Promise<void> {
    return this.admin('PATCH', `/categories/${pathSegment(name)}`, {
      body: { new_name: newName, room_id: roomId ?? 0 },
      signal,
    });
  }

  async adminDeleteCategory(name: string, roomId?: Id | null, signal?: AbortSignal): Promise<void> {
    const path = withQuery(`/categories/${pathSegment(name)}`, [['room_id', roomId ?? 0]]);
    return this.admin('DELETE', path, { signal });
  }

  adminReorderCategories(positions: CategoryPosition[], roomId?: Id | null, signal?: AbortSignal): Promise<void> {
    return this.admin('PUT', '/categories/reorder', {
      body: { positions: positions.map((p) => ({ name: p.name, position: p.position })), room_id: roomId ?? 0 },
      signal,
    });
  }

  adminKickMember(userId: Id, signal?: AbortSignal): Promise<void> {
    return this.admin('DELETE', `/users/${pathSegment(userId)}/sessions`, { signal });
  }

  adminBanMember(userId: Id, reason = '', signal?: AbortSignal): Promise<void> {
    return this.admin('PATCH', `/users/${pathSegment(userId)}`, { body: { banned: true, ban_reason: reason }, signal });
  }

  adminChangeRole(userId: Id, roleId: Id, signal?: AbortSignal): Promise<void> {
    return this.admin('PATCH', `/users/${pathSegment(userId)}`, { body: { role_id: roleId }, signal });
  }

  // -------------------------------------------------------------------------
  // Direct messages and calls
  createDm(recipientId: Id, signal?: AbortSignal): Promise<DmChannelRecord> {
    return this.api('POST', '/dms', { body: { recipient_id: recipientId }, signal });
  }

  closeDm(channelId: Id, signal?: AbortSignal): Promise<void> {
    return this.api('DELETE', `/dms/${pathSegment(channelId)}`, { signal });
  }

  getDmChannels(signal?: AbortSignal): Promise<DmChannelRecord[]> {
    return this.api('GET', '/dms', { signal });
  }

  listCalls(limit = 50, offset = 0, signal?: AbortSignal): Promise<CallHistory> {
    const path = withQuery('/calls', [
      ['limit', limit],
      ['offset', offset],
    ]);
    return this.api('GET', path, { signal });
  }

  // -------------------------------------------------------------------------
  // Friends
  getFriends(signal?: AbortSignal): Promise<FriendLists> {
    return this.api('GET', '/friends', { signal });
  }

  sendFriendRequest(body: { user_id: Id } | { username: string }, signal?: AbortSignal): Promise<FriendRequestAnswer> {
    return this.api('POST', '/friends/requests', { body: { ...body }, signal });
  }

  acceptFriendRequest(userId: Id, signal?: AbortSignal): Promise<void> {
    return this.api('POST', `/friends/requests/${pathSegment(userId)}/accept`, { signal });
  }

  declineFriendRequest(userId: Id, signal?: AbortSignal): Promise<void> {
    return this.api('POST', `/friends/requests/${pathSegment(userId)}/decline`, { signal });
  }

  removeFriend(userId: Id, signal?: AbortSignal): Promise<void> {
    return this.api('DELETE', `/friends/${pathSegment(userId)}`, { signal });
  }

  // -------------------------------------------------------------------------
  // Voice
  getVoiceCredentials(signal?: AbortSignal): Promise<ServerRecord> {
    return this.api('GET', '/voice/credentials', { signal });
  }

  // -------------------------------------------------------------------------
  // Push
  getVapidPublicKey(signal?: AbortSignal): Promise<VapidKey> {
    return this.api('GET', '/push/vapid-public-key', { signal });
  }

  registerPushToken(token: string, platform: ClientPlatform, signal?: AbortSignal): Promise<void> {
    return this.api('POST', '/push/token', { body: { token, platform }, signal });
  }

  async unregisterPushToken(token: string, signal?: AbortSignal): Promise<void> {
    return this.api('DELETE', `/push/token/${pathSegment(token)}`, { signal, logPath: `/push/token/${REDACTED}` });
  }

  // -------------------------------------------------------------------------
  // Server invites, emoji and sounds
  getInvites(signal?: AbortSignal): Promise<RoomInvite[]> {
    return this.api('GET', '/invites', { signal });
  }

  createInvite(body: Record<string, unknown>, signal?: AbortSignal): Promise<RoomInvite> {
    return this.api('POST', '/invites', { body, signal });
  }

  async revokeInvite(code: string, signal?: AbortSignal): Promise<void> {
    return this.api('DELETE', `/invites/${pathSegment(code)}`, { signal, logPath: `/invites/${REDACTED}` });
  }

  getEmoji(signal?: AbortSignal): Promise<ServerRecord[]> {
    return this.api('GET', '/emoji', { signal });
  }

  async deleteEmoji(emojiId: string | number, signal?: AbortSignal): Promise<void> {
    return this.api('DELETE', `/emoji/${pathSegment(emojiId)}`, { signal });
  }

  getSounds(signal?: AbortSignal): Promise<ServerRecord[]> {
    return this.api('GET', '/sounds', { signal });
  }

  async deleteSound(soundId: string | number, signal?: AbortSignal): Promise<void> {
    return this.api('DELETE', `/sounds/${pathSegment(soundId)}`, { signal });
  }

  // -------------------------------------------------------------------------
  // Health
  /**
   * GET "https://" + host + "/api/v1/health", in every shell. Gives up after
   * `timeoutMs`; a failing status or no answer in time raises
   * ApiClientError(status or 0, "HEALTH_CHECK_FAILED", "Health check failed").
   */
  async getHealth(
    host: string = this.config.host,
    timeoutMs = HEALTH_CHECK_TIMEOUT_MS,
    signal?: AbortSignal,
  ): Promise<HealthAnswer> {
    const failed = (status: number) => new ApiClientError(status, 'HEALTH_CHECK_FAILED', 'Health check failed');
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, timeoutMs);
    const onAbort = (): void => controller.abort();
    if (signal?.aborted) controller.abort();
    else signal?.addEventListener('abort', onAbort, { once: true });
    const path = '/api/v1/health';
    try {
      return await this.direct<HealthAnswer>('GET', path, {
        url: `https://${host}${path}`,
        signal: controller.signal,
        failure: (e) => failed(e.status),
      });
    } catch (err) {
      if (timedOut) throw failed(0);
      throw err;
    } finally {
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
    }
  }
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { addLogListener, createLogger, setLoggedSessionToken, type LogEntry } from '../shell/logger';
import { hostFetch } from '../shell/native';
import { ApiClient, ApiClientError, pathSegment, UPLOAD_WITHOUT_ID } from './api_client';
import { FakeHost } from '../shell/testing/fake_host';

// The host's fetch runs as it is; the calls are recorded to see what the
// client hands it.
vi.mock('../shell/native', async (importOriginal) => {
  const real = await importOriginal<typeof import('../shell/native')>();
  return { ...real, hostFetch: vi.fn(real.hostFetch) };
});

const TOKEN = 'BEARER-TOKEN-91c2';
const HOST = 'chat.example:8443';

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

let sent: Sent[];
let answer: (req: Sent) => Response | Promise<Response>;
let logs: LogEntry[];
let stopLogs: () => void;

function json(status: number, body: unknown, statusText = ''): Response {
  return new Response(body === undefined ? null : JSON.stringify(body), { status, statusText });
}

beforeEach(() => {
  for (const level of ['debug', 'info', 'warn', 'error'] as const)
    vi.spyOn(console, level).mockImplementation(() => {});
  sent = [];
  answer = () => json(200, {});
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((v, k) => (headers[k.toLowerCase()] = v));
    const req = { url, method: init.method ?? 'GET', headers, body: init.body };
    sent.push(req);
    return answer(req);
  });
  logs = [];
  stopLogs = addLogListener((e) => logs.push(e));
});

afterEach(() => {
  stopLogs();
  setLoggedSessionToken(null);
  vi.mocked(hostFetch).mockClear();
  vi.unstubAllGlobals();
  FakeHost.uninstall();
  vi.useRealTimers();
});

/** How the server reads the request: path segments and query parameters decoded. */
function asServerSees(url: string): { segments: string[]; query: Record<string, string> } {
  const parsed = new URL(url, 'https://page.example');
  return {
    segments: parsed.pathname.split('/').filter(Boolean).map(decodeURIComponent),
    query: Object.fromEntries(parsed.searchParams),
  };
}

describe('request form', () => {
  it('in the plain web page sends JSON with the bearer to relative URLs, whatever host is configured', async () => {
    const api = new ApiClient({ host: HOST, token: TOKEN });
    await api.createRoom('Room', 'd');
    await api.adminDeleteChannel(4);
    expect(sent.map((r) => [r.method, r.url])).toEqual([
      ['POST', '/api/v1/rooms'],
      ['DELETE', '/admin/api/channels/4'],
    ]);
    expect(sent[0]!.headers).toEqual({ 'content-type': 'application/json', authorization: 'Bearer ' + TOKEN });
    expect(JSON.parse(sent[0]!.body as string)).toEqual({ name: 'Room', description: 'd' });
    expect(sent[1]!.body).toBeUndefined();
  });

  it('sends no Authorization header while signed out, and uses a token set later', async () => {
    const api = new ApiClient({ host: HOST });
    await api.listRooms();
    api.setConfig({ token: TOKEN });
    await api.listRooms();
    expect(sent.map((r) => r.headers.authorization)).toEqual([undefined, 'Bearer ' + TOKEN]);
  });

  it('on the desktop goes through the host to https://host, asking for the trust-store check', async () => {
    const host = new FakeHost().install();
    host.handle('plugin:http|fetch', () => ({ status: 200, statusText: 'OK', headers: [], bodyBase64: btoa('[]') }));
    const api = new ApiClient({ host: HOST, token: TOKEN });
    expect(await api.listRooms()).toEqual([]);
    const req = host.callsOf('plugin:http|fetch')[0]!;
    expect(req).toMatchObject({ url: 'https://chat.example:8443/api/v1/rooms', method: 'GET', serverTrust: true });
    const headers = Object.fromEntries((req.headers as Array<[string, string]>).map(([n, v]) => [n.toLowerCase(), v]));
    expect(headers.authorization).toBe('Bearer ' + TOKEN);
    expect(sent).toEqual([]);
  });

  it('hides the token in getConfig', () => {
    expect(new ApiClient({ host: HOST, token: TOKEN }).getConfig()).toEqual({ host: HOST, token: '[redacted]' });
    expect(new ApiClient({ host: HOST }).getConfig()).toEqual({ host: HOST });
  });

  it('sends the step token, not the configured one, on sign-in steps', async () => {
    const api = new ApiClient({ host: HOST, token: TOKEN });
    await api.verifyTotp('PARTIAL-1', '123456');
    expect(sent[0]!.headers.authorization).toBe('Bearer PARTIAL-1');
    expect(sent[0]!.url).toBe('/api/v1/auth/verify-totp');
  });

  it('sends no bearer on the sign-in routes, and never an empty step bearer', async () => {
    const api = new ApiClient({ host: HOST, token: TOKEN });
    await api.login('u', 'p');
    await api.register('u', 'p', 'e@x.y');
    await api.forgotPassword('e@x.y');
    expect(sent.map((r) => [r.url, r.headers.authorization])).toEqual([
      ['/api/v1/auth/login', undefined],
      ['/api/v1/auth/register', undefined],
      ['/api/v1/auth/forgot-password', undefined],
    ]);
    await expect(api.verifyTotp('', '123456')).rejects.toThrow('step token');
    await expect(api.resetPassword('', '123456', 'longpassword')).rejects.toThrow('step token');
    expect(sent).toHaveLength(3);
  });
});

describe('paths and queries carry user text unchanged', () => {
  const cases: Array<
    [string, (api: ApiClient, text: string) => Promise<unknown>, (seen: ReturnType<typeof asServerSees>) => unknown]
  > = [
    ['joinRoom', (api, t) => api.joinRoom(t), (s) => s.segments[4]],
    ['getRoomInvitePreview', (api, t) => api.getRoomInvitePreview(t), (s) => s.segments[4]],
    ['revokeRoomInvite', (api, t) => api.revokeRoomInvite(7, t), (s) => s.segments[5]],
    ['revokeInvite', (api, t) => api.revokeInvite(t), (s) => s.segments[3]],
    ['adminRenameCategory', (api, t) => api.adminRenameCategory(t, 'new'), (s) => s.segments[3]],
    ['adminDeleteCategory', (api, t) => api.adminDeleteCategory(t, 5), (s) => s.segments[3]],
    ['unregisterPushToken', (api, t) => api.unregisterPushToken(t), (s) => s.segments[4]],
    ['search', (api, t) => api.search(t), (s) => s.query.q],
  ];
  const texts = ['a&b', '#x', '../x', 'a/b c', 'a?b=1', '%2e%2e', 'a&b #x'];

  it.each(cases)('%s', async (_name, call, pick) => {
    const api = new ApiClient({ host: HOST, token: TOKEN });
    for (const text of texts) {
      sent = [];
      await call(api, text);
      const seen = asServerSees(sent[0]!.url);
      expect(pick(seen)).toBe(text);
    }
  });

  it('refuses a segment that URL parsing would fold away', async () => {
    expect(() => pathSegment('..')).toThrow('invalid path segment');
    await expect(new ApiClient({ host: HOST }).joinRoom('.')).rejects.toThrow('invalid path segment');
    expect(sent).toEqual([]);
  });

  it('builds the queries of the catalogue', async () => {
    const api = new ApiClient({ host: HOST });
    await api.getMessages(3);
    await api.getMessages(3, { limit: 50, around: 9, before: 1 });
    await api.search('hi', { channelId: 4, limit: 20 });
    await api.listCalls();
    await api.listMusicCatalog();
    await api.listMusicCatalog(6);
    await api.listMusicLibrary(6);
    await api.adminDeleteCategory('c');
    await api.addTag(2, 5, 'L', '#fff');
    await api.getUserStats(2);
    await api.getUserStats(2, 5);
    expect(sent.map((r) => r.url)).toEqual([
      '/api/v1/channels/3/messages',
      '/api/v1/channels/3/messages?before=1&around=9&limit=50',
      '/api/v1/search?q=hi&channel_id=4&limit=20',
      '/api/v1/calls?limit=50&offset=0',
      '/api/v1/music/catalog',
      '/api/v1/music/catalog?channel_id=6',
      '/api/v1/music/tracks?channel_id=6&limit=5000',
      '/admin/api/categories/c?room_id=0',
      '/api/v1/users/2/tags?room_id=5',
      '/api/v1/users/2/stats',
      '/api/v1/users/2/stats?room_id=5',
    ]);
  });

  it('reads can_manage as true only when exactly true', async () => {
    const api = new ApiClient({ host: HOST });
    answer = () => json(200, { tracks: [], can_manage: 'yes' });
    expect(await api.listMusicLibrary(1)).toEqual({ tracks: [], can_manage: false });
    answer = () => json(200, { tracks: [], can_manage: true });
    expect((await api.listMusicLibrary(1)).can_manage).toBe(true);
  });
});

describe('answers and errors', () => {
  it.each([
    [400, { error: 'BAD_NAME', message: 'Name taken' }, 'Bad Request', 'BAD_NAME', 'Name taken'],
    [403, { message: 'Nope' }, 'Forbidden', 'UNKNOWN', 'Nope'],
    [500, '<html>oops</html>', 'Internal Server Error', 'UNKNOWN', 'Internal Server Error'],
    [429, { error: 'RATE_LIMITED' }, 'Too Many Requests', 'RATE_LIMITED', 'Too Many Requests'],
  ])('status %i gives the error of its body', async (status, body, statusText, code, message) => {
    answer = () => new Response(typeof body === 'string' ? body : JSON.stringify(body), { status, statusText });
    const err = await new ApiClient({ host: HOST }).listRooms().catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiClientError);
    expect(err).toMatchObject({ name: 'ApiClientError', status, code, message });
    expect(
      logs.some((e) => e.level === 'warn' && e.message === 'API error' && (e.data as { code: string }).code === code),
    ).toBe(true);
  });

  it('resolves a 204 with an empty result, also where data is expected', async () => {
    answer = () => new Response(null, { status: 204 });
    const api = new ApiClient({ host: HOST });
    expect(await api.getFriends()).toBeUndefined();
    expect(await api.deleteRoom(1)).toBeUndefined();
  });

  // One operation of each kind of request in the catalogue, with whether a
  // 401 signs the user out and the label of its log lines.
  const kinds: Array<[string, (api: ApiClient) => Promise<unknown>, boolean, string]> = [
    ['JSON', (api) => api.listRooms(), true, 'API'],
    ['admin JSON', (api) => api.adminDeleteChannel(4), true, 'Admin API'],
    ['sign-in step', (api) => api.verifyEmailCode('P', '1'), true, 'API'],
    ['direct JSON', (api) => api.updateSignature('s'), false, 'API'],
    ['direct without body', (api) => api.removeTag(1, 2), false, 'API'],
    ['direct form', (api) => api.uploadAvatar(new Blob(['x'])), false, 'API'],
    [
      'upload',
      // The default answer {} has no file id, which the client refuses after logging the exchange.
      (api) =>
        api.uploadFile(new Blob(['x'])).catch((e: unknown) => {
          if (!(e instanceof Error) || e.message !== UPLOAD_WITHOUT_ID) throw e;
        }),
      false,
      'API',
    ],
    ['statistics', (api) => api.getUserStats(1), false, 'API'],
    ['music file', (api) => api.fetchMusicTrack(5), false, 'API'],
    ['health check', (api) => api.getHealth(), false, 'API'],
  ];

  it.each(kinds)('a 401 to a %s request signs out: %s', async (_kind, call, signsOut) => {
    const on401 = vi.fn();
    const api = new ApiClient({ host: HOST, token: TOKEN }, on401);
    answer = () => json(401, { error: 'UNAUTHORIZED', message: 'expired' });
    const err = await call(api).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiClientError);
    expect(err).toMatchObject({ status: 401 });
    expect(on401).toHaveBeenCalledTimes(signsOut ? 1 : 0);
  });

  it.each(kinds)('a %s request logs the same lines', async (_kind, call, _signsOut, label) => {
    const api = new ApiClient({ host: HOST, token: TOKEN });
    await call(api);
    answer = () => json(500, { error: 'BROKEN', message: 'down' }, 'Internal Server Error');
    await call(api).catch(() => {});
    answer = () => {
      throw new TypeError('Failed to fetch');
    };
    await call(api).catch(() => {});
    expect(logs.map((e) => [e.level, e.message])).toEqual([
      ['debug', label + ' →'],
      ['debug', label + ' ←'],
      ['debug', label + ' →'],
      ['debug', label + ' ←'],
      ['warn', label + ' error'],
      ['debug', label + ' →'],
      ['error', label + ' fetch failed'],
    ]);
    expect(logs[4]!.data).toMatchObject({ status: 500, code: 'BROKEN', message: 'down' });
  });

  it('keeps the message forms of the statistics and the health check', async () => {
    answer = () => json(404, { error: 'NOT_FOUND', message: 'no user' });
    const api = new ApiClient({ host: HOST });
    await expect(api.getUserStats(1)).rejects.toMatchObject({
      status: 404,
      code: 'NOT_FOUND',
      message: 'stats fetch failed: 404',
    });
    await expect(api.getHealth()).rejects.toMatchObject({
      status: 404,
      code: 'HEALTH_CHECK_FAILED',
      message: 'Health check failed',
    });
  });

  it('calls the hook before raising', async () => {
    const order: string[] = [];
    const api = new ApiClient({ host: HOST }, () => order.push('hook'));
    answer = () => json(401, {});
    await api.getMe().catch(() => order.push('raised'));
    expect(order).toEqual(['hook', 'raised']);
  });

  it('re-raises a transport failure as an Error and logs it', async () => {
    answer = () => {
      throw new TypeError('Failed to fetch');
    };
    await expect(new ApiClient({ host: HOST }).listRooms()).rejects.toThrow('Failed to fetch');
    const entry = logs.find((e) => e.message === 'API fetch failed');
    expect(entry?.data).toEqual({ method: 'GET', path: '/rooms', error: 'Failed to fetch' });
  });

  it('sends forms with the right field and only the Authorization header', async () => {
    const api = new ApiClient({ host: HOST, token: TOKEN });
    answer = () => json(200, { avatar_url: '/a.png' });
    expect(await api.uploadProfileBackground(new Blob(['img']))).toEqual({ avatar_url: '/a.png' });
    const req = sent[0]!;
    expect(req.url).toBe('/api/v1/users/me/profile_background');
    expect(req.headers).toEqual({ authorization: 'Bearer ' + TOKEN });
    expect([...(req.body as FormData).keys()]).toEqual(['profile_background']);
  });

  it('answers the music file as an audio/ogg blob', async () => {
    answer = () => new Response(new Uint8Array([1, 2, 3]), { status: 200 });
    const blob = await new ApiClient({ host: HOST }).fetchMusicTrack(5);
    expect(blob.type).toBe('audio/ogg');
    expect(new Uint8Array(await blob.arrayBuffer())).toEqual(new Uint8Array([1, 2, 3]));
    expect(sent[0]!.url).toBe('/api/v1/music/tracks/5/file');
  });
});

describe('uploads on the desktop', () => {
  it.each([
    ['uploadFile', (api: ApiClient, f: Blob) => api.uploadFile(f), '/api/v1/uploads', 'file'],
    ['uploadAvatar', (api: ApiClient, f: Blob) => api.uploadAvatar(f), '/api/v1/users/me/avatar', 'avatar'],
    [
      'uploadProfileBackground',
      (api: ApiClient, f: Blob) => api.uploadProfileBackground(f),
      '/api/v1/users/me/profile_background',
      'profile_background',
    ],
    ['uploadRoomAvatar', (api: ApiClient, f: Blob) => api.uploadRoomAvatar(3, f), '/api/v1/rooms/3/avatar', 'avatar'],
    [
      'uploadMusicTrack',
      (api: ApiClient, f: Blob) => api.uploadMusicTrack(6, f),
      '/api/v1/music/tracks?channel_id=6',
      'file',
    ],
    ['uploadMyMusicTrack', (api: ApiClient, f: Blob) => api.uploadMyMusicTrack(f), '/api/v1/music/me/tracks', 'file'],
  ])('%s hands the page its form to encode, with only the bearer set', async (_name, call, path, field) => {
    const host = new FakeHost().install();
    host.handle('plugin:http|fetch', () => ({
      status: 200,
      statusText: 'OK',
      headers: [],
      bodyBase64: btoa('{"id":"u1"}'),
    }));
    const file = new File(['bytes'], 'a.ogg', { type: 'audio/ogg' });
    await call(new ApiClient({ host: HOST, token: TOKEN }), file);
    expect(vi.mocked(hostFetch).mock.calls).toHaveLength(1);
    const [url, init] = vi.mocked(hostFetch).mock.calls[0]!;
    expect(url).toBe('https://' + HOST + path);
    expect(Object.keys(init!).sort()).toEqual(['body', 'headers', 'method', 'serverTrust', 'signal']);
    expect(init).toMatchObject({ method: 'POST', serverTrust: true, headers: { Authorization: 'Bearer ' + TOKEN } });
    expect(Object.keys(init!.headers as object)).toEqual(['Authorization']);
    const form = init!.body as FormData;
    expect(form).toBeInstanceOf(FormData);
    expect([...form.keys()]).toEqual([field]);
    expect(await (form.get(field) as File).text()).toBe('bytes');
  });
});

describe('health check', () => {
  it('asks https://host/api/v1/health also in the web page, the configured host by default', async () => {
    answer = () => json(200, { status: 'ok' });
    const api = new ApiClient({ host: HOST });
    expect(await api.getHealth()).toEqual({ status: 'ok' });
    await api.getHealth('other.example');
    expect(sent.map((r) => r.url)).toEqual([
      'https://chat.example:8443/api/v1/health',
      'https://other.example/api/v1/health',
    ]);
  });

  it('fails with HEALTH_CHECK_FAILED on a failing status', async () => {
    answer = () => json(503, { error: 'DOWN', message: 'down' });
    await expect(new ApiClient({ host: HOST }).getHealth()).rejects.toMatchObject({
      status: 503,
      code: 'HEALTH_CHECK_FAILED',
      message: 'Health check failed',
    });
  });

  it('gives up after 3000 ms', async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    vi.stubGlobal('fetch', (_url: string, init: RequestInit) => {
      signal = init.signal ?? undefined;
      return new Promise((_resolve, reject) => {
        signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      });
    });
    const result = new ApiClient({ host: HOST }).getHealth().catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(2999);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toMatchObject({ status: 0, code: 'HEALTH_CHECK_FAILED' });
  });
});

describe('logs', () => {
  it('keep the configured token out of every text, also of other components, until it is cleared', async () => {
    const api = new ApiClient({ host: HOST });
    api.setConfig({ token: TOKEN });
    const other = createLogger('main');
    other.warn(`request for ${TOKEN} failed`);
    api.setConfig({ token: undefined });
    other.warn(`request for ${TOKEN} failed`);
    expect(logs.map((e) => e.message)).toEqual(['request for [redacted] failed', `request for ${TOKEN} failed`]);
  });

  it('carry method, path and status, but never the token, an invite code or a push token', async () => {
    const api = new ApiClient({ host: HOST, token: TOKEN });
    await api.joinRoom('INVITE-CODE-55');
    await api.revokeRoomInvite(3, 'INVITE-CODE-56');
    await api.revokeInvite('INVITE-CODE-57');
    await api.getRoomInvitePreview('INVITE-CODE-58');
    await api.unregisterPushToken('PUSH-TOKEN-99');
    await api.registerPushToken('PUSH-TOKEN-98', 'web');
    answer = () => json(404, { error: 'NOT_FOUND', message: 'no such invite' });
    await api.joinRoom('INVITE-CODE-59').catch(() => {});
    answer = () => {
      throw new TypeError('Failed to fetch');
    };
    await api.unregisterPushToken('PUSH-TOKEN-97').catch(() => {});

    const text = JSON.stringify(logs);
    for (const secret of [TOKEN, 'INVITE-CODE', 'PUSH-TOKEN']) expect(text).not.toContain(secret);
    expect(logs).toContainEqual(
      expect.objectContaining({
        message: 'API ←',
        data: { method: 'POST', path: '/rooms/join/[redacted]', status: 200 },
      }),
    );
    expect(logs).toContainEqual(
      expect.objectContaining({
        message: 'API fetch failed',
        data: expect.objectContaining({ path: '/push/token/[redacted]' }),
      }),
    );
  });
});

/** A request object that the test answers by hand. */
class FakeXhr {
  static made: FakeXhr[] = [];
  method = '';
  url = '';
  headers: Record<string, string> = {};
  body: FormData | null = null;
  status = 0;
  responseText = '';
  aborted = false;
  upload: { onprogress: ((e: { loaded: number; total: number; lengthComputable: boolean }) => void) | null } = {
    onprogress: null,
  };
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onabort: (() => void) | null = null;
  constructor() {
    FakeXhr.made.push(this);
  }
  open(method: string, url: string): void {
    this.method = method;
    this.url = url;
  }
  setRequestHeader(name: string, value: string): void {
    this.headers[name] = value;
  }
  send(body: FormData): void {
    this.body = body;
  }
  abort(): void {
    this.aborted = true;
    this.onabort?.();
  }
  respond(status: number, text: string): void {
    this.status = status;
    this.responseText = text;
    this.onload?.();
  }
}

describe('uploads with progress in the plain web page', () => {
  beforeEach(() => {
    FakeXhr.made = [];
    vi.stubGlobal('XMLHttpRequest', FakeXhr);
  });
  const file = () => new File(['abc'], 'a.png', { type: 'image/png' });

  it('sends the form with the bearer and reports the bytes sent', async () => {
    const seen: unknown[] = [];
    const pending = new ApiClient({ host: HOST, token: TOKEN }).uploadFile(file(), undefined, (p) => seen.push(p));
    const xhr = FakeXhr.made[0]!;
    expect([xhr.method, xhr.url, xhr.headers]).toEqual([
      'POST',
      '/api/v1/uploads',
      { Authorization: 'Bearer ' + TOKEN },
    ]);
    expect([...xhr.body!.keys()]).toEqual(['file']);
    xhr.upload.onprogress!({ loaded: 1, total: 3, lengthComputable: true });
    xhr.upload.onprogress!({ loaded: 2, total: 0, lengthComputable: false });
    xhr.respond(200, '{"id":"9","url":"/api/v1/files/9","filename":"a.png"}');
    expect(await pending).toEqual({ id: '9', url: '/api/v1/files/9', filename: 'a.png' });
    expect(seen).toEqual([
      { loaded: 1, total: 3 },
      { loaded: 2, total: null },
    ]);
    expect(sent).toEqual([]);
  });

  it.each([
    ['500 plain text', (x: FakeXhr) => x.respond(500, 'oops'), 500, 'UPLOAD_FAILED', 'upload failed (500)'],
    [
      '413 with an error body',
      (x: FakeXhr) => x.respond(413, '{"error":"FILE_TOO_LARGE","message":"too big"}'),
      413,
      'FILE_TOO_LARGE',
      'too big',
    ],
    ['200 not JSON', (x: FakeXhr) => x.respond(200, '<html>'), 200, 'PARSE_ERROR', 'invalid upload response'],
    ['network error', (x: FakeXhr) => x.onerror!(), 0, 'NETWORK', 'upload network error'],
    ['aborted', (x: FakeXhr) => x.abort(), 0, 'ABORTED', 'upload aborted'],
  ])('fails on %s', async (_name, act, status, code, message) => {
    const pending = new ApiClient({ host: HOST }).uploadFile(file(), undefined, () => {});
    act(FakeXhr.made[0]!);
    const err = await pending.catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiClientError);
    expect(err).toMatchObject({ status, code, message });
  });

  it('sends nothing when the signal is already aborted, and aborts on a later abort', async () => {
    const early = new AbortController();
    early.abort();
    const api = new ApiClient({ host: HOST });
    await expect(api.uploadFile(file(), early.signal, () => {})).rejects.toMatchObject({ code: 'ABORTED' });
    expect(FakeXhr.made).toEqual([]);
    const late = new AbortController();
    const pending = api.uploadMyMusicTrack(file(), late.signal, () => {});
    expect(FakeXhr.made[0]!.url).toBe('/api/v1/music/me/tracks');
    late.abort();
    await expect(pending).rejects.toMatchObject({ code: 'ABORTED' });
    expect(FakeXhr.made[0]!.aborted).toBe(true);
  });

  it.each([
    ['no id', '{"url":"/x"}'],
    ['an empty id', '{"id":""}'],
    ['a numeric id', '{"id":42}'],
    ['not an object', '[1]'],
  ])('fails when the answer has %s', async (_name, text) => {
    const pending = new ApiClient({ host: HOST }).uploadFile(file(), undefined, () => {});
    FakeXhr.made[0]!.respond(200, text);
    await expect(pending).rejects.toThrow(UPLOAD_WITHOUT_ID);
  });
});

describe('uploads by path on the desktop', () => {
  function desktop() {
    const host = new FakeHost().install();
    const running = new Map<string, (answer: unknown) => void>();
    host.handle('upload_file_native', (args) => new Promise((resolve) => running.set(String(args.uploadId), resolve)));
    return { host, running };
  }

  it('invokes the host command and hears only its own progress, also with an unknown total', async () => {
    const { host, running } = desktop();
    const api = new ApiClient({ host: HOST, token: TOKEN });
    const seenA: unknown[] = [];
    const seenB: unknown[] = [];
    const a = api.uploadFileByPath('/home/u/a.png', (p) => seenA.push(p));
    const b = api.uploadFileByPath('/home/u/b.png', (p) => seenB.push(p));
    await vi.waitFor(() => expect(running.size).toBe(2));
    const [idA, idB] = host.callsOf('upload_file_native').map((c) => String(c.uploadId));
    expect(idA).toMatch(/^up-\d+-[0-9a-z]{0,6}$/);
    expect(idA).not.toBe(idB);
    expect(host.callsOf('upload_file_native')[0]).toEqual({
      filePath: '/home/u/a.png',
      uploadUrl: `https://${HOST}/api/v1/uploads`,
      token: TOKEN,
      uploadId: idA,
    });
    host.fire('upload-progress', { id: idA, uploaded: 10, total: 100 });
    host.fire('upload-progress', { id: idB, uploaded: 524288, total: null });
    host.fire('upload-progress', { id: 'up-other', uploaded: 1, total: 1 });
    running.get(idA!)!({ id: 'f1', url: '/api/v1/files/f1', filename: 'a.png' });
    running.get(idB!)!({ id: 'f2', url: '/api/v1/files/f2', filename: 'b.png' });
    expect(await a).toMatchObject({ id: 'f1' });
    expect(await b).toMatchObject({ id: 'f2' });
    expect(seenA).toEqual([{ loaded: 10, total: 100 }]);
    expect(seenB).toEqual([{ loaded: 524288, total: null }]);
    expect(host.listenerCount('upload-progress')).toBe(0);
  });

  it.each([
    ['the host error text', () => Promise.reject('server returned 500: oops'), 'server returned 500: oops'],
    ['an answer with an empty id', () => ({ id: '', url: '/x', filename: 'a' }), UPLOAD_WITHOUT_ID],
  ])('fails with %s and stops listening', async (_name, reply, text) => {
    const host = new FakeHost().install();
    host.handle('upload_file_native', reply);
    const api = new ApiClient({ host: HOST });
    await expect(api.uploadFileByPath('/a', () => {})).rejects.toThrow(text);
    expect(host.callsOf('upload_file_native')[0]).toMatchObject({ token: '' });
    expect(host.listenerCount('upload-progress')).toBe(0);
  });

  it('reports no progress on the desktop form path', async () => {
    const host = new FakeHost().install();
    host.handle('plugin:http|fetch', () => ({
      status: 200,
      statusText: 'OK',
      headers: [],
      bodyBase64: btoa('{"id":"1"}'),
    }));
    const progress = vi.fn();
    expect(await new ApiClient({ host: HOST }).uploadFile(new Blob(['x']), undefined, progress)).toEqual({ id: '1' });
    expect(progress).not.toHaveBeenCalled();
  });
});

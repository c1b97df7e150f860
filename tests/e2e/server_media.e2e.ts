// The test server's file routes over TLS: the seeded world's media served
// with their types, lengths and ranges; uploads read as they stream, chunked
// or with a length, and the scenario keys that make them fail.
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { request, type RequestOptions } from 'node:https';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { MultipartReader, type PartHeaders } from '../server/multipart.ts';
import { parseRange } from '../server/media.ts';
import { TestServer } from '../server/server.ts';
import { openWs } from '../server/test_client.ts';

interface Answer {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  body: Buffer;
}

let server: TestServer;
let token: string;

function send(
  method: string,
  path: string,
  headers: Record<string, string | number> = {},
  body?: (req: ReturnType<typeof request>) => void,
): Promise<Answer> {
  const options: RequestOptions = {
    host: '127.0.0.1',
    port: server.port,
    path,
    method,
    headers,
    ca: server.certificate.cert,
    servername: 'localhost',
    agent: false,
  };
  return new Promise((resolve, reject) => {
    const req = request(options, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (d: Buffer) => chunks.push(d));
      res.on('end', () => resolve({ status: res.statusCode!, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('error', reject);
    if (body) body(req);
    else req.end();
  });
}

const BOUNDARY = '----halvo-test-7c1e';

function form(filename: string, type: string, content: Buffer, extraFirst = false): Buffer {
  const extra = extraFirst ? `--${BOUNDARY}\r\nContent-Disposition: form-data; name="note"\r\n\r\nhello\r\n` : '';
  return Buffer.concat([
    Buffer.from(
      `${extra}--${BOUNDARY}\r\nContent-Disposition: form-data; name="file"; filename="${filename}"\r\n` +
        `Content-Type: ${type}\r\n\r\n`,
    ),
    content,
    Buffer.from(`\r\n--${BOUNDARY}--\r\n`),
  ]);
}

/** Uploads `content`, chunked (in 1,000-byte writes) or with a Content-Length. */
function upload(
  content: Buffer,
  options: { chunked?: boolean; auth?: string; filename?: string; type?: string } = {},
): Promise<Answer> {
  const body = form(options.filename ?? 'clip.bin', options.type ?? 'application/octet-stream', content);
  const headers: Record<string, string | number> = {
    'Content-Type': `multipart/form-data; boundary=${BOUNDARY}`,
    Authorization: options.auth ?? `Bearer ${token}`,
  };
  if (!options.chunked) headers['Content-Length'] = body.length;
  return send('POST', '/api/v1/uploads', headers, (req) => {
    for (let at = 0; at < body.length; at += 1000) req.write(body.subarray(at, at + 1000));
    req.end();
  });
}

const sha256 = (b: Buffer) => createHash('sha256').update(b).digest('hex');

/** Width and height written in an image's own header. */
function dimensions(type: string, b: Buffer): [number, number] {
  switch (type) {
    case 'image/png':
      return [b.readUInt32BE(16), b.readUInt32BE(20)];
    case 'image/gif':
      return [b.readUInt16LE(6), b.readUInt16LE(8)];
    case 'image/webp':
      // A lossy ("VP8 ") first frame: 14-bit sizes after the frame tag and start code.
      expect(b.subarray(12, 16).toString('latin1')).toBe('VP8 ');
      return [b.readUInt16LE(26) & 0x3fff, b.readUInt16LE(28) & 0x3fff];
    case 'image/jpeg': {
      for (let at = 2; at < b.length;) {
        const marker = b[at + 1]!;
        if (marker >= 0xc0 && marker <= 0xc3) return [b.readUInt16BE(at + 7), b.readUInt16BE(at + 5)];
        at += 2 + b.readUInt16BE(at + 2);
      }
      throw new Error('no frame header in the JPEG');
    }
  }
  throw new Error(`no dimensions for ${type}`);
}

beforeAll(async () => {
  server = await TestServer.start();
  token = server.signIn();
});
afterAll(async () => {
  await server.stop();
});
beforeEach(() => {
  server.scenario = {};
});

describe('seeded media', () => {
  it('serves every attachment of "general" with its type and length, images with their dimensions', async () => {
    const tester = server.world.userNamed('tester')!;
    const attachments = new Map<
      string,
      { url: string; mime: string; size?: number; width?: number; height?: number }
    >();
    for (let before: number | undefined; ;) {
      const page = server.world.historyPage(
        1,
        before === undefined ? { kind: 'newest' } : { kind: 'before', id: before },
        100,
        tester,
      );
      for (const m of page.messages) for (const a of m.attachments as any[]) attachments.set(a.id, a);
      if (!page.has_more) break;
      before = page.messages[page.messages.length - 1]!.id as number;
    }
    expect(attachments.size).toBeGreaterThanOrEqual(15);
    const kinds = new Set<string>();
    for (const a of attachments.values()) {
      const path = a.url.startsWith('/') ? a.url : `/api/v1/files/${a.url}`;
      const got = await send('GET', path);
      expect(got.status, path).toBe(200);
      expect(String(got.headers['content-type']).split(';')[0], path).toBe(a.mime);
      expect(Number(got.headers['content-length']), path).toBe(got.body.length);
      if (a.size !== undefined) expect(got.body.length, path).toBe(a.size);
      if (a.width !== undefined && a.mime.startsWith('image/'))
        expect(dimensions(a.mime, got.body), path).toEqual([a.width, a.height]);
      kinds.add(a.mime);
    }
    for (const mime of ['image/png', 'image/jpeg', 'image/webp', 'image/gif', 'video/webm', 'audio/webm', 'audio/mpeg'])
      expect(kinds).toContain(mime);
  });

  it('serves the media the world refers to in files of the right kind', async () => {
    const gif = await send('GET', '/api/v1/files/att-2');
    // Animated: more than one image descriptor after the header.
    expect(gif.body.subarray(0, 6).toString('latin1')).toBe('GIF89a');
    expect(gif.body.toString('latin1').includes('NETSCAPE2.0')).toBe(true);
    const voice = await send('GET', '/api/v1/files/att-5');
    expect(voice.body.subarray(0, 4)).toEqual(Buffer.from([0x1a, 0x45, 0xdf, 0xa3]));
    expect(voice.body.includes(Buffer.from('OpusHead'))).toBe(true);
    const mp3 = await send('GET', '/api/v1/files/att-4');
    expect(mp3.body.subarray(0, 3).toString('latin1')).toBe('ID3');
    expect(mp3.body.includes(Buffer.from('APIC'))).toBe(true);
    const pdf = await send('GET', '/api/v1/files/att-8');
    expect(pdf.body.subarray(0, 5).toString('latin1')).toBe('%PDF-');
    for (const path of [
      '/api/v1/files/avatar-friend.png',
      '/api/v1/files/room-design.png',
      '/api/v1/files/avatar-40.png',
    ])
      expect((await send('GET', path)).status, path).toBe(200);
  });

  it('answers ranges, HEAD and unknown files', async () => {
    const whole = (await send('GET', '/api/v1/files/att-1')).body;
    const n = whole.length;
    const cases: {
      range?: string;
      method?: string;
      status: number;
      bytes?: [number, number];
      contentRange?: string;
    }[] = [
      { range: 'bytes=0-9', status: 206, bytes: [0, 9], contentRange: `bytes 0-9/${n}` },
      { range: 'bytes=10-', status: 206, bytes: [10, n - 1], contentRange: `bytes 10-${n - 1}/${n}` },
      { range: 'bytes=-5', status: 206, bytes: [n - 5, n - 1], contentRange: `bytes ${n - 5}-${n - 1}/${n}` },
      { range: `bytes=0-${n + 100}`, status: 206, bytes: [0, n - 1], contentRange: `bytes 0-${n - 1}/${n}` },
      { range: `bytes=${n}-`, status: 416, contentRange: `bytes */${n}` },
      { range: 'bytes=0-1,4-5', status: 200, bytes: [0, n - 1] },
      { method: 'HEAD', status: 200 },
      { method: 'HEAD', range: 'bytes=0-99', status: 206, contentRange: `bytes 0-99/${n}` },
    ];
    for (const c of cases) {
      const got = await send(c.method ?? 'GET', '/api/v1/files/att-1', c.range ? { Range: c.range } : {});
      const what = `${c.method ?? 'GET'} ${c.range ?? ''}`;
      expect(got.status, what).toBe(c.status);
      expect(got.headers['content-range'], what).toBe(c.contentRange);
      if (c.bytes) expect(got.body.equals(whole.subarray(c.bytes[0], c.bytes[1] + 1)), what).toBe(true);
      if (c.method === 'HEAD') {
        expect(got.body.length, what).toBe(0);
        expect(Number(got.headers['content-length']), what).toBe(c.status === 206 ? 100 : n);
      }
    }
    expect((await send('GET', '/api/v1/files/no-such')).status).toBe(404);
    expect((await send('DELETE', '/api/v1/files/att-1')).status).toBe(405);
    expect(parseRange('bytes=-0', 10)).toBe('unsatisfiable');
    expect(parseRange('items=0-1', 10)).toBeUndefined();
  });
});

describe('uploads', () => {
  it('stores a file sent chunked or with a length and serves it back', async () => {
    for (const [chunked, size] of [
      [true, 300_000],
      [false, 300_000],
      [true, 0],
    ] as const) {
      const content = randomBytes(size);
      const got = await upload(content, { chunked, filename: 'clip.MoV', type: 'video/quicktime' });
      expect(got.status).toBe(200);
      const answer = JSON.parse(got.body.toString());
      expect(answer).toEqual({ id: expect.any(String), url: `/api/v1/files/${answer.id}`, filename: 'clip.MoV' });
      const record = server.uploads[server.uploads.length - 1]!;
      expect(record).toMatchObject({
        id: answer.id,
        filename: 'clip.MoV',
        type: 'video/quicktime',
        size,
        sha256: sha256(content),
        framing: chunked ? 'chunked' : 'length',
        authorization: `Bearer ${token}`,
        parts: ['file'],
        status: 200,
      });
      const back = await send('GET', answer.url);
      expect(back.status).toBe(200);
      expect(back.headers['content-type']).toBe('video/quicktime');
      expect(back.body.equals(content)).toBe(true);
    }
  });

  it('refuses an upload without a session, records its Authorization', async () => {
    for (const auth of ['Bearer ', 'Bearer not-a-token']) {
      const got = await upload(Buffer.from('x'), { auth });
      expect(got.status).toBe(401);
      expect(server.uploads[server.uploads.length - 1]).toMatchObject({
        authorization: auth.trim(),
        status: 401,
        id: undefined,
      });
    }
    const bad = await send(
      'POST',
      '/api/v1/uploads',
      { Authorization: `Bearer ${token}`, 'Content-Type': 'text/plain' },
      (r) => r.end('hello'),
    );
    expect(bad.status).toBe(400);
  });

  it('answers as the scenario keys say', async () => {
    const content = randomBytes(50_000);
    const cases: { scenario: object; status: number; check: (a: Answer) => void }[] = [
      {
        scenario: { uploadLimit: 49_999 },
        status: 413,
        check: (a) =>
          expect(JSON.parse(a.body.toString())).toEqual({ error: 'PAYLOAD_TOO_LARGE', message: expect.any(String) }),
      },
      {
        scenario: { uploadLimit: 50_000 },
        status: 200,
        check: (a) => expect(JSON.parse(a.body.toString()).id).toMatch(/^up-/),
      },
      { scenario: { uploadAnswer: 'oops' }, status: 500, check: (a) => expect(a.body.toString()).toBe('oops') },
      {
        scenario: { uploadAnswer: 'notJson' },
        status: 200,
        check: (a) => expect(() => JSON.parse(a.body.toString())).toThrow(),
      },
      {
        scenario: { uploadAnswer: 'numericId' },
        status: 201,
        check: (a) => expect(typeof JSON.parse(a.body.toString()).id).toBe('number'),
      },
      { scenario: { uploadReadDelayMs: 5 }, status: 200, check: () => undefined },
    ];
    for (const c of cases) {
      server.scenario = c.scenario;
      const got = await upload(content, { chunked: true });
      expect(got.status, JSON.stringify(c.scenario)).toBe(c.status);
      c.check(got);
      expect(server.uploads[server.uploads.length - 1]!.sha256).toBe(sha256(content));
    }
  });

  it('gives "chat_send" the records of its attachments', async () => {
    const content = randomBytes(2048);
    const sent = JSON.parse((await upload(content, { filename: 'shot.png', type: 'image/png' })).body.toString());
    const c = await openWs(server.port, server.certificate.cert);
    try {
      c.sendJson({ type: 'auth', id: randomUUID(), payload: { token, last_seq: 0, platform: 'desktop' } });
      await c.until(() => c.frames().some((f) => f.type === 'ready'), 'ready');
      c.sendJson({
        type: 'chat_send',
        id: randomUUID(),
        payload: { channel_id: 1, content: '', reply_to: null, attachments: [sent.id, 'att-13'] },
      });
      await c.until(() => c.frames().some((f) => f.type === 'chat_message'), 'chat_message');
      const message = c.frames().find((f) => f.type === 'chat_message').payload;
      expect(message.attachments).toEqual([
        { id: sent.id, url: sent.url, filename: 'shot.png', mime: 'image/png', size: 2048 },
        { id: 'att-13', url: '/api/v1/files/att-13', filename: 'screen.webp', mime: 'image/webp', size: 1478 },
      ]);
      const page = server.world.historyPage(1, { kind: 'newest' }, 1, server.world.userNamed('tester')!);
      expect(page.messages[0]!.attachments).toEqual(message.attachments);
    } finally {
      c.socket.destroy();
    }
  });

  it('drops the connection mid-body when asked', async () => {
    server.scenario = { uploadDropAfterBytes: 20_000 };
    await expect(upload(randomBytes(100_000), { chunked: true })).rejects.toThrow();
    const record = server.uploads[server.uploads.length - 1]!;
    expect(record.status).toBeUndefined();
    expect(record.id).toBeUndefined();
  });
});

describe('the outside host', () => {
  it('serves the media under a certificate of its own that no authority signed', async () => {
    const port = Number(new URL(server.outsideUrl).port);
    expect(port).not.toBe(server.port);
    expect(server.outsideCertificate.fingerprint).not.toBe(server.fingerprint);
    const get = (path: string, ca?: string) =>
      new Promise<number>((resolve, reject) => {
        const req = request({ host: '127.0.0.1', port, path, ca, servername: 'localhost', agent: false }, (res) => {
          res.resume();
          res.on('end', () => resolve(res.statusCode!));
        });
        req.on('error', reject);
        req.end();
      });
    // System validation refuses it; trusting exactly its certificate reaches it.
    await expect(get('/api/v1/files/att-3')).rejects.toThrow(/self[- ]signed/i);
    expect(await get('/api/v1/files/att-3', server.outsideCertificate.cert)).toBe(200);
    expect(await get('/api/v1/health', server.outsideCertificate.cert)).toBe(404);
    expect(server.outsideRequests.map((r) => [r.path, r.status])).toEqual([
      ['/api/v1/files/att-3', 200],
      ['/api/v1/health', 404],
    ]);
  });
});

describe('multipart reader', () => {
  it('finds the same parts however the body is split', () => {
    const content = Buffer.from('line one\r\n--not-the-boundary\r\n\r\n--' + BOUNDARY.slice(0, -1) + 'x end');
    const body = form('a "quoted" name.txt'.replace(/"/g, '%22'), 'text/plain', content, true);
    const read = (pieces: Buffer[]) => {
      const parts: { headers: PartHeaders; data: Buffer[] }[] = [];
      const reader = new MultipartReader(BOUNDARY, {
        part: (headers) => parts.push({ headers, data: [] }),
        data: (d) => parts[parts.length - 1]!.data.push(Buffer.from(d)),
        partEnd: () => undefined,
      });
      for (const p of pieces) reader.write(p);
      reader.end();
      return parts.map((p) => ({ ...p.headers, content: Buffer.concat(p.data).toString() }));
    };
    const expected = [
      { name: 'note', filename: undefined, contentType: undefined, content: 'hello' },
      { name: 'file', filename: 'a %22quoted%22 name.txt', contentType: 'text/plain', content: content.toString() },
    ];
    for (let cut = 1; cut < body.length; cut++)
      expect(read([body.subarray(0, cut), body.subarray(cut)]), `cut at ${cut}`).toEqual(expected);
    expect(read([...body].map((b) => Buffer.from([b])))).toEqual(expected);
    expect(() => read([body.subarray(0, body.length - 10)])).toThrow(/closing boundary/);
  });
});

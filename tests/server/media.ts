// The file routes: POST /api/v1/uploads reads the "file" part of a multipart
// body as it streams and keeps what it read; GET and HEAD /api/v1/files/{id}
// serve the seeded world's fixtures and the uploaded files, with ranges.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { join } from 'node:path';
import type { Attachment } from './model.ts';
import { boundaryOf, MultipartReader } from './multipart.ts';

export const UPLOADS_PATH = '/api/v1/uploads';
export const FILES_PREFIX = '/api/v1/files/';

/** How the upload scenario keys bend the upload route. */
export interface UploadScenario {
  /** Largest file part accepted, in bytes; a larger one is read to its end and answered 413. */
  uploadLimit?: number;
  /**
   * The answer to an upload that was read whole: "oops" (500, the text "oops"),
   * "notJson" (200 with a body that is not JSON), "numericId" (201 with a number as the id).
   */
  uploadAnswer?: 'oops' | 'notJson' | 'numericId';
  /** Milliseconds the server waits before reading each further piece of an upload's body. */
  uploadReadDelayMs?: number;
  /** The connection is dropped once this many bytes of the upload's body have been read. */
  uploadDropAfterBytes?: number;
}

/** One upload as the server read it. */
export interface UploadRecord {
  /** The id it was stored under; undefined when it was not stored. */
  id: string | undefined;
  filename: string | undefined;
  /** The file part's Content-Type. */
  type: string | undefined;
  /** Bytes of the file part. */
  size: number;
  /** SHA-256 of the file part, lower-case hex. */
  sha256: string;
  /** "chunked" or "length" (a Content-Length), as the request framed its body. */
  framing: 'chunked' | 'length' | 'none';
  /** The Authorization header as read (HTTP drops its trailing spaces), null without one. */
  authorization: string | null;
  /** Names of every part, in order. */
  parts: string[];
  /** The answer's status; undefined while reading or when the connection was dropped. */
  status: number | undefined;
}

interface StoredFile {
  body: Buffer;
  type: string;
  filename: string;
}

// import.meta.dirname also where a test's page environment gives import.meta.url another scheme.
const FIXTURES = join(import.meta.dirname, 'fixtures') + '/';

/** The world's media references and the fixture each serves. */
const SEEDED: Readonly<Record<string, [file: string, type: string]>> = {
  'att-1': ['sidebar.png', 'image/png'],
  'att-2': ['party.gif', 'image/gif'],
  'att-3': ['demo.webm', 'video/webm'],
  'att-4': ['demo-track.mp3', 'audio/mpeg'],
  'att-5': ['voice-1767600000000.webm', 'audio/webm'],
  'att-6': ['voice.ogg', 'audio/ogg'],
  'att-7': ['voice-1767600000000.webm', 'video/webm'],
  'att-8': ['draft.pdf', 'application/pdf'],
  'att-9': ['logs.zip', 'application/zip'],
  'att-10': ['photo.jpg', 'image/jpeg'],
  'att-11': ['photo.jpg', 'image/jpeg'],
  'att-12': ['notes.txt', 'text/plain; charset=utf-8'],
  'att-13': ['screen.webp', 'image/webp'],
  'att-14': ['voice-1767600000000.webm', 'audio/webm'],
  'att-15': ['halvo.log', 'application/octet-stream'],
  'avatar-friend.png': ['avatar.png', 'image/png'],
  'avatar-pavel.webp': ['screen.webp', 'image/webp'],
  'banner-friend.jpg': ['photo.jpg', 'image/jpeg'],
  'room-design.png': ['avatar.png', 'image/png'],
};
/** The large world's avatars, "avatar-{user id}.png". */
const NUMBERED_AVATAR = /^avatar-[0-9]+\.png$/;

function readFixture(file: string): Buffer {
  return readFileSync(FIXTURES + file);
}

export class MediaRoutes {
  /** Every upload, in the order of arrival. */
  readonly uploads: UploadRecord[] = [];
  private readonly stored = new Map<string, StoredFile>();
  private nextId = 1;

  constructor(
    private readonly scenario: () => UploadScenario,
    private readonly log: (line: string) => void,
  ) {}

  /** The stored bytes of a file id (seeded or uploaded), or undefined. */
  file(id: string): StoredFile | undefined {
    const kept = this.stored.get(id);
    if (kept) return kept;
    const seeded = SEEDED[id] ?? (NUMBERED_AVATAR.test(id) ? SEEDED['avatar-friend.png'] : undefined);
    if (!seeded) return undefined;
    return { body: readFixture(seeded[0]), type: seeded[1], filename: seeded[0] };
  }

  /** Keeps a file that another route received (a room's avatar); answers its id under /api/v1/files/. */
  keep(body: Buffer, type: string, filename: string): string {
    const id = `up-${this.nextId++}`;
    this.stored.set(id, { body, type, filename });
    return id;
  }

  /** The attachment record of a stored file id (seeded or uploaded), as messages carry it. */
  attachment(id: string): Attachment | undefined {
    const file = this.file(id);
    if (!file) return undefined;
    return { id, url: `${FILES_PREFIX}${id}`, filename: file.filename, mime: file.type, size: file.body.length };
  }

  /**
   * POST /api/v1/uploads: the body is read as it arrives, the "file" part
   * hashed and kept. Without a valid session (`signedIn` false) the body is
   * still read and recorded, and answered 401.
   */
  upload(req: IncomingMessage, res: ServerResponse, signedIn: boolean): void {
    const scenario = this.scenario();
    const record: UploadRecord = {
      id: undefined,
      filename: undefined,
      type: undefined,
      size: 0,
      sha256: '',
      framing: /\bchunked\b/i.test(req.headers['transfer-encoding'] ?? '')
        ? 'chunked'
        : req.headers['content-length'] !== undefined
          ? 'length'
          : 'none',
      authorization: req.headers.authorization ?? null,
      parts: [],
      status: undefined,
    };
    this.uploads.push(record);
    const answer = (status: number, body: string, type = 'application/json') => {
      if (res.headersSent || res.destroyed) return;
      record.status = status;
      res.writeHead(status, {
        'Content-Type': type,
        'Content-Length': Buffer.byteLength(body),
        'Cache-Control': 'no-store',
      });
      res.end(body);
    };
    const fail = (status: number, code: string, message: string) => {
      this.log(`POST ${UPLOADS_PATH} ${status} ${code}`);
      answer(status, JSON.stringify({ error: code, message }));
    };

    const boundary = boundaryOf(req.headers['content-type']);
    if (boundary === undefined) {
      req.resume();
      req.on('end', () => fail(400, 'BAD_REQUEST', 'the body must be multipart/form-data with a boundary'));
      return;
    }
    const limit = scenario.uploadLimit;
    const hash = createHash('sha256');
    const pieces: Buffer[] = [];
    let inFile = false;
    let sawFile = false;
    let tooLarge = false;
    let failure: string | undefined;
    const reader = new MultipartReader(boundary, {
      part: (headers) => {
        record.parts.push(headers.name);
        inFile = headers.name === 'file' && !sawFile;
        if (inFile) {
          sawFile = true;
          record.filename = headers.filename;
          record.type = headers.contentType;
        }
      },
      data: (piece) => {
        if (!inFile) return;
        record.size += piece.length;
        hash.update(piece);
        if (limit !== undefined && record.size > limit) tooLarge = true;
        // Past the limit the bytes are counted and hashed, no longer kept.
        if (!tooLarge) pieces.push(Buffer.from(piece));
      },
      partEnd: () => (inFile = false),
    });

    let read = 0;
    req.on('data', (chunk: Buffer) => {
      read += chunk.length;
      const drop = scenario.uploadDropAfterBytes;
      if (drop !== undefined && read >= drop) {
        this.log(`POST ${UPLOADS_PATH}: connection dropped after ${read} bytes (the test asked for it)`);
        req.socket.destroy();
        return;
      }
      if (failure === undefined) {
        try {
          reader.write(chunk);
        } catch (e) {
          failure = (e as Error).message;
        }
      }
      const delay = scenario.uploadReadDelayMs;
      if (delay !== undefined && delay > 0) {
        req.pause();
        setTimeout(() => req.resume(), delay);
      }
    });
    req.on('end', () => {
      record.sha256 = hash.digest('hex');
      if (failure === undefined) {
        try {
          reader.end();
        } catch (e) {
          failure = (e as Error).message;
        }
      }
      if (!signedIn) return fail(401, 'UNAUTHORIZED', 'a valid bearer token is required');
      if (failure !== undefined) return fail(400, 'BAD_REQUEST', failure);
      if (!sawFile) return fail(400, 'BAD_REQUEST', 'the form has no "file" part');
      if (tooLarge)
        return fail(413, 'PAYLOAD_TOO_LARGE', `the file is larger than the server's limit of ${limit} bytes`);
      const id = `up-${this.nextId++}`;
      const filename = record.filename ?? 'file';
      this.stored.set(id, {
        body: Buffer.concat(pieces),
        type: record.type ?? 'application/octet-stream',
        filename,
      });
      record.id = id;
      const url = `${FILES_PREFIX}${id}`;
      this.log(`POST ${UPLOADS_PATH} ${filename} (${record.size} bytes, ${record.framing}) as ${id}`);
      switch (scenario.uploadAnswer) {
        case 'oops':
          return answer(500, 'oops', 'text/plain; charset=utf-8');
        case 'notJson':
          return answer(200, '<html>stored</html>', 'text/html; charset=utf-8');
        case 'numericId':
          return answer(201, JSON.stringify({ id: this.nextId - 1, url, filename }));
        default:
          return answer(200, JSON.stringify({ id, url, filename }));
      }
    });
  }

  /** GET or HEAD /api/v1/files/{id}, with a single byte range when asked. */
  serve(method: string, path: string, req: IncomingMessage, res: ServerResponse): void {
    let id: string;
    try {
      id = decodeURIComponent(path.slice(FILES_PREFIX.length));
    } catch {
      id = '';
    }
    const file = id === '' ? undefined : this.file(id);
    const json = (status: number, body: unknown, extra: Record<string, string> = {}) => {
      const text = JSON.stringify(body);
      res.writeHead(status, {
        'Content-Type': 'application/json',
        'Content-Length': Buffer.byteLength(text),
        ...extra,
      });
      res.end(method === 'HEAD' ? undefined : text);
    };
    if (method !== 'GET' && method !== 'HEAD')
      return json(405, { error: 'METHOD_NOT_ALLOWED', message: `${method} is not allowed on ${path}` });
    if (!file) return json(404, { error: 'NOT_FOUND', message: `no file ${id}` });
    const total = file.body.length;
    const head = {
      'Content-Type': file.type,
      'Accept-Ranges': 'bytes',
      'Cache-Control': 'no-store',
      'X-Content-Type-Options': 'nosniff',
    };
    const range = parseRange(req.headers.range, total);
    if (range === 'unsatisfiable') {
      res.writeHead(416, { ...head, 'Content-Range': `bytes */${total}`, 'Content-Length': 0 });
      res.end();
      return;
    }
    if (range) {
      const [start, end] = range;
      res.writeHead(206, {
        ...head,
        'Content-Range': `bytes ${start}-${end}/${total}`,
        'Content-Length': end - start + 1,
      });
      res.end(method === 'HEAD' ? undefined : file.body.subarray(start, end + 1));
      return;
    }
    res.writeHead(200, { ...head, 'Content-Length': total });
    res.end(method === 'HEAD' ? undefined : file.body);
  }
}

/**
 * A single "bytes=" range of a body of `total` bytes as [first, last], or
 * "unsatisfiable"; undefined for no range, or one this server does not serve
 * as a range (several ranges, another unit, a malformed one), which gets the whole body.
 */
export function parseRange(header: string | undefined, total: number): [number, number] | 'unsatisfiable' | undefined {
  if (header === undefined) return undefined;
  const match = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!match || (match[1] === '' && match[2] === '')) return undefined;
  if (match[1] === '') {
    const suffix = Number(match[2]);
    if (suffix === 0 || total === 0) return 'unsatisfiable';
    return [Math.max(0, total - suffix), total - 1];
  }
  const start = Number(match[1]);
  const end = match[2] === '' ? total - 1 : Number(match[2]);
  if (start >= total) return 'unsatisfiable';
  if (end < start) return undefined;
  return [start, Math.min(end, total - 1)];
}

// The sticker routes: GET /api/v1/stickers (a session's bearer token) lists
// two packs; GET /api/v1/stickers/{id}/file serves a sticker's file without
// a token. The first pack holds what the client draws (a PNG, a WebP, a WebM
// video, an animated gzip Lottie made at start); the second what it must
// refuse or defuse (a file that is not gzip, a gzip that inflates to 64 MiB,
// a Lottie whose image asset lies on the outside host).
import { readFileSync } from 'node:fs';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { sendJson } from './http.ts';
import type { World } from './model.ts';
import {
  BOMB_INFLATED_BYTES,
  lottieAnimation,
  lottieWithOutsideAsset,
  STICKER_FIXTURES,
  stickerRecords,
  STICKERS_PATH,
  type StickerFileKind,
  type StickerFixture,
} from './sticker_fixtures.ts';

const FILE_ROUTE = /^\/api\/v1\/stickers\/(\d+)\/file$/;
const FIXTURES = join(import.meta.dirname, 'fixtures') + '/';

export interface StickerHost {
  world: World;
  outsideUrl: string;
}

const once = <T>(make: () => T): (() => T) => {
  let value: T | undefined;
  return () => (value ??= make());
};

const shared: Partial<Record<StickerFileKind, () => Buffer>> = {
  png: once(() => readFileSync(FIXTURES + 'avatar.png')),
  webp: once(() => readFileSync(FIXTURES + 'screen.webp')),
  webm: once(() => readFileSync(FIXTURES + 'demo.webm')),
  lottie: once(() => gzipSync(JSON.stringify(lottieAnimation()))),
  notGzip: once(() => Buffer.from(JSON.stringify(lottieAnimation()))),
  // 64 MiB of blanks compress to about 65 KB; made on first request (about half a second).
  bomb: once(() => gzipSync(Buffer.alloc(BOMB_INFLATED_BYTES, 0x20), { level: 9 })),
};

/** Benchmarks' third pack: this many copies of the animated sticker, per server. */
const spinnerPacks = new WeakMap<StickerHost, number>();
export const SPINNER_PACK = 'Spinners';
const SPINNER_FIRST_ID = 100;

/** Adds a third pack "Spinners" of `count` copies of the animated sticker (0 removes it). */
export function setSpinnerPack(host: StickerHost, count: number): void {
  spinnerPacks.set(host, count);
}

function spinners(host: StickerHost): StickerFixture[] {
  const count = spinnerPacks.get(host) ?? 0;
  return Array.from({ length: count }, (_, i) => ({
    id: SPINNER_FIRST_ID + i,
    pack: SPINNER_PACK,
    name: `Spinner ${i + 1}`,
    is_animated: true,
    mime_type: 'application/gzip',
    file: 'lottie' as const,
  }));
}

/** The outside-asset animation names the server's own outside host, so it is made per server. */
const outsideFiles = new WeakMap<StickerHost, Buffer>();

function fileOf(host: StickerHost, kind: StickerFileKind): Buffer {
  if (kind !== 'outsideAsset') return shared[kind]!();
  let body = outsideFiles.get(host);
  if (!body) {
    body = gzipSync(JSON.stringify(lottieWithOutsideAsset(host.outsideUrl)));
    outsideFiles.set(host, body);
  }
  return body;
}

/** Answers the sticker routes; false for any other path. */
export function routeStickers(
  host: StickerHost,
  method: string,
  path: string,
  req: IncomingMessage,
  res: ServerResponse,
): boolean {
  if (path !== STICKERS_PATH && !path.startsWith(STICKERS_PATH + '/')) return false;
  if (method !== 'GET') {
    sendJson(res, 405, { error: 'METHOD_NOT_ALLOWED', message: `${method} is not allowed on ${path}` });
    return true;
  }
  if (path === STICKERS_PATH) {
    const match = /^Bearer\s+(\S+)$/i.exec(req.headers.authorization ?? '');
    if (!match || !host.world.session(match[1]!)) {
      sendJson(res, 401, { error: 'UNAUTHORIZED', message: 'a valid bearer token is required' });
      return true;
    }
    const extra = spinners(host).map(({ file: _file, ...r }) => ({ ...r, url: `${STICKERS_PATH}/${r.id}/file` }));
    sendJson(res, 200, [...stickerRecords(), ...extra]);
    return true;
  }
  const file = FILE_ROUTE.exec(path);
  const entry = file ? [...STICKER_FIXTURES, ...spinners(host)].find((e) => e.id === Number(file[1])) : undefined;
  if (!entry) {
    sendJson(res, 404, { error: 'NOT_FOUND', message: `no sticker file at ${path}` });
    return true;
  }
  let body: Buffer;
  try {
    body = fileOf(host, entry.file);
  } catch (e) {
    sendJson(res, 404, {
      error: 'NOT_FOUND',
      message: `the file of sticker ${entry.id} is missing: ${(e as Error).message}`,
    });
    return true;
  }
  res.writeHead(200, { 'Content-Type': entry.mime_type, 'Content-Length': body.length, 'Cache-Control': 'no-store' });
  res.end(body);
  return true;
}

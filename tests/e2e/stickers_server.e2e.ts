// The test server's sticker routes over TLS: the catalogue behind a session
// token, the files behind none, and what each broken sticker really is.
import { request } from 'node:https';
import { gunzipSync } from 'node:zlib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { TestServer } from '../server/server.ts';
import { BOMB_INFLATED_BYTES, OUTSIDE_ASSET_PATH } from '../server/sticker_fixtures.ts';
import { setSpinnerPack } from '../server/stickers.ts';

let server: TestServer;

function get(path: string, token?: string): Promise<{ status: number; type: string; body: Buffer }> {
  return new Promise((resolve, reject) => {
    const req = request(
      {
        host: '127.0.0.1',
        port: server.port,
        path,
        headers: token ? { Authorization: `Bearer ${token}` } : {},
        ca: server.certificate.cert,
        servername: 'localhost',
        agent: false,
      },
      (res) => {
        const chunks: Buffer[] = [];
        res.on('data', (d: Buffer) => chunks.push(d));
        res.on('end', () =>
          resolve({
            status: res.statusCode ?? 0,
            type: String(res.headers['content-type']),
            body: Buffer.concat(chunks),
          }),
        );
      },
    );
    req.on('error', reject);
    req.end();
  });
}

beforeAll(async () => {
  server = await TestServer.start();
});
afterAll(async () => {
  await server?.stop();
});

describe('the sticker routes', () => {
  it('answer the catalogue only to a session token', async () => {
    expect((await get('/api/v1/stickers')).status).toBe(401);
    expect((await get('/api/v1/stickers', 'not-a-token')).status).toBe(401);
    const answer = await get('/api/v1/stickers', server.signIn());
    expect(answer.status).toBe(200);
    const records = JSON.parse(answer.body.toString()) as Array<Record<string, unknown>>;
    expect(records.map((r) => [r.id, r.pack, r.mime_type, r.is_animated])).toEqual([
      [1, 'Halvo Basics', 'image/png', false],
      [2, 'Halvo Basics', 'image/webp', false],
      [3, 'Halvo Basics', 'video/webm', false],
      [4, 'Halvo Basics', 'application/gzip', true],
      [5, 'Odd Ones', 'application/gzip', true],
      [6, 'Odd Ones', 'application/gzip', true],
      [7, 'Odd Ones', 'application/gzip', true],
    ]);
    expect(records.every((r) => r.url === `/api/v1/stickers/${r.id}/file`)).toBe(true);
  });

  it('serve the files without a token, each what its record says', async () => {
    const file = (id: number) => get(`/api/v1/stickers/${id}/file`);
    expect((await file(1)).body.subarray(1, 4).toString()).toBe('PNG');
    expect((await file(2)).body.subarray(8, 12).toString()).toBe('WEBP');
    expect((await file(3)).type).toBe('video/webm');
    const spinner = JSON.parse(gunzipSync((await file(4)).body).toString());
    expect(spinner).toMatchObject({ fr: 60, op: 60 });
    // Not gzip: the JSON text itself.
    const plain = (await file(5)).body;
    expect(() => gunzipSync(plain)).toThrow();
    expect(JSON.parse(plain.toString())).toMatchObject({ fr: 60 });
    const bomb = (await file(6)).body;
    expect(bomb.length).toBeLessThan(70_000);
    expect(gunzipSync(bomb).length).toBe(BOMB_INFLATED_BYTES);
    const tracker = JSON.parse(gunzipSync((await file(7)).body).toString());
    expect(tracker.assets[0].u + tracker.assets[0].p).toBe(server.outsideUrl + OUTSIDE_ASSET_PATH);
    expect((await file(99)).status).toBe(404);
  });

  it('add the benchmark pack when asked', async () => {
    setSpinnerPack(server, 3);
    const records = JSON.parse((await get('/api/v1/stickers', server.signIn())).body.toString()) as Array<{
      id: number;
      pack: string;
    }>;
    expect(records.filter((r) => r.pack === 'Spinners').map((r) => r.id)).toEqual([100, 101, 102]);
    expect((await get('/api/v1/stickers/102/file')).status).toBe(200);
    setSpinnerPack(server, 0);
  });
});

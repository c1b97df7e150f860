import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost } from '../shell/testing/fake_host';
import {
  IMAGE_DB_NAME,
  IMAGE_MAX_BYTES,
  ImageCache,
  MEMORY_MAX_CHARS,
  VideoByteCache,
  fetchVideoBlob,
} from './image_cache';
import { setServerHost } from './media';

const MiB = 1024 * 1024;
const flush = () => new Promise((r) => setTimeout(r, 20));

let idb: IDBFactory;
let fetchMock: ReturnType<typeof vi.fn>;
const newCache = () => new ImageCache({ indexedDB: () => idb });

function respond(body: BodyInit | null, status = 200, type: string | null = 'image/png'): Response {
  const headers = new Headers();
  if (type !== null) headers.set('content-type', type);
  return new Response(body, { status, headers });
}

/** A body of `chunks` pieces of `size` bytes, made as they are read. */
function chunkedBody(chunks: number, size: number) {
  const state = { pulled: 0, cancelled: false };
  const piece = new Uint8Array(size).fill(7);
  const stream = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (state.pulled === chunks) {
        controller.close();
        return;
      }
      state.pulled++;
      controller.enqueue(piece.slice());
    },
    cancel() {
      state.cancelled = true;
    },
  });
  return { stream, state };
}

async function storedKeys(): Promise<string[]> {
  return new Promise((resolve, reject) => {
    const req = idb.open(IMAGE_DB_NAME, 1);
    req.onupgradeneeded = () => req.result.createObjectStore('images');
    req.onsuccess = () => {
      const keys = req.result.transaction('images').objectStore('images').getAllKeys();
      keys.onsuccess = () => {
        req.result.close();
        resolve(keys.result as string[]);
      };
    };
    req.onerror = () => reject(req.error);
  });
}

beforeEach(() => {
  idb = new IDBFactory();
  fetchMock = vi.fn(async () => respond(new Uint8Array([1, 2, 3])));
  vi.stubGlobal('fetch', fetchMock);
});

afterEach(() => {
  vi.unstubAllGlobals();
  FakeHost.uninstall();
  setServerHost(null);
});

describe('ImageCache', () => {
  it('answers a data URL, from memory the second time and from IndexedDB after a restart', async () => {
    const cache = newCache();
    expect(await cache.fetchImageAsDataUrl('/a.png')).toBe('data:image/png;base64,AQID');
    expect(await cache.fetchImageAsDataUrl('/a.png')).toBe('data:image/png;base64,AQID');
    expect(fetchMock).toHaveBeenCalledTimes(1);
    await flush();
    expect(await storedKeys()).toEqual(['/a.png']);
    expect(await newCache().fetchImageAsDataUrl('/a.png')).toBe('data:image/png;base64,AQID');
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it('shares one fetch between concurrent callers', async () => {
    const cache = newCache();
    const [a, b] = await Promise.all([cache.fetchImageAsDataUrl('/a'), cache.fetchImageAsDataUrl('/a')]);
    expect(a).toBe(b);
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['text/html', 'data:application/octet-stream;base64,AQID'],
    ['image/png; q=1', 'data:image/png; q=1;base64,AQID'],
    [null, 'data:application/octet-stream;base64,AQID'],
  ])('content type %s', async (type, want) => {
    fetchMock.mockImplementation(async () => respond(new Uint8Array([1, 2, 3]), 200, type));
    expect(await newCache().fetchImageAsDataUrl('/t')).toBe(want);
  });

  it('does not ask again for a URL answered 404 until cleared, and cancels that body', async () => {
    const cancel = vi.fn();
    fetchMock.mockImplementation(async () => respond(new ReadableStream({ cancel }), 404));
    const cache = newCache();
    expect(await cache.fetchImageAsDataUrl('/gone')).toBeNull();
    expect(await cache.fetchImageAsDataUrl('/gone')).toBeNull();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(cancel).toHaveBeenCalled();
    cache.clear();
    await cache.fetchImageAsDataUrl('/gone');
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });

  it('tries again after a thrown fetch', async () => {
    fetchMock.mockRejectedValueOnce(new Error('offline'));
    const cache = newCache();
    expect(await cache.fetchImageAsDataUrl('/x')).toBeNull();
    expect(await cache.fetchImageAsDataUrl('/x')).toBe('data:image/png;base64,AQID');
  });

  it('pushes out the first inserted entry at the 201st, even when it was just read', async () => {
    const cache = newCache();
    for (let i = 0; i < 200; i++) await cache.fetchImageAsDataUrl(`/i${i}`);
    await cache.fetchImageAsDataUrl('/i0');
    expect(fetchMock).toHaveBeenCalledTimes(200);
    idb = new IDBFactory(); // nothing stored: a miss must go to the network
    await cache.fetchImageAsDataUrl('/i200');
    await cache.fetchImageAsDataUrl('/i1');
    expect(fetchMock).toHaveBeenCalledTimes(201);
    await cache.fetchImageAsDataUrl('/i0');
    expect(fetchMock).toHaveBeenCalledTimes(202);
    expect(cache.memoryUse().entries).toBe(200);
  });

  it('keeps at most 64 MiB of data-URL text, the oldest going first', async () => {
    const size = 16 * MiB; // about 21.3 MiB of text each: three pass the bound
    fetchMock.mockImplementation(async () => respond(new Uint8Array(size)));
    const cache = new ImageCache({ indexedDB: () => undefined });
    for (const url of ['/b0', '/b1', '/b2']) expect(await cache.fetchImageAsDataUrl(url)).not.toBeNull();
    const use = cache.memoryUse();
    expect(use.entries).toBe(2);
    expect(use.chars).toBeLessThanOrEqual(MEMORY_MAX_CHARS);
    await cache.fetchImageAsDataUrl('/b1');
    expect(fetchMock).toHaveBeenCalledTimes(3);
    await cache.fetchImageAsDataUrl('/b0');
    expect(fetchMock).toHaveBeenCalledTimes(4);
  }, 30_000);

  it.each([
    ['a streamed body', false],
    ['a declared length', true],
  ])('gives no image over 32 MiB (%s), cancels the body at the cap and fails the URL', async (_n, declared) => {
    const { stream, state } = chunkedBody(40, MiB);
    fetchMock.mockImplementation(async () => {
      const res = respond(stream);
      if (declared) res.headers.set('content-length', String(40 * MiB));
      return res;
    });
    const cache = new ImageCache({ indexedDB: () => undefined });
    expect(await cache.fetchImageAsDataUrl('/huge')).toBeNull();
    expect(state.cancelled).toBe(true);
    expect(state.pulled).toBeLessThanOrEqual(IMAGE_MAX_BYTES / MiB + 2);
    expect(await cache.fetchImageAsDataUrl('/huge')).toBeNull();
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it('takes an image of exactly 32 MiB', async () => {
    const { stream } = chunkedBody(32, MiB);
    fetchMock.mockImplementation(async () => respond(stream));
    const url = await new ImageCache({ indexedDB: () => undefined }).fetchImageAsDataUrl('/edge');
    expect(url?.length).toBe('data:image/png;base64,'.length + Math.ceil((32 * MiB) / 3) * 4);
  }, 30_000);

  it('stores nothing from a fetch that a clear overtook', async () => {
    let release!: () => void;
    fetchMock.mockImplementation(() => new Promise<Response>((r) => (release = () => r(respond(new Uint8Array([9]))))));
    const cache = newCache();
    const pending = cache.fetchImageAsDataUrl('/late');
    // The store is looked up before the fetch starts.
    await vi.waitFor(() => expect(fetchMock).toHaveBeenCalled());
    cache.clear();
    release();
    expect(await pending).toBeNull();
    await flush();
    expect(cache.memoryUse().entries).toBe(0);
    expect(await storedKeys()).toEqual([]);
  });

  it.each([
    ['own URL', 'chat.example', 'https://chat.example/api/v1/files/1', true],
    ['own URL of a host stored with :443', 'chat.example:443', 'https://chat.example/api/v1/files/1', true],
    ['outside URL', 'chat.example', 'https://images.example/p.png', false],
  ])('asks the host for the trust check only for the server: %s', async (_n, serverHost, url, trust) => {
    const host = new FakeHost().install();
    host.handle('plugin:http|fetch', () => ({ status: 200, statusText: 'OK', headers: [], bodyBase64: 'AQID' }));
    setServerHost(serverHost);
    expect(await newCache().fetchImageAsDataUrl(url)).toBe('data:application/octet-stream;base64,AQID');
    expect(host.callsOf('plugin:http|fetch')[0]).toMatchObject({ url, serverTrust: trust });
  });
});

describe('video byte cache', () => {
  // The cache looks only at a Blob's size; real Blobs of hundreds of MiB are slow to make here.
  const blob = (mib: number) => ({ size: mib * MiB }) as Blob;

  it('keeps Blobs up to its bound, oldest out, and never one above the bound', () => {
    const cache = new VideoByteCache(512 * MiB);
    cache.put('/v1', blob(200));
    cache.put('/v2', blob(200));
    cache.put('/v3', blob(200));
    expect(cache.get('/v1')).toBeUndefined();
    expect(cache.use()).toEqual({ entries: 2, bytes: 400 * MiB });
    cache.put('/big', blob(513));
    expect(cache.get('/big')).toBeUndefined();
    expect(cache.use().entries).toBe(2);
  });

  it('fetches once, types the Blob and asks no trust check for an outside host', async () => {
    const host = new FakeHost().install();
    host.handle('plugin:http|fetch', () => ({ status: 200, statusText: 'OK', headers: [], bodyBase64: 'AQID' }));
    setServerHost('chat.example');
    const cache = new VideoByteCache();
    const a = await fetchVideoBlob('https://cdn.example/v.webm', 'video/webm', cache);
    const b = await fetchVideoBlob('https://cdn.example/v.webm', 'text/plain', cache);
    expect(a?.type).toBe('video/webm');
    expect(b?.type).toBe('video/mp4');
    expect(host.callsOf('plugin:http|fetch')).toEqual([expect.objectContaining({ serverTrust: false })]);
  });

  it('gives none for a failed status', async () => {
    fetchMock.mockImplementation(async () => respond('no', 404));
    expect(await fetchVideoBlob('/v', 'video/mp4', new VideoByteCache())).toBeNull();
  });
});

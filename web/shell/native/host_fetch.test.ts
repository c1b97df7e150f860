import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeHost } from '../testing/fake_host';
import { base64ToBytes } from './files';
import { hostFetch } from './host_fetch';

afterEach(() => FakeHost.uninstall());

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('hostFetch', () => {
  let host: FakeHost;
  beforeEach(() => {
    host = new FakeHost().install();
  });

  const answer = (status: number, body: string, headers: Array<[string, string]> = []) => ({
    status,
    statusText: status === 200 ? 'OK' : 'No Content',
    headers,
    bodyBase64: btoa(body),
  });

  it('sends method, headers, text body and the trust choice, and answers with a Response', async () => {
    host.handle('plugin:http|fetch', () => answer(200, '{"ok":1}', [['content-type', 'application/json']]));
    const res = await hostFetch('https://chat.example/api/v1/rooms', {
      method: 'post',
      headers: { Authorization: 'Bearer t', 'Content-Type': 'application/json' },
      body: '{"a":1}',
      serverTrust: true,
    });
    const sent = host.callsOf('plugin:http|fetch')[0]!;
    expect(sent).toMatchObject({
      url: 'https://chat.example/api/v1/rooms',
      method: 'POST',
      body: '{"a":1}',
      serverTrust: true,
    });
    const headers = (sent.headers as Array<[string, string]>).map(([n, v]) => [n.toLowerCase(), v]);
    expect(headers).toEqual(
      expect.arrayContaining([
        ['authorization', 'Bearer t'],
        ['content-type', 'application/json'],
      ]),
    );
    expect(res.status).toBe(200);
    expect(res.headers.get('content-type')).toBe('application/json');
    expect(await res.json()).toEqual({ ok: 1 });
  });

  it('answers 204 with an empty body', async () => {
    host.handle('plugin:http|fetch', () => answer(204, ''));
    const res = await hostFetch('https://h/x', { method: 'DELETE' });
    expect(res.status).toBe(204);
    expect(await res.text()).toBe('');
  });

  it('encodes a form itself, with its boundary in the one Content-Type, and sends its bytes', async () => {
    host.handle('plugin:http|fetch', () => answer(200, '{}'));
    const form = new FormData();
    form.append('file', new File([new Uint8Array([0, 255, 7])], 'a"b.png', { type: 'image/png' }));
    form.append('note', 'x&y');
    form.append('blob', new Blob(['z']));
    await hostFetch('https://h/api/v1/uploads', {
      method: 'POST',
      body: form,
      headers: { 'Content-Type': 'application/json' },
    });
    const sent = host.callsOf('plugin:http|fetch')[0]!;
    expect(sent).not.toHaveProperty('multipart');
    expect(sent.body).toBeNull();
    const type = (sent.headers as Array<[string, string]>).filter(([n]) => n.toLowerCase() === 'content-type');
    expect(type).toHaveLength(1);
    const boundary = /^multipart\/form-data; boundary=(-{4}HalvoFormBoundary[0-9a-f]{32})$/.exec(type[0]![1])![1]!;
    const latin1 = Array.from(base64ToBytes(String(sent.bodyBase64)), (b) => String.fromCharCode(b)).join('');
    expect(latin1).toBe(
      `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="a%22b.png"\r\nContent-Type: image/png\r\n\r\n` +
        String.fromCharCode(0, 255, 7) +
        `\r\n--${boundary}\r\nContent-Disposition: form-data; name="note"\r\n\r\nx&y\r\n` +
        `--${boundary}\r\nContent-Disposition: form-data; name="blob"; filename="blob"\r\nContent-Type: application/octet-stream\r\n\r\nz\r\n` +
        `--${boundary}--\r\n`,
    );
  });

  it('fails with "Request cancelled" for an aborted signal, before or during the request', async () => {
    const aborted = new AbortController();
    aborted.abort();
    await expect(hostFetch('https://h/x', { signal: aborted.signal })).rejects.toThrow('Request cancelled');
    expect(host.callsOf('plugin:http|fetch')).toEqual([]);

    host.handle('plugin:http|fetch', () => new Promise(() => {}));
    const live = new AbortController();
    const pending = hostFetch('https://h/y', { signal: live.signal });
    await tick();
    live.abort();
    await expect(pending).rejects.toThrow('Request cancelled');
    const rid = host.callsOf('plugin:http|fetch')[0]!.rid;
    expect(host.callsOf('plugin:http|fetch_cancel')).toEqual([{ rid }]);
  });

  it('rejects an answer that is not a response with a clear error', async () => {
    host.handle('plugin:http|fetch', () => ({ nothing: true }));
    await expect(hostFetch('https://h/x')).rejects.toThrow('host HTTP answered no response');
    host.handle('plugin:http|fetch', () => {
      throw 'certificate fingerprint mismatch';
    });
    await expect(hostFetch('https://h/x')).rejects.toThrow('certificate fingerprint mismatch');
  });
});

describe('hostFetch streaming', () => {
  let host: FakeHost;
  beforeEach(() => {
    host = new FakeHost().install();
  });

  const CHUNK = 256 * 1024;
  const head = { status: 200, statusText: 'OK', headers: [['content-type', 'application/octet-stream']] };
  const pattern = (size: number) => Uint8Array.from({ length: size }, (_, i) => (i * 7 + (i >> 8)) & 0xff);
  const frame = (kind: number, bytes: Uint8Array = new Uint8Array()) => {
    const out = new Uint8Array(1 + bytes.length);
    out[0] = kind;
    out.set(bytes, 1);
    return out;
  };
  const channelOf = (args: Record<string, unknown>) => Number(String(args.channel).replace('__CHANNEL__:', ''));

  /**
   * A host that sends `messages` on the request's channel, four per
   * fetch_read_body: the first at once, the others one by one later.
   */
  const serveBody = (messages: Uint8Array[]) => {
    let channel = 0;
    host.handle('plugin:http|fetch', (args) => {
      channel = channelOf(args);
      return head;
    });
    host.handle('plugin:http|fetch_read_body', () => {
      const batch = messages.splice(0, 4);
      // The end is sent without waiting for credit.
      if (messages.length === 1 && messages[0]![0] !== 0) batch.push(messages.shift()!);
      const sendNext = (): void => {
        const next = batch.shift();
        if (!next) return;
        host.sendOnChannel(channel, next);
        setTimeout(sendNext, 0);
      };
      sendNext();
      return null;
    });
  };

  it('reads a large response from the channel, asking for more only when it has taken what it asked for', async () => {
    const body = pattern(9 * CHUNK + 100);
    const messages: Uint8Array[] = [];
    for (let at = 0; at < body.length; at += CHUNK) messages.push(frame(0, body.subarray(at, at + CHUNK)));
    messages.push(frame(1));
    serveBody(messages);

    const res = await hostFetch('https://h/media/big');
    const sent = host.callsOf('plugin:http|fetch')[0]!;
    expect(sent.channel).toMatch(/^__CHANNEL__:\d+$/);
    expect(res.headers.get('content-type')).toBe('application/octet-stream');
    const got = new Uint8Array(await res.arrayBuffer());
    expect(got.length).toBe(body.length);
    expect(got.every((b, i) => b === body[i])).toBe(true);
    // Ten data messages at four per request: three requests, not one per chunk.
    expect(host.callsOf('plugin:http|fetch_read_body')).toEqual([
      { rid: sent.rid },
      { rid: sent.rid },
      { rid: sent.rid },
    ]);
  });

  it('fails the body with the host\'s error text, and with "Request cancelled" when aborted mid-stream', async () => {
    serveBody([frame(0, pattern(10)), frame(2, new TextEncoder().encode('reading the response from h failed: reset'))]);
    const res = await hostFetch('https://h/x');
    await expect(res.arrayBuffer()).rejects.toThrow('reading the response from h failed: reset');

    serveBody([...Array.from({ length: 6 }, () => frame(0, pattern(10))), frame(1)]);
    const live = new AbortController();
    const streamed = await hostFetch('https://h/y', { signal: live.signal });
    const rid = host.callsOf('plugin:http|fetch').at(-1)!.rid;
    const reader = streamed.body!.getReader();
    expect((await reader.read()).value?.length).toBe(10);
    live.abort();
    // What was already taken may still be read; then the body fails.
    const drain = async (): Promise<unknown> => {
      for (let i = 0; i < 5; i++) if ((await reader.read()).done) return 'ended';
      return 'more';
    };
    await expect(drain()).rejects.toThrow('Request cancelled');
    expect(host.callsOf('plugin:http|fetch_cancel')).toEqual([{ rid }]);
  });

  it('releases the page end of its channel once the body ends, fails or is cancelled, or no body comes', async () => {
    const released: number[] = [];
    const track = (): void => {
      const ipc = window.__HALVO_IPC__!;
      const open = ipc.channel.bind(ipc);
      ipc.channel = (onmessage) => {
        const handle = open(onmessage);
        return { ...handle, release: () => released.push(handle.id) };
      };
    };
    const cases: Array<{ name: string; run: () => Promise<unknown> }> = [
      {
        name: 'ended',
        run: async () => {
          serveBody([frame(0, pattern(10)), frame(1)]);
          return (await hostFetch('https://h/a')).arrayBuffer();
        },
      },
      {
        name: 'failed',
        run: async () => {
          serveBody([frame(2, new TextEncoder().encode('reset'))]);
          return (await hostFetch('https://h/b')).arrayBuffer().catch(() => 'failed');
        },
      },
      {
        name: 'cancelled',
        run: async () => {
          serveBody([frame(0, pattern(10)), frame(0, pattern(10)), frame(1)]);
          return (await hostFetch('https://h/c')).body!.cancel();
        },
      },
      {
        name: 'refused',
        run: async () => {
          host.handle('plugin:http|fetch', () => {
            throw 'refused';
          });
          return hostFetch('https://h/d').catch(() => 'refused');
        },
      },
      {
        name: 'whole body in the answer',
        run: async () => {
          host.handle('plugin:http|fetch', () => ({ ...head, bodyBase64: btoa('x') }));
          return (await hostFetch('https://h/e')).text();
        },
      },
    ];
    for (const c of cases) {
      host = new FakeHost().install();
      track();
      released.length = 0;
      await c.run();
      await tick();
      const sent = host.callsOf('plugin:http|fetch')[0]!;
      expect(released, c.name).toEqual([channelOf(sent)]);
    }
  });

  it('sends a large body in pieces, in order and at most four waiting at the host, announcing its length', async () => {
    const cases: Array<{ name: string; body: () => Blob | Uint8Array | string; size: number }> = [
      { name: 'file', body: () => new File([pattern(2 * CHUNK + 5)], 'v.webm'), size: 2 * CHUNK + 5 },
      { name: 'six pieces', body: () => new Blob([pattern(6 * CHUNK)]), size: 6 * CHUNK },
      { name: 'bytes', body: () => pattern(CHUNK + 1), size: CHUNK + 1 },
      { name: 'text', body: () => 'é'.repeat(CHUNK / 2 + 1), size: CHUNK + 2 },
    ];
    for (const c of cases) {
      host = new FakeHost().install();
      const pieces: Uint8Array[] = [];
      let running = 0;
      let most = 0;
      let finish: (v: unknown) => void = () => {};
      host.handle('plugin:http|fetch', () => new Promise((resolve) => (finish = resolve)));
      host.handle('plugin:http|fetch_send', async (args) => {
        most = Math.max(most, ++running);
        await tick();
        running--;
        pieces.push(base64ToBytes(String(args.dataBase64)));
        if (args.last === true) finish({ ...head, bodyBase64: '' });
        return null;
      });
      const res = await hostFetch('https://h/api/v1/uploads', { method: 'POST', body: c.body() });
      expect(res.status, c.name).toBe(200);
      const sent = host.callsOf('plugin:http|fetch')[0]!;
      expect(sent, c.name).toMatchObject({ bodyLength: c.size, body: null });
      expect(sent.bodyBase64, c.name).toBeUndefined();
      const flags = host.callsOf('plugin:http|fetch_send').map((a) => [a.rid, a.last]);
      expect(flags.at(-1), c.name).toEqual([sent.rid, true]);
      expect(
        flags.slice(0, -1).every(([, last]) => last === false),
        c.name,
      ).toBe(true);
      expect(
        pieces.every((p) => p.length <= CHUNK),
        c.name,
      ).toBe(true);
      expect(
        pieces.reduce((n, p) => n + p.length, 0),
        c.name,
      ).toBe(c.size);
      expect(most, c.name).toBeLessThanOrEqual(4);
      const joined = new Uint8Array(c.size);
      pieces.reduce((at, p) => (joined.set(p, at), at + p.length), 0);
      const whole = c.body();
      const want =
        typeof whole === 'string'
          ? new TextEncoder().encode(whole)
          : new Uint8Array(await new Blob([whole as BlobPart]).arrayBuffer());
      expect(joined.length === want.length && joined.every((b, i) => b === want[i]), c.name).toBe(true);
    }
  });

  it('encodes a large form itself and streams it with its boundary', async () => {
    const pieces: Uint8Array[] = [];
    host.handle('plugin:http|fetch', () => new Promise(() => {}));
    let done: () => void = () => {};
    const allSent = new Promise<void>((resolve) => (done = resolve));
    host.handle('plugin:http|fetch_send', (args) => {
      pieces.push(base64ToBytes(String(args.dataBase64)));
      if (args.last === true) done();
      return null;
    });
    const file = pattern(CHUNK + 3);
    const form = new FormData();
    form.append('t"1', 'a "b"');
    form.append('file', new File([file], 'x\r\ny.bin', { type: 'video/mp4' }));
    void hostFetch('https://h/api/v1/uploads', {
      method: 'POST',
      body: form,
      headers: { 'Content-Type': 'text/plain' },
    });
    await allSent;
    const sent = host.callsOf('plugin:http|fetch')[0]!;
    const type = (sent.headers as Array<[string, string]>).filter(([n]) => n.toLowerCase() === 'content-type');
    expect(type).toHaveLength(1);
    const boundary = /^multipart\/form-data; boundary=(.+)$/.exec(type[0]![1])![1]!;
    const all = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of pieces) {
      all.set(p, at);
      at += p.length;
    }
    const latin1 = (bytes: Uint8Array) => Array.from(bytes, (b) => String.fromCharCode(b)).join('');
    expect(latin1(all)).toBe(
      `--${boundary}\r\nContent-Disposition: form-data; name="t%221"\r\n\r\na "b"\r\n` +
        `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="x%0D%0Ay.bin"\r\nContent-Type: video/mp4\r\n\r\n` +
        latin1(file) +
        `\r\n--${boundary}--\r\n`,
    );
    expect(sent.bodyLength).toBe(all.length);
  });

  it("fails with the host's text when a piece is refused, and cancels the request", async () => {
    host.handle('plugin:http|fetch', () => new Promise(() => {}));
    host.handle('plugin:http|fetch_send', () => {
      throw 'sending the request to h failed: broken pipe';
    });
    await expect(hostFetch('https://h/u', { method: 'PUT', body: pattern(CHUNK + 1) })).rejects.toThrow(
      'sending the request to h failed: broken pipe',
    );
    const rid = host.callsOf('plugin:http|fetch')[0]!.rid;
    expect(host.callsOf('plugin:http|fetch_cancel')).toEqual([{ rid }]);
  });
});

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeHost } from '../connection/testing/fake_host';
import {
  BRIDGE_UNAVAILABLE,
  ByteChannel,
  base64ToBytes,
  createWebviewWindow,
  currentWindow,
  emitEventTo,
  getAllWindows,
  hasNativeBridge,
  hostFetch,
  invokeCommand,
  listenEvent,
  openFileDialog,
  readDir,
  writeLocalFile,
} from './native';

afterEach(() => FakeHost.uninstall());

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('without the bridge', () => {
  it('reports its absence and every call fails with one clear error', async () => {
    expect(hasNativeBridge()).toBe(false);
    await expect(invokeCommand('ws_send', { message: 'x' })).rejects.toThrow(BRIDGE_UNAVAILABLE);
    await expect(listenEvent('ws-message', () => {})).rejects.toThrow(BRIDGE_UNAVAILABLE);
    await expect(hostFetch('https://h/x')).rejects.toThrow(BRIDGE_UNAVAILABLE);
    expect(() => new ByteChannel()).toThrow(BRIDGE_UNAVAILABLE);
    expect(() => currentWindow()).toThrow(BRIDGE_UNAVAILABLE);
  });
});

describe('commands and events', () => {
  let host: FakeHost;
  beforeEach(() => {
    host = new FakeHost('main').install();
  });

  it('passes the JSON answer through and turns an error text into an Error with that message', async () => {
    host.handle('get_cert_fingerprint', () => 'aa:bb');
    host.handle('ws_send', () => {
      throw 'WebSocket not connected';
    });
    expect(hasNativeBridge()).toBe(true);
    await expect(invokeCommand('get_cert_fingerprint', { host: 'h' })).resolves.toBe('aa:bb');
    const failure = await invokeCommand('ws_send', { message: 'x' }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe('WebSocket not connected');
  });

  it('hands a byte channel to the host by its id and delivers its messages in order', async () => {
    const channel = new ByteChannel();
    const got: number[][] = [];
    channel.onmessage = (data) => got.push([...new Uint8Array(data)]);
    await invokeCommand('start_screenshare_audio_capture', { onChunk: channel, nested: { list: [channel] } });
    expect(host.callsOf('start_screenshare_audio_capture')[0]).toEqual({
      onChunk: `__CHANNEL__:${channel.id}`,
      nested: { list: [`__CHANNEL__:${channel.id}`] },
    });
    host.sendOnChannel(channel.id, new Uint8Array([1, 2]));
    host.sendOnChannel(channel.id, new Uint8Array([3]));
    expect(got).toEqual([[1, 2], [3]]);
  });

  it('stops listening once, and only for its own listener', async () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const stopA = await listenEvent<string>('ws-state', (e) => a.push(e.payload));
    await listenEvent<string>('ws-state', (e) => b.push(e.payload));
    host.fire('ws-state', 'open');
    stopA();
    stopA();
    host.fire('ws-state', 'closed');
    expect(a).toEqual(['open']);
    expect(b).toEqual(['open', 'closed']);
  });

  it('sends events to one window by label', async () => {
    await emitEventTo('toast-1', 'toast:navigate', { channelId: 3 });
    expect(host.callsOf('plugin:event|emit_to')).toEqual([
      { event: 'toast:navigate', payload: { channelId: 3 }, target: 'toast-1' },
    ]);
  });
});

describe('windows', () => {
  let host: FakeHost;
  beforeEach(() => {
    host = new FakeHost('main').install();
  });

  it('addresses the calling window by its label', async () => {
    await currentWindow().setMinSize({ width: 940, height: 500 });
    await currentWindow().requestUserAttention(2);
    expect(host.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:window|set_min_size', { label: 'main', width: 940, height: 500 }],
      ['plugin:window|request_user_attention', { label: 'main', type: 2 }],
    ]);
  });

  it('intercepts close requests while a handler is registered, and closes unless one prevents it', async () => {
    let prevent = true;
    const stop = await currentWindow().onCloseRequested((e) => {
      if (prevent) e.preventDefault();
    });
    expect(host.callsOf('plugin:window|intercept_close')).toEqual([{ label: 'main', intercept: true }]);

    host.fire('window:close-requested', { label: 'main' });
    await tick();
    expect(host.callsOf('plugin:window|destroy')).toEqual([]);

    host.fire('window:close-requested', { label: 'other' });
    prevent = false;
    await tick();
    expect(host.callsOf('plugin:window|destroy')).toEqual([]);

    host.fire('window:close-requested', { label: 'main' });
    await tick();
    expect(host.callsOf('plugin:window|destroy')).toEqual([{ label: 'main' }]);

    stop();
    expect(host.callsOf('plugin:window|intercept_close')).toEqual([
      { label: 'main', intercept: true },
      { label: 'main', intercept: false },
    ]);
    expect(host.listenerCount('window:close-requested')).toBe(0);
  });

  it('reports a created window once, and its destruction', async () => {
    const reports: string[] = [];
    const win = createWebviewWindow('toast-5', { url: '/index.html', visible: false });
    win.once('created', () => reports.push('created'));
    win.once('destroyed', () => reports.push('destroyed'));
    await tick();
    expect(host.callsOf('plugin:webview|create_webview_window')).toEqual([
      { label: 'toast-5', options: { url: '/index.html', visible: false } },
    ]);
    host.fire('window:destroyed', { label: 'toast-4' });
    host.fire('window:destroyed', { label: 'toast-5' });
    host.fire('window:destroyed', { label: 'toast-5' });
    expect(reports).toEqual(['created', 'destroyed']);
    await win.show();
    expect(host.callsOf('plugin:window|show')).toEqual([{ label: 'toast-5' }]);
  });

  it('reports a failed creation as an error with the host text', async () => {
    host.handle('plugin:webview|create_webview_window', () => {
      throw 'a window with label toast-5 already exists';
    });
    const detail = await new Promise((resolve) => {
      createWebviewWindow('toast-5', { url: '/' }).once('error', resolve);
    });
    expect(detail).toBe('a window with label toast-5 already exists');
    expect(host.listenerCount('window:destroyed')).toBe(0);
  });

  it('lists windows as handles', async () => {
    host.handle('plugin:window|get_all_windows', () => ['main', 'toast-1']);
    expect((await getAllWindows()).map((w) => w.label)).toEqual(['main', 'toast-1']);
  });
});

describe('files and dialogs', () => {
  let host: FakeHost;
  beforeEach(() => {
    host = new FakeHost().install();
  });

  it('sends file bytes as base64 that decode to the same bytes', async () => {
    const bytes = new Uint8Array(70_000).map((_, i) => (i * 7) & 0xff);
    await writeLocalFile('/tmp/x.png', bytes);
    const sent = host.callsOf('plugin:fs|write_file')[0]!;
    expect(sent.path).toBe('/tmp/x.png');
    expect(base64ToBytes(sent.dataBase64 as string)).toEqual(bytes);
  });

  it('keeps well-formed answers only', async () => {
    host.handle('plugin:fs|read_dir', () => [
      { name: 'a.jsonl', isDirectory: false },
      { name: 5 },
      null,
      { name: 'd', isDirectory: true },
    ]);
    expect(await readDir('/logs')).toEqual([
      { name: 'a.jsonl', isDirectory: false },
      { name: 'd', isDirectory: true },
    ]);
    host.handle('plugin:dialog|open', () => null);
    expect(await openFileDialog()).toBeNull();
    expect(host.callsOf('plugin:dialog|open')[0]).toEqual({ multiple: false, directory: false });
  });
});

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

  it('sends a form as parts, files as base64', async () => {
    host.handle('plugin:http|fetch', () => answer(200, '{}'));
    const form = new FormData();
    form.append('file', new File([new Uint8Array([0, 255, 7])], 'a b.png', { type: 'image/png' }));
    form.append('note', 'x&y');
    await hostFetch('https://h/api/v1/uploads', { method: 'POST', body: form });
    const sent = host.callsOf('plugin:http|fetch')[0]!;
    expect(sent.body).toBeNull();
    expect(sent.multipart).toEqual([
      { name: 'file', filename: 'a b.png', contentType: 'image/png', dataBase64: btoa(String.fromCharCode(0, 255, 7)) },
      { name: 'note', value: 'x&y' },
    ]);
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

  it('sends a large body in pieces read one after another, announcing its length', async () => {
    const cases: Array<{ name: string; body: () => Blob | Uint8Array | string; size: number }> = [
      { name: 'file', body: () => new File([pattern(2 * CHUNK + 5)], 'v.webm'), size: 2 * CHUNK + 5 },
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
      expect(most, c.name).toBe(1);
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

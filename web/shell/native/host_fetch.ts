// HTTP through the host.
//
// plugin:http|fetch. Request: {rid (number, names the request for fetch_cancel),
// url, method, headers: [name, value][], body: string | null (text body),
// bodyBase64?: string (byte body, instead of body), serverTrust: boolean}.
// A form is encoded here as multipart/form-data, with its own boundary in the
// Content-Type header, and sent as a byte body like any other. With serverTrust the host checks the server's
// certificate against the trust store (the stored fingerprint for the URL's
// host, or trusted on first use, as the WebSocket does); without it, standard
// validation against the system's authorities. The host accepts only https
// URLs. Response: {status, statusText, headers: [name, value][], bodyBase64}.
// A failure (no answer, refused certificate, cancelled) rejects with its text.
// A large request body is announced by bodyLength (bytes) instead and sent in
// pieces of at most HOST_FETCH_CHUNK bytes by fetch_send, one at a time. With
// channel (a ByteChannel) the host answers as soon as the head arrives,
// without bodyBase64, and sends the body on the channel, each message a type
// byte and up to HOST_FETCH_CHUNK bytes: 0 data, then 1 end or 2 error
// followed by its UTF-8 text. Each fetch_read_body lets the host send 4 more
// data messages.

import { asError, requireBridge } from './bridge';
import { ByteChannel } from './channels';
import { base64ToBytes, bytesToBase64 } from './files';
import { invokeCommand } from './invoke';

export interface HostFetchInit {
  method?: string;
  headers?: HeadersInit;
  body?: string | FormData | Blob | ArrayBuffer | Uint8Array | null;
  signal?: AbortSignal | null;
  /**
   * The request goes to the chat server: the host checks its certificate
   * against the trust store instead of the system's authorities.
   */
  serverTrust?: boolean;
}

export interface HostFetchRequest {
  rid: number;
  url: string;
  method: string;
  headers: Array<[string, string]>;
  body: string | null;
  bodyBase64?: string;
  /** The body's size when it follows in pieces by fetch_send. */
  bodyLength?: number;
  /** Where the response body comes, when the host streams it. */
  channel?: ByteChannel;
  serverTrust: boolean;
}

export interface HostFetchResponse {
  status: number;
  statusText: string;
  headers: Array<[string, string]>;
  /** Absent when the body comes on the request's channel. */
  bodyBase64?: string;
}

export const REQUEST_CANCELLED = 'Request cancelled';

/** The most bytes one piece of a body carries across the bridge, either way. */
export const HOST_FETCH_CHUNK = 256 * 1024;
/** Response body messages the host may send per fetch_read_body. */
const READ_CREDIT = 4;
const FRAME_DATA = 0;
const FRAME_END = 1;
const FRAME_ERROR = 2;

let nextRequestId = 1;

/** A form field or file name inside the quoted Content-Disposition parameters. */
function quotedFormText(text: string): string {
  return text.replace(/"/g, '%22').replace(/\r/g, '%0D').replace(/\n/g, '%0A');
}

function randomHex(bytes: number): string {
  const raw = crypto.getRandomValues(new Uint8Array(bytes));
  return Array.from(raw, (b) => b.toString(16).padStart(2, '0')).join('');
}

/**
 * The form encoded as multipart/form-data around its files' own Blobs, so
 * that a large one can be read piece by piece.
 */
function multipartBlob(form: FormData): { blob: Blob; contentType: string } {
  const boundary = `----HalvoFormBoundary${randomHex(16)}`;
  const parts: Array<string | Blob> = [];
  for (const [name, value] of form.entries()) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${quotedFormText(name)}"`;
    if (typeof value === 'string') {
      parts.push(`${head}\r\n\r\n`, value, '\r\n');
    } else {
      const type = (value.type || 'application/octet-stream').replace(/[\r\n]/g, '');
      head += `; filename="${quotedFormText(value.name || 'blob')}"\r\nContent-Type: ${type}\r\n\r\n`;
      parts.push(head, value, '\r\n');
    }
  }
  parts.push(`--${boundary}--\r\n`);
  return { blob: new Blob(parts), contentType: `multipart/form-data; boundary=${boundary}` };
}

function isHostFetchResponse(value: unknown): value is HostFetchResponse {
  if (value === null || typeof value !== 'object') return false;
  const v = value as Partial<HostFetchResponse>;
  return typeof v.status === 'number' && (v.bodyBase64 === undefined || typeof v.bodyBase64 === 'string');
}

/** Pieces of a request body encoded or waiting at the host at once. */
const PIECES_IN_FLIGHT = 4;

/** A piece's Base64 through a FileReader data URL, which is much quicker than encoding in script. */
function pieceBase64(piece: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = typeof reader.result === 'string' ? reader.result : '';
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error('cannot read the request body'));
    reader.readAsDataURL(piece);
  });
}

/** Marks a promise as handled now; whoever awaits it later still sees its failure. */
function handled<T>(promise: Promise<T>): Promise<T> {
  promise.catch(() => {
    /* awaited later */
  });
  return promise;
}

/**
 * Sends the body in pieces read with `slice`: up to PIECES_IN_FLIGHT pieces
 * are encoded ahead and handed to the host, always in order (the host writes
 * them in the order they arrive); a further piece goes once the oldest one
 * is written.
 */
async function sendInPieces(rid: number, blob: Blob, stopped: () => boolean): Promise<void> {
  const count = Math.ceil(blob.size / HOST_FETCH_CHUNK);
  const encoded: Array<Promise<string>> = [];
  const encode = (index: number): Promise<string> => {
    const start = index * HOST_FETCH_CHUNK;
    return handled(pieceBase64(blob.slice(start, Math.min(start + HOST_FETCH_CHUNK, blob.size))));
  };
  const sending: Array<Promise<unknown>> = [];
  for (let index = 0; index < count; index++) {
    if (stopped()) return;
    while (encoded.length < Math.min(count, index + PIECES_IN_FLIGHT)) encoded.push(encode(encoded.length));
    const dataBase64 = await encoded[index]!;
    if (sending.length >= PIECES_IN_FLIGHT) await sending.shift();
    if (stopped()) return;
    const last = index === count - 1;
    sending.push(handled(invokeCommand('plugin:http|fetch_send', { rid, dataBase64, last })));
  }
  await Promise.all(sending);
}

/**
 * The response body as the host sends it on `channel`: data messages, then
 * the end or an error. The host is asked for more only when the page has
 * taken what it asked for, so at most READ_CREDIT messages are in flight.
 */
class StreamedBody {
  private readonly queue: ArrayBuffer[] = [];
  private controller: ReadableStreamDefaultController<Uint8Array> | null = null;
  private wake: (() => void) | null = null;
  private credit = 0;
  private finished = false;

  get done(): boolean {
    return this.finished;
  }

  constructor(
    private readonly channel: ByteChannel,
    private readonly rid: number,
  ) {
    channel.onmessage = (data) => {
      this.queue.push(data);
      this.deliver();
    };
  }

  stream(): ReadableStream<Uint8Array> {
    return new ReadableStream<Uint8Array>({
      start: (controller) => {
        this.controller = controller;
        this.deliver();
      },
      pull: () => this.pull(),
      cancel: () => this.cancel(),
    });
  }

  /** Ends the body with this error (the request was aborted). */
  fail(error: Error): void {
    if (this.finished) return;
    this.finished = true;
    this.channel.release();
    this.controller?.error(error);
    this.wakeUp();
  }

  private pull(): Promise<void> | void {
    if (this.finished) return;
    // Waiting before asking: the answer may come before the request returns.
    const next = new Promise<void>((resolve) => {
      this.wake = resolve;
    });
    if (this.credit === 0) {
      this.credit = READ_CREDIT;
      void invokeCommand('plugin:http|fetch_read_body', { rid: this.rid }).catch(() => {
        /* the request ended; its end or error message says how */
      });
    }
    return next;
  }

  private cancel(): void {
    if (this.finished) return;
    this.finished = true;
    this.channel.release();
    this.wakeUp();
    void invokeCommand('plugin:http|fetch_cancel', { rid: this.rid }).catch(() => {
      /* the request may have ended already */
    });
  }

  private deliver(): void {
    const controller = this.controller;
    if (!controller) return;
    while (this.queue.length > 0) {
      const bytes = new Uint8Array(this.queue.shift()!);
      if (this.finished) continue;
      const kind = bytes[0];
      if (kind === FRAME_DATA) {
        this.credit = Math.max(0, this.credit - 1);
        controller.enqueue(bytes.subarray(1));
      } else if (kind === FRAME_END) {
        this.finished = true;
        this.channel.release();
        controller.close();
      } else if (kind === FRAME_ERROR) {
        this.finished = true;
        this.channel.release();
        controller.error(new Error(new TextDecoder().decode(bytes.subarray(1))));
      }
    }
    this.wakeUp();
  }

  private wakeUp(): void {
    const wake = this.wake;
    this.wake = null;
    wake?.();
  }
}

/**
 * A fetch performed by the host's HTTP facility (server media and REST on the
 * desktop, where the web view's own fetch cannot reach a server whose
 * certificate no authority signed). Answers with a standard Response whose
 * body streams from the host. Bodies larger than HOST_FETCH_CHUNK, either
 * way, cross the bridge in pieces of at most that size.
 */
export async function hostFetch(url: string, init: HostFetchInit = {}): Promise<Response> {
  requireBridge();
  const signal = init.signal ?? null;
  if (signal?.aborted) throw new Error(REQUEST_CANCELLED);

  const rid = nextRequestId++;
  const request: HostFetchRequest = {
    rid,
    url,
    method: (init.method ?? 'GET').toUpperCase(),
    headers: [],
    body: null,
    serverTrust: init.serverTrust === true,
  };
  new Headers(init.headers ?? {}).forEach((value, name) => request.headers.push([name, value]));
  let pieces: Blob | null = null;
  const body = init.body;
  if (typeof body === 'string') {
    const encoded = new Blob([body]);
    if (encoded.size > HOST_FETCH_CHUNK) pieces = encoded;
    else request.body = body;
  } else if (body instanceof FormData) {
    const form = multipartBlob(body);
    request.headers = request.headers.filter(([name]) => name.toLowerCase() !== 'content-type');
    request.headers.push(['Content-Type', form.contentType]);
    if (form.blob.size > HOST_FETCH_CHUNK) pieces = form.blob;
    else request.bodyBase64 = bytesToBase64(new Uint8Array(await form.blob.arrayBuffer()));
  } else if (body instanceof Blob) {
    if (body.size > HOST_FETCH_CHUNK) pieces = body;
    else request.bodyBase64 = bytesToBase64(new Uint8Array(await body.arrayBuffer()));
  } else if (body instanceof ArrayBuffer || body instanceof Uint8Array) {
    const bytes = body instanceof ArrayBuffer ? new Uint8Array(body) : body;
    if (bytes.byteLength > HOST_FETCH_CHUNK) pieces = new Blob([bytes as Uint8Array<ArrayBuffer>]);
    else request.bodyBase64 = bytesToBase64(bytes);
  }
  if (pieces) request.bodyLength = pieces.size;
  if (signal?.aborted) throw new Error(REQUEST_CANCELLED);

  const channel = new ByteChannel();
  request.channel = channel;
  const streamed = new StreamedBody(channel, rid);
  const cancel = (): void => {
    void invokeCommand('plugin:http|fetch_cancel', { rid }).catch(() => {
      /* the request may have ended already */
    });
  };

  let settled = false;
  const answer = await new Promise<unknown>((resolve, reject) => {
    const finish = (outcome: () => void): void => {
      if (settled) return;
      settled = true;
      outcome();
    };
    const onAbort = (): void => {
      cancel();
      finish(() => reject(new Error(REQUEST_CANCELLED)));
    };
    signal?.addEventListener('abort', onAbort, { once: true });
    invokeCommand<unknown>('plugin:http|fetch', { ...request }).then(
      (value) => {
        signal?.removeEventListener('abort', onAbort);
        finish(() => resolve(value));
      },
      (err: unknown) => {
        signal?.removeEventListener('abort', onAbort);
        finish(() => reject(err));
      },
    );
    if (pieces) {
      sendInPieces(rid, pieces, () => settled || signal?.aborted === true).catch((err: unknown) => {
        // The host fails the request itself; its answer carries the cause.
        if (settled) return;
        cancel();
        signal?.removeEventListener('abort', onAbort);
        finish(() => reject(asError(err)));
      });
    }
  }).catch((err: unknown) => {
    channel.release();
    throw err;
  });

  if (!isHostFetchResponse(answer)) {
    channel.release();
    throw new Error('host HTTP answered no response');
  }
  const status = answer.status;
  if (!Number.isInteger(status) || status < 200 || status > 599) {
    if (answer.bodyBase64 === undefined) cancel();
    channel.release();
    throw new Error(`host HTTP answered status ${status}`);
  }
  const nullBody = status === 204 || status === 205 || status === 304;
  const headers = new Headers();
  if (Array.isArray(answer.headers)) {
    for (const pair of answer.headers) {
      if (Array.isArray(pair) && typeof pair[0] === 'string' && typeof pair[1] === 'string') {
        try {
          headers.append(pair[0], pair[1]);
        } catch {
          /* a header name the page's Headers refuses is left out */
        }
      }
    }
  }
  let responseBody: BodyInit | null;
  if (answer.bodyBase64 !== undefined) {
    channel.release();
    responseBody = nullBody ? null : base64ToBytes(answer.bodyBase64);
  } else {
    const stream = streamed.stream();
    if (signal) {
      const onAbort = (): void => {
        if (streamed.done) return;
        cancel();
        streamed.fail(new Error(REQUEST_CANCELLED));
      };
      if (signal.aborted) onAbort();
      else signal.addEventListener('abort', onAbort, { once: true });
    }
    responseBody = nullBody ? null : stream;
  }
  const response = new Response(responseBody, {
    status,
    statusText: typeof answer.statusText === 'string' ? answer.statusText : '',
    headers,
  });
  try {
    Object.defineProperty(response, 'url', { value: url });
  } catch {
    /* url stays empty */
  }
  return response;
}

/**
 * The host streams the URL's body into `path` (a temporary file beside it,
 * renamed when complete, removed on failure) and answers only after the
 * rename; a failed status or transfer rejects with its text.
 */
export async function hostDownload(url: string, path: string, opts: { serverTrust?: boolean } = {}): Promise<void> {
  await invokeCommand('plugin:http|download', { url, path, serverTrust: opts.serverTrust === true });
}

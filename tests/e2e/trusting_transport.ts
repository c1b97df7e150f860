// The page's fetch and WebSocket in Node, for the web clients' tests against
// the real test server. Node's own fetch and WebSocket cannot be told to
// trust one throwaway certificate, so these small versions over node:https
// and node:tls trust exactly the server's current certificate; the clients'
// own code is what runs over them.
import { request } from 'node:https';
import type { TestServer } from '../server/server.ts';
import { openWs, type RawClient } from '../server/test_client.ts';

/** fetch over node:https trusting only the server's certificate; paths resolve against the server. */
export function trustingFetch(server: TestServer) {
  return (input: string | URL, init: RequestInit = {}): Promise<Response> =>
    new Promise((resolve, reject) => {
      const url = new URL(String(input), server.url);
      const signal = init.signal ?? undefined;
      if (signal?.aborted) {
        reject(new DOMException('The operation was aborted.', 'AbortError'));
        return;
      }
      const req = request(
        url,
        { method: init.method ?? 'GET', headers: init.headers as Record<string, string>, ca: server.certificate.cert },
        (res) => {
          const chunks: Buffer[] = [];
          res.on('data', (c: Buffer) => chunks.push(c));
          res.on('error', reject);
          res.on('end', () => {
            const headers = new Headers();
            for (const [k, v] of Object.entries(res.headers)) if (typeof v === 'string') headers.set(k, v);
            const status = res.statusCode ?? 0;
            const body = status === 204 || status === 304 ? null : Buffer.concat(chunks);
            resolve(new Response(body, { status, headers }));
          });
        },
      );
      signal?.addEventListener('abort', () => {
        req.destroy();
        reject(new DOMException('The operation was aborted.', 'AbortError'));
      });
      req.on('error', reject);
      if (typeof init.body === 'string') req.write(init.body);
      req.end();
    });
}

/** The part of the page's WebSocket that WsClient uses, over the raw test client. */
export function trustingWebSocket(server: TestServer) {
  return class NodeWebSocket {
    onopen: (() => void) | null = null;
    onclose: (() => void) | null = null;
    onerror: (() => void) | null = null;
    onmessage: ((event: { data: unknown }) => void) | null = null;
    private raw: RawClient | null = null;
    private closing = false;

    constructor(url: string) {
      const { port, pathname } = new URL(url);
      openWs(Number(port), server.certificate.cert, pathname).then(
        (raw) => {
          if (this.closing) {
            raw.close();
            return;
          }
          this.raw = raw;
          let read = 0;
          const deliver = () => {
            for (; read < raw.events.length; read++) {
              const ev = raw.events[read]!;
              if (ev.kind === 'text') this.onmessage?.({ data: ev.text });
            }
          };
          raw.socket.on('data', () => queueMicrotask(deliver));
          raw.socket.once('close', () => {
            deliver();
            this.onclose?.();
          });
          this.onopen?.();
          deliver();
        },
        () => {
          this.onerror?.();
          this.onclose?.();
        },
      );
    }

    send(text: string): void {
      if (!this.raw) throw new Error('not open');
      this.raw.sendText(text);
    }

    close(): void {
      this.closing = true;
      this.raw?.close();
    }
  };
}

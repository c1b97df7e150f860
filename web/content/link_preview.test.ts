import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setMinLogLevel } from '../shell/logger';
import {
  clearLinkPreviewCache,
  clearYoutubeTitles,
  extractUrls,
  fetchOgMeta,
  fetchYoutubeTitle,
  isBlockedPreviewUrl,
  isPrivateHost,
  PREVIEW_CACHE_MAX,
  PREVIEW_USER_AGENT,
  setPreviewTransport,
  youtubeVideoId,
  type PreviewRequestInit,
} from './link_preview';
import { setServerHost } from './media';

interface Sent {
  url: string;
  init: PreviewRequestInit;
}

interface Page {
  status?: number;
  type?: string;
  headers?: Record<string, string>;
  /** The body in pieces (strings are UTF-8, arrays raw bytes); `hang` never ends it. */
  chunks?: Array<string | number[]>;
  hang?: boolean;
  /** Milliseconds before the head arrives. */
  delay?: number;
}

/** A transport answering from a table of pages, recording requests and which bodies were cancelled. */
class FakeTransport {
  readonly sent: Sent[] = [];
  readonly cancelled: string[] = [];
  readonly pulledChunks = new Map<string, number>();
  active = 0;
  maxActive = 0;
  constructor(private readonly pages: Record<string, Page | ((url: string) => Page)>) {}

  fetch = (url: string, init: PreviewRequestInit): Promise<Response> => {
    this.sent.push({ url, init });
    const entry = this.pages[url];
    if (entry === undefined) return Promise.reject(new Error(`no page ${url}`));
    const page = typeof entry === 'function' ? entry(url) : entry;
    this.active++;
    this.maxActive = Math.max(this.maxActive, this.active);
    const done = () => this.active--;
    return new Promise<Response>((resolve, reject) => {
      const onAbort = () => {
        clearTimeout(timer);
        done();
        reject(new Error('Request cancelled'));
      };
      init.signal.addEventListener('abort', onAbort, { once: true });
      const timer = setTimeout(() => {
        init.signal.removeEventListener('abort', onAbort);
        done();
        resolve(this.respond(url, page));
      }, page.delay ?? 0);
    });
  };

  private respond(url: string, page: Page): Response {
    const pieces = (page.chunks ?? ['<!-- body -->']).map((c) =>
      typeof c === 'string' ? new TextEncoder().encode(c) : new Uint8Array(c),
    );
    let index = 0;
    const body = new ReadableStream<Uint8Array>({
      pull: (controller) => {
        if (index < pieces.length) {
          this.pulledChunks.set(url, index + 1);
          controller.enqueue(pieces[index++]!);
        } else if (!page.hang) controller.close();
        else return new Promise<void>(() => undefined);
      },
      cancel: () => {
        this.cancelled.push(url);
      },
    });
    const status = page.status ?? 200;
    const headers = new Headers({ 'content-type': page.type ?? 'text/html; charset=utf-8', ...page.headers });
    return new Response(status === 204 ? null : body, { status, headers });
  }
}

const html = (head: string) => ({ chunks: [`<html><head>${head}</head><body></body></html>`] });
let transport: FakeTransport;
const use = (pages: Record<string, Page | ((url: string) => Page)>) => {
  transport = new FakeTransport(pages);
  setPreviewTransport(transport.fetch);
  return transport;
};

// A thousand fetches log a line each; the console would take most of the time.
beforeAll(() => setMinLogLevel('warn'));
afterAll(() => setMinLogLevel('debug'));
beforeEach(() => {
  clearLinkPreviewCache();
  clearYoutubeTitles();
});
afterEach(() => {
  setPreviewTransport(null);
  setServerHost(null);
  vi.useRealTimers();
});

describe('isPrivateHost', () => {
  it.each([
    ['localhost', true],
    ['LOCALHOST', true],
    ['[::1]', true],
    ['::', true],
    ['[fd00::1]', true],
    ['fc00::1', true],
    ['fe80::1', true],
    ['feb0::1', true],
    ['fec0::1', false],
    ['ff02::1', true],
    ['2001:db8::1', true],
    ['2001:4860::1', false],
    ['::ffff:7f00:1', true],
    ['10.0.0.1', true],
    ['11.0.0.1', false],
    ['127.0.0.1', true],
    ['0.0.0.0', true],
    ['224.0.0.1', true],
    ['255.255.255.255', true],
    ['169.254.1.1', true],
    ['172.15.0.1', false],
    ['172.16.0.1', true],
    ['172.31.255.1', true],
    ['172.32.0.1', false],
    ['192.168.1.10', true],
    ['192.0.2.1', true],
    ['100.63.0.1', false],
    ['100.64.0.1', true],
    ['100.127.0.1', true],
    ['198.18.0.1', true],
    ['198.19.0.1', true],
    ['198.20.0.1', false],
    ['198.51.100.7', true],
    ['203.0.113.9', true],
    ['8.8.8.8', false],
    ['256.1.1.1', false],
    ['1.2.3', false],
    ['intranet.corp', false],
    ['example.com', false],
  ])('%s → %s', (host, want) => {
    expect(isPrivateHost(host)).toBe(want);
  });
});

describe('isBlockedPreviewUrl', () => {
  it.each([
    ['not a URL', 'example.com/page', null, true],
    ['relative', '/page', null, true],
    ['public', 'https://example.com/page', null, false],
    ['private address', 'https://192.168.1.10/page', null, true],
    ['the own server on a private address', 'https://192.168.1.10/page', '192.168.1.10', false],
    ['own host, another port', 'https://192.168.1.10:8443/page', '192.168.1.10', true],
    ['own server with its port', 'https://127.0.0.1:8443/x', '127.0.0.1:8443', false],
    ['IPv6 loopback', 'https://[::1]/', null, true],
    ['a number for the loopback address', 'https://2130706433/', null, true],
    ['hex loopback', 'https://0x7f.1/', null, true],
    ['mapped IPv4', 'https://[::ffff:127.0.0.1]/', null, true],
  ])('%s', (_name, url, server, want) => {
    setServerHost(server);
    expect(isBlockedPreviewUrl(url)).toBe(want);
  });
});

describe('extractUrls', () => {
  it.each([
    ['plain', 'see https://a.example/x and http://b.example', ['https://a.example/x', 'http://b.example']],
    ['repeats kept in order', 'https://a.example https://a.example', ['https://a.example', 'https://a.example']],
    ['fenced block', 'before ```\nhttps://in.example\n``` after https://out.example', ['https://out.example']],
    ['two fences, shortest match', '```a``` https://mid.example ```b```', ['https://mid.example']],
    ['inline span', 'run `curl https://in.example` then https://out.example', ['https://out.example']],
    [
      'stops at quotes and brackets',
      '<https://a.example/p>"x" \'https://b.example/q\'',
      ['https://a.example/p', 'https://b.example/q'],
    ],
    ['no scheme', 'www.example.com ftp://x', []],
  ])('%s', (_name, text, want) => {
    expect(extractUrls(text)).toEqual(want);
  });
});

describe('youtubeVideoId', () => {
  it.each([
    ['https://www.youtube.com/watch?v=dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    ['https://youtube.com/watch?v=abc&t=10', 'abc'],
    ['https://www.youtube.com/watch?list=x', null],
    ['https://youtu.be/dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    ['https://youtu.be/', null],
    ['https://www.youtube.com/embed/abc', 'abc'],
    ['https://www.youtube.com/embed/', null],
    ['https://youtube.com/shorts/xyz', 'xyz'],
    ['https://m.youtube.com/watch?v=abc', null],
    ['https://example.com/watch?v=abc', null],
    ['youtube.com/watch?v=abc', null],
  ])('%s', (url, want) => {
    expect(youtubeVideoId(url)).toBe(want);
  });
});

describe('fetchOgMeta', () => {
  it('reads the tags in both orders and both quotes, with references decoded', async () => {
    use({
      'https://a.example/': html(
        `<meta property="og:title" content="Tom &amp; Jerry &#8212; &quot;live&quot;">` +
          `<meta content='A &lt;b&gt;bold&lt;/b&gt; claim' name='og:description'>` +
          `<META CONTENT="https://img.example/a.png?x=1&amp;y=2" PROPERTY="og:image">` +
          `<meta name="og:site_name" content="Caf&eacute;">`,
      ),
      'https://b.example/': html(`<title>\n  Only a title  </title><meta name="description" content="plain">`),
    });
    expect(await fetchOgMeta('https://a.example/')).toEqual({
      title: 'Tom & Jerry — "live"',
      description: 'A <b>bold</b> claim',
      image: 'https://img.example/a.png?x=1&y=2',
      siteName: 'Café',
    });
    expect(await fetchOgMeta('https://b.example/')).toEqual({
      title: 'Only a title',
      description: 'plain',
      image: null,
      siteName: null,
    });
  });

  it('sends the crawler identification and nothing else; the own server with its trust check', async () => {
    setServerHost('192.168.1.10');
    use({ 'https://a.example/': html(''), 'https://192.168.1.10/p': html('') });
    await fetchOgMeta('https://a.example/');
    await fetchOgMeta('https://192.168.1.10/p');
    expect(transport.sent.map((s) => [s.url, s.init.headers, s.init.serverTrust])).toEqual([
      ['https://a.example/', { 'User-Agent': PREVIEW_USER_AGENT }, false],
      ['https://192.168.1.10/p', { 'User-Agent': PREVIEW_USER_AGENT }, true],
    ]);
    expect(PREVIEW_USER_AGENT).toMatch(/^\S+\/1\.1 \(\+https?:\/\/\S+\)$/);
  });

  it('never requests a blocked link, and caches its empty answer', async () => {
    use({ 'https://11.0.0.1/': html('<title>public</title>') });
    for (const url of [
      'https://192.168.1.10/',
      'https://10.0.0.1/',
      'https://localhost/',
      'https://[::1]/',
      'https://[fd00::1]/',
    ]) {
      expect(await fetchOgMeta(url)).toEqual({ title: null, description: null, image: null, siteName: null });
    }
    expect((await fetchOgMeta('https://11.0.0.1/')).title).toBe('public');
    expect(transport.sent.map((s) => s.url)).toEqual(['https://11.0.0.1/']);
  });

  it('follows up to three https redirects, each hop checked and its body cancelled', async () => {
    use({
      'https://a.example/one': { status: 301, headers: { location: '/two' } },
      'https://a.example/two': { status: 302, headers: { location: 'https://b.example/three' } },
      'https://b.example/three': html('<title>landed</title>'),
      'https://a.example/private': { status: 307, headers: { location: 'https://127.0.0.1:9/x' } },
      'https://a.example/plain': { status: 308, headers: { location: 'http://b.example/three' } },
      'https://a.example/nowhere': { status: 302 },
      'https://a.example/r1': { status: 302, headers: { location: '/r2' } },
      'https://a.example/r2': { status: 302, headers: { location: '/r3' } },
      'https://a.example/r3': { status: 302, headers: { location: '/r4' } },
      'https://a.example/r4': { status: 302, headers: { location: '/three' } },
      'https://a.example/three': html('<title>too far</title>'),
    });
    expect((await fetchOgMeta('https://a.example/one')).title).toBe('landed');
    expect(transport.cancelled).toEqual(['https://a.example/one', 'https://a.example/two']);
    for (const url of ['private', 'plain', 'nowhere', 'r1']) {
      expect((await fetchOgMeta(`https://a.example/${url}`)).title).toBeNull();
    }
    const asked = transport.sent.map((s) => s.url);
    expect(asked).not.toContain('https://127.0.0.1:9/x');
    expect(asked).not.toContain('http://b.example/three');
    expect(asked).toContain('https://a.example/r4');
    expect(asked).not.toContain('https://a.example/three');
    expect(new Set(transport.cancelled)).toEqual(new Set(asked.filter((u) => u !== 'https://b.example/three')));
  });

  it('gives nothing for a failed status or a page that is not HTML, and cancels its body', async () => {
    use({
      'https://a.example/text': { type: 'text/plain', chunks: ['<meta property="og:title" content="x">'] },
      'https://a.example/gone': { status: 404, chunks: ['<title>404</title>'] },
    });
    expect((await fetchOgMeta('https://a.example/text')).title).toBeNull();
    expect((await fetchOgMeta('https://a.example/gone')).title).toBeNull();
    expect(transport.cancelled).toEqual(['https://a.example/text', 'https://a.example/gone']);
    // Cached: not asked again.
    await fetchOgMeta('https://a.example/text');
    expect(transport.sent).toHaveLength(2);
  });

  it('gives up after 5 s: a page answering after 6 s, and a body that never ends', async () => {
    vi.useFakeTimers();
    use({
      'https://slow.example/': { ...html('<title>late</title>'), delay: 6_000 },
      'https://drip.example/': { chunks: ['<html><head>'], hang: true },
    });
    const late = fetchOgMeta('https://slow.example/');
    const drip = fetchOgMeta('https://drip.example/');
    let settled = 0;
    void late.then(() => settled++);
    void drip.then(() => settled++);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(settled).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect((await late).title).toBeNull();
    expect((await drip).title).toBeNull();
    expect(transport.cancelled).toEqual(['https://drip.example/']);
  });

  it('reads only the first 50,000 characters and cancels the rest', async () => {
    const filler = 'x'.repeat(10_000);
    const chunks = [
      `<html><head><title>early title</title>`,
      ...Array(6).fill(filler),
      '<meta property="og:title" content="late">',
    ];
    use({
      'https://long.example/': { chunks: [...chunks, ...Array(100).fill(filler)] },
      'https://nottitle.example/': { chunks: [filler.repeat(5), '<meta property="og:title" content="late">'] },
    });
    expect((await fetchOgMeta('https://long.example/')).title).toBe('early title');
    expect(transport.cancelled).toContain('https://long.example/');
    expect(transport.pulledChunks.get('https://long.example/')).toBeLessThan(10);
    expect((await fetchOgMeta('https://nottitle.example/')).title).toBeNull();
  });

  it('decodes by the Content-Type charset, else a <meta charset>, else UTF-8', async () => {
    // "Привет" in windows-1251.
    const privet = [0xcf, 0xf0, 0xe8, 0xe2, 0xe5, 0xf2];
    const bytes = (text: string) => Array.from(new TextEncoder().encode(text));
    const page = (before: string) => [...bytes(`${before}<title>`), ...privet, ...bytes('</title>')];
    use({
      'https://header.example/': { type: 'text/html; charset=windows-1251', chunks: [page('')] },
      'https://meta.example/': { type: 'text/html', chunks: [page('<meta charset="windows-1251">')] },
      'https://equiv.example/': {
        type: 'text/html',
        chunks: [page('<meta http-equiv="Content-Type" content="text/html; charset=cp1251">')],
      },
      'https://utf8.example/': { type: 'text/html', chunks: [bytes('<title>Привет</title>')] },
      'https://unknown.example/': {
        type: 'text/html; charset=no-such-thing',
        chunks: [bytes('<title>Привет</title>')],
      },
    });
    for (const host of ['header', 'meta', 'equiv', 'utf8', 'unknown']) {
      expect((await fetchOgMeta(`https://${host}.example/`)).title, host).toBe('Привет');
    }
  });

  it('drops the answer of a fetch that a clear overtook', async () => {
    vi.useFakeTimers();
    use({ 'https://a.example/': { ...html('<title>old</title>'), delay: 100 } });
    const first = fetchOgMeta('https://a.example/');
    clearLinkPreviewCache();
    await vi.advanceTimersByTimeAsync(100);
    expect((await first).title).toBeNull();
    // Nothing was cached: the next call asks again and gets the page.
    const second = fetchOgMeta('https://a.example/');
    await vi.advanceTimersByTimeAsync(100);
    expect((await second).title).toBe('old');
    expect(transport.sent).toHaveLength(2);
  });

  it('shares one fetch per URL and runs at most 4 at once', async () => {
    vi.useFakeTimers();
    const pages: Record<string, Page> = {};
    for (let i = 0; i < 7; i++) pages[`https://p${i}.example/`] = { ...html(`<title>${i}</title>`), delay: 50 };
    use(pages);
    const all = Object.keys(pages).map((url) => fetchOgMeta(url));
    const again = fetchOgMeta('https://p0.example/');
    await vi.advanceTimersByTimeAsync(500);
    expect((await Promise.all(all)).map((m) => m.title)).toEqual(['0', '1', '2', '3', '4', '5', '6']);
    expect((await again).title).toBe('0');
    expect(transport.sent).toHaveLength(7);
    expect(transport.maxActive).toBe(4);
  });

  it('keeps its texts cut by code points and at most 1,000 entries, oldest out', async () => {
    const title = '😀'.repeat(400);
    const description = 'd'.repeat(1_200);
    const site = 's'.repeat(150);
    const pages: Record<string, Page | ((url: string) => Page)> = {
      'https://big.example/': html(
        `<meta property="og:title" content="${title}"><meta property="og:description" content="${description}">` +
          `<meta property="og:site_name" content="${site}">`,
      ),
    };
    for (let i = 0; i < PREVIEW_CACHE_MAX; i++) pages[`https://e${i}.example/`] = { type: 'text/plain' };
    use(pages);
    const meta = await fetchOgMeta('https://big.example/');
    expect(meta.title).toBe('😀'.repeat(300));
    expect(meta.description).toBe('d'.repeat(1_000));
    expect(meta.siteName).toBe('s'.repeat(100));
    for (let i = 0; i < PREVIEW_CACHE_MAX - 1; i++) await fetchOgMeta(`https://e${i}.example/`);
    await fetchOgMeta('https://big.example/');
    expect(transport.sent).toHaveLength(PREVIEW_CACHE_MAX);
    await fetchOgMeta(`https://e${PREVIEW_CACHE_MAX - 1}.example/`);
    await fetchOgMeta('https://big.example/');
    expect(transport.sent).toHaveLength(PREVIEW_CACHE_MAX + 2);
  }, 20_000);

  it('gives the empty metadata when the transport fails (the plain web page has none)', async () => {
    setPreviewTransport(null);
    expect(await fetchOgMeta('https://a.example/')).toEqual({
      title: null,
      description: null,
      image: null,
      siteName: null,
    });
  });
});

describe('fetchYoutubeTitle', () => {
  const endpoint = (id: string) =>
    `https://www.youtube.com/oembed?url=${encodeURIComponent(`https://www.youtube.com/watch?v=${id}`)}&format=json`;

  it('takes the oEmbed title, else "YouTube Video", and caches it', async () => {
    use({
      [endpoint('good')]: { type: 'application/json', chunks: ['{"title":"A <song>"}'] },
      [endpoint('none')]: { type: 'application/json', chunks: ['{"author":"x"}'] },
      [endpoint('gone')]: { status: 404, chunks: ['nope'] },
    });
    expect(await fetchYoutubeTitle('good')).toBe('A <song>');
    expect(await fetchYoutubeTitle('none')).toBe('YouTube Video');
    expect(await fetchYoutubeTitle('gone')).toBe('YouTube Video');
    expect(await fetchYoutubeTitle('offline')).toBe('YouTube Video');
    expect(transport.cancelled).toEqual([endpoint('gone')]);
    await fetchYoutubeTitle('good');
    expect(transport.sent).toHaveLength(4);
    expect(transport.sent.every((s) => !s.init.serverTrust)).toBe(true);
  });
});

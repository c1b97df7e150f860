// Link previews in the real program: the page's own embeds module, bundled
// and run in window "main", fetches the test server's preview pages through
// the host. A link to a private address, or a redirect to one, reaches
// nothing: the counting listener sees no request.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { launchHost, type HostProcess } from './host';
import { PREVIEW_USER_AGENT } from '../../web/content/link_preview.ts';
import { CountingHost } from '../server/previews.ts';
import { TestServer } from '../server/server.ts';
import { bundleEntry } from './web_bundle';

const WEB = resolve(import.meta.dirname, '../../web');
const ENTRY = `
import { renderUrlEmbeds } from ${JSON.stringify(`${WEB}/content/link_preview_view.ts`)};
import { fetchOgMeta } from ${JSON.stringify(`${WEB}/content/link_preview.ts`)};
import { setServerHost } from ${JSON.stringify(`${WEB}/content/media.ts`)};
window.__t = {
  show(host, text) {
    setServerHost(host);
    const box = document.createElement('div');
    box.id = 'embeds';
    box.append(renderUrlEmbeds(text));
    document.body.append(box);
  },
  cards() {
    return [...document.querySelectorAll('#embeds .msg-embed-link')].map((card) => ({
      title: card.querySelector('.msg-embed-link-title').textContent,
      host: card.querySelector('.msg-embed-host').textContent,
      description: card.querySelector('.msg-embed-link-desc').hidden
        ? null
        : card.querySelector('.msg-embed-link-desc').textContent,
      image: card.querySelector('.msg-embed-link-img')?.getAttribute('src')?.slice(0, 22) ?? null,
    }));
  },
  meta(url) {
    const started = Date.now();
    return fetchOgMeta(url).then((meta) => ({ meta, ms: Date.now() - started }));
  },
};
`;

/** A name other than "localhost" that this machine's hosts file points at loopback, or null. */
function loopbackName(): string | null {
  let text = '';
  try {
    text = readFileSync('/etc/hosts', 'utf8');
  } catch {
    return null;
  }
  for (const line of text.split('\n')) {
    const [address, ...names] = line.replace(/#.*/, '').trim().split(/\s+/);
    if (!address?.startsWith('127.')) continue;
    const name = names.find((n) => n !== 'localhost' && /^[a-z][a-z0-9-]*$/i.test(n));
    if (name) return name;
  }
  return null;
}

describe('link previews in the real program', () => {
  let server: TestServer;
  let counting: CountingHost;
  let host: HostProcess;
  let page: CdpSession;

  beforeAll(async () => {
    [server, counting] = await Promise.all([TestServer.start(), CountingHost.start()]);
    const [bundle, launched] = await Promise.all([bundleEntry(ENTRY).then((b) => b.js), launchHost()]);
    host = launched;
    page = await host.mainPage();
    await page.evaluate(bundle);
  });
  afterAll(async () => {
    page?.close();
    await host?.stop();
    await counting?.stop();
    await server?.stop();
  });

  it('shows cards for the own server’s pages, follows its redirects, never asks a private address', async () => {
    const own = server.url;
    const links = [
      `${own}/preview/og`,
      `${own}/preview/redirect`,
      `${own}/preview/references`,
      `${own}/preview/cp1251`,
      `${own}/preview/plain`,
      `${own}/preview/og-reversed`,
      `${own}/preview/title-only`,
      `${own}/preview/long`,
      `${own}/preview/cp1251-meta`,
      `${own}/preview/to-port?port=${counting.port}`,
      `${counting.url}/preview/og`,
    ];
    await page.evaluate(`window.__t.show(${JSON.stringify(server.host)}, ${JSON.stringify(links.join(' '))})`);
    const want = [
      {
        title: 'Open Graph title',
        host: 'Preview Pages',
        description: 'A page with every tag, property before content.',
        image: 'data:image/png;base64,',
      },
      {
        title: 'Open Graph title',
        host: 'Preview Pages',
        description: 'A page with every tag, property before content.',
        image: 'data:image/png;base64,',
      },
      { title: 'Tom & Jerry — <b>live</b>', host: 'Café "Noir"', description: null, image: null },
      { title: 'Привет, мир', host: '127.0.0.1', description: null, image: null },
      { title: '127.0.0.1', host: '127.0.0.1', description: null, image: null },
      {
        title: 'Content before the name',
        host: '127.0.0.1',
        description: 'Single quotes, content first.',
        image: null,
      },
      { title: 'Only a title', host: '127.0.0.1', description: null, image: null },
      { title: 'Early title', host: '127.0.0.1', description: null, image: null },
      { title: 'Ёлка', host: '127.0.0.1', description: null, image: null },
      { title: '127.0.0.1', host: '127.0.0.1', description: null, image: null },
      { title: '127.0.0.1', host: '127.0.0.1', description: null, image: null },
    ];
    let cards: unknown[] = [];
    for (let i = 0; i < 200; i++) {
      cards = await page.evaluate<unknown[]>('window.__t.cards()');
      if (JSON.stringify(cards) === JSON.stringify(want)) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    expect(cards).toEqual(want);
    // No markup was made of the page texts.
    expect(await page.evaluate('document.querySelectorAll("#embeds b").length')).toBe(0);
    const asked = server.requests.filter((r) => r.path.startsWith('/preview/')).map((r) => r.path);
    expect(asked.sort()).toEqual(
      [
        ...['og', 'redirect', 'redirect-2', 'og', 'references', 'cp1251', 'plain'],
        ...['og-reversed', 'title-only', 'long', 'cp1251-meta', 'to-port'],
      ]
        .map((p) => `/preview/${p}`)
        .sort(),
    );
    // Preview requests carry no token.
    expect(server.requests.filter((r) => r.path.startsWith('/preview/')).every((r) => r.bearer === null)).toBe(true);
    expect(counting.requests).toEqual([]);
    expect(counting.connections).toBe(0);
  });

  it('sends the crawler identification and no cookie, referrer or token', async () => {
    const { meta } = await page.evaluate<{ meta: { title: string; description: string } }>(
      `window.__t.meta(${JSON.stringify(`${server.url}/preview/headers`)})`,
    );
    expect(meta.description).toBe(PREVIEW_USER_AGENT);
    expect(meta.title.split(' ')).toEqual(['host', 'user-agent']);
  });

  it('gives up on a page that answers after 6 s, after 5 s', async () => {
    const { meta, ms } = await page.evaluate<{ meta: { title: string | null }; ms: number }>(
      `window.__t.meta(${JSON.stringify(`${server.url}/preview/slow`)})`,
    );
    expect(meta.title).toBeNull();
    expect(ms).toBeGreaterThanOrEqual(4_900);
    expect(ms).toBeLessThan(5_900);
  });

  // The page never resolves names; the host connects only to public addresses
  // for a request without the server's trust check, so a name that points
  // into the user's network reaches nothing either.
  it.skipIf(loopbackName() === null)('sends nothing to a name that points at a private address', async () => {
    const url = `https://${loopbackName()}:${counting.port}/preview/og`;
    const { meta } = await page.evaluate<{ meta: { title: string | null } }>(`window.__t.meta(${JSON.stringify(url)})`);
    expect(meta.title).toBeNull();
    expect(counting.connections).toBe(0);
  });
});

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { writePref } from '../shell/preferences';
import {
  clearLinkPreviewCache,
  clearYoutubeTitles,
  setPreviewTransport,
  type PreviewRequestInit,
} from './link_preview';
import { renderUrlEmbeds, shownDescription } from './link_preview_view';
import { setServerHost } from './media';

const sent: string[] = [];
let pages: Record<string, string> = {};

function transport(url: string, _init: PreviewRequestInit): Promise<Response> {
  sent.push(url);
  const body = pages[url];
  if (body === undefined) return Promise.reject(new Error('offline'));
  const type = url.includes('/oembed') ? 'application/json' : 'text/html';
  return Promise.resolve(new Response(body, { status: 200, headers: { 'content-type': type } }));
}

const settle = () => new Promise((r) => setTimeout(r, 10));

function embeds(text: string): HTMLElement {
  const box = document.createElement('div');
  box.append(renderUrlEmbeds(text));
  document.body.append(box);
  return box;
}

beforeEach(() => {
  localStorage.clear();
  sent.length = 0;
  pages = {};
  clearLinkPreviewCache();
  clearYoutubeTitles();
  setPreviewTransport(transport);
});
afterEach(() => {
  setPreviewTransport(null);
  setServerHost(null);
  document.body.replaceChildren();
});

describe('renderUrlEmbeds', () => {
  it('fills a card with the page texts as text, the description cut', async () => {
    const description = `${'é'.repeat(249)}😀`;
    pages['https://a.example/post'] =
      `<meta property="og:title" content="&lt;img src=x onerror=alert(1)&gt; Title">` +
      `<meta property="og:description" content="${description}">` +
      `<meta property="og:site_name" content="Site &amp; Co">`;
    const box = embeds('look https://a.example/post');
    const card = box.querySelector('.msg-embed.msg-embed-link')!;
    expect(card.querySelector('.msg-embed-link-title')!.textContent).toBe('a.example');
    await settle();
    const title = card.querySelector<HTMLAnchorElement>('.msg-embed-link-title')!;
    expect(title.textContent).toBe('<img src=x onerror=alert(1)> Title');
    expect(card.querySelector('img')).toBeNull();
    expect(title.getAttribute('href')).toBe('https://a.example/post');
    expect(title.target).toBe('_blank');
    expect(title.rel).toBe('noopener noreferrer');
    expect(card.querySelector('.msg-embed-host')!.textContent).toBe('Site & Co');
    expect(card.querySelector('.msg-embed-link-desc')!.textContent).toBe(`${'é'.repeat(197)}...`);

    // A re-rendered message shows the filled card at once, without a new request.
    const again = embeds('https://a.example/post');
    expect(again.querySelector('.msg-embed-link-title')!.textContent).toBe('<img src=x onerror=alert(1)> Title');
    expect(sent).toEqual(['https://a.example/post']);
  });

  it('counts code points for the cut', () => {
    expect(shownDescription('😀'.repeat(200))).toBe('😀'.repeat(200));
    expect(shownDescription('😀'.repeat(201))).toBe(`${'😀'.repeat(197)}...`);
  });

  it('shows the host name alone for a failed page, and no description', async () => {
    const box = embeds('https://down.example/x');
    await settle();
    expect(box.querySelector('.msg-embed-link-title')!.textContent).toBe('down.example');
    expect(box.querySelector<HTMLElement>('.msg-embed-link-desc')!.hidden).toBe(true);
    expect(box.querySelector<HTMLElement>('.msg-embed-link-image')!.hidden).toBe(true);
  });

  it('shows an og:image made absolute, never one of a private host', async () => {
    pages['https://a.example/p'] = '<meta property="og:image" content="/i/cover.png">';
    pages['https://b.example/p'] = '<meta property="og:image" content="https://10.0.0.5/cover.png">';
    const box = embeds('https://a.example/p https://b.example/p');
    await settle();
    const [first, second] = [...box.querySelectorAll('.msg-embed-link')];
    const image = first!.querySelector<HTMLImageElement>('.msg-embed-link-img')!;
    expect(image.getAttribute('src')).toBe('https://a.example/i/cover.png');
    expect(image.getAttribute('loading')).toBe('lazy');
    expect(first!.querySelector<HTMLElement>('.msg-embed-link-image')!.hidden).toBe(false);
    expect(second!.querySelector('.msg-embed-link-img')).toBeNull();
  });

  it('one embed per link, none inside code, none for private hosts', () => {
    const box = embeds(
      'https://a.example/x https://a.example/x https://a.example/x ```\nhttps://code.example\n``` ' +
        'https://192.168.1.5/pic.png https://img.example/pic.PNG https://10.1.1.1/page',
    );
    expect(box.querySelectorAll('.msg-embed-link')).toHaveLength(2);
    expect(box.querySelectorAll('.msg-image')).toHaveLength(1);
    expect(box.querySelector<HTMLImageElement>('.msg-image img')!.src).toBe('https://img.example/pic.PNG');
    // The private page's card shows its host only and nothing was asked of it.
    expect(sent).toEqual(['https://a.example/x']);
  });

  it('follows the three preferences', () => {
    writePref('showEmbeds', false);
    writePref('inlineMedia', false);
    writePref('showLinkPreviews', false);
    const box = embeds('https://youtu.be/abc https://img.example/a.gif https://a.example/');
    expect(box.children).toHaveLength(0);
    expect(sent).toEqual([]);
  });

  it('a YouTube card with its title, thumbnail and the player on click; a bad id a plain link', async () => {
    pages[
      `https://www.youtube.com/oembed?url=${encodeURIComponent('https://www.youtube.com/watch?v=dQw4w9WgXcQ')}&format=json`
    ] = '{"title":"Never <Gonna>"}';
    // Kept out of the document, where the test DOM would try to load the player's frame.
    const box = document.createElement('div');
    box.append(
      renderUrlEmbeds(
        'https://www.youtube.com/watch?v=dQw4w9WgXcQ https://youtu.be/dQw4w9WgXcQ https://youtu.be/abcdefghijklmnopqrstu',
      ),
    );
    const cards = box.querySelectorAll('.msg-embed-youtube');
    expect(cards).toHaveLength(2);
    expect(cards[0]!.querySelector('.msg-embed-yt-title')!.textContent).toBe('Loading...');
    await settle();
    expect(cards[0]!.querySelector('.msg-embed-yt-title')!.textContent).toBe('Never <Gonna>');
    expect(cards[0]!.querySelector<HTMLImageElement>('.msg-embed-thumb')!.getAttribute('src')).toBe(
      'https://img.youtube.com/vi/dQw4w9WgXcQ/mqdefault.jpg',
    );
    cards[0]!.querySelector<HTMLElement>('.msg-embed-yt-player')!.click();
    const frame = cards[0]!.querySelector('iframe.msg-embed-iframe')!;
    expect(frame.getAttribute('src')).toBe('https://www.youtube.com/embed/dQw4w9WgXcQ?autoplay=1');
    expect(frame.getAttribute('allow')).toBe('autoplay; encrypted-media');
    expect(frame.hasAttribute('allowfullscreen')).toBe(true);
    const plain = box.querySelector('.msg-embed:not(.msg-embed-youtube) a')!;
    expect(plain.textContent).toBe('https://youtu.be/abcdefghijklmnopqrstu');
    expect(box.querySelectorAll('.msg-embed-link')).toHaveLength(0);
  });
});

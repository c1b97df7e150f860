// The style rules of web/shell/dom.ts in a real Chromium under a policy with a
// style nonce (a simulated DOM does not enforce content-security policies):
// a cssText style, a style attribute and a script-made style element must
// all apply, while the same writes without the shell's patches are refused.
import { resolve } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { bundleEntry } from './web_bundle';

const ORIGIN = 'http://halvo.test';
const NONCE = 'e2eStyleNonce42';
const POLICY = `default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-${NONCE}'`;

const PAGE = `<!doctype html>
<html><head>
<meta http-equiv="Content-Security-Policy" content="${POLICY}">
<style nonce="${NONCE}">#boot { color: rgb(1, 2, 3); }</style>
</head><body><div id="boot">boot</div><div id="probe"></div></body></html>`;

async function bundleDom(): Promise<string> {
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    build: {
      write: false,
      target: 'chrome102',
      minify: false,
      lib: {
        entry: resolve(import.meta.dirname, '../../web/shell/dom.ts'),
        formats: ['iife'],
        name: 'HalvoDom',
        fileName: () => 'dom.js',
      },
    },
  });
  const result = Array.isArray(out) ? out[0]! : out;
  if (!('output' in result)) throw new Error('unexpected build result');
  const chunk = result.output.find((o) => o.type === 'chunk');
  if (!chunk || chunk.type !== 'chunk') throw new Error('no script chunk');
  return chunk.code;
}

describe('inline styles under the page policy', () => {
  let browser: Browser;
  let page: Page;
  let domScript: string;
  let litScript: string;

  beforeAll(async () => {
    domScript = await bundleDom();
    litScript = (
      await bundleEntry(`
        import { html, render } from 'lit-html';
        import { styleMap } from 'lit-html/directives/style-map.js';
        window.lit = { html, render, styleMap };`)
    ).js;
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--no-first-run',
      ],
    });
    page = await browser.newPage();
    await page.route(`${ORIGIN}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path === '/dom.js') return route.fulfill({ contentType: 'text/javascript', body: domScript });
      if (path === '/lit.js') return route.fulfill({ contentType: 'text/javascript', body: litScript });
      return route.fulfill({ contentType: 'text/html', body: PAGE });
    });
  });
  afterAll(async () => {
    await browser?.close();
  });

  const colourOf = (id: string) => page.evaluate((i) => getComputedStyle(document.getElementById(i)!).color, id);

  it('refuses text styles and style elements without the nonce when the shell is not loaded', async () => {
    await page.goto(`${ORIGIN}/index.html`);
    expect(await colourOf('boot')).toBe('rgb(1, 2, 3)');
    const refused = await page.evaluate(() => {
      const probe = document.getElementById('probe')!;
      probe.setAttribute('style', 'color: rgb(200, 0, 0)');
      const attr = getComputedStyle(probe).color;
      const sheet = document.createElement('style');
      sheet.textContent = '#probe { background-color: rgb(0, 200, 0); }';
      document.head.appendChild(sheet);
      return { attr, element: getComputedStyle(probe).backgroundColor };
    });
    expect(refused.attr).not.toBe('rgb(200, 0, 0)');
    expect(refused.element).not.toBe('rgb(0, 200, 0)');
  });

  it('applies cssText, style attributes and script-made style elements with the shell loaded', async () => {
    await page.goto(`${ORIGIN}/index.html`);
    await page.addScriptTag({ url: `${ORIGIN}/dom.js` });
    const applied = await page.evaluate(() => {
      const probe = document.getElementById('probe')!;
      probe.style.cssText = "color: rgb(200, 0, 0); background-image: url('a;b.png'); padding: 3px";
      const viaCssText = getComputedStyle(probe).color;
      const padding = getComputedStyle(probe).paddingLeft;
      const image = getComputedStyle(probe).backgroundImage;
      const other = document.createElement('div');
      document.body.appendChild(other);
      other.setAttribute('Style', 'color: rgb(0, 0, 200)');
      const viaAttribute = getComputedStyle(other).color;
      const sheet = document.createElement('style');
      sheet.textContent = '#probe { background-color: rgb(0, 200, 0); }';
      document.head.appendChild(sheet);
      return {
        viaCssText,
        padding,
        image,
        viaAttribute,
        element: getComputedStyle(probe).backgroundColor,
        nonce: sheet.nonce,
      };
    });
    expect(applied.viaCssText).toBe('rgb(200, 0, 0)');
    expect(applied.padding).toBe('3px');
    expect(applied.image).toContain('a;b.png');
    expect(applied.viaAttribute).toBe('rgb(0, 0, 200)');
    expect(applied.element).toBe('rgb(0, 200, 0)');
    expect(applied.nonce).toBe(NONCE);
  });

  it('records static style text in a lit-html template and applies a style map', async () => {
    await page.goto(`${ORIGIN}/index.html`);
    await page.addScriptTag({ url: `${ORIGIN}/dom.js` });
    await page.addScriptTag({ url: `${ORIGIN}/lit.js` });
    const r = await page.evaluate(() => {
      const { html, render, styleMap } = (window as any).lit;
      const probe = document.getElementById('probe')!;
      render(
        html`<p id="static" style="padding-left: 7px">a</p>
          <p id="mapped" style=${styleMap({ paddingLeft: '3px' })}>b</p>`,
        probe,
      );
      const pad = (id: string) => getComputedStyle(document.getElementById(id)!).paddingLeft;
      return { static: pad('static'), mapped: pad('mapped') };
    });
    // As in the real program's engine: the template's clone carries the static text that the policy
    // refuses elsewhere; the style map applies through the style object.
    expect(r).toEqual({ static: '7px', mapped: '3px' });
  });
});

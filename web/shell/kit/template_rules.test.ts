// Two rules for every view template in web/: style values reach elements only
// through bindings (a `style=${...}` attribute binding or `styleMap`), never as
// static style text in the template, which the page policy refuses; and no
// directive that turns a text into markup is used at all.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const WEB = resolve(import.meta.dirname, '../..');
const SELF = resolve(import.meta.dirname, 'template_rules.test.ts');
const HOLE = '\u0001';
const TAGS = new Set(['html', 'svg']);

interface Template {
  tag: string;
  line: number;
  /** The static text with HOLE where each binding stands. */
  text: string;
}

/** The tagged templates of a module's source, nested ones included. */
function findTemplates(src: string): Template[] {
  const found: Template[] = [];
  const lineAt = (i: number) => src.slice(0, i).split('\n').length;

  // Reads code from i until an unmatched "}" (or the end); returns the index after it.
  const code = (i: number): number => {
    let depth = 0;
    while (i < src.length) {
      const c = src[i]!;
      if (c === '/' && src[i + 1] === '/') i = src.indexOf('\n', i) < 0 ? src.length : src.indexOf('\n', i);
      else if (c === '/' && src[i + 1] === '*')
        i = src.indexOf('*/', i + 2) < 0 ? src.length : src.indexOf('*/', i + 2) + 2;
      else if (c === "'" || c === '"') {
        i++;
        while (i < src.length && src[i] !== c) i += src[i] === '\\' ? 2 : 1;
        i++;
      } else if (c === '`') {
        const tag = /([A-Za-z_$][\w$]*)\s*$/.exec(src.slice(Math.max(0, i - 40), i))?.[1] ?? '';
        i = template(i, tag);
      } else if (c === '{') {
        depth++;
        i++;
      } else if (c === '}') {
        if (depth === 0) return i + 1;
        depth--;
        i++;
      } else i++;
    }
    return i;
  };

  // Reads the template literal that starts at the backtick at i.
  const template = (start: number, tag: string): number => {
    let text = '';
    let i = start + 1;
    while (i < src.length && src[i] !== '`') {
      if (src[i] === '\\') {
        text += src.slice(i, i + 2);
        i += 2;
      } else if (src[i] === '$' && src[i + 1] === '{') {
        text += HOLE;
        i = code(i + 2);
      } else {
        text += src[i];
        i++;
      }
    }
    if (TAGS.has(tag)) found.push({ tag, line: lineAt(start), text });
    return i + 1;
  };

  code(0);
  return found;
}

// The opening tags of a template's static text, and a style attribute in one.
const OPEN_TAG = /<[A-Za-z][\w:-]*(?:\s(?:"[^"]*"|'[^']*'|[^>"'])*)?>/g;
const STYLE_ATTRIBUTE = /\sstyle\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]*))/gi;
const UNSAFE = /\bunsafe(?:HTML|SVG|MathML|Static)\b|lit-html\/(?:directives\/unsafe-|static)/g;

/** What breaks the two rules in one module's source. */
function templateViolations(src: string): string[] {
  const out: string[] = [];
  for (const t of findTemplates(src)) {
    for (const [tag] of t.text.matchAll(OPEN_TAG)) {
      for (const m of tag.matchAll(STYLE_ATTRIBUTE)) {
        const value = m[1] ?? m[2] ?? m[3] ?? '';
        if (value !== HOLE) out.push(`line ${t.line}: static style text in a template: ${m[0].trim()}`);
      }
    }
  }
  for (const m of src.matchAll(UNSAFE)) out.push(`line ${src.slice(0, m.index).split('\n').length}: ${m[0]}`);
  return out;
}

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return sources(path);
    return e.name.endsWith('.ts') && path !== SELF ? [path] : [];
  });
}

describe('template rules', () => {
  const bad = (parts: string[]) => parts.join('');
  it.each([
    { name: 'a static style attribute', src: 'html`<div style="color: red"></div>`', count: 1 },
    { name: 'style text around a binding', src: 'html`<div style="color: ${c}"></div>`', count: 1 },
    { name: 'an unquoted static style', src: 'svg`<rect style=fill:red></rect>`', count: 1 },
    {
      name: 'a nested template',
      src: "html`<ul>${items.map((i) => html`<li STYLE='top: 0'>${i}</li>`)}</ul>`",
      count: 1,
    },
    { name: 'a style binding', src: 'html`<div style=${styleMap(s)} class="a"></div>`', count: 0 },
    { name: 'a quoted style binding', src: 'html`<div style="${text}"></div>`', count: 0 },
    { name: 'a property binding', src: 'html`<div .style=${x}></div>`', count: 0 },
    { name: 'style as text content', src: 'html`<p>a style="x" note ${"}"} b</p>`', count: 0 },
    { name: 'an untagged template', src: 'const s = `<div style="color: red">`;', count: 0 },
    {
      name: 'a markup directive',
      src: bad(['import { unsafe', "HTML } from 'lit-html/directives/unsafe-", "html.js';"]),
      count: 2,
    },
    { name: 'static markup', src: bad(['import { unsafe', "Static } from 'lit-html/", "static.js';"]), count: 2 },
  ])('finds $count fault(s) in $name', ({ src, count }) => {
    expect(templateViolations(src)).toHaveLength(count);
  });

  it('finds the templates of the kit', () => {
    const titlebar = findTemplates(readFileSync(join(WEB, 'shell/kit/titlebar.ts'), 'utf8'));
    expect(titlebar.map((t) => t.tag)).toContain('svg');
    expect(titlebar.some((t) => t.text.includes('class="titlebar-drag"'))).toBe(true);
  });

  it('holds for every module under web/', () => {
    const faults = sources(WEB).flatMap((path) =>
      templateViolations(readFileSync(path, 'utf8')).map((v) => `${relative(WEB, path)} ${v}`),
    );
    expect(faults).toEqual([]);
  });
});

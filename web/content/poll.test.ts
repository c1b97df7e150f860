import { describe, expect, it, vi } from 'vitest';
import { decodeCharacterReferences } from './char_refs';
import { parsePoll } from './poll';

const poll = (q: string, opts: unknown[] = ['a', 'b'], anon: unknown = false) =>
  JSON.stringify({ _t: 'poll', q, opts, anon });

describe('parsePoll', () => {
  it.each([
    ['a compact poll', poll('Lunch?'), { _t: 'poll', q: 'Lunch?', opts: ['a', 'b'], anon: false }],
    ['surrounding blanks', `  ${poll('Q', ['x', 'y'], 1)}\n`, { _t: 'poll', q: 'Q', opts: ['x', 'y'], anon: true }],
    [
      'quotation marks as character references',
      '{&quot;_t&quot;:&quot;poll&quot;,&quot;q&quot;:&quot;Tea &amp; cake?&quot;,&quot;opts&quot;:[&#34;yes&#x22;,&quot;no&quot;]}',
      { _t: 'poll', q: 'Tea & cake?', opts: ['yes', 'no'], anon: false },
    ],
    [
      'non-text options are left out',
      poll('Q', ['a', 3, 'b', null]),
      { _t: 'poll', q: 'Q', opts: ['a', 'b'], anon: false },
    ],
    [
      'ten options',
      poll(
        'Q',
        Array.from({ length: 10 }, (_, i) => `o${i}`),
      ),
      expect.objectContaining({ q: 'Q' }),
    ],
    [
      'eleven options',
      poll(
        'Q',
        Array.from({ length: 11 }, (_, i) => `o${i}`),
      ),
      null,
    ],
    ['one text option among others', poll('Q', ['a', 1, false]), null],
    ['another type', JSON.stringify({ _t: 'quiz', q: 'Q', opts: ['a', 'b'] }), null],
    ['a question that is not a text', JSON.stringify({ _t: 'poll', q: 5, opts: ['a', 'b'] }), null],
    ['options that are not a list', JSON.stringify({ _t: 'poll', q: 'Q', opts: 'ab' }), null],
    ['plain text', 'hello {', null],
    ['broken JSON', '{"_t":"poll",', null],
    ['a JSON list', '[1,2]', null],
  ])('%s', (_label, content, expected) => {
    expect(parsePoll(content)).toEqual(expected);
  });

  it('keeps markup in the texts as text and builds or loads nothing', () => {
    const create = vi.spyOn(document, 'createElement');
    const parse = vi.spyOn(DOMParser.prototype, 'parseFromString');
    const content = poll('&lt;img src=x onerror=alert(1)&gt;', ['<b>x</b>', '&lt;script&gt;go()&lt;/script&gt;']);
    expect(parsePoll(content)).toEqual({
      _t: 'poll',
      q: '<img src=x onerror=alert(1)>',
      opts: ['<b>x</b>', '<script>go()</script>'],
      anon: false,
    });
    expect(parsePoll(poll('<b>x</b>'))?.q).toBe('<b>x</b>');
    expect(create).not.toHaveBeenCalled();
    expect(parse).not.toHaveBeenCalled();
    expect(document.querySelectorAll('img, script')).toHaveLength(0);
  });
});

describe('decodeCharacterReferences', () => {
  it.each([
    ['&lt;b&gt; &amp;amp; &quot;&apos;', '<b> &amp; "\''],
    ['&#60;&#x3C;&#X3c;', '<<<'],
    ['&#0; &#xD800; &#x110000; &#99999999999;', '\ufffd \ufffd \ufffd \ufffd'],
    ['&#128; &#x99;', '\u20ac \u2122'],
    ['&amp &lt3 &zzz; &copy2 &notaname;', '& <3 &zzz; \u00a92 \u00acaname;'],
    ['&apos &hellip; &nbsp;', '&apos \u2026 \u00a0'],
    ['&eacute;t&eacute &Eacute; &yuml; &notin; &notit;', '\u00e9t\u00e9 \u00c9 \u00ff \u2209 \u00acit;'],
    ['no references', 'no references'],
    ['& alone & #', '& alone & #'],
  ])('%j', (text, expected) => {
    expect(decodeCharacterReferences(text)).toBe(expected);
  });
});

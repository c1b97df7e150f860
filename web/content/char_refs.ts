// Decoding of HTML character references in a text, as an element's text
// would read them, without any markup parser: the result is plain text and
// nothing is ever built or loaded. Numeric references follow the HTML rules;
// the named references known here are the common ones (others stay as written).

const NAMED: Readonly<Record<string, string>> = {
  amp: '&',
  lt: '<',
  gt: '>',
  quot: '"',
  apos: "'",
  nbsp: '\u00a0',
  copy: '\u00a9',
  reg: '\u00ae',
  deg: '\u00b0',
  times: '\u00d7',
  divide: '\u00f7',
  laquo: '\u00ab',
  raquo: '\u00bb',
  middot: '\u00b7',
  sect: '\u00a7',
  para: '\u00b6',
  plusmn: '\u00b1',
  micro: '\u00b5',
  ndash: '\u2013',
  mdash: '\u2014',
  lsquo: '\u2018',
  rsquo: '\u2019',
  sbquo: '\u201a',
  ldquo: '\u201c',
  rdquo: '\u201d',
  bdquo: '\u201e',
  hellip: '\u2026',
  bull: '\u2022',
  euro: '\u20ac',
  trade: '\u2122',
  larr: '\u2190',
  rarr: '\u2192',
  uarr: '\u2191',
  darr: '\u2193',
  tab: '\t',
  newline: '\n',
};

/** Names that also decode without the closing semicolon (the legacy ones), longest first. */
const LEGACY = [
  'middot',
  'divide',
  'laquo',
  'raquo',
  'times',
  'nbsp',
  'quot',
  'copy',
  'sect',
  'para',
  'amp',
  'reg',
  'deg',
  'lt',
  'gt',
].sort((a, b) => b.length - a.length);

/** Code points 0x80 to 0x9F name the windows-1252 characters. */
const C1: Readonly<Record<number, number>> = {
  0x80: 0x20ac,
  0x82: 0x201a,
  0x83: 0x0192,
  0x84: 0x201e,
  0x85: 0x2026,
  0x86: 0x2020,
  0x87: 0x2021,
  0x88: 0x02c6,
  0x89: 0x2030,
  0x8a: 0x0160,
  0x8b: 0x2039,
  0x8c: 0x0152,
  0x8e: 0x017d,
  0x91: 0x2018,
  0x92: 0x2019,
  0x93: 0x201c,
  0x94: 0x201d,
  0x95: 0x2022,
  0x96: 0x2013,
  0x97: 0x2014,
  0x98: 0x02dc,
  0x99: 0x2122,
  0x9a: 0x0161,
  0x9b: 0x203a,
  0x9c: 0x0153,
  0x9e: 0x017e,
  0x9f: 0x0178,
};

function fromCodePoint(code: number): string {
  if (code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return '\ufffd';
  return String.fromCodePoint(C1[code] ?? code);
}

const REFERENCE = /&(?:#([0-9]+);?|#[xX]([0-9a-fA-F]+);?|([A-Za-z][A-Za-z0-9]*)(;?))/g;

export function decodeCharacterReferences(text: string): string {
  if (!text.includes('&')) return text;
  return text.replace(
    REFERENCE,
    (whole, dec: string | undefined, hex: string | undefined, name: string | undefined, semi: string) => {
      if (dec !== undefined) return fromCodePoint(dec.length > 7 ? 0x110000 : parseInt(dec, 10));
      if (hex !== undefined) return fromCodePoint(hex.length > 6 ? 0x110000 : parseInt(hex, 16));
      const n = name!;
      if (semi === ';' && Object.prototype.hasOwnProperty.call(NAMED, n)) return NAMED[n]!;
      const legacy = LEGACY.find((l) => n.startsWith(l));
      return legacy ? NAMED[legacy]! + n.slice(legacy.length) + semi : whole;
    },
  );
}

import { describe, expect, it } from 'vitest';
import {
  formatPlayerTime,
  id3CoverPicture,
  mayDecodeWaveform,
  mayPreload,
  placeholderBarHeights,
  playedBarCount,
  waveformHeights,
} from './voice_rules';

const MiB = 1024 * 1024;

describe('waveform bars', () => {
  it.each([
    [0, 0],
    [0.001, 1],
    [0.5, 25],
    [1, 50],
    [Number.NaN, 0],
  ])('a played fraction of %s marks %s bars', (fraction, bars) => {
    expect(playedBarCount(fraction)).toBe(bars);
  });

  it('draws the placeholder from its formula and the real bars from block means', () => {
    const placeholder = placeholderBarHeights();
    expect(placeholder).toHaveLength(50);
    expect(placeholder[0]).toBe(16);
    expect(placeholder[1]).toBeCloseTo(16 + Math.abs(Math.sin(0.55)) * 55 + Math.abs(Math.sin(0.23)) * 20);
    const samples = new Float32Array(100);
    samples.fill(-0.5, 0, 2); // bar 0: the loudest
    samples.fill(0.25, 2, 4); // bar 1: half as loud
    const bars = waveformHeights(samples);
    expect(bars.slice(0, 3)).toEqual([100, 50, 8]);
    expect(waveformHeights(new Float32Array(10))).toEqual(new Array(50).fill(8));
  });

  it.each([
    [0, '00:00'],
    [65.9, '01:05'],
    [Infinity, '00:00'],
  ])('time %s reads %s', (seconds, text) => {
    expect(formatPlayerTime(seconds)).toBe(text);
  });
});

describe('decoding limits', () => {
  it.each([
    [60, 1 * MiB, true],
    [15 * 60, 10 * MiB, true],
    [15 * 60 + 1, 1 * MiB, false],
    [Infinity, 4 * MiB, true],
    [Infinity, 4 * MiB + 1, false],
    [60, 16 * MiB + 1, false],
  ])('duration %s, %s bytes: decode %s', (duration, size, want) => {
    expect(mayDecodeWaveform(duration, size)).toBe(want);
  });

  it('preloads up to 16 MiB or an unknown size', () => {
    expect([mayPreload(16 * MiB), mayPreload(16 * MiB + 1), mayPreload(null)]).toEqual([true, false, true]);
  });
});

// An ID3v2 tag holding the given frames (frame sizes plain for version 3, synchsafe for 4).
function tag(version: 3 | 4, frames: Uint8Array[], opts: { declared?: number } = {}): Uint8Array {
  const body = frames.reduce((n, f) => n + f.length, 0);
  const size = opts.declared ?? body;
  const head = [
    0x49,
    0x44,
    0x33,
    version,
    0,
    0,
    (size >> 21) & 0x7f,
    (size >> 14) & 0x7f,
    (size >> 7) & 0x7f,
    size & 0x7f,
  ];
  return Uint8Array.from([...head, ...frames.flatMap((f) => [...f])]);
}

function frame(version: 3 | 4, id: string, content: number[]): Uint8Array {
  const n = content.length;
  const size =
    version === 4
      ? [(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f]
      : [(n >>> 24) & 0xff, (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff];
  return Uint8Array.from([...id].map((c) => c.charCodeAt(0)).concat(size, [0, 0], content));
}

const ascii = (s: string) => [...s].map((c) => c.charCodeAt(0));
const PICTURE = [0x89, 0x50, 0x4e, 0x47, 1, 2, 3];
const apic = (mime: string, encoding = 0, description: number[] = [...ascii('cover'), 0]) => [
  encoding,
  ...ascii(mime),
  0,
  3,
  ...description,
  ...PICTURE,
];

describe('ID3 cover', () => {
  it.each([
    [
      'version 3 after another frame',
      tag(3, [frame(3, 'TIT2', [0, ...ascii('Song')]), frame(3, 'APIC', apic('image/png'))]),
      'image/png',
    ],
    ['version 4', tag(4, [frame(4, 'APIC', apic('image/webp'))]), 'image/webp'],
    ['an empty MIME text', tag(3, [frame(3, 'APIC', apic(''))]), 'image/jpeg'],
    ['a MIME text that is no image type', tag(3, [frame(3, 'APIC', apic('text/html'))]), 'image/jpeg'],
    [
      'a UTF-16 description',
      tag(3, [frame(3, 'APIC', apic('image/png', 1, [0xff, 0xfe, 0x41, 0, 0, 0]))]),
      'image/png',
    ],
  ])('reads the picture: %s', (_name, bytes, type) => {
    const picture = id3CoverPicture(bytes);
    expect(picture?.type).toBe(type);
    expect([...(picture?.bytes ?? [])]).toEqual(PICTURE);
  });

  const whole = tag(3, [frame(3, 'APIC', apic('image/png'))]);
  it.each([
    ['no tag', Uint8Array.from([0xff, 0xfb, 0x90, 0, 0, 0, 0, 0, 0, 0, 0])],
    ['no APIC frame', tag(3, [frame(3, 'TIT2', [0, ...ascii('x')])])],
    ['a tag cut inside the picture', whole.slice(0, whole.length - 3)],
    ['a tag cut inside the frame head', whole.slice(0, 15)],
    ['a tag of ten bytes', whole.slice(0, 10)],
    ['a declared tag size shorter than the frame', tag(3, [frame(3, 'APIC', apic('image/png'))], { declared: 5 })],
    ['a MIME text without its end', tag(3, [frame(3, 'APIC', [0, ...ascii('image/png')])])],
  ])('gives none for %s', (_name, bytes) => {
    expect(id3CoverPicture(bytes)).toBeNull();
  });
});

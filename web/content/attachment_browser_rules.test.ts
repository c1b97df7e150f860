import { describe, expect, it } from 'vitest';
import {
  audioRowTime,
  linkTitle,
  linkUrls,
  matchesBrowserKind,
  playOnIndex,
  retryDelayMs,
  type BrowserKind,
} from './attachment_browser_rules';

const kinds: BrowserKind[] = ['image', 'video', 'audio', 'voice', 'file', 'link'];

describe('attachment browser rules', () => {
  it.each([
    ['a.png', 'image/png', ['image']],
    ['clip.webm', 'video/webm', ['video']],
    ['voice-123.webm', 'video/webm', ['voice']],
    ['voice-123.ogg', 'audio/ogg', ['voice']],
    ['song.mp3', 'audio/mpeg', ['audio']],
    ['doc.pdf', 'application/pdf', ['file']],
    ['voice-1.mp4', 'video/mp4', []],
  ])('%s (%s) is listed under %j', (filename, mime, want) => {
    expect(kinds.filter((k) => matchesBrowserKind({ filename, mime }, k))).toEqual(want);
  });

  it('finds the links of a text and titles them', () => {
    expect(linkUrls('see https://a.example/x?y=1, and <http://b.example/"q">')).toEqual([
      'https://a.example/x?y=1,',
      'http://b.example/',
    ]);
    expect(linkTitle('https://a.example/')).toBe('a.example');
    expect(linkTitle('https://a.example/' + 'p'.repeat(60))).toBe('a.example/' + 'p'.repeat(39));
    expect(linkTitle('not a url')).toBe('not a url');
  });

  it('writes the audio row time in Russian, empty when unreadable', () => {
    expect(audioRowTime(new Date(2026, 11, 16, 9, 5).toISOString())).toBe('16 декабря в 09:05');
    expect(audioRowTime('garbage')).toBe('');
  });

  it.each([
    [['new', 'mid', 'old'], 'old', 1],
    [['new', 'mid', 'old'], 'mid', 0],
    [['new', 'mid', 'old'], 'new', null],
    [['new'], 'gone', null],
  ])('rows %j: after %s plays %s', (rows, ended, want) => {
    expect(playOnIndex(rows, ended)).toBe(want);
  });

  it('retries a failed page after 3 s, doubling to 30 s', () => {
    expect([1, 2, 3, 4, 5, 6, 60].map(retryDelayMs)).toEqual([3000, 6000, 12000, 24000, 30000, 30000, 30000]);
  });
});

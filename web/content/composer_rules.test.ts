import { describe, expect, it } from 'vitest';
import { lastPathSegment, MentionIndex, mentionQueryAt, progressPercent, type MentionMember } from './composer_rules';

describe('the mention being typed', () => {
  it.each([
    ['@', 1, { at: 0, query: '' }],
    ['hi @al', 6, { at: 3, query: 'al' }],
    ['hi @al', 5, { at: 3, query: 'a' }],
    ['@al @bo', 7, { at: 4, query: 'bo' }],
    ['hi @al ', 7, null],
    ['@@', 2, { at: 1, query: '' }],
    ['a@b@c', 5, { at: 3, query: 'c' }],
    ['no mention', 10, null],
    ['line\n@x', 7, { at: 5, query: 'x' }],
  ])('%j with the caret at %d', (text, caret, want) => {
    expect(mentionQueryAt(text, caret)).toEqual(want);
  });
});

describe('mention items', () => {
  const members = (names: string[]) =>
    new Map<number, MentionMember>(
      names.map((username, i) => [i + 1, { id: i + 1, username, avatar: null, role: 'member' }]),
    );
  const names = (index: MentionIndex, map: Map<number, MentionMember>, own: number, q: string) =>
    index.items(map, own, q).map((i) => i.username);

  it('specials by prefix, then prefix matches, then containing matches, each group in name order', () => {
    const index = new MentionIndex();
    const map = members(['Heather', 'eve', 'Steve', 'Evan', 'me']);
    expect(names(index, map, 5, 'e')).toEqual(['everyone', 'Evan', 'eve', 'Heather', 'Steve']);
    expect(names(index, map, 5, 'HE')).toEqual(['here', 'Heather']);
    expect(names(index, map, 5, 'zz')).toEqual([]);
  });

  it('follows a new member list and a new own id', () => {
    const index = new MentionIndex();
    const first = members(['ann', 'bob']);
    expect(names(index, first, 1, 'b')).toEqual(['bob']);
    expect(names(index, first, 2, 'b')).toEqual([]);
    expect(names(index, members(['ann', 'bob', 'bea']), 0, 'b')).toEqual(['bea', 'bob']);
  });
});

describe('small rules', () => {
  it.each([
    [0, 100, 0],
    [1, 3, 33],
    [2, 3, 67],
    [150, 100, 100],
    [-5, 100, 0],
    [5, 0, null],
    [5, null, null],
  ])('progress %d of %s is %s', (loaded, total, want) => expect(progressPercent(loaded, total)).toBe(want));

  it.each([
    ['/home/u/a.txt', 'a.txt'],
    ['C:\\Users\\u\\b.log', 'b.log'],
    ['/tmp/dir/', 'dir'],
    ['plain.bin', 'plain.bin'],
  ])('the name of %s is %s', (path, want) => expect(lastPathSegment(path)).toBe(want));
});

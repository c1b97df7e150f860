import { describe, expect, it } from 'vitest';
import { firstLetter } from './text';

describe('firstLetter', () => {
  it.each([
    ['general', undefined, 'G'],
    ['ёлка', undefined, 'Ё'],
    ['😀 Fun', undefined, '😀'],
    ['𝒜lpha', undefined, '𝒜'],
    ['', undefined, '?'],
    [null, 'H', 'H'],
    [undefined, 'H', 'H'],
    ['7 days', undefined, '7'],
  ])('%s gives %s', (name, fallback, expected) => {
    expect(firstLetter(name, fallback)).toBe(expected);
  });
});

// Small text helpers shared by views.

/**
 * The first letter of a name for an avatar or icon: its first code point,
 * upper-cased, so that a name starting with an emoji or another character
 * outside the basic plane shows it whole. An empty name gives the fallback.
 */
export function firstLetter(name: string | null | undefined, fallback = '?'): string {
  if (!name) return fallback;
  const first = String.fromCodePoint(name.codePointAt(0)!);
  return first.toUpperCase();
}

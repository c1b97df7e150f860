// The poll format: a chat message whose content is the JSON text of
// {_t: "poll", q, opts, anon}; votes are reactions "p1" to "p10".
import { decodeCharacterReferences } from './char_refs';

export interface ParsedPoll {
  _t: 'poll';
  q: string;
  opts: string[];
  anon: boolean;
}

export const POLL_MIN_OPTIONS = 2;
export const POLL_MAX_OPTIONS = 10;

/**
 * The poll a message content holds, or null. Character references are
 * decoded as plain text first (the server may send the quotation marks
 * escaped); the texts stay text, markup in them is never interpreted.
 */
export function parsePoll(content: unknown): ParsedPoll | null {
  if (typeof content !== 'string') return null;
  let text = content.trim();
  if (text.includes('&')) text = decodeCharacterReferences(text);
  if (!text.startsWith('{')) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const { _t, q, opts, anon } = value as Record<string, unknown>;
  if (_t !== 'poll' || typeof q !== 'string' || !Array.isArray(opts)) return null;
  const options = opts.filter((o): o is string => typeof o === 'string');
  if (options.length < POLL_MIN_OPTIONS || options.length > POLL_MAX_OPTIONS) return null;
  return { _t: 'poll', q, opts: options, anon: Boolean(anon) };
}

// The composer's rules that need no document: limits, the mention query and
// its items, file names from paths, upload progress.
import type { Id } from '../connection/protocol';

/**
 * The channel controller's answer to a send or an edit. "refused" (not
 * connected, nothing to send) leaves the draft as it was; "accepted" means
 * the frame went out, or that there was nothing to change.
 */
export type SendAnswer = 'refused' | 'accepted';

export const TYPING_NOTICE_MS = 3_000;
export const FIELD_MAX_HEIGHT_PX = 200;
export const SEND_GAP_MS = 200;
export const GIB = 1_073_741_824;
export const MAX_FILE_BYTES = 10 * GIB;
export const ERROR_LINE_MS = 4_000;
/** Longest reply preview and file name shown, in code points. */
export const SHOWN_TEXT_MAX = 200;

export const PENDING_PREFIX = 'pending-';

export function isTooLarge(size: number): boolean {
  return size > MAX_FILE_BYTES;
}

/** An upload id that the server gave: not empty and not a queued row's own "pending-" id. */
export function isFinishedId(id: string): boolean {
  return id !== '' && !id.startsWith(PENDING_PREFIX);
}

/** The last segment of a local path; backslashes count as slashes. */
export function lastPathSegment(path: string): string {
  const parts = path.replace(/\\/g, '/').split('/');
  for (let i = parts.length - 1; i >= 0; i--) if (parts[i] !== '') return parts[i]!;
  return path;
}

/** Whole percent of an upload with a known total above 0, within 0..100; null otherwise. */
export function progressPercent(loaded: number, total: number | null): number | null {
  if (total === null || !(total > 0) || !Number.isFinite(loaded)) return null;
  return Math.min(100, Math.max(0, Math.round((loaded / total) * 100)));
}

/** True when an Enter key press belongs to an input-method composition (it ends it, never sends). */
export function isCompositionKey(e: Pick<KeyboardEvent, 'isComposing' | 'keyCode'>): boolean {
  return e.isComposing || e.keyCode === 229;
}

export interface MentionQuery {
  /** Index of the "@" in the text. */
  at: number;
  query: string;
}

/** The mention being typed before the caret: "@" and characters that are neither white space nor "@". */
export function mentionQueryAt(text: string, caret: number): MentionQuery | null {
  const before = text.slice(0, caret);
  const match = /@([^\s@]*)$/.exec(before);
  if (!match) return null;
  return { at: match.index, query: match[1]! };
}

export type MentionItem =
  | { kind: 'special'; id: -1 | -2; username: 'everyone' | 'here'; description: string }
  | { kind: 'user'; id: Id; username: string; avatar: string | null; role: string };

export interface MentionMember {
  id: Id;
  username: string;
  avatar: string | null;
  role: string;
}

export const SPECIAL_MENTIONS: ReadonlyArray<Extract<MentionItem, { kind: 'special' }>> = [
  { kind: 'special', id: -1, username: 'everyone', description: 'Упомянуть всех участников' },
  { kind: 'special', id: -2, username: 'here', description: 'Упомянуть онлайн-участников' },
];

/** Names in locale order; made once, since a room may hold thousands of members. */
export const nameCollator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

/**
 * The members sorted by name once per member list, with their lower-cased
 * names, so that each key press only filters. The cache holds the last list.
 */
export class MentionIndex {
  private source: ReadonlyMap<Id, MentionMember> | null = null;
  private ownId: Id | null = null;
  private sorted: Array<{ member: MentionMember; lower: string }> = [];

  private prepare(members: ReadonlyMap<Id, MentionMember>, ownId: Id | null): void {
    if (members === this.source && ownId === this.ownId) return;
    this.source = members;
    this.ownId = ownId;
    const list: Array<{ member: MentionMember; lower: string }> = [];
    for (const m of members.values()) if (m.id !== ownId) list.push({ member: m, lower: m.username.toLowerCase() });
    list.sort((a, b) => nameCollator.compare(a.member.username, b.member.username));
    this.sorted = list;
  }

  /** "@everyone" and "@here" where they match, then names beginning with the query, then names containing it. */
  items(members: ReadonlyMap<Id, MentionMember>, ownId: Id | null, query: string): MentionItem[] {
    this.prepare(members, ownId);
    const q = query.toLowerCase();
    const out: MentionItem[] = SPECIAL_MENTIONS.filter((s) => s.username.startsWith(q));
    const contains: MentionItem[] = [];
    for (const { member, lower } of this.sorted) {
      const at = q === '' ? 0 : lower.indexOf(q);
      if (at < 0) continue;
      const item: MentionItem = {
        kind: 'user',
        id: member.id,
        username: member.username,
        avatar: member.avatar,
        role: member.role,
      };
      if (at === 0) out.push(item);
      else contains.push(item);
    }
    for (const item of contains) out.push(item);
    return out;
  }
}

/** What a refused or failed send leaves for the composer to take back. */
export interface DraftRestore {
  content: string;
  replyTo?: { messageId: Id; username: string; previewText: string } | null;
  /** Finished uploads; a row without a name takes the one this composer saw for that id. */
  attachments?: ReadonlyArray<{ id: string; filename?: string | null }>;
}

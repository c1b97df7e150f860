// The light markup of a message text: fenced code blocks, inline code, web
// links and mentions. Every piece of the text enters the document as a text
// node or an attribute value through lit-html's bindings, never as markup.
import { html, nothing, render, type TemplateResult } from 'lit-html';
import { ownUsername } from '../connection/auth_store';
import { memberStore, type MemberEntry } from '../community/member_store';
import type { Id } from '../connection/protocol';
import { translate } from '../shell/i18n';

const FENCE = '```';
const INLINE_CODE = /`([^`]+)`/g;
const LINK = /https?:\/\/[^\s<>"']+/g;
const MENTION = /@([A-Za-z0-9_\u0400-\u04FF]+)/g;
const COPY_FEEDBACK_MS = 2_000;

/** One block of a message text: a run of plain text, or the code of a fence. */
export type TextBlock = { kind: 'text'; text: string } | { kind: 'code'; code: string };

/**
 * The blocks of a text split at its fences: pieces at even positions are
 * text, at odd ones code, so an unclosed fence makes the rest code. Only the
 * last plain piece (when it is not the first) is trimmed; an empty plain
 * piece gives no block, and a text without a fence always gives one block.
 */
export function textBlocks(text: string): TextBlock[] {
  const pieces = text.split(FENCE);
  const blocks: TextBlock[] = [];
  pieces.forEach((piece, i) => {
    if (i % 2 === 1) {
      blocks.push({ kind: 'code', code: piece.trim() });
      return;
    }
    const plain = i === pieces.length - 1 && i > 0 ? piece.trim() : piece;
    if (plain !== '') blocks.push({ kind: 'text', text: plain });
  });
  if (pieces.length === 1 && blocks.length === 0) blocks.push({ kind: 'text', text: '' });
  return blocks;
}

/** The web address a link match names, or null: only what the URL parser reads as http: or https:. */
export function linkAddress(match: string): string | null {
  let url: URL;
  try {
    url = new URL(match, window.location.href);
  } catch {
    return null;
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
}

// Lower-cased member names, made again only when the member map is replaced.
let namesOf: { members: ReadonlyMap<Id, MemberEntry>; names: ReadonlySet<string> } | null = null;

/** The members' names in lower case; the same set object for as long as the names stay the same. */
export function memberNames(): ReadonlySet<string> {
  const members = memberStore.getState().members;
  if (namesOf?.members !== members) {
    const names = new Set<string>();
    for (const m of members.values()) names.add(m.username.toLowerCase());
    const old = namesOf?.names;
    const same = old !== undefined && old.size === names.size && [...names].every((n) => old.has(n));
    namesOf = { members, names: same ? old : names };
  }
  return namesOf.names;
}

/** Whether "@" + name is drawn as a mention: everyone, here, or a member's name, compared literally in any case. */
export function isMentionName(name: string): boolean {
  const lower = name.toLowerCase();
  return lower === 'everyone' || lower === 'here' || memberNames().has(lower);
}

export type Piece = string | Node | TemplateResult;

/** Splits the text at a pattern's matches; `make` turns a match into a piece, or null to keep it text. */
function splitBy(
  text: string,
  pattern: RegExp,
  make: (m: RegExpExecArray) => Piece | Piece[] | null,
  rest: (t: string) => Piece[],
): Piece[] {
  const out: Piece[] = [];
  let last = 0;
  pattern.lastIndex = 0;
  for (let m = pattern.exec(text); m !== null; m = pattern.exec(text)) {
    const piece = make(m);
    if (piece === null) continue;
    if (m.index > last) out.push(...rest(text.slice(last, m.index)));
    out.push(...(Array.isArray(piece) ? piece : [piece]));
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push(...rest(text.slice(last)));
  return out;
}

function mentionPieces(text: string): Piece[] {
  const own = ownUsername().toLowerCase();
  return splitBy(
    text,
    MENTION,
    (m) => {
      const name = m[1]!;
      if (!isMentionName(name)) return null;
      const cls = own !== '' && name.toLowerCase() === own ? 'mention mention--self' : 'mention';
      return ['@', html`<span class=${cls}>${name}</span>`];
    },
    (t) => [t],
  );
}

/** Links and mentions of a run of text (the system line's markup). */
export function linkAndMentionPieces(text: string): Piece[] {
  return splitBy(
    text,
    LINK,
    (m) => {
      const href = linkAddress(m[0]);
      if (href === null) return null;
      return html`<a class="msg-link" href=${href} target="_blank" rel="noopener noreferrer">${m[0]}</a>`;
    },
    mentionPieces,
  );
}

/** Inline code, then links and mentions of a plain block. */
export function inlinePieces(text: string): Piece[] {
  return splitBy(text, INLINE_CODE, (m) => html`<code>${m[1]}</code>`, linkAndMentionPieces);
}

function copyCode(code: string, button: HTMLElement): void {
  const show = (key: 'codeBlock.copied' | 'codeBlock.failed'): void => {
    button.textContent = translate(key);
    setTimeout(() => {
      button.textContent = translate('codeBlock.copy');
    }, COPY_FEEDBACK_MS);
  };
  let copying: Promise<void>;
  try {
    copying = navigator.clipboard.writeText(code);
  } catch {
    copying = Promise.reject(new Error('no clipboard'));
  }
  copying.then(
    () => show('codeBlock.copied'),
    () => show('codeBlock.failed'),
  );
}

/** A code block: the code as text and its copy button. */
export function codeBlockTemplate(code: string): TemplateResult {
  const onCopy = (e: Event): void => copyCode(code, e.currentTarget as HTMLElement);
  // prettier-ignore
  return html`<div class="msg-codeblock-wrap"><pre class="msg-codeblock">${code}</pre><button type="button" class="msg-codeblock-copy" @click=${onCopy}>${translate('codeBlock.copy')}</button></div>`;
}

/**
 * The templates of a text's blocks; `tail` goes at the end of the last block
 * when that is a text block (the edited mark, a DM's time), else after it.
 */
export function textTemplates(text: string, tail: readonly Piece[] = []): Piece[] {
  const blocks = textBlocks(text);
  const lastIsText = blocks[blocks.length - 1]?.kind === 'text';
  const out: Piece[] = blocks.map((block, i) => {
    if (block.kind === 'code') return codeBlockTemplate(block.code);
    const end = i === blocks.length - 1 && tail.length > 0 ? tail : nothing;
    return html`<div class="msg-text">${inlinePieces(block.text)}${end}</div>`;
  });
  if (!lastIsText) out.push(...tail);
  return out;
}

/** The rendered markup of a message text. */
export function renderMessageText(text: string): DocumentFragment {
  const fragment = document.createDocumentFragment();
  render(textTemplates(text), fragment);
  return fragment;
}

// One message on screen: avatar, author and time, reply reference, forwarded
// line, text, attachments and embeds, sticker or poll, a DM's read receipt,
// reactions and the message menu. Server and user texts enter only as text
// nodes or attribute values of lit-html bindings.
import { html, nothing, render, type TemplateResult } from 'lit-html';
import { ref } from 'lit-html/directives/ref.js';
import { ownUsername } from '../connection/auth_store';
import type { Id } from '../connection/protocol';
import { memberAvatar, memberRole, roleColor } from '../community/role_colors';
import { hasPermission, RolePermission } from '../community/role_store';
import { renderAttachment, type AttachmentView } from '../content/attachments';
import { emojiImagePath } from '../content/emoji_picker';
import { cutCodePoints } from '../content/link_preview';
import { renderUrlEmbeds } from '../content/link_preview_view';
import { isImageUrl, isWebUrl, resolveMediaUrl } from '../content/media';
import { copyImageToClipboard, saveMediaFile, setAvatarImage } from '../content/media_actions';
import { parsePoll } from '../content/poll';
import { PollCard } from '../content/poll_view';
import { EmojiPicker, type EmojiPickerHandle } from '../content/emoji_picker';
import { stickerByUrl, stickerCatalogueVersion } from '../content/sticker_catalogue';
import { renderSticker } from '../content/stickers';
import { getLocale, translate } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { attachTooltip } from '../shell/kit/tooltip';
import { showToast } from '../shell/kit/toast';
import { PREF_CHANGE_EVENT, readPref, type PrefChangeDetail } from '../shell/preferences';
import { firstLetter } from '../shell/text';
import { formatClock, formatLongDate, formatTimestamp } from '../shell/time';
import { linkAndMentionPieces, memberNames, textBlocks, textTemplates } from './message_text';
import { messagePreviewText, mentionsName, type ChatMessage } from './model';
import './message_render.css';

export { isSameDay as isSameLocalDay, isGroupedWith as shouldGroup } from '../shell/time';
export { mentionsMe, messagePreviewText } from './model';
export { renderMessageText } from './message_text';

export const REPLY_PREVIEW_MAX = 200;
export const QUICK_REACTIONS = ['❤️', '🔥', '😍', '👍', '👎', '😢'] as const;
export const MENU_MARGIN = 8;
const SYSTEM_AUTHOR = 'System';

export type ChannelKind = 'text' | 'announcement' | 'dm';

export interface RenderOptions {
  channelType: ChannelKind;
  currentUserId: Id;
  getCurrentUserPerms(): number;
  onReplyClick(messageId: Id): void;
  onForwardClick?(messageId: Id): void;
  onSelectClick?(messageId: Id): void;
  onEditClick(messageId: Id): void;
  onDeleteClick(messageId: Id): void;
  onPinClick(messageId: Id, channelId: Id, pinned: boolean): void;
  /** An empty emoji asks for the picker. */
  onReactionClick(messageId: Id, emoji: string): void;
  onAvatarClick?(userId: Id, element: HTMLElement): void;
  onUsernameClick?(userId: Id, username: string): void;
  onJumpToMessage(messageId: Id): void;
}

export interface RenderedMessage {
  element: HTMLElement;
  /** Ends everything the element registered: its listeners, media views, fetches and open menu. */
  destroy(): void;
}

// ---- author names ----

// Names given after a rename, by user id; they win over the name a message record carries.
const renamedAuthors = new Map<Id, string>();

/** The name shown for a message's author. */
export function authorName(userId: Id, recorded: string): string {
  return renamedAuthors.get(userId) ?? recorded;
}

/** Sets the text of every rendered author label of the user, and the name later renders show. */
export function renameAuthorLabels(userId: Id, username: string, root: ParentNode = document): void {
  renamedAuthors.set(userId, username);
  for (const label of Array.from(root.querySelectorAll<HTMLElement>('.msg-author'))) {
    if (label.dataset.authorId === String(userId)) label.textContent = username;
  }
}

/** For tests: forgets the renames. */
export function resetAuthorNames(): void {
  renamedAuthors.clear();
}

// ---- reuse ----

/**
 * Everything a message's element shows besides the list's own marks
 * (selection, highlight): an element may be reused for another render only
 * while this key is equal, element by element (`sameViewKey`).
 */
export function messageViewKey(
  message: ChatMessage,
  grouped: boolean,
  replied: ChatMessage | null,
): readonly unknown[] {
  const user = (id: Id, name: string) => [authorName(id, name), roleColor(memberRole(id)), memberAvatar(id)];
  return [
    message,
    grouped,
    replied,
    ...user(message.user.id, message.user.username),
    ...(replied ? user(replied.user.id, replied.user.username) : []),
    ...(message.forwardedFrom ? [memberAvatar(message.forwardedFrom.userId)] : []),
    // Mentions are drawn from the member names and the own name.
    memberNames(),
    ownUsername(),
    getLocale(),
    // A sticker's address is drawn as text until the catalogue knows it.
    stickerCatalogueVersion(),
  ];
}

/** Whether two view keys are equal element by element. */
export function sameViewKey(a: readonly unknown[], b: readonly unknown[]): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

// ---- developer mode ----

let developerMode = readPref('developerMode', false);
if (typeof window !== 'undefined') {
  window.addEventListener(PREF_CHANGE_EVENT, (e) => {
    if ((e as CustomEvent<PrefChangeDetail>).detail?.key === 'developerMode') {
      developerMode = readPref('developerMode', false);
    }
  });
}

// ---- previews ----

/** The replied message as one line: white space runs made one blank, at most 200 code points. */
export function replyPreviewText(message: Pick<ChatMessage, 'deleted' | 'content' | 'attachments'>): string {
  if (message.deleted) return translate('messages.replyDeleted');
  const line = messagePreviewText(message.content, message.attachments).replace(/\s+/g, ' ').trim();
  return cutCodePoints(line, REPLY_PREVIEW_MAX);
}

// ---- small pieces ----

const tooltip = (text: string, signal: AbortSignal) =>
  ref((el) => {
    if (el instanceof HTMLElement) attachTooltip(el, text, { signal });
  });

function avatarElement(
  className: string,
  userId: Id,
  name: string,
  recordedAvatar: string | null,
  colour: string,
): HTMLElement {
  const el = document.createElement('div');
  el.className = className;
  const url = resolveMediaUrl(memberAvatar(userId) ?? recordedAvatar);
  setAvatarImage(el, url, firstLetter(name), colour);
  return el;
}

function writeClipboard(text: string): void {
  try {
    void navigator.clipboard.writeText(text).catch(() => undefined);
  } catch {
    // Clipboard failures of the menu are ignored.
  }
}

/** The double check mark of a DM's own message. */
function receiptTemplate(id: Id): TemplateResult {
  // prettier-ignore
  return html`<span class="msg-receipt" data-msg-id=${String(id)}><svg width="16" height="10" viewBox="0 0 16 10" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path class="check-1" d="M1 6L4 9L10 2"></path><path class="check-2" d="M6 6L9 9L15 2"></path></svg></span>`;
}

/** Marks every rendered receipt up to the partner's last read message. */
export function updateReadReceipts(lastReadId: Id, root: ParentNode = document): void {
  for (const receipt of Array.from(root.querySelectorAll<HTMLElement>('.msg-receipt'))) {
    receipt.classList.toggle('read', Number(receipt.dataset.msgId) <= lastReadId);
  }
}

/** The system line: an arrow, the text with links and mentions, the clock time. */
export function renderSystemMessage(message: ChatMessage): HTMLElement {
  const el = document.createElement('div');
  el.className = 'system-msg';
  el.dataset.testid = `message-${message.id}`;
  // prettier-ignore
  render(html`<span class="system-msg-icon">${renderIcon('arrow-right', 16)}</span><span class="system-msg-text">${linkAndMentionPieces(message.content)}</span><span class="system-msg-time">${formatClock(message.timestamp)}</span>`, el);
  return el;
}

/** The reference to the replied message; a click jumps to it. */
export function renderReplyReference(
  replyTo: Id,
  replied: ChatMessage | null,
  onJump: (id: Id) => void,
  signal: AbortSignal,
): HTMLElement {
  const el = document.createElement('div');
  el.className = 'msg-reply-ref';
  el.setAttribute('role', 'button');
  el.tabIndex = 0;
  el.addEventListener(
    'click',
    (e) => {
      e.stopPropagation();
      onJump(replyTo);
    },
    { signal },
  );
  if (replied === null) {
    render(html`<span class="msg-reply-unknown">${translate('messages.replyUnknown')}</span>`, el);
    return el;
  }
  const name = authorName(replied.user.id, replied.user.username);
  const colour = roleColor(memberRole(replied.user.id));
  const avatar = avatarElement('msg-reply-avatar', replied.user.id, name, replied.user.avatar, colour);
  const author = document.createElement('span');
  author.className = 'msg-reply-author';
  author.textContent = name;
  author.style.setProperty('color', colour);
  render(html`${avatar}${author}<span class="msg-reply-text">${replyPreviewText(replied)}</span>`, el);
  return el;
}

function emojiArtwork(emoji: string): TemplateResult {
  const fallback = (e: Event): void => {
    (e.currentTarget as HTMLElement).replaceWith(document.createTextNode(emoji));
  };
  return html`<img class="emoji-img" src=${emojiImagePath(emoji)} alt=${emoji} draggable="false" @error=${fallback} />`;
}

/** The reaction chips and the chip that asks for the picker. */
export function renderReactionsRow(
  message: ChatMessage,
  onReactionClick: (id: Id, emoji: string) => void,
): HTMLElement {
  const el = document.createElement('div');
  el.className = 'msg-reactions';
  // prettier-ignore
  const chip = (emoji: string, count: number, me: boolean): TemplateResult =>
    html`<button type="button" class=${me ? 'reaction-chip me' : 'reaction-chip'} @click=${() => onReactionClick(message.id, emoji)}>${emojiArtwork(emoji)}<span class="rc-count">${String(count)}</span></button>`;
  // prettier-ignore
  render(html`${message.reactions.map((r) => chip(r.emoji, r.count, r.me))}<button type="button" class="reaction-chip add-reaction" @click=${() => onReactionClick(message.id, '')}>+</button>`, el);
  return el;
}

/** The line between two days. */
export function renderDayDivider(timestamp: string): HTMLElement {
  const el = document.createElement('div');
  el.className = 'msg-day-divider';
  render(
    html`<span class="msg-day-line"></span><span class="msg-day-text">${formatLongDate(timestamp)}</span
      ><span class="msg-day-line"></span>`,
    el,
  );
  return el;
}

export interface WelcomeOptions {
  channelType: ChannelKind;
  channelName: string;
  /** The saved-messages conversation. */
  isSaved?: boolean;
  /** A DM's partner. */
  partnerName?: string;
}

/** The block of a channel without messages. */
export function renderChannelWelcome(o: WelcomeOptions): HTMLElement {
  const el = document.createElement('div');
  el.className = 'channel-welcome';
  const dm = o.channelType === 'dm';
  const title = dm ? o.channelName : translate('messageList.welcomeTitle', { channel: o.channelName });
  const text = o.isSaved
    ? translate('dm.savedEmpty')
    : dm
      ? translate('messageList.dmWelcomeText', { name: o.partnerName ?? o.channelName })
      : translate('messageList.channelWelcomeText', { channel: o.channelName });
  render(
    html`<div class="channel-welcome-title">${title}</div>
      <div class="channel-welcome-text">${text}</div>`,
    el,
  );
  return el;
}

// ---- the message menu ----

export interface MenuItem {
  label: string;
  danger?: boolean;
  onClick(): void;
}

let closeOpenMenu: (() => void) | null = null;

/** Closes the open message menu, if any. */
export function closeMessageMenu(): void {
  closeOpenMenu?.();
}

/** Left (or top) edge keeping a box of `size` 8 px inside `[0, limit]`, never less than 8 px. */
export function menuEdge(pos: number, size: number, limit: number): number {
  return Math.max(MENU_MARGIN, Math.min(pos, limit - size - MENU_MARGIN));
}

/**
 * The message menu at a point: the quick-reaction bar (when `onReact` is
 * given) and the items. One menu at a time; closed by an item, a press
 * outside, Escape or the signal. A menu without items does not open.
 */
export function openMessageMenu(
  x: number,
  y: number,
  items: readonly MenuItem[],
  onReact: ((emoji: string) => void) | null,
  signal: AbortSignal,
): HTMLElement | null {
  if (signal.aborted || items.length === 0) return null;
  closeMessageMenu();
  const menu = document.createElement('div');
  menu.className = 'context-menu msg-context-menu';
  const watch = new AbortController();
  const close = (): void => {
    watch.abort();
    menu.remove();
    if (closeOpenMenu === close) closeOpenMenu = null;
  };
  closeOpenMenu = close;
  signal.addEventListener('abort', close, { once: true, signal: watch.signal });
  const choose = (action: () => void) => (): void => {
    close();
    action();
  };
  // The item's text is exactly its label.
  // prettier-ignore
  const itemTemplate = (item: MenuItem): TemplateResult => html`<div class=${item.danger ? 'context-menu-item danger' : 'context-menu-item'} @click=${choose(item.onClick)}>${item.label}</div>`;
  // prettier-ignore
  const quick = (emoji: string): TemplateResult => html`<button type="button" class="quick-reaction" title=${emoji} @click=${choose(() => onReact?.(emoji))}>${emojiArtwork(emoji)}</button>`;
  // The expand button shows the emoji picker in place of the items, and the items again.
  let picker: EmojiPickerHandle | null = null;
  const closePicker = (): void => {
    picker?.destroy();
    picker = null;
    draw();
  };
  const togglePicker = (): void => {
    if (picker) {
      closePicker();
      return;
    }
    picker = EmojiPicker({ onSelect: (emoji) => choose(() => onReact?.(emoji))(), onClose: closePicker });
    draw();
    const bottom = menu.getBoundingClientRect().bottom;
    if (bottom > window.innerHeight - MENU_MARGIN) {
      menu.style.top = `${Math.max(MENU_MARGIN, window.innerHeight - MENU_MARGIN - menu.offsetHeight)}px`;
    }
  };
  watch.signal.addEventListener('abort', () => picker?.destroy(), { once: true });
  const draw = (): void => {
    // prettier-ignore
    const bar = onReact
      ? html`<div class="msg-quick-reactions">${QUICK_REACTIONS.map(quick)}<button type="button" class=${picker ? 'quick-reaction quick-reaction-more active' : 'quick-reaction quick-reaction-more'} title="More emojis" @click=${togglePicker}>···</button></div>${items.length > 0 || picker ? html`<div class="context-menu-sep"></div>` : nothing}`
      : nothing;
    render(html`${bar}${picker ? picker.element : items.map(itemTemplate)}`, menu);
  };
  draw();
  document.body.append(menu);
  menu.style.left = `${menuEdge(x, menu.offsetWidth, window.innerWidth)}px`;
  menu.style.top = `${menuEdge(y, menu.offsetHeight, window.innerHeight)}px`;
  setTimeout(() => {
    if (watch.signal.aborted) return;
    document.addEventListener(
      'mousedown',
      (e) => {
        if (!(e.target instanceof Node) || !menu.contains(e.target)) close();
      },
      { capture: true, signal: watch.signal },
    );
    document.addEventListener('keydown', (e) => e.key === 'Escape' && close(), { signal: watch.signal });
  }, 0);
  return menu;
}

/** The items of a message's menu; `link` is the address of a link under the pointer. */
export function messageMenuItems(
  message: ChatMessage,
  options: RenderOptions,
  link: string | null,
  signal: AbortSignal,
): MenuItem[] {
  const items: MenuItem[] = [];
  if (link !== null) items.push({ label: translate('contextMenu.copyLink'), onClick: () => writeClipboard(link) });
  const own = message.user.id === options.currentUserId;
  const dm = options.channelType === 'dm';
  const manage = hasPermission(options.getCurrentUserPerms(), RolePermission.MANAGE_MESSAGES);
  if (!message.deleted) {
    items.push({ label: translate('messages.reply'), onClick: () => options.onReplyClick(message.id) });
    const forward = options.onForwardClick;
    if (forward) items.push({ label: translate('messages.forward'), onClick: () => forward(message.id) });
    const select = options.onSelectClick;
    if (select) items.push({ label: translate('messages.select'), onClick: () => select(message.id) });
    if (message.content.trim() !== '') {
      items.push({ label: translate('messages.copyText'), onClick: () => writeClipboard(message.content) });
    }
    if (dm || manage) {
      items.push({
        label: translate(message.pinned ? 'messages.unpin' : 'messages.pin'),
        onClick: () => options.onPinClick(message.id, message.channelId, message.pinned),
      });
    }
    if (own) items.push({ label: translate('messages.edit'), onClick: () => options.onEditClick(message.id) });
    for (const a of message.attachments) {
      const url = resolveMediaUrl(a.url) ?? a.url;
      if (a.mime.startsWith('image/')) {
        items.push({
          label: translate('contextMenu.copyImage'),
          onClick: () => {
            copyImageToClipboard(url).catch(() => showToast(translate('contextMenu.copyImageFailed'), 'error'));
          },
        });
      }
      items.push({
        label: translate('contextMenu.saveAs'),
        onClick: () => {
          saveMediaFile(url, a.filename).catch(() => undefined);
        },
      });
    }
    if (own || (!dm && manage)) {
      items.push({
        label: translate('messages.delete'),
        danger: true,
        onClick: () => undefined,
      });
    }
  }
  if (developerMode)
    items.push({ label: translate('messages.copyId'), onClick: () => writeClipboard(String(message.id)) });
  // Delete asks again in a second menu at the same point.
  const del = items.find((i) => i.danger);
  if (del) {
    del.onClick = () => {
      const at = lastMenuPoint;
      openMessageMenu(
        at.x,
        at.y,
        [
          {
            label: translate('messages.confirmDelete'),
            danger: true,
            onClick: () => options.onDeleteClick(message.id),
          },
          { label: translate('contextMenu.cancel'), onClick: () => undefined },
        ],
        null,
        signal,
      );
    };
  }
  return items;
}

let lastMenuPoint = { x: 0, y: 0 };

// ---- the message ----

type DrawnKind = 'image' | 'video' | 'youtube' | 'voice' | 'file' | 'card';

function attachmentDrawnKind(el: HTMLElement): DrawnKind {
  if (el.classList.contains('voice-message')) return 'voice';
  if (el.classList.contains('msg-video')) return 'video';
  if (el.classList.contains('msg-file')) return 'file';
  return 'image';
}

function embedDrawnKind(el: Element): DrawnKind {
  if (el.classList.contains('msg-inline-image')) return 'image';
  if (el.classList.contains('msg-embed-youtube')) return 'youtube';
  return 'card';
}

/** Whether the trimmed content is one token naming an image by its path. */
function isLoneImageUrl(t: string): boolean {
  return t !== '' && !/\s/.test(t) && isWebUrl(t) && isImageUrl(t);
}

/**
 * The element of one message. `windowMessages` serve to find the replied
 * message; the element's listeners end with `signal` or its own `destroy`.
 */
export function renderMessage(
  message: ChatMessage,
  grouped: boolean,
  windowMessages: readonly ChatMessage[],
  options: RenderOptions,
  signal: AbortSignal,
): RenderedMessage {
  const scope = new AbortController();
  const views: AttachmentView[] = [];
  let destroyed = false;
  const destroy = (): void => {
    if (destroyed) return;
    destroyed = true;
    scope.abort();
    for (const v of views) v.destroy();
  };
  if (signal.aborted) scope.abort();
  else signal.addEventListener('abort', destroy, { once: true, signal: scope.signal });
  const own = scope.signal;

  if (message.user.username === SYSTEM_AUTHOR) {
    return { element: renderSystemMessage(message), destroy };
  }

  const el = document.createElement('div');
  const dm = options.channelType === 'dm';
  const mine = message.user.id === options.currentUserId;
  el.classList.add('message');
  if (grouped) el.classList.add('grouped');
  if (dm && mine) el.classList.add('message-own');
  if (!mine && mentionsName(message.content, ownUsername())) el.classList.add('mentioned');
  el.dataset.testid = `message-${message.id}`;
  if (!message.deleted) el.dataset.messageId = String(message.id);

  const name = authorName(message.user.id, message.user.username);
  const colour = roleColor(memberRole(message.user.id));
  const avatar = avatarElement('msg-avatar', message.user.id, name, message.user.avatar, colour);
  const onAvatar = options.onAvatarClick;
  if (onAvatar) avatar.addEventListener('click', () => onAvatar(message.user.id, avatar), { signal: own });

  const author = document.createElement('span');
  author.className = 'msg-author';
  author.dataset.authorId = String(message.user.id);
  author.textContent = name;
  author.style.setProperty('color', colour);
  const onName = options.onUsernameClick;
  if (onName)
    author.addEventListener('click', () => onName(message.user.id, author.textContent ?? name), { signal: own });

  const longDate = formatLongDate(message.timestamp);
  const hoverTime = grouped
    ? html`<span class="msg-hover-time" ${tooltip(longDate, own)}>${formatClock(message.timestamp)}</span>`
    : nothing;
  const replied = message.replyTo !== null ? (windowMessages.find((m) => m.id === message.replyTo) ?? null) : null;
  const replyRef =
    message.replyTo !== null && !message.deleted
      ? renderReplyReference(message.replyTo, replied, options.onJumpToMessage, own)
      : nothing;
  const header = html`<div class="msg-header">
    ${author}<span class="msg-time" ${tooltip(longDate, own)}>${formatTimestamp(message.timestamp)}</span>
  </div>`;

  let forwarded: TemplateResult | typeof nothing = nothing;
  const fwd = message.forwardedFrom;
  if (fwd && !message.deleted) {
    const small = avatarElement('msg-forwarded-avatar', fwd.userId, fwd.username, fwd.avatar, 'var(--accent)');
    const open = (e: Event): void => onAvatar?.(fwd.userId, e.currentTarget as HTMLElement);
    forwarded = html`<div class="msg-forwarded">
      ${renderIcon('forward', 14)}<span>${' ' + translate('messages.forwardedFrom') + ' '}</span
      ><span @click=${open}>${small}</span><span class="msg-forwarded-name" @click=${open}>${fwd.username}</span>
    </div>`;
  }

  const footer = (): HTMLElement | null => {
    if (!dm) return null;
    const f = document.createElement('span');
    f.className = 'dm-msg-footer';
    render(
      html`<span class="dm-msg-time" ${tooltip(longDate, own)}>${formatClock(message.timestamp)}</span
        >${mine && !message.deleted ? receiptTemplate(message.id) : nothing}`,
      f,
    );
    return f;
  };

  const body = document.createElement('div');
  body.className = 'msg-body';
  const hasMenuReactions = !message.deleted;
  const t = message.content.trim();

  if (message.deleted) {
    const f = footer();
    render(html`<div class="msg-text msg-text--deleted">${translate('messages.deleted')}${f ?? nothing}</div>`, body);
  } else {
    const sticker = t !== '' && !/\s/.test(t) ? stickerByUrl(t) : null;
    const poll = sticker ? null : parsePoll(message.content);
    if (sticker) {
      const box = document.createElement('div');
      box.className = 'msg-sticker';
      attachTooltip(box, sticker.pack, { signal: own });
      box.append(renderSticker(sticker));
      box.addEventListener(
        'click',
        () => window.dispatchEvent(new CustomEvent('halvo:open-sticker-pack', { detail: { pack: sticker.pack } })),
        { signal: own },
      );
      const f = footer();
      render(html`${box}${f ?? nothing}`, body);
      el.classList.add('msg-visual-only');
    } else if (poll) {
      body.append(PollCard(message, poll, { onReactionClick: options.onReactionClick }, own));
    } else {
      drawContent(message, t, body, el, footer, views);
      if (message.reactions.length > 0) body.append(renderReactionsRow(message, options.onReactionClick));
    }
  }

  const more = html`<button
    type="button"
    class="msg-more-btn"
    aria-label=${translate('messages.moreActions')}
    @click=${(e: MouseEvent) => {
      e.stopPropagation();
      const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
      openMenuAt(r.right, r.bottom, null);
    }}
  >
    ${renderIcon('more-horizontal', 16)}
  </button>`;

  render(html`${avatar}${hoverTime}${replyRef}${header}${forwarded}${body}${more}`, el);

  const openMenuAt = (x: number, y: number, link: string | null): void => {
    lastMenuPoint = { x, y };
    const items = messageMenuItems(message, options, link, own);
    const react = hasMenuReactions ? (emoji: string) => options.onReactionClick(message.id, emoji) : null;
    openMessageMenu(x, y, items, react, own);
  };

  el.addEventListener(
    'dblclick',
    () => {
      if (!message.deleted) options.onReplyClick(message.id);
    },
    { signal: own },
  );
  el.addEventListener(
    'contextmenu',
    (e) => {
      const selection = window.getSelection();
      if (selection && selection.toString() !== '' && selection.anchorNode && el.contains(selection.anchorNode)) return;
      e.preventDefault();
      const target = e.target instanceof Element ? e.target.closest('a.msg-link') : null;
      openMenuAt(e.clientX, e.clientY, target instanceof HTMLAnchorElement ? target.href : null);
    },
    { signal: own },
  );
  return { element: el, destroy };
}

/** Text, attachments, embeds and the DM footer of a message that is not deleted, sticker or poll. */
function drawContent(
  message: ChatMessage,
  t: string,
  body: HTMLElement,
  el: HTMLElement,
  footer: () => HTMLElement | null,
  views: AttachmentView[],
): void {
  const embeds = renderUrlEmbeds(message.content);
  const embedEls = Array.from(embeds.children) as HTMLElement[];
  // A lone image link gives up its text only when its image is drawn.
  const imageShown = isLoneImageUrl(t) && embedEls.some((e) => e.classList.contains('msg-inline-image'));
  const textShown = t !== '' && !imageShown;
  const edited = message.editedAt ? html`<span class="msg-edited">${translate('messages.edited')}</span>` : null;

  const attachmentEls: HTMLElement[] = [];
  for (const a of message.attachments) {
    const view = renderAttachment(a);
    views.push(view);
    attachmentEls.push(view.element);
  }
  const drawn: Array<{ el: HTMLElement; kind: DrawnKind }> = [
    ...attachmentEls.map((e) => ({ el: e, kind: attachmentDrawnKind(e) })),
    ...embedEls.map((e) => ({ el: e, kind: embedDrawnKind(e) })),
  ];
  const last = drawn[drawn.length - 1];
  const f = footer();
  const blocks = textShown ? textBlocks(message.content) : [];
  const endsWithText = blocks[blocks.length - 1]?.kind === 'text';
  let footerAtEnd = false;
  let footerInText = false;
  if (f) {
    if (t === '' && last && (last.kind === 'image' || last.kind === 'video' || last.kind === 'youtube')) {
      // The media views redraw their own contents, so the time sits beside the view in a wrapper, laid over it.
      const wrap = document.createElement('div');
      wrap.className = 'msg-media-footer-wrap';
      f.classList.add('dm-msg-footer--overlay');
      const at = attachmentEls.indexOf(last.el);
      if (at >= 0) attachmentEls[at] = wrap;
      else last.el.replaceWith(wrap);
      wrap.append(last.el, f);
    } else if (t === '' && last?.kind === 'voice') {
      (last.el.querySelector('.vm-meta') ?? last.el).append(f);
    } else if (t === '' && last?.kind === 'file') {
      (last.el.querySelector('.msg-file-inner') ?? last.el).append(f);
    } else if (textShown && endsWithText) {
      footerInText = true;
    } else {
      footerAtEnd = true;
    }
  }
  const tail = [...(edited ? [edited] : []), ...(footerInText && f ? [f] : [])];
  const text = textShown ? textTemplates(message.content, tail) : [];
  const textFirst = message.attachments.length === 0 || t === '';
  render(
    html`${textFirst ? text : nothing}${attachmentEls}${textFirst ? nothing : text}${embeds}${footerAtEnd && f ? f : nothing}`,
    body,
  );

  // Every attachment kind is visual; of the embeds only images and YouTube are.
  const visualOk = drawn.every((d) => d.kind !== 'card');
  if ((t === '' || imageShown) && drawn.length > 0 && visualOk) el.classList.add('msg-visual-only');
}

// The chat area's header: the open channel's mark, name and topic, or a
// direct message's partner with avatar, status dot and presence line, or the
// saved-messages conversation with its bookmark; and the tools (search
// field, pins, quick switcher, call, profile). The channel controller fills
// it through `applyDmHeader` and `applyChannelIcon`.
import { html, nothing, render } from 'lit-html';
import { resolveMediaUrl } from '../content/media';
import { setAvatarImage } from '../content/media_actions';
import { DisposableScope } from '../shell/disposable';
import { translate } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { attachTooltip } from '../shell/kit/tooltip';
import { firstLetter } from '../shell/text';
import type { ChannelKind } from './message_render';

export interface ChatHeaderOptions {
  onTogglePins(): void;
  onSearchFocus(): void;
  onOpenQuickSwitcher?(): void;
  onToggleProfile?(): void;
  onStartCall?(): void;
  onBack?(): void;
}

export interface ChatHeaderRefs {
  /** The "#" or "@" mark, or the channel type's icon. */
  hashEl: HTMLElement;
  nameEl: HTMLElement;
  topicEl: HTMLElement;
  avatarEl: HTMLElement;
  dmStatusEl: HTMLElement;
}

export interface ChatHeaderView {
  element: HTMLElement;
  refs: ChatHeaderRefs;
  destroy(): void;
}

export interface DmHeaderInfo {
  username: string;
  /** The presence line as shown. */
  status: string;
  statusKey: string;
  avatar: string | null;
  saved: boolean;
}

const STATUS_COLOURS: Readonly<Record<string, string>> = {
  online: 'var(--green)',
  idle: 'var(--yellow)',
  dnd: 'var(--red)',
  offline: 'var(--text-micro)',
  invisible: 'var(--text-micro)',
};

export function statusDotColour(statusKey: string): string {
  return Object.hasOwn(STATUS_COLOURS, statusKey) ? STATUS_COLOURS[statusKey]! : 'var(--text-micro)';
}

export const PROFILE_LABEL = 'Профиль';

export function ChatHeader(options: ChatHeaderOptions): ChatHeaderView {
  const scope = new DisposableScope();
  const host = document.createElement('div');
  const button = (cls: string, label: string, icon: string, onClick: (() => void) | undefined, testid: string) =>
    html`<button
      class=${cls}
      type="button"
      aria-label=${label}
      data-testid=${testid}
      data-tip=${label}
      @click=${() => onClick?.()}
    >
      ${renderIcon(icon, 20)}
    </button>`;
  const onSearchFocus = (e: FocusEvent): void => {
    (e.target as HTMLInputElement).blur();
    options.onSearchFocus();
  };
  render(
    html`<div class="chat-header no-channel" data-testid="chat-header">
      ${button('chat-back-btn', translate('common.back'), 'chevron-left', options.onBack, 'chat-back-btn')}
      <div class="ch-left">
        <div class="ch-avatar" data-testid="ch-avatar" @click=${() => options.onToggleProfile?.()}></div>
        <span class="ch-hash" data-testid="ch-hash">#</span>
        <div class="ch-name-col">
          <span class="ch-name chat-header-name" data-testid="chat-header-name">general</span>
          <span class="ch-dm-status" data-testid="ch-dm-status"></span>
        </div>
        <div class="ch-divider"></div>
        <span class="ch-topic" data-testid="ch-topic" hidden></span>
      </div>
      <div class="ch-tools">
        <input
          class="search-input"
          type="text"
          data-testid="chat-search-input"
          placeholder=${translate('chatHeader.search')}
          @focus=${onSearchFocus}
        />
        ${button('ch-search-btn', translate('chatHeader.search'), 'search', options.onSearchFocus, 'ch-search-btn')}
        ${button('pin-btn', translate('chatHeader.pins'), 'pin', options.onTogglePins, 'pin-btn')}
        ${
          options.onOpenQuickSwitcher
            ? button(
                'ch-qs-btn',
                translate('chatHeader.quickSwitcher'),
                'hash',
                options.onOpenQuickSwitcher,
                'ch-qs-btn',
              )
            : nothing
        }
        ${button('ch-call-btn', translate('chatHeader.startCall'), 'phone', options.onStartCall, 'ch-call-btn')}
        ${button('ch-profile-btn', PROFILE_LABEL, 'user', options.onToggleProfile, 'ch-profile-btn')}
      </div>
    </div>`,
    host,
  );
  const element = host.firstElementChild as HTMLElement;
  const part = (selector: string): HTMLElement => element.querySelector<HTMLElement>(selector)!;
  const refs: ChatHeaderRefs = {
    hashEl: part('.ch-hash'),
    nameEl: part('.ch-name'),
    topicEl: part('.ch-topic'),
    avatarEl: part('.ch-avatar'),
    dmStatusEl: part('.ch-dm-status'),
  };
  // The name opens the profile only while the header shows a direct message.
  scope.onEvent(refs.nameEl, 'click', () => {
    if (element.classList.contains('dm-mode')) options.onToggleProfile?.();
  });
  for (const target of element.querySelectorAll<HTMLElement>('button[data-tip]')) {
    attachTooltip(target, target.dataset.tip!, { signal: scope.signal, placement: 'bottom' });
  }
  return {
    element,
    refs,
    destroy() {
      scope.destroy();
      render(nothing, host);
      element.remove();
    },
  };
}

const headerOf = (refs: ChatHeaderRefs): HTMLElement | null => refs.hashEl.closest<HTMLElement>('.chat-header');

/**
 * Shows the direct-message form of the header, or (with none) the channel
 * form. Each call draws the avatar into a fresh element, so an image still
 * loading for an earlier conversation never lands in this one.
 */
export function applyDmHeader(refs: ChatHeaderRefs, info: DmHeaderInfo | null): void {
  const header = headerOf(refs);
  const saved = info?.saved === true;
  header?.classList.toggle('dm-saved', saved);
  refs.avatarEl.classList.toggle('dm-avatar--saved', saved);
  refs.avatarEl.replaceChildren();
  refs.dmStatusEl.classList.remove('ch-dm-status--online');
  if (!info) {
    refs.hashEl.textContent = '#';
    refs.topicEl.textContent = '';
    refs.topicEl.hidden = true;
    refs.dmStatusEl.textContent = '';
    header?.classList.remove('dm-mode');
    return;
  }
  refs.hashEl.textContent = '@';
  refs.nameEl.textContent = info.username;
  refs.topicEl.hidden = false;
  header?.classList.add('dm-mode');
  if (saved) {
    refs.topicEl.textContent = '';
    refs.dmStatusEl.textContent = '';
    refs.avatarEl.append(renderIcon('bookmark', 18));
    return;
  }
  refs.topicEl.textContent = info.status;
  refs.dmStatusEl.textContent = info.status;
  refs.dmStatusEl.classList.toggle('ch-dm-status--online', info.statusKey === 'online');
  const face = document.createElement('span');
  face.className = 'ch-avatar-face';
  const dot = document.createElement('span');
  dot.className = 'status-dot';
  dot.dataset.status = info.statusKey;
  dot.style.setProperty('background', statusDotColour(info.statusKey));
  face.append(dot);
  refs.avatarEl.append(face);
  setAvatarImage(face, resolveMediaUrl(info.avatar), firstLetter(info.username), 'var(--accent)');
}

/** The mark for a channel type: a newspaper for announcements, "#" for the rest. */
export function applyChannelIcon(refs: ChatHeaderRefs, type: ChannelKind | string | null | undefined): void {
  if (type === 'announcement') refs.hashEl.replaceChildren(renderIcon('newspaper', 20));
  else refs.hashEl.textContent = '#';
}

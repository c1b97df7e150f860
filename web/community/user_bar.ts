// The user bar at the bottom of the sidebar column: the signed-in user's
// avatar, name and presence, and the settings, personal music and
// direct-message buttons. A click on the user's own area is the caller's
// (the sidebar opens the status card from it).
import { html, nothing, render } from 'lit-html';
import { guard } from 'lit-html/directives/guard.js';
import { AuthStore } from '../connection/auth_store';
import { setAvatarImage } from '../content/media_actions';
import { DisposableScope } from '../shell/disposable';
import { translate, type TranslationKey } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { attachTooltip } from '../shell/kit/tooltip';
import { firstLetter } from '../shell/text';
import { openSettings, UiStore } from '../shell/ui_store';
import type { AvatarReads } from './channel_list';
import { dmStore } from './dm_store';
import { memberStore } from './member_store';
import './user_bar.css';

export const PRESENCE_CHOICES = ['online', 'idle', 'dnd', 'offline'] as const;
export type PresenceChoice = (typeof PRESENCE_CHOICES)[number];

interface StatusLook {
  barKey: TranslationKey;
  barColour: string;
  cardColour: string;
  menuKey: TranslationKey;
}

const LOOKS: Record<PresenceChoice, StatusLook> = {
  online: {
    barKey: 'userBar.online',
    barColour: 'var(--green)',
    cardColour: '#3ba55d',
    menuKey: 'account.statusOnline',
  },
  idle: {
    barKey: 'userBar.idle',
    barColour: 'var(--yellow, #faa61a)',
    cardColour: '#faa61a',
    menuKey: 'account.statusIdle',
  },
  dnd: { barKey: 'userBar.dnd', barColour: 'var(--red)', cardColour: '#ed4245', menuKey: 'account.statusDnd' },
  offline: {
    barKey: 'userBar.invisible',
    barColour: 'var(--text-micro, #747f8d)',
    cardColour: '#747f8d',
    menuKey: 'account.statusOffline',
  },
};

/** How a status shows; anything but the four known statuses shows as online. */
export function statusLook(status: string | null | undefined): StatusLook {
  return (PRESENCE_CHOICES as readonly string[]).includes(status ?? '')
    ? LOOKS[status as PresenceChoice]
    : LOOKS.online;
}

/** A count badge's text: the number, or "99+" above 99. */
export function countBadgeText(count: number): string {
  return count > 99 ? '99+' : String(count);
}

/** The unread messages of every direct-message conversation together. */
export function dmUnreadTotal(): number {
  let total = 0;
  for (const c of dmStore.getState().channels) total += c.unreadCount > 0 ? c.unreadCount : 0;
  return total;
}

/** The own user's avatar reference: avatar_url, else avatar. */
export function ownAvatarRef(): string | null {
  const user = AuthStore.getState().user;
  return user?.avatar_url || user?.avatar || null;
}

/** The own status as the bar shows it: the member entry's, online without one, offline without a user. */
export function ownBarStatus(): string {
  const user = AuthStore.getState().user;
  if (!user) return 'offline';
  return memberStore.getState().members.get(user.id)?.status ?? 'online';
}

export interface UserBarOptions {
  userAreaRef?: (element: HTMLElement) => void;
  onOpenDms?: () => void;
  onExitDms?: () => void;
  onOpenMyMusic?: () => void;
  onSelfClick?: () => void;
  /** The media reference rule (the avatar's address). */
  avatars?: Pick<AvatarReads, 'resolveMediaUrl'>;
}

export interface UserBar {
  mount(container: HTMLElement): void;
  destroy(): void;
}

const icon = (name: string, size: number): unknown => guard([name, size], () => renderIcon(name, size));

export function UserBar(options: UserBarOptions = {}): UserBar {
  const scope = new DisposableScope();
  let container: HTMLElement | null = null;
  const element = document.createElement('div');
  element.className = 'user-bar';
  element.dataset.testid = 'user-bar';

  // The avatar's contents are the avatar helper's: the initial or the image, and the dot.
  const avatar = document.createElement('div');
  avatar.className = 'ub-avatar';
  const dot = document.createElement('span');
  dot.className = 'status-dot';
  avatar.appendChild(dot);
  let appliedAvatar: string | null | undefined;

  const resolve = (ref: string | null): string | null =>
    ref === null ? null : options.avatars ? options.avatars.resolveMediaUrl(ref) : ref;

  const draw = (): void => {
    const user = AuthStore.getState().user;
    const name = user?.username || '';
    const status = ownBarStatus();
    const look = statusLook(status);
    const initial = firstLetter(name, '?');
    const url = resolve(ownAvatarRef());
    // The image is applied again only when its address changes (without one, when the initial does).
    const applied = url ?? `initial:${initial}`;
    if (applied !== appliedAvatar) {
      appliedAvatar = applied;
      setAvatarImage(avatar, url, initial, 'var(--accent)');
    }
    dot.style.setProperty('background', look.barColour);

    const mode = UiStore.getState().sidebarMode;
    const unread = dmUnreadTotal();
    const showBadge = mode === 'channels' && unread > 0;
    render(
      html`<div class="ub-user-area" @click=${() => options.onSelfClick?.()}>
          ${avatar}
          <div class="ub-info">
            <div class="ub-name" data-testid="user-bar-name">${name || translate('userBar.unknown')}</div>
            <div class="ub-status" data-status=${status}>${translate(look.barKey)}</div>
          </div>
        </div>
        <div class="ub-controls">
          <button
            class="ub-btn ub-settings-btn"
            type="button"
            data-testid="user-bar-settings-btn"
            aria-label=${translate('userBar.settings')}
            @click=${() => openSettings()}
          >
            ${icon('settings', 20)}
          </button>
          ${
            options.onOpenMyMusic
              ? html`<button
                  class="ub-btn ub-music-btn"
                  type="button"
                  data-testid="user-bar-music-btn"
                  aria-label=${translate('myMusic.title')}
                  @click=${() => options.onOpenMyMusic?.()}
                >
                  ${icon('list-music', 20)}
                </button>`
              : nothing
          }
          ${
            options.onOpenDms
              ? html`<button
                  class="ub-btn ub-dm-btn"
                  type="button"
                  data-testid="user-bar-dm-btn"
                  aria-label=${translate(mode === 'dms' ? 'dm.backSubtitle' : 'dm.sectionLabel')}
                  @click=${() => (mode === 'dms' ? options.onExitDms?.() : options.onOpenDms?.())}
                >
                  <span class="ub-dm-icon">${icon(mode === 'dms' ? 'layout-grid' : 'messages-square', 20)}</span>
                  <span class="ub-dm-badge" ?hidden=${!showBadge}>${showBadge ? countBadgeText(unread) : ''}</span>
                </button>`
              : nothing
          }
        </div>`,
      element,
    );
  };

  const attachTooltips = (): void => {
    for (const button of Array.from(element.querySelectorAll<HTMLElement>('.ub-btn'))) {
      if (button.dataset.tooltip === '1') continue;
      button.dataset.tooltip = '1';
      // Read when shown: the DM button's label follows the sidebar's mode.
      attachTooltip(button, () => button.getAttribute('aria-label') ?? '', { signal: scope.signal });
    }
  };

  return {
    mount(target) {
      if (scope.destroyed || container) return;
      container = target;
      draw();
      attachTooltips();
      target.appendChild(element);
      const area = element.querySelector<HTMLElement>('.ub-user-area');
      if (area) options.userAreaRef?.(area);
      scope.onStoreChange(AuthStore, (s) => s.user, draw);
      scope.onStoreChange(memberStore, (s) => s.members.get(AuthStore.getState().user?.id ?? 0), draw);
      scope.onStoreChange(UiStore, (s) => s.sidebarMode, draw);
      scope.onStoreChange(dmStore, () => dmUnreadTotal(), draw);
    },
    destroy() {
      if (scope.destroyed) return;
      scope.destroy();
      render(nothing, element);
      element.remove();
      container = null;
    },
  };
}

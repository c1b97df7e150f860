// The status card: a small popover above the user bar with the profile
// banner, the avatar, the name and id, the edit-profile button and the
// choice of presence status. It lives only while open; the caller appends
// its element to the document body and destroys it on `onClose`.
import { html, nothing, render } from 'lit-html';
import { styleMap } from 'lit-html/directives/style-map.js';
import { AuthStore } from '../connection/auth_store';
import { setAvatarImage } from '../content/media_actions';
import { DisposableScope } from '../shell/disposable';
import { translate } from '../shell/i18n';
import { readPref, writePref } from '../shell/preferences';
import { firstLetter } from '../shell/text';
import type { AvatarReads } from './channel_list';
import { memberStore } from './member_store';
import { ownAvatarRef, PRESENCE_CHOICES, statusLook, type PresenceChoice } from './user_bar';

export const USER_STATUS_PREF = 'userStatus';

export interface StatusCardOptions {
  anchorEl: HTMLElement;
  onClose: () => void;
  onEditProfile?: () => void;
  onStatusChange?: (status: string) => void;
  /** The media reference rule and the image cache (avatar, banner). */
  avatars?: AvatarReads;
}

export interface StatusCard {
  element: HTMLElement;
  destroy(): void;
}

/** The status the card starts with: the own member's, else the last one chosen, else online. */
export function cardStartStatus(): string {
  const id = AuthStore.getState().user?.id ?? 0;
  const own = memberStore.getState().members.get(id)?.status;
  if (own) return own;
  const stored = readPref<string>(USER_STATUS_PREF, 'online');
  return stored || 'online';
}

export function StatusCard(options: StatusCardOptions): StatusCard {
  const scope = new DisposableScope();
  const element = document.createElement('div');
  element.className = 'spp-card';
  element.dataset.testid = 'status-card';
  const user = AuthStore.getState().user;
  const member = user ? memberStore.getState().members.get(user.id) : undefined;
  const name = user?.username || '';
  let status = cardStartStatus();
  let menuOpen = false;

  const anchorTop = options.anchorEl.getBoundingClientRect();
  element.style.setProperty('bottom', `${window.innerHeight - anchorTop.top + 8}px`);
  element.style.setProperty('left', `${anchorTop.left}px`);

  const banner = document.createElement('div');
  banner.className = 'spp-banner';
  const avatar = document.createElement('div');
  avatar.className = 'spp-avatar';
  const avatarDot = document.createElement('span');
  avatarDot.className = 'spp-status-dot';

  const resolve = (ref: string | null | undefined): string | null =>
    ref ? (options.avatars ? options.avatars.resolveMediaUrl(ref) : ref) : null;
  setAvatarImage(avatar, resolve(ownAvatarRef()), firstLetter(name, '?'), 'var(--accent)');

  const bannerUrl = resolve(member?.profile_background);
  if (bannerUrl && options.avatars) {
    void options.avatars.fetchImage(bannerUrl).then((data) => {
      if (data === null || scope.destroyed || !element.isConnected) return;
      banner.style.setProperty('background-image', `url("${data.replace(/["\\\n]/g, '')}")`);
      banner.classList.add('has-image');
    });
  }

  const choose = (next: PresenceChoice): void => {
    status = next;
    menuOpen = false;
    writePref(USER_STATUS_PREF, next);
    draw();
    options.onStatusChange?.(next);
  };
  const onItemKey = (next: PresenceChoice) => (e: KeyboardEvent) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    choose(next);
  };

  const draw = (): void => {
    const colour = statusLook(status).cardColour;
    avatarDot.style.setProperty('background', colour);
    render(
      html`${banner}
        <div class="spp-avatar-wrap">${avatar}${avatarDot}</div>
        <div class="spp-body">
          <div class="spp-name-row">
            <span class="spp-username">${name || translate('userBar.unknown')}</span>
            <span class="spp-id-badge">#${user?.id ?? 0}</span>
          </div>
          <div class="spp-actions">
            <button
              class="spp-btn"
              type="button"
              data-testid="status-card-edit-profile"
              @click=${() => {
                options.onClose();
                options.onEditProfile?.();
              }}
            >
              ${translate('settings.editProfile')}
            </button>
            <button
              class="spp-btn spp-btn-secondary"
              type="button"
              data-testid="status-card-change-status"
              aria-expanded=${menuOpen ? 'true' : 'false'}
              @click=${() => {
                menuOpen = !menuOpen;
                draw();
              }}
            >
              <span class="spp-btn-dot" style=${styleMap({ background: colour })}></span>
              ${translate('userBar.changeStatus')}
            </button>
          </div>
          <div class="spp-status-menu" ?hidden=${!menuOpen} role="menu">
            ${
              menuOpen
                ? PRESENCE_CHOICES.map(
                    (choice) =>
                      html`<div
                        class=${choice === status ? 'spp-status-item active' : 'spp-status-item'}
                        role="button"
                        tabindex="0"
                        data-status=${choice}
                        @click=${() => choose(choice)}
                        @keydown=${onItemKey(choice)}
                      >
                        <span
                          class="spp-item-dot"
                          style=${styleMap({ background: statusLook(choice).cardColour })}
                        ></span>
                        <span class="spp-item-text">${translate(statusLook(choice).menuKey)}</span>
                      </div>`,
                  )
                : nothing
            }
          </div>
        </div>`,
      element,
    );
  };
  draw();

  // A press outside the card and its anchor closes it (the anchor toggles the card itself).
  scope.onEvent(
    document,
    'mousedown',
    (e) => {
      const target = e.target as Node | null;
      if (target && (element.contains(target) || options.anchorEl.contains(target))) return;
      options.onClose();
    },
    { capture: true },
  );

  return {
    element,
    destroy() {
      if (scope.destroyed) return;
      scope.destroy();
      render(nothing, element);
      element.remove();
    },
  };
}

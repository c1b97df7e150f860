// The panel about the partner of the open direct-message conversation:
// avatar, name, presence line and the conversation's media counters, which
// open a browser of its attachments.
import { html, nothing, render } from 'lit-html';
import { guard } from 'lit-html/directives/guard.js';
import type { ApiClient } from '../connection/api_client';
import type { Id } from '../connection/protocol';
import { AttachmentBrowser, type AttachmentBrowserView } from '../content/attachment_browser';
import type { BrowserKind } from '../content/attachment_browser_rules';
import { DisposableScope } from '../shell/disposable';
import { renderIcon } from '../shell/icons';
import { isMobileLayout, mobileBack } from '../shell/layout_store';
import { firstLetter } from '../shell/text';
import { presenceText } from '../shell/time';
import type { AvatarReads } from './channel_list';
import './dm_list.css';

export interface DmProfile {
  id: Id;
  isSaved: boolean;
  username: string;
  avatar: string | null;
  status: string;
  lastSeenAt: string | null;
  channelId?: Id;
}

export type DmMediaCounts = Record<BrowserKind, number> & { total: number };

export const DM_MEDIA_ROWS: ReadonlyArray<{ kind: BrowserKind; icon: string; label: string }> = [
  { kind: 'image', icon: 'image', label: 'Фотографии' },
  { kind: 'video', icon: 'video', label: 'Видео' },
  { kind: 'file', icon: 'file-text', label: 'Файлы' },
  { kind: 'audio', icon: 'headphones', label: 'Аудио' },
  { kind: 'voice', icon: 'mic', label: 'Голосовые' },
  { kind: 'link', icon: 'link', label: 'Ссылки' },
];

export const emptyCounts = (): DmMediaCounts => ({
  image: 0,
  video: 0,
  file: 0,
  audio: 0,
  voice: 0,
  link: 0,
  total: 0,
});

const LINK = /https?:\/\/[^\s<>"]*/g;
const VOICE_NAME = /^voice-\d+\./;

interface CountedAttachment {
  filename?: unknown;
  mime?: unknown;
}

/** The kind an attachment counts as. */
export function attachmentKind(attachment: CountedAttachment): BrowserKind {
  const name = typeof attachment.filename === 'string' ? attachment.filename : '';
  const type = typeof attachment.mime === 'string' ? attachment.mime.toLowerCase() : '';
  if (VOICE_NAME.test(name) && (type.startsWith('audio/') || type === 'video/webm')) return 'voice';
  if (type.startsWith('image/')) return 'image';
  if (type.startsWith('video/')) return 'video';
  if (type.startsWith('audio/')) return 'audio';
  return 'file';
}

/** Adds one new message of the conversation to the counters. */
export function countMessage(
  counts: DmMediaCounts,
  message: { content?: unknown; attachments?: unknown },
): DmMediaCounts {
  const next = { ...counts, total: counts.total + 1 };
  if (typeof message.content === 'string') next.link += (message.content.match(LINK) ?? []).length;
  if (Array.isArray(message.attachments)) {
    for (const a of message.attachments) {
      if (a && typeof a === 'object') next[attachmentKind(a as CountedAttachment)] += 1;
    }
  }
  return next;
}

/** A stats answer's count: anything that is not a positive number counts as 0. */
const statCount = (value: unknown): number =>
  typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;

export interface DmProfilePanelOptions {
  api: Pick<ApiClient, 'getChannelStats' | 'getMessages'>;
  onClose(): void;
  onJumpToMessage(messageId: Id): void;
  avatars?: AvatarReads;
}

export interface DmProfilePanelView {
  element: HTMLElement;
  update(profile: DmProfile | null): void;
  destroy(): void;
}

const icon = (name: string, size: number): unknown => guard([name, size], () => renderIcon(name, size));

export function DmProfilePanel(options: DmProfilePanelOptions): DmProfilePanelView {
  const scope = new DisposableScope();
  const element = document.createElement('div');
  element.className = 'dm-profile dm-profile-panel hidden';
  let profile: DmProfile | null = null;
  let counts = emptyCounts();
  let request: AbortController | null = null;
  let browser: { view: AttachmentBrowserView; title: string } | null = null;
  let image: { url: string; data: string | null } | null = null;

  const closeBrowser = (): void => {
    browser?.view.destroy();
    browser = null;
  };

  const loadImage = (): string | null => {
    const url =
      profile && !profile.isSaved && profile.avatar ? (options.avatars?.resolveMediaUrl(profile.avatar) ?? null) : null;
    if (!url || !options.avatars) {
      image = null;
      return null;
    }
    if (image?.url === url) return image.data;
    image = { url, data: null };
    void options.avatars.fetchImage(url).then((data) => {
      if (scope.destroyed || image?.url !== url) return;
      image = { url, data };
      draw();
    });
    return null;
  };

  const hero = (p: DmProfile): unknown => {
    if (p.isSaved) {
      return html`<div class="dmp-hero">
        <div class="dmp-avatar dm-avatar--saved">${icon('bookmark', 40)}</div>
        <div class="dmp-username">${p.username}</div>
      </div>`;
    }
    const data = loadImage();
    return html`<div class="dmp-hero">
      <div class=${data ? 'dmp-avatar has-image' : 'dmp-avatar'}>
        ${data ? html`<img class="dmp-avatar-img" alt="" src=${data} />` : firstLetter(p.username, '?').toUpperCase()}
        <span class="dmp-avatar-dot dm-status" data-status=${p.status}></span>
      </div>
      <div class="dmp-username">${p.username}</div>
      <div class=${`dmp-userstatus dmp-userstatus--${p.status}`}>${presenceText(p.status, p.lastSeenAt)}</div>
    </div>`;
  };

  const openBrowser = (kind: BrowserKind, title: string): void => {
    if (!profile?.channelId) return;
    closeBrowser();
    const view = AttachmentBrowser({
      api: options.api,
      channelId: profile.channelId,
      type: kind,
      onJumpToMessage: (id) => options.onJumpToMessage(id),
    });
    browser = { view, title };
    draw();
  };

  const stats = (): unknown =>
    html`<div class="dmp-divider"></div>
      <div class="dmp-section dmp-section--stats">
        ${DM_MEDIA_ROWS.map(
          (r) =>
            html`<div class="dmp-stats-row" data-kind=${r.kind} @click=${() => openBrowser(r.kind, r.label)}>
              <span class="dmp-stats-icon">${icon(r.icon, 20)}</span>
              <span class="dmp-media-label">${r.label}</span>
              <span class="dmp-media-count">${counts[r.kind] > 0 ? String(counts[r.kind]) : ''}</span>
              <span class="dmp-stats-arrow">${icon('chevron-right', 16)}</span>
            </div>`,
        )}
      </div>
      <div class="dmp-total-messages">${counts.total > 0 ? `${counts.total} сообщений` : ''}</div>`;

  function draw(): void {
    if (scope.destroyed) return;
    render(
      html`<div class=${browser ? 'dmp-topbar is-browser' : 'dmp-topbar'}>
          <button
            class="dmp-back-btn"
            type="button"
            title="Назад"
            @click=${() => {
              if (browser) {
                closeBrowser();
                draw();
              } else if (isMobileLayout()) mobileBack();
            }}
          >
            ${icon('chevron-left', 20)}
          </button>
          <span class="dmp-topbar-title">${browser?.title ?? ''}</span>
          <button class="dmp-x-btn" type="button" title="Закрыть" @click=${() => options.onClose()}>
            ${icon('x', 18)}
          </button>
        </div>
        <div class="dmp-content">
          ${
            browser
              ? browser.view.element
              : profile
                ? html`${hero(profile)}${profile.channelId !== undefined ? stats() : nothing}`
                : nothing
          }
        </div>`,
      element,
    );
  }

  const loadStats = (channelId: Id): void => {
    request?.abort();
    const mine = new AbortController();
    request = mine;
    options.api
      .getChannelStats(channelId, mine.signal)
      .then((answer) => {
        // An answer for a conversation no longer shown is dropped.
        if (scope.destroyed || request !== mine || profile?.channelId !== channelId) return;
        const a = answer as unknown as Record<string, unknown>;
        counts = {
          image: statCount(a.image_count),
          video: statCount(a.video_count),
          file: statCount(a.file_count),
          audio: statCount(a.audio_count),
          voice: statCount(a.voice_count),
          link: statCount(a.link_count),
          total: statCount(a.total_messages),
        };
        draw();
      })
      .catch(() => {
        // The counters stay empty.
      });
  };

  const onDmMessage = (e: Event): void => {
    const payload = (e as CustomEvent<{ channel_id?: unknown; content?: unknown; attachments?: unknown }>).detail;
    if (!profile?.channelId || !payload || payload.channel_id !== profile.channelId) return;
    counts = countMessage(counts, payload);
    if (!browser) draw();
  };
  scope.onEvent(window, 'halvo:dm-message' as keyof WindowEventMap, onDmMessage);

  draw();

  return {
    element,
    update(next) {
      const same = next !== null && profile !== null && next.channelId === profile.channelId && next.id === profile.id;
      profile = next;
      if (same) {
        // The same conversation: only the hero follows; counters and the pending request stay.
        if (!browser) draw();
        return;
      }
      closeBrowser();
      request?.abort();
      request = null;
      counts = emptyCounts();
      draw();
      if (next?.channelId !== undefined) loadStats(next.channelId);
    },
    destroy() {
      request?.abort();
      closeBrowser();
      scope.destroy();
      render(nothing, element);
      element.remove();
    },
  };
}

// The floating card about one member of the active room, next to the right
// panel: presence, signature, role and tags, dates and counts, a private note
// and the chat activity charts. Each section follows its own preference.
import { html, nothing, render, svg } from 'lit-html';
import type { UserStats } from '../connection/api_client';
import { DisposableScope } from '../shell/disposable';
import { translate } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { readPref } from '../shell/preferences';
import { firstLetter } from '../shell/text';
import { formatLastSeen, parseServerTime } from '../shell/time';
import type { AvatarReads } from './channel_list';
import { loadAvatarInto } from './member_list';
import type { MemberEntry } from './member_store';
import { cardRole, paintTagColours } from './tag_editor';
import './member_list.css';

export const NOTE_PREFIX = 'halvo_note_';
export const NOTE_SAVE_MS = 400;
const EDGE = 8;

const SECTIONS = [
  'signature',
  'role',
  'tags',
  'joinDate',
  'messageCount',
  'voicePresence',
  'note',
  'activity',
  'lastSeen',
] as const;
type Section = (typeof SECTIONS)[number];
const shows = (section: Section): boolean => readPref(`profileCard.${section}`, true) === true;

const CARD_STATUS: Record<string, string> = {
  online: 'var(--green)',
  idle: 'var(--yellow, #f0b232)',
  dnd: 'var(--red)',
  offline: 'var(--text-micro, #4e5058)',
};

/** A count as the card reads it: anything that is not a finite number of at least 0 is 0. */
export function safeCount(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

/**
 * A compact count: millions with one decimal and "М", thousands with one
 * decimal and "К", else the number. The unit is picked after rounding, so
 * 999,950 reads "1.0М" and never "1000.0К".
 */
export function compactCount(value: unknown): string {
  const n = Math.floor(safeCount(value));
  const thousandTenths = Math.round(n / 100);
  if (thousandTenths >= 10_000) return `${(Math.round(n / 100_000) / 10).toFixed(1)}М`;
  if (n >= 1_000) return `${(thousandTenths / 10).toFixed(1)}К`;
  return String(n);
}

/** The Russian long date of a server time, or "Unknown". */
export function joinDateText(createdAt: string | null, joinedAt: string | null): string {
  const text = createdAt ?? joinedAt;
  const date = text ? parseServerTime(text) : null;
  if (!date || Number.isNaN(date.getTime())) return translate('memberCard.unknownDate');
  return new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long', year: 'numeric' }).format(date);
}

const two = (n: number): string => n.toFixed(2);
const point = (r: number, deg: number): string => {
  const a = (deg * Math.PI) / 180;
  return `${two(50 + r * Math.sin(a))} ${two(50 - r * Math.cos(a))}`;
};

export interface RingSector {
  hour: number;
  path: string;
  opacity: string;
  title: string;
}

/** The 24 sectors of the hour ring. */
export function ringSectors(hourly: unknown): RingSector[] {
  const counts = Array.from({ length: 24 }, (_, h) => safeCount(Array.isArray(hourly) ? hourly[h] : 0));
  const max = Math.max(1, ...counts);
  return counts.map((count, h) => {
    const a0 = h * 15 + 0.75;
    const a1 = (h + 1) * 15 - 0.75;
    const path = `M ${point(46, a0)} A 46 46 0 0 1 ${point(46, a1)} L ${point(34, a1)} A 34 34 0 0 0 ${point(34, a0)} Z`;
    return {
      hour: h,
      path,
      opacity: count === 0 ? '0.07' : two(0.2 + (count / max) * 0.8),
      title: `${String(h).padStart(2, '0')}:00 — ${count}`,
    };
  });
}

export interface HeatCell {
  date: string;
  count: number;
  level: number;
}

const utcDay = (t: number): string => new Date(t).toISOString().slice(0, 10);

/** The 84 days up to today (UTC), oldest first, with their levels 0 to 4. */
export function heatCells(daily: unknown, now: Date = new Date()): HeatCell[] {
  const byDate = new Map<string, number>();
  if (Array.isArray(daily))
    for (const d of daily)
      if (d && typeof d === 'object' && typeof (d as { date: unknown }).date === 'string')
        byDate.set((d as { date: string }).date, safeCount((d as { count: unknown }).count));
  const max = Math.max(1, ...byDate.values());
  const cells: HeatCell[] = [];
  for (let back = 83; back >= 0; back--) {
    const date = utcDay(now.getTime() - back * 86_400_000);
    const count = byDate.get(date) ?? 0;
    cells.push({ date, count, level: count === 0 ? 0 : Math.min(4, Math.ceil((count / max) * 4)) });
  }
  return cells;
}

export interface ProfileCardExtras {
  avatars?: AvatarReads;
  /** The member's voice line; empty while no voice channel is known. */
  voiceLine?: () => unknown;
}

export function MemberProfileCard(
  member: MemberEntry,
  anchor: HTMLElement,
  panel: HTMLElement,
  loadStats?: (userId: number) => Promise<UserStats>,
  extras: ProfileCardExtras = {},
): { element: HTMLElement; destroy(): void } {
  const scope = new DisposableScope();
  const el = document.createElement('div');
  el.className = 'mpc-card';
  el.dataset.testid = 'member-profile-card';
  const role = cardRole(member.role);
  el.style.setProperty('--role-color', role.colour);
  const on = Object.fromEntries(SECTIONS.map((s) => [s, shows(s)])) as Record<Section, boolean>;
  const noteKey = NOTE_PREFIX + member.id;
  let noteTimer: ReturnType<typeof setTimeout> | undefined;

  const lastSeen = on.lastSeen && member.status === 'offline';
  const signature = on.signature && !!member.signature;
  const badges = on.role || (on.tags && member.tags.length > 0);
  const stats = on.joinDate || on.messageCount;

  const saveNote = (value: string): void => {
    clearTimeout(noteTimer);
    noteTimer = setTimeout(() => {
      const text = value.trim();
      try {
        if (text) localStorage.setItem(noteKey, text);
        else localStorage.removeItem(noteKey);
      } catch {
        // A full storage keeps the older note.
      }
    }, NOTE_SAVE_MS);
  };

  render(
    html`<div class="mpc-header">
        <div class="mpc-avatar-wrap">
          <div class="mpc-avatar"><span>${firstLetter(member.username)}</span></div>
          <span class="mpc-status-dot" data-status=${member.status}></span>
        </div>
      </div>
      <div class="mpc-body">
        <div class="mpc-name-row">
          <span class="mpc-username">${member.username}</span>
          <span class="mpc-id-badge">#${member.id}</span>
        </div>
        ${
          lastSeen
            ? html`<div class="mpc-last-seen">
                ${
                  member.lastSeenAt
                    ? formatLastSeen(member.lastSeenAt)
                    : translate('memberCard.lastSeenFull', { when: translate('memberCard.lastSeenUnknown') })
                }
              </div>`
            : nothing
        }
        ${
          signature
            ? html`<div class="mpc-signature" @mouseenter=${showSigTip} @mouseleave=${hideSigTip}>
                ${member.signature}
              </div>`
            : nothing
        }
        ${(lastSeen || signature) && badges ? html`<div class="mpc-divider"></div>` : nothing}
        ${
          badges
            ? html`<div class="mpc-badges">
                ${
                  on.role
                    ? html`<span class="profile-role-badge"
                        ><span class="profile-role-icon">${renderIcon(role.icon, 12)}</span>${translate(
                          role.labelKey,
                        )}</span
                      >`
                    : nothing
                }
                ${
                  on.tags
                    ? member.tags.map(
                        (t) => html`<span class="profile-custom-tag" data-tag-color=${t.color}>${t.label}</span>`,
                      )
                    : nothing
                }
              </div>`
            : nothing
        }
        ${on.joinDate || on.messageCount || on.voicePresence ? html`<div class="mpc-divider"></div>` : nothing}
        ${
          stats
            ? html`<div class="mpc-stats">
                ${
                  on.joinDate
                    ? html`<div class="mpc-stat">
                        <span class="mpc-stat-label">${translate('memberCard.joinedAt')}</span>
                        <span class="mpc-stat-value">${joinDateText(member.createdAt, member.joinedAt)}</span>
                      </div>`
                    : nothing
                }
                ${
                  on.messageCount
                    ? html`<div class="mpc-stat">
                        <span class="mpc-stat-label">${translate('memberCard.messages')}</span>
                        <span class="mpc-stat-value">${compactCount(member.messageCount)}</span>
                      </div>`
                    : nothing
                }
              </div>`
            : nothing
        }
        ${on.voicePresence ? html`<div class="mpc-voice">${extras.voiceLine?.() ?? nothing}</div>` : nothing}
        ${
          on.note
            ? html`<div class="mpc-divider"></div>
                <div class="mpc-note-label">${translate('memberCard.noteLabel')}</div>
                <textarea
                  class="mpc-note"
                  rows="2"
                  placeholder=${translate('memberCard.notePlaceholder')}
                  @input=${(e: Event) => saveNote((e.target as HTMLTextAreaElement).value)}
                ></textarea>`
            : nothing
        }
        ${
          on.activity
            ? html`<div class="mpc-divider"></div>
                <div class="mpc-activity"></div>`
            : nothing
        }
      </div>`,
    el,
  );
  paintTagColours(el);
  const avatarEl = el.querySelector<HTMLElement>('.mpc-avatar')!;
  avatarEl.style.setProperty('background-color', role.colour);
  loadAvatarInto(avatarEl, member.avatar, extras.avatars);
  el.querySelector<HTMLElement>('.mpc-status-dot')!.style.setProperty(
    'background-color',
    CARD_STATUS[member.status] ?? '#747f8d',
  );
  el.querySelector<HTMLElement>('.profile-role-badge')?.style.setProperty('color', role.colour);
  const note = el.querySelector<HTMLTextAreaElement>('.mpc-note');
  if (note) {
    try {
      note.value = localStorage.getItem(noteKey) ?? '';
    } catch {
      note.value = '';
    }
  }

  const backgroundUrl = extras.avatars?.resolveMediaUrl(member.profile_background) ?? null;
  if (backgroundUrl) {
    void extras.avatars!.fetchImage(backgroundUrl).then((data) => {
      if (!data || !el.isConnected || scope.destroyed) return;
      const header = el.querySelector<HTMLElement>('.mpc-header')!;
      header.style.setProperty('background-image', `url(${JSON.stringify(data)})`);
      header.classList.add('mpc-header--cover');
    });
  }

  // ---- signature tooltip, only when the text is cut
  let tip: HTMLElement | null = null;
  function showSigTip(e: Event): void {
    const sig = e.currentTarget as HTMLElement;
    if (sig.scrollHeight - sig.clientHeight <= 2) return;
    hideSigTip();
    tip = document.createElement('div');
    tip.className = 'mpc-sig-tooltip';
    tip.textContent = member.signature ?? '';
    const box = sig.getBoundingClientRect();
    tip.style.setProperty('max-width', `${Math.max(200, box.width + 20)}px`);
    document.body.appendChild(tip);
    const h = tip.getBoundingClientRect().height;
    const below = box.bottom + 6;
    const top = below + h > window.innerHeight - EDGE ? box.top - 6 - h : below;
    tip.style.setProperty('left', `${Math.max(EDGE, box.left)}px`);
    tip.style.setProperty('top', `${top}px`);
  }
  function hideSigTip(): void {
    tip?.remove();
    tip = null;
  }

  // ---- placement
  const place = (fallbackWidth: number, fallbackHeight: number, top?: number): void => {
    const width = el.offsetWidth || fallbackWidth;
    const height = el.offsetHeight || fallbackHeight;
    const left = Math.max(EDGE, panel.getBoundingClientRect().left - width - EDGE);
    const wanted = top ?? anchor.getBoundingClientRect().top;
    el.style.setProperty('left', `${left}px`);
    el.style.setProperty('top', `${Math.max(EDGE, Math.min(wanted, window.innerHeight - height - EDGE))}px`);
  };
  const frames = new Set<number>();
  const nextFrame = (fn: () => void): void => {
    const id = requestAnimationFrame(() => {
      frames.delete(id);
      if (!scope.destroyed) fn();
    });
    frames.add(id);
  };
  scope.addCleanup(() => frames.forEach((id) => cancelAnimationFrame(id)));
  nextFrame(() => place(286, 300));

  // ---- activity
  if (loadStats && on.activity) {
    loadStats(member.id).then(
      (answer) => {
        if (!el.isConnected || scope.destroyed) return;
        const box = el.querySelector<HTMLElement>('.mpc-activity');
        if (!box) return;
        const mutual = answer && typeof answer.mutual === 'object' && answer.mutual ? answer.mutual : null;
        render(
          html`<div class="mpc-activity-label">${translate('memberCard.activityLabel')}</div>
            <div class="mpc-activity-row">
              <svg class="mpc-ring" viewBox="0 0 100 100">
                ${ringSectors(answer?.hourly_counts).map(
                  (s) =>
                    svg`<path d=${s.path} fill="var(--accent, #5865F2)" opacity=${s.opacity}><title>${s.title}</title></path>`,
                )}
                <text class="mpc-ring-label" x="50" y="54" text-anchor="middle">
                  ${translate('memberCard.ringLabel')}
                </text>
              </svg>
              <div class="mpc-heatmap">
                ${heatCells(answer?.daily_counts).map(
                  (c) =>
                    html`<div
                      class="mpc-heatmap-cell"
                      data-level=${String(c.level)}
                      title=${`${c.date}: ${c.count}`}
                    ></div>`,
                )}
              </div>
            </div>
            ${
              mutual
                ? html`<div class="mpc-mutual">
                    ${translate('memberCard.mutualStats', {
                      reactions: safeCount(mutual.reactions),
                      replies: safeCount(mutual.replies),
                    })}
                  </div>`
                : nothing
            }`,
          box,
        );
        const top = parseFloat(el.style.getPropertyValue('top'));
        nextFrame(() => place(260, 300, Number.isFinite(top) ? top : undefined));
      },
      () => {
        // The activity section stays empty.
      },
    );
  }

  return {
    element: el,
    destroy(): void {
      if (scope.destroyed) return;
      scope.destroy();
      hideSigTip();
      render(nothing, el);
      el.remove();
    },
  };
}

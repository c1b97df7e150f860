import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UserStats } from '../connection/api_client';
import { setLocale } from '../shell/i18n';
import { writePref } from '../shell/preferences';
import type { MemberEntry } from './member_store';
import { compactCount, heatCells, MemberProfileCard, NOTE_PREFIX, ringSectors, safeCount } from './profile_card';

beforeEach(() => {
  setLocale('en');
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

const entry = (extra: Partial<MemberEntry> = {}): MemberEntry => ({
  id: 7,
  username: 'ann',
  avatar: null,
  profile_background: null,
  signature: 'sig',
  role: 'admin',
  status: 'offline',
  platforms: [],
  tags: [{ id: 1, label: 'tag', color: '#ff0000' }],
  createdAt: '2026-03-05T10:00:00Z',
  joinedAt: null,
  messageCount: 0,
  lastSeenAt: null,
  ...extra,
});

function open(member: MemberEntry, loadStats?: (id: number) => Promise<UserStats>) {
  const anchor = document.createElement('div');
  const panel = document.createElement('div');
  document.body.append(anchor, panel);
  const card = MemberProfileCard(member, anchor, panel, loadStats);
  document.body.appendChild(card.element);
  return card;
}

describe('compact counts', () => {
  it.each([
    [999, '999'],
    [1_000, '1.0К'],
    [1_500, '1.5К'],
    [999_949, '999.9К'],
    [999_950, '1.0М'],
    [2_000_000, '2.0М'],
    [0, '0'],
    [-5, '0'],
    ['1500', '0'],
    [undefined, '0'],
    [Number.NaN, '0'],
  ])('%s reads %s', (count, text) => {
    expect(compactCount(count)).toBe(text);
  });

  it('the card shows the compacted count', () => {
    const card = open(entry({ messageCount: 1_500 }));
    const values = [...card.element.querySelectorAll('.mpc-stat-value')].map((e) => e.textContent!.trim());
    expect(values).toEqual(['5 марта 2026 г.', '1.5К']);
  });
});

describe('the card', () => {
  it('with every section off shows only the header and the name row', () => {
    for (const s of [
      'signature',
      'role',
      'tags',
      'joinDate',
      'messageCount',
      'voicePresence',
      'note',
      'activity',
      'lastSeen',
    ])
      writePref(`profileCard.${s}`, false);
    const loadStats = vi.fn();
    const card = open(entry(), loadStats);
    const body = card.element.querySelector('.mpc-body')!;
    expect([...body.children].map((e) => e.className)).toEqual(['mpc-name-row']);
    expect(card.element.querySelector('.mpc-header')).not.toBeNull();
    expect(loadStats).not.toHaveBeenCalled();
  });

  it('without dates reads Unknown; offline without a time reads a while ago', () => {
    const card = open(entry({ createdAt: null, joinedAt: 'garbage' }));
    expect(card.element.querySelector('.mpc-stat-value')!.textContent!.trim()).toBe('Unknown');
    expect(card.element.querySelector('.mpc-last-seen')!.textContent!.trim()).toBe('Last seen a while ago');
  });

  it('a note of blanks removes the stored note after 400 ms; a note is stored trimmed', () => {
    vi.useFakeTimers();
    localStorage.setItem(NOTE_PREFIX + 7, 'old');
    const card = open(entry());
    const note = card.element.querySelector<HTMLTextAreaElement>('.mpc-note')!;
    expect(note.value).toBe('old');
    note.value = '  new  ';
    note.dispatchEvent(new Event('input'));
    vi.advanceTimersByTime(399);
    expect(localStorage.getItem(NOTE_PREFIX + 7)).toBe('old');
    vi.advanceTimersByTime(1);
    expect(localStorage.getItem(NOTE_PREFIX + 7)).toBe('new');
    note.value = '   ';
    note.dispatchEvent(new Event('input'));
    card.destroy();
    vi.advanceTimersByTime(400);
    expect(localStorage.getItem(NOTE_PREFIX + 7)).toBeNull();
  });

  it('shows hostile texts as text, and a hostile tag colour adds no declaration', () => {
    const evil = '<img src=x onerror=alert(1)>';
    const card = open(
      entry({ username: evil, signature: evil, tags: [{ id: 2, label: evil, color: 'red; position: fixed' }] }),
    );
    const el = card.element;
    expect(el.querySelector('.mpc-username')!.textContent).toBe(evil);
    expect(el.querySelector('.mpc-signature')!.textContent!.trim()).toBe(evil);
    const tag = el.querySelector<HTMLElement>('.profile-custom-tag')!;
    expect(tag.textContent).toBe(evil);
    expect(el.querySelector('img')).toBeNull();
    expect(tag.style.getPropertyValue('position')).toBe('');
    expect(tag.getAttribute('style') ?? '').not.toContain('position');
  });

  it('fills the activity from the stats; bad counts are 0; a failed load leaves it empty', async () => {
    const hourly = Array.from({ length: 24 }, () => 0) as unknown[];
    hourly[3] = 10;
    hourly[4] = 5;
    hourly[5] = -4;
    hourly[6] = 'x';
    const card = open(entry(), async () => ({
      hourly_counts: hourly as number[],
      daily_counts: [],
      mutual: { reactions: 3, replies: -1 },
    }));
    await new Promise((r) => setTimeout(r, 0));
    const paths = [...card.element.querySelectorAll('.mpc-ring path')];
    expect(paths).toHaveLength(24);
    expect(paths.map((p) => p.getAttribute('opacity')).slice(2, 7)).toEqual(['0.07', '1.00', '0.60', '0.07', '0.07']);
    expect(card.element.querySelectorAll('.mpc-heatmap-cell')).toHaveLength(84);
    expect(card.element.querySelector('.mpc-mutual')!.textContent!.trim()).toBe('3 reactions · 0 replies');

    const failed = open(entry(), () => Promise.reject(new Error('x')));
    await new Promise((r) => setTimeout(r, 0));
    expect(failed.element.querySelector('.mpc-activity')!.children).toHaveLength(0);
  });
});

describe('the charts', () => {
  it('ring: quiet hours at 0.07, the busiest at 1.00, sectors with two-decimal coordinates', () => {
    const counts = Array.from({ length: 24 }, (_, h) => (h === 0 ? 4 : h === 1 ? 2 : 0));
    const ring = ringSectors(counts);
    expect(ring.map((s) => s.opacity).slice(0, 3)).toEqual(['1.00', '0.60', '0.07']);
    expect(ring[0]!.title).toBe('00:00 — 4');
    expect(ring[0]!.path).toMatch(/^M \d+\.\d\d \d+\.\d\d A 46 46 0 0 1 /);
    expect(ringSectors(undefined).every((s) => s.opacity === '0.07')).toBe(true);
  });

  it('heat map: 84 UTC days oldest first, levels by share of the maximum', () => {
    const now = new Date('2026-12-16T01:00:00Z');
    const cells = heatCells(
      [
        { date: '2026-12-16', count: 10 },
        { date: '2026-12-15', count: 8 },
        { date: '2026-12-14', count: 1 },
        { date: '2026-12-13', count: -3 },
        { date: 'not a date', count: 5 },
      ],
      now,
    );
    expect(cells).toHaveLength(84);
    expect(cells[83]).toEqual({ date: '2026-12-16', count: 10, level: 4 });
    expect(cells[82]!.level).toBe(4);
    expect(cells[81]!.level).toBe(1);
    expect(cells[80]!.count).toBe(0);
    expect(cells[0]!.date).toBe('2026-09-24');
  });

  it('safeCount takes only finite non-negative numbers', () => {
    expect([3, -1, '3', null, Infinity].map(safeCount)).toEqual([3, 0, 0, 0, 0]);
  });
});

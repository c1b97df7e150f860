import { afterEach, describe, expect, it } from 'vitest';
import type { ChannelStats } from '../connection/api_client';
import { attachmentKind, countMessage, DmProfilePanel, emptyCounts, type DmProfile } from './dm_profile';
import { settle } from './testing/community_fixture';

afterEach(() => document.body.replaceChildren());

const profile = (channelId: number, extra: Partial<DmProfile> = {}): DmProfile => ({
  id: channelId - 100,
  isSaved: false,
  username: 'anna',
  avatar: null,
  status: 'online',
  lastSeenAt: null,
  channelId,
  ...extra,
});

const stats = (n: number): ChannelStats => ({
  total_messages: n,
  image_count: n,
  video_count: 0,
  audio_count: 0,
  voice_count: 0,
  file_count: 0,
  link_count: 0,
});

function panel() {
  const pending = new Map<number, (s: ChannelStats) => void>();
  const aborted: number[] = [];
  const api = {
    getChannelStats: (id: number, signal?: AbortSignal) =>
      new Promise<ChannelStats>((resolve) => {
        pending.set(id, resolve);
        signal?.addEventListener('abort', () => aborted.push(id));
      }),
    getMessages: async () => ({ messages: [] }),
  };
  const view = DmProfilePanel({ api: api as never, onClose: () => {}, onJumpToMessage: () => {} });
  document.body.append(view.element);
  const count = (kind: string) => view.element.querySelector(`[data-kind="${kind}"] .dmp-media-count`)?.textContent;
  const total = () => view.element.querySelector('.dmp-total-messages')?.textContent;
  return { view, pending, aborted, count, total };
}

const dmMessage = (detail: unknown) => window.dispatchEvent(new CustomEvent('halvo:dm-message', { detail }));

describe('counting a new message', () => {
  it('adds two links and an image for one message', () => {
    const next = countMessage(emptyCounts(), {
      content: 'see https://a.example/x and http://b.example/"quoted" here',
      attachments: [{ filename: 'p.png', mime: 'image/png' }],
    });
    expect(next).toMatchObject({ total: 1, link: 2, image: 1, file: 0 });
  });

  it.each([
    ['voice-123.webm', 'video/webm', 'voice'],
    ['voice-123.ogg', 'audio/ogg', 'voice'],
    ['voice-abc.ogg', 'audio/ogg', 'audio'],
    ['voice-1.png', 'image/png', 'image'],
    ['clip.webm', 'video/webm', 'video'],
    ['notes.pdf', 'application/pdf', 'file'],
  ])('%s (%s) counts as %s', (filename, mime, kind) => expect(attachmentKind({ filename, mime })).toBe(kind));
});

describe('DmProfilePanel', () => {
  it('shows the answer counts and adds live messages of its own conversation only', async () => {
    const { view, pending, count, total } = panel();
    view.update(profile(101));
    pending.get(101)!(stats(4));
    await settle();
    expect([count('image'), count('video'), total()]).toEqual(['4', '', '4 сообщений']);
    dmMessage({ channel_id: 101, content: 'x', attachments: [{ filename: 'a.png', mime: 'image/png' }] });
    dmMessage({ channel_id: 999, content: 'x', attachments: [{ filename: 'a.png', mime: 'image/png' }] });
    expect([count('image'), total()]).toEqual(['5', '5 сообщений']);
    view.destroy();
  });

  it('drops a stats answer for a conversation it no longer shows', async () => {
    const { view, pending, aborted, count, total } = panel();
    view.update(profile(101));
    view.update(profile(102));
    expect(aborted).toEqual([101]);
    pending.get(101)!(stats(9));
    await settle();
    expect([count('image'), total()]).toEqual(['', '']);
    pending.get(102)!(stats(2));
    await settle();
    expect(count('image')).toBe('2');
    view.destroy();
  });

  it('an update for the same conversation redraws the hero and keeps the counters and request', async () => {
    const { view, pending, aborted, count } = panel();
    view.update(profile(101));
    view.update(profile(101, { status: 'dnd', username: '<img src=x onerror=alert(1)>' }));
    expect(aborted).toEqual([]);
    pending.get(101)!(stats(3));
    await settle();
    expect(count('image')).toBe('3');
    expect(view.element.querySelector('.dmp-userstatus')?.className).toContain('dmp-userstatus--dnd');
    expect(view.element.querySelector('.dmp-username')?.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(view.element.querySelector('img')).toBeNull();
    view.destroy();
  });

  it('shows no counters without a conversation and nothing for null', () => {
    const { view, pending } = panel();
    view.update(profile(101, { channelId: undefined }));
    expect(view.element.querySelector('.dmp-stats-row')).toBeNull();
    expect(view.element.querySelector('.dmp-username')?.textContent).toBe('anna');
    expect(pending.size).toBe(0);
    view.update(null);
    expect(view.element.querySelector('.dmp-hero')).toBeNull();
    view.destroy();
  });

  it('a counter row opens the attachment browser under its label; back returns to the profile', async () => {
    const { view } = panel();
    view.update(profile(101));
    view.element.querySelector<HTMLElement>('[data-kind="video"]')!.click();
    expect(view.element.querySelector('.dmp-topbar')?.classList.contains('is-browser')).toBe(true);
    expect(view.element.querySelector('.dmp-topbar-title')?.textContent).toBe('Видео');
    expect(view.element.querySelector('.dmp-hero')).toBeNull();
    view.element.querySelector<HTMLElement>('.dmp-back-btn')!.click();
    expect(view.element.querySelector('.dmp-topbar')?.classList.contains('is-browser')).toBe(false);
    expect(view.element.querySelector('.dmp-username')?.textContent).toBe('anna');
    view.destroy();
  });
});

// Filling a channel with many deterministic messages, for paging tests and
// benchmarks: several authors in grouped runs, day boundaries, replies near
// and far, code blocks, links, mentions and hostile texts (markup, markdown,
// script addresses and a probe image whose host counts every connection).
// The same channel, count and probe address give the same messages.
import type { StoredMessage, World } from './model.ts';
import { PHRASES, seeded } from './worlds.ts';

/** Most messages one seed writes. */
export const MAX_SEED = 20_000;

/** Where the seeded history starts; about 120 messages a day follow. */
const SEED_START = Date.UTC(2026, 2, 1, 7, 0, 0);
const DAY = 86_400_000;
const MESSAGES_PER_DAY = 120;

export interface SeedRequest {
  channel_id: number;
  count: number;
}

/**
 * Texts that must show literally: markup that would run script, markdown
 * look-alikes, addresses a link must not be made from, and an image of the
 * probe host (a client that turned it into markup would fetch it).
 */
export function hostileTexts(probeUrl: string): string[] {
  return [
    '<img src=x onerror=window.__halvoInjected=1>',
    '**x**',
    '[docs](javascript:window.__halvoInjected=1)',
    'javascript:window.__halvoInjected=1',
    `<img src="${probeUrl}">`,
    '<script>window.__halvoInjected=1</script>',
    'data:text/html,<script>window.__halvoInjected=1</script>',
    'https://',
    '<a href="javascript:window.__halvoInjected=1">click</a>',
    '"><svg onload=window.__halvoInjected=1>',
    '@<b>tester</b> &lt;b&gt;',
  ];
}

const CODE = [
  '```ts\nconst answer = 42;\nconsole.log(answer);\n```',
  'Run `npm ci` first, then `npm test`.',
  '```\n<div onclick="alert(1)">not markup</div>\n```',
  '```sh\nfor i in 1 2 3; do echo "$i"; done\n```',
];

const LINKS = [
  'Docs: https://example.org/halvo/docs',
  'See https://example.com/issues?id=7&sort=new for the list',
  'http://example.net/plain and https://example.org/second',
  'The build is at https://example.org/builds/latest.',
];

const MENTIONS = ['@tester can you look at this?', '@everyone release at five', '@here standup now', 'ping @friend'];

/**
 * Replaces the channel's stored history with `count` messages (ids above
 * every stored one, times from a fixed start). Authors are the room's first
 * six members, or a conversation's users. Answers the new messages, oldest first.
 */
export function seedChannel(world: World, channelId: number, count: number, probeUrl: string): StoredMessage[] {
  if (!Number.isInteger(count) || count < 1 || count > MAX_SEED)
    throw new RangeError(`count must be an integer from 1 to ${MAX_SEED}`);
  const dm = world.dm(channelId);
  const channel = world.channel(channelId);
  let authors: number[];
  if (dm) authors = [...new Set(dm.users)];
  else if (channel && channel.type !== 'voice')
    authors = [...world.roomState(channel.room_id)!.members.keys()].slice(0, 6);
  else throw new RangeError(`no text channel or conversation ${channelId}`);

  const rnd = seeded(0x5eed + channelId);
  const hostile = hostileTexts(probeUrl);
  const ids: number[] = [];
  const out: StoredMessage[] = [];
  world.clearChannelMessages(channelId);
  let author = authors[0]!;
  let runLeft = 0;
  let day = 0;
  let time = SEED_START;
  for (let i = 0; i < count; i++) {
    // A new day every MESSAGES_PER_DAY messages: the next morning.
    const today = Math.floor(i / MESSAGES_PER_DAY);
    if (today !== day) {
      day = today;
      time = Math.max(time + 60_000, SEED_START + day * DAY + rnd.int(0, 3600) * 1000);
      runLeft = 0;
    }
    if (runLeft === 0) {
      // Grouped runs of one to six messages a minute or two apart; a few minutes between runs.
      const others = authors.length > 1 ? authors.filter((a) => a !== author) : authors;
      author = rnd.pick(others);
      runLeft = rnd.int(1, 6);
      time += rnd.int(6, 20) * 60_000;
    } else time += rnd.int(15, 120) * 1000;
    runLeft--;

    let content = rnd.pick(PHRASES);
    let replyTo: number | null = null;
    if (i % 19 === 7) content = hostile[Math.floor(i / 19) % hostile.length]!;
    else if (i % 11 === 3) content = CODE[Math.floor(i / 11) % CODE.length]!;
    else if (i % 13 === 5) content = LINKS[Math.floor(i / 13) % LINKS.length]!;
    else if (i % 17 === 9) content = MENTIONS[Math.floor(i / 17) % MENTIONS.length]!;
    if (i > 0 && i % 7 === 2) {
      // Most answers are to a recent message; every fourth reaches far back, out of a page's reach.
      const back = i % 28 === 2 ? rnd.int(200, 2000) : rnd.int(1, 8);
      replyTo = ids[Math.max(0, i - back)]!;
    }
    const message = world.addMessage({
      id: world.freshMessageId(),
      channel_id: channelId,
      user_id: author,
      content,
      reply_to: replyTo,
      attachments: [],
      reactions: [],
      pinned: false,
      edited_at: null,
      deleted: false,
      timestamp: new Date(time).toISOString(),
    });
    ids.push(message.id);
    out.push(message);
  }
  return out;
}

/** The seed requests of a scenario or start option, checked; throws with what is wrong. */
export function checkSeedRequests(value: unknown, where: string): SeedRequest[] {
  const ok =
    Array.isArray(value) &&
    value.every(
      (s) =>
        typeof s === 'object' &&
        s !== null &&
        Number.isSafeInteger((s as SeedRequest).channel_id) &&
        (s as SeedRequest).channel_id > 0 &&
        Number.isInteger((s as SeedRequest).count) &&
        (s as SeedRequest).count >= 1 &&
        (s as SeedRequest).count <= MAX_SEED &&
        Object.keys(s).every((k) => k === 'channel_id' || k === 'count'),
    );
  if (!ok) throw new Error(`"seed" in ${where} must be a list of {"channel_id": id, "count": 1 to ${MAX_SEED}}`);
  return value as SeedRequest[];
}

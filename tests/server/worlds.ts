// The seeded worlds of the test server. Each is built the same way on every
// start (a fixed seed, fixed dates), so tests and people trying the client see
// the same rooms, people and history every time.
//
// "demo" (the default): three rooms, every shape of channel list and member
// record the client must handle, direct conversations and friends of
// "tester", and 1,200 messages in "general" with every kind of content.
// "large": the demo world and 47 more rooms, two of them with 500 channels
// and 5,000 members, and 1,000 direct conversations for "tester".
import {
  ADMINISTRATOR,
  friendKey,
  SEND_MESSAGES,
  World,
  type Attachment,
  type Channel,
  type Membership,
  type Platform,
  type Presence,
  type StoredMessage,
  type User,
} from './model.ts';

export const WORLD_NAMES = ['demo', 'large'] as const;
export type WorldName = (typeof WORLD_NAMES)[number];

export function buildWorld(name: WorldName, password: string): World {
  const world = new World();
  buildDemo(world, password);
  if (name === 'large') extendLarge(world, password);
  return world;
}

/** A small deterministic random source (mulberry32). */
export function seeded(seed: number) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    int: (lo: number, hi: number) => lo + Math.floor(next() * (hi - lo + 1)),
    pick: <T>(list: readonly T[]): T => list[Math.floor(next() * list.length)]!,
  };
}

const P = {
  READ_MESSAGES: 2,
  ATTACH_FILES: 32,
  ADD_REACTIONS: 64,
  USE_SOUNDBOARD: 256,
  CONNECT_VOICE: 512,
  SPEAK_VOICE: 1024,
  USE_VIDEO: 2048,
  SHARE_SCREEN: 4096,
  MANAGE_MESSAGES: 65536,
  MANAGE_CHANNELS: 131072,
  KICK_MEMBERS: 262144,
  BAN_MEMBERS: 524288,
  MUTE_MEMBERS: 1048576,
  MANAGE_ROLES: 16777216,
  MANAGE_SERVER: 33554432,
  MANAGE_INVITES: 67108864,
  VIEW_AUDIT_LOG: 134217728,
};
const MEMBER_BITS =
  SEND_MESSAGES |
  P.READ_MESSAGES |
  P.ATTACH_FILES |
  P.ADD_REACTIONS |
  P.CONNECT_VOICE |
  P.SPEAK_VOICE |
  P.USE_VIDEO |
  P.SHARE_SCREEN;
const MODERATOR_BITS = MEMBER_BITS | P.MANAGE_MESSAGES | P.KICK_MEMBERS | P.MUTE_MEMBERS;
const ADMIN_BITS =
  MODERATOR_BITS |
  P.MANAGE_CHANNELS |
  P.BAN_MEMBERS |
  P.MANAGE_ROLES |
  P.MANAGE_SERVER |
  P.MANAGE_INVITES |
  P.VIEW_AUDIT_LOG;

/** Start of the seeded history; every later message is a little later. */
const HISTORY_START = Date.UTC(2026, 0, 5, 8, 0, 0);
const iso = (ms: number) => new Date(ms).toISOString();

const membership = (role: string, fields: Record<string, unknown> = {}): Membership => ({ role, fields });

function buildDemo(world: World, password: string): void {
  const user = (
    id: number,
    username: string,
    avatar: string | null,
    status: Presence,
    platforms: Platform[] | undefined,
    profile: Record<string, unknown> = {},
  ): User => world.addUser({ id, username, password, avatar, status, platforms, profile });
  // Between them the members carry every optional field both present and absent,
  // every status and every platform.
  user(1, 'tester', null, 'online', ['desktop'], {
    signature: 'Testing all the things',
    created_at: '2025-01-10T08:00:00Z',
    last_seen_at: null,
  });
  user(2, 'friend', '/api/v1/files/avatar-friend.png', 'online', ['desktop', 'android'], {
    profile_background: '/api/v1/files/banner-friend.jpg',
    signature: 'Always around.',
    created_at: '2025-02-01 12:30:00',
  });
  user(3, 'mira', null, 'idle', undefined);
  user(4, 'kai', 'avatar-kai', 'dnd', ['web', 'android'], {
    profile_background: null,
    signature: null,
    created_at: null,
    last_seen_at: null,
  });
  user(5, 'olga', '', 'offline', [], { created_at: '2025-05-05T05:05:05Z', last_seen_at: '2026-01-09T18:45:00Z' });
  user(6, 'pavel', '/api/v1/files/avatar-pavel.webp', 'online', ['desktop', 'web', 'android'], {
    signature: 'Ship it 🚀',
  });
  user(7, 'Зоя', null, 'idle', ['android']);
  user(8, 'nadia', null, 'offline', undefined, { last_seen_at: '2026-01-08T07:15:00Z' });
  user(9, 'omar', null, 'dnd', ['web']);
  user(10, 'ren', null, 'online', ['desktop']);
  // Accounts whose sign-in takes more than the password: a two-factor code,
  // adding an e-mail address, verifying the one given. They sit in the book
  // club only, so the lobby stays as "tester" knows it.
  user(11, 'totp', null, 'online', ['desktop']);
  user(12, 'newmail', null, 'online', ['desktop']);
  user(13, 'unverified', null, 'online', ['desktop']);
  const account = (id: number, fields: Partial<User>) => Object.assign(world.user(id)!, fields);
  account(1, { email: 'tester@halvo.test', emailVerified: true });
  account(2, { email: 'friend@halvo.test', emailVerified: true });
  account(11, { email: 'totp@halvo.test', emailVerified: true, twoFactor: true });
  account(12, { emailRequired: true });
  account(13, { email: 'unverified@halvo.test', emailVerified: false, emailRequired: true });

  world.roles = [
    { name: 'owner', permissions: ADMINISTRATOR },
    { name: 'admin', permissions: ADMIN_BITS },
    { name: 'moderator', permissions: MODERATOR_BITS },
    { name: 'member', permissions: MEMBER_BITS },
    { name: 'DJ', permissions: MEMBER_BITS | P.USE_SOUNDBOARD },
  ];

  const ch = (
    id: number,
    room_id: number,
    name: string,
    type: Channel['type'],
    category: string | null,
    position: number,
  ): Channel => ({ id, room_id, name, type, category, position });

  world.addRoom({
    room: { id: 1, name: 'Halvo Lobby', avatar: null, is_default: true, description: 'Everyone lands here.' },
    // "random" and "news" share a position (the list order decides); "Projects" is
    // missing from the category order; "welcome" has no category; "AFK" holds voice only.
    channels: [
      ch(1, 1, 'general', 'text', 'Text Channels', 0),
      ch(4, 1, 'random', 'text', 'Text Channels', 1),
      ch(2, 1, 'news', 'announcement', 'Text Channels', 1),
      ch(3, 1, 'Lounge', 'voice', 'Voice Channels', 0),
      ch(5, 1, 'Music', 'voice', 'Voice Channels', 1),
      ch(6, 1, 'halvo-dev', 'text', 'Projects', 0),
      ch(7, 1, 'welcome', 'text', null, 0),
      ch(8, 1, 'Quiet Corner', 'voice', 'AFK', 0),
    ],
    categoryPositions: [
      { name: 'Text Channels', position: 0 },
      { name: 'Voice Channels', position: 1 },
    ],
    members: new Map([
      [1, membership('owner', { tags: [], joined_at: '2025-01-10T08:00:00Z', message_count: 1234 })],
      [
        2,
        membership('admin', {
          tags: [
            { id: 1, label: 'Core team', color: '#e67e22' },
            { id: 2, label: 'Night owl', color: '#8e44ad' },
          ],
          joined_at: '2025-02-01T12:31:00Z',
          message_count: 987,
        }),
      ],
      [3, membership('moderator')],
      [4, membership('DJ', { tags: [], joined_at: null, message_count: 0 })],
      [5, membership('member', { message_count: 57 })],
      [
        6,
        membership('member', {
          tags: [{ id: 3, label: 'Release', color: '#2ecc71' }],
          joined_at: '2025-06-01 09:00:00',
        }),
      ],
      [7, membership('member')],
      [8, membership('member')],
      [9, membership('member')],
      // A role name in other letter case than its definition.
      [10, membership('Moderator')],
    ]),
  });
  world.addRoom({
    room: {
      id: 2,
      name: 'Design Guild',
      avatar: '/api/v1/files/room-design.png',
      is_default: false,
      description: 'Pixels and pull requests.',
    },
    channels: [
      ch(10, 2, 'critique', 'text', 'Work', 0),
      ch(11, 2, 'inspiration', 'text', 'Work', 1),
      ch(12, 2, 'Studio', 'voice', 'Work', 2),
      ch(13, 2, 'off-topic', 'text', null, 0),
    ],
    categoryPositions: [{ name: 'Work', position: 0 }],
    members: new Map([
      [2, membership('owner')],
      [4, membership('admin')],
      [1, membership('moderator')],
      [6, membership('member')],
      [7, membership('member')],
    ]),
  });
  world.addRoom({
    // A room whose answers carry no category order at all.
    room: { id: 3, name: 'Book Club', avatar: null, is_default: false, description: '' },
    channels: [ch(20, 3, 'reading-list', 'text', 'Books', 0), ch(21, 3, 'Reading Room', 'voice', 'Books', 1)],
    members: new Map([
      [5, membership('owner')],
      [8, membership('admin')],
      [1, membership('member')],
      [3, membership('member')],
      [11, membership('member')],
      [12, membership('member')],
      [13, membership('member')],
    ]),
  });

  world.activeRoom.set(1, 1);
  world.newcomerRoom = 3;
  world.roomUnread.set(1, { '2': { unread: 5, mentions: 1 }, '3': { unread: 2, mentions: 0 } });
  world.channelUnread.set('1:4', { unread: 3, mentions: 1 });
  world.channelUnread.set('1:2', { unread: 1, mentions: 0 });
  world.channelUnread.set('1:6', { unread: 12, mentions: 0 });

  // Direct conversations of "tester": with "friend", the saved messages, one
  // with unread messages, and one whose record carries only what it must.
  const tester = world.user(1)!;
  const dm = (other: number, unread = 0, sparse = false) => {
    const conv = world.dmBetween(tester, world.user(other)!);
    conv.openFor.add(1);
    if (other !== 1) conv.openFor.add(other);
    if (unread) conv.unread.set(1, unread);
    if (sparse) conv.sparse = true;
    return conv;
  };
  const withFriend = dm(2);
  const saved = dm(1);
  const withOlga = dm(5, 2);
  const withMira = dm(3, 0, true);

  world.friendships.add(friendKey(1, 2));
  world.friendships.add(friendKey(1, 6));
  world.friendRequests.push({ from: 8, to: 1 }, { from: 1, to: 9 });

  seedHistory(world, [
    { channel: 1, count: 1200, authors: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], special: generalSpecials },
    { channel: 4, count: 40, authors: [1, 2, 6, 7, 10] },
    { channel: 2, count: 5, authors: [1, 2] },
    { channel: 6, count: 10, authors: [1, 6] },
    { channel: 7, count: 1, authors: [1] },
    { channel: 10, count: 20, authors: [1, 2, 4, 6, 7] },
    { channel: 11, count: 6, authors: [2, 4] },
    { channel: 20, count: 8, authors: [1, 3, 5, 8] },
    { channel: withFriend.id, count: 30, authors: [1, 2] },
    { channel: saved.id, count: 3, authors: [1] },
    // The last two are olga's: the two unread ones.
    { channel: withOlga.id, count: 6, authors: [1, 5], special: (i) => (i >= 4 ? { user_id: 5 } : {}) },
    { channel: withMira.id, count: 1, authors: [3] },
  ]);
}

export const PHRASES = [
  'Morning all!',
  'Has anyone tried the new build?',
  'The sidebar looks much better now.',
  'I pushed a fix for the reconnect loop.',
  'lunch?',
  'Meeting moved to 3 pm.',
  'Can someone review my change?',
  'Works on my machine 🙂',
  'The tests are green again.',
  'Who broke the nightly?',
  'Nice one!',
  'I will be away tomorrow.',
  'Reading the release notes now.',
  'That crash is gone for me.',
  'brb',
  'Thanks, that helped a lot.',
  'Let us keep this thread short.',
  'Any news on the voice bug?',
  'I like the darker theme.',
  '+1',
  'Coffee is ready ☕',
  'The server restart went fine.',
  'Good night, see you tomorrow.',
  'Can we pin this?',
  'ok',
];

/** What differs in the channel's `index`-th message; `at(i)` is the id of its i-th (an earlier one). */
type Special = (index: number, message: StoredMessage, at: (i: number) => number) => Partial<StoredMessage>;

const file = (n: number, filename: string, mime: string, extra: Partial<Attachment> = {}): Attachment => ({
  id: `att-${n}`,
  url: `/api/v1/files/att-${n}`,
  filename,
  mime,
  ...extra,
});

const poll = (q: string, opts: string[], anon: boolean) => JSON.stringify({ _t: 'poll', q, opts, anon });

/** Fixed contents of "general" at fixed places, so that paging meets each of them. */
const GENERAL_FIXED: Record<number, (message: StoredMessage) => Partial<StoredMessage>> = {
  0: () => ({ user_id: 1, content: 'Welcome to #general! Be kind.', pinned: true }),
  50: () => ({
    content: 'Screenshot of the new sidebar',
    attachments: [file(1, 'sidebar.png', 'image/png', { width: 1280, height: 800, size: 7_330 })],
  }),
  90: (m) => ({ content: 'Edited: the meeting is on Thursday.', edited_at: iso(Date.parse(m.timestamp) + 300_000) }),
  120: () => ({ content: '', attachments: [file(2, 'party.gif', 'image/gif', { width: 320, height: 240 })] }),
  150: () => ({ content: '', deleted: true }),
  200: () => ({
    content: '',
    attachments: [file(3, 'demo.webm', 'video/webm', { width: 320, height: 240, size: 971 })],
  }),
  260: () => ({ content: 'Demo track', attachments: [file(4, 'demo-track.mp3', 'audio/mpeg', { size: 4_779 })] }),
  300: () => ({ content: '', attachments: [file(5, 'voice-1767600000000.webm', 'audio/webm', { size: 4_220 })] }),
  310: () => ({ content: '', attachments: [file(6, 'voice-1767600123456.ogg', 'audio/ogg', { size: 2_340 })] }),
  330: () => ({ content: '', attachments: [file(7, 'voice-1767600999000.webm', 'video/webm', { size: 4_220 })] }),
  333: () => ({ user_id: 2, content: 'Release checklist: build, sign, upload, announce.', pinned: true }),
  400: () => ({ content: 'The design draft', attachments: [file(8, 'draft.pdf', 'application/pdf', { size: 585 })] }),
  // A bare file id as the media reference, and no size.
  420: () => ({
    content: '',
    attachments: [{ id: 'att-9', url: 'att-9', filename: 'logs.zip', mime: 'application/zip' }],
  }),
  450: () => ({
    content: 'Forwarding this from the design room',
    forwarded_from: { user_id: 2, username: 'friend', avatar: '/api/v1/files/avatar-friend.png' },
  }),
  500: () => ({
    content: 'Three files at once',
    attachments: [
      file(10, 'before.jpg', 'image/jpeg', { width: 800, height: 600, size: 3_074 }),
      file(11, 'after.jpg', 'image/jpeg', { width: 800, height: 600, size: 3_074 }),
      file(12, 'notes.txt', 'text/plain', { size: 50 }),
    ],
  }),
  600: () => ({ content: 'Try this:\n```ts\nconst x = 1;\nconsole.log(x);\n```\nthen restart.' }),
  610: () => ({ content: 'Docs are at https://example.org/halvo/docs' }),
  640: (m) => ({ content: 'Fixed a typo (edited)', edited_at: iso(Date.parse(m.timestamp) + 60_000) }),
  700: () => ({
    user_id: 5,
    content: poll('Anonymous: tabs or spaces?', ['Tabs', 'Spaces'], true),
    reactions: [
      { emoji: 'p1', users: [5] },
      { emoji: 'p2', users: [1] },
    ],
  }),
  800: () => ({ content: '/api/v1/stickers/7/file' }),
  900: () => ({ content: '', deleted: true, attachments: [] }),
  1000: () => ({ user_id: 2, content: '@tester can you check this?' }),
  1150: () => ({ user_id: 2, content: '@everyone release at 5' }),
  1170: () => ({ user_id: 1, content: 'Pinned: the on-call rota is in #news', pinned: true }),
  1175: () => ({ user_id: 6, content: '@here standup in five minutes' }),
  1180: () => ({ content: 'Forwarded without a picture', forwarded_from: { user_id: 3, username: 'mira' } }),
  1185: () => ({
    content: 'Fresh screenshot',
    attachments: [file(13, 'screen.webp', 'image/webp', { width: 1024, height: 768, size: 1_478 })],
  }),
  1188: () => ({ content: '', attachments: [file(14, 'voice-1767700000000.webm', 'audio/webm', { size: 4_220 })] }),
  1190: () => ({
    user_id: 1,
    content: poll('Where do we meet on Friday?', ['Café', 'Park', 'Online'], false),
    reactions: [
      { emoji: 'p1', users: [1, 2, 6] },
      { emoji: 'p2', users: [3] },
      { emoji: 'p3', users: [4, 5] },
    ],
  }),
  1192: () => ({
    content: 'Log file',
    attachments: [file(15, 'halvo.log', 'application/octet-stream', { size: 1_350 })],
  }),
  1193: () => ({ content: '', deleted: true }),
  1195: () => ({ content: '/api/v1/stickers/3/file' }),
  1196: (m) => ({ content: 'Last call for lunch (edited)', edited_at: iso(Date.parse(m.timestamp) + 120_000) }),
  1199: () => ({ user_id: 2, content: 'That is all for today 👋' }),
};

const generalSpecials: Special = (i, m, at) => {
  const fixed = GENERAL_FIXED[i]?.(m);
  if (fixed) return fixed;
  const extra: Partial<StoredMessage> = {};
  // Some answers to an earlier message of the channel.
  if (i % 37 === 5) extra.reply_to = at(i - 1 - (i % 5));
  // Reactions: thumbs up from a few people, a party now and then, a custom emoji.
  if (i % 23 === 3) {
    extra.reactions = [{ emoji: '👍', users: [1, 2, 6, 7].slice(0, 1 + (i % 4)) }];
    if (i % 3 === 0) extra.reactions.push({ emoji: '🎉', users: [3, 4] });
    if (i % 5 === 0) extra.reactions.push({ emoji: ':halvo:', users: [2] });
  }
  return extra;
};

/**
 * Fills the channels with messages on one time line: ids and times grow
 * together, and the channels' messages interleave as a real day's would.
 */
function seedHistory(
  world: World,
  plan: { channel: number; count: number; authors: number[]; special?: Special }[],
): void {
  const rnd = seeded(20260105);
  const left = plan.map((p) => p.count);
  const idsOf = plan.map(() => [] as number[]);
  let total = left.reduce((a, b) => a + b, 0);
  let time = HISTORY_START;
  while (total > 0) {
    // Pick a channel with probability in proportion to what it still has to get.
    let r = rnd.int(0, total - 1);
    let k = 0;
    while (r >= left[k]!) r -= left[k++]!;
    const p = plan[k]!;
    const index = p.count - left[k]!;
    left[k]!--;
    total--;
    time += rnd.int(20, 400) * 1000;
    const id = world.freshMessageId();
    const base: StoredMessage = {
      id,
      channel_id: p.channel,
      user_id: rnd.pick(p.authors),
      content: rnd.pick(PHRASES),
      reply_to: null,
      attachments: [],
      reactions: [],
      pinned: false,
      edited_at: null,
      deleted: false,
      timestamp: iso(time),
    };
    const ids = idsOf[k]!;
    Object.assign(base, p.special?.(index, base, (i) => ids[i]!) ?? {});
    ids.push(id);
    world.addMessage(base);
  }
}

/** Ids where the large world's bulk starts, clear of the demo world's. */
const LARGE_USERS_FROM = 100;
const LARGE_MEMBERS = 5_000;
const LARGE_CHANNELS = 500;
const LARGE_CATEGORIES = 30;
const LARGE_DMS = 1_000;

function extendLarge(world: World, password: string): void {
  const statuses: Presence[] = ['online', 'idle', 'dnd', 'offline'];
  for (let i = 0; i < LARGE_MEMBERS; i++) {
    const id = LARGE_USERS_FROM + i;
    const status = statuses[i % 4]!;
    world.addUser({
      id,
      username: `user${id}`,
      password,
      avatar: i % 10 === 0 ? `/api/v1/files/avatar-${id}.png` : null,
      status,
      platforms: status === 'offline' ? [] : [(['desktop', 'web', 'android'] as const)[i % 3]!],
      profile: {},
    });
  }
  const bigRoom = (roomId: number, name: string, firstChannel: number, testerRole: string, offset: number) => {
    const channels: Channel[] = [];
    for (let i = 0; i < LARGE_CHANNELS; i++) {
      const category = i % LARGE_CATEGORIES;
      channels.push({
        id: firstChannel + i,
        room_id: roomId,
        name: i % 5 === 4 ? `voice-${i}` : `channel-${i}`,
        type: i % 5 === 4 ? 'voice' : 'text',
        category: `Category ${category + 1}`,
        position: Math.floor(i / LARGE_CATEGORIES),
      });
    }
    const members = new Map<number, Membership>([[1, membership(testerRole)]]);
    for (let i = 0; members.size < LARGE_MEMBERS; i++) {
      const id = LARGE_USERS_FROM + ((offset + i) % LARGE_MEMBERS);
      const role = i === 0 ? 'owner' : i < 5 ? 'admin' : i < 25 ? 'moderator' : 'member';
      members.set(id, membership(role));
    }
    world.addRoom({
      room: { id: roomId, name, avatar: null, is_default: false, description: `${LARGE_CHANNELS} channels` },
      channels,
      categoryPositions: Array.from({ length: LARGE_CATEGORIES }, (_, c) => ({
        name: `Category ${c + 1}`,
        position: c,
      })),
      members,
    });
  };
  bigRoom(4, 'Big Hall', 2000, 'admin', 0);
  bigRoom(5, 'Second Hall', 2500, 'member', 1);
  for (let roomId = 6; roomId <= 50; roomId++) {
    const first = 3000 + (roomId - 6) * 3;
    const members = new Map<number, Membership>([[1, membership('member')]]);
    for (let k = 0; k < 5; k++)
      members.set(LARGE_USERS_FROM + roomId * 7 + k, membership(k === 0 ? 'owner' : 'member'));
    world.addRoom({
      room: { id: roomId, name: `Room ${roomId}`, avatar: null, is_default: false, description: '' },
      channels: [
        { id: first, room_id: roomId, name: 'chat', type: 'text', category: 'Text', position: 0 },
        { id: first + 1, room_id: roomId, name: 'links', type: 'text', category: 'Text', position: 1 },
        { id: first + 2, room_id: roomId, name: 'Voice', type: 'voice', category: 'Voice', position: 0 },
      ],
      categoryPositions: [
        { name: 'Text', position: 0 },
        { name: 'Voice', position: 1 },
      ],
      members,
    });
  }
  world.activeRoom.set(1, 4);
  const unread: Record<string, { unread: number; mentions: number }> = {
    '1': { unread: 4, mentions: 1 },
    '5': { unread: 40, mentions: 3 },
  };
  for (let roomId = 6; roomId <= 50; roomId += 4) unread[String(roomId)] = { unread: roomId, mentions: 0 };
  world.roomUnread.set(1, unread);

  const tester = world.user(1)!;
  for (let i = 0; world.dmsOpenFor(tester).length < LARGE_DMS; i++) {
    const conv = world.dmBetween(tester, world.user(LARGE_USERS_FROM + i)!);
    conv.openFor.add(1);
    conv.openFor.add(LARGE_USERS_FROM + i);
    if (i % 10 === 0) conv.unread.set(1, 1 + (i % 7));
  }
}

// The shape check of the server's frames, done once for the whole payload
// before a store is touched. A payload whose own members are wrong is
// dropped whole; an element of a list that is wrong is left out (with a
// warning) and the rest applies. Optional members may be absent, nullable
// ones null; members the check does not know are kept as they are.
import type { ServerMessageType } from '../connection/protocol';

export type Shape =
  | 'int'
  | 'num'
  | 'str'
  | 'bool'
  | 'any'
  | { opt: Shape }
  | { nul: Shape }
  | { list: Shape }
  | { map: Shape }
  | { obj: Readonly<Record<string, Shape>> };

const opt = (s: Shape): Shape => ({ opt: s });
const nul = (s: Shape): Shape => ({ nul: s });
const list = (s: Shape): Shape => ({ list: s });
const obj = (members: Record<string, Shape>): Shape => ({ obj: members });

const userRef = obj({ id: 'int', username: 'str', avatar: nul('str') });
const channelRecord = obj({
  id: 'int',
  name: 'str',
  type: 'str',
  // The uncategorised channel carries null.
  category: nul('str'),
  position: 'num',
  unread_count: opt('int'),
  mention_count: opt('int'),
  last_message_id: opt(nul('int')),
});
const categoryPosition = obj({ name: 'str', position: 'num' });
const memberTag = obj({ id: 'int', label: 'str', color: 'str' });
const memberRecord = obj({
  id: 'int',
  username: 'str',
  avatar: nul('str'),
  profile_background: opt(nul('str')),
  signature: opt(nul('str')),
  role: 'str',
  status: 'str',
  platforms: opt(list('str')),
  tags: opt(list(memberTag)),
  created_at: opt(nul('str')),
  joined_at: opt(nul('str')),
  message_count: opt('int'),
  last_seen_at: opt(nul('str')),
});
const roleDefinition = obj({ name: 'str', permissions: 'int' });
const voiceState = obj({
  channel_id: 'int',
  user_id: 'int',
  username: 'str',
  muted: 'bool',
  deafened: 'bool',
  speaking: 'bool',
  camera: 'bool',
  screenshare: 'bool',
});
const room = obj({ id: 'int', name: 'str', avatar: nul('str'), is_default: 'bool', description: 'str' });
const dmChannelRecord = obj({
  channel_id: 'int',
  recipient: obj({
    id: 'int',
    username: 'str',
    avatar: nul('str'),
    status: opt('str'),
    last_seen_at: opt(nul('str')),
  }),
  unread_count: opt('int'),
  last_message_id: opt(nul('int')),
  last_message: opt(nul('str')),
  last_message_at: opt(nul('str')),
  is_saved: opt('bool'),
});
const friendEntry = obj({ id: 'int', username: 'str', avatar: nul('str'), status: 'str' });
const attachment = obj({ url: 'str' });
const queueEntry = obj({
  track: obj({ id: 'int', title: 'str', artist: 'str', duration_ms: 'num' }),
  added_by_name: 'str',
  shuffled: opt('bool'),
});

/** The payload of every server message type the dispatcher applies. */
export const FRAME_SHAPES: Readonly<Partial<Record<ServerMessageType, Shape>>> = {
  auth_ok: obj({ user: obj({ id: 'int', username: 'str' }), server_name: 'str', motd: 'str' }),
  auth_error: obj({ message: 'str' }),
  ready: obj({
    rooms: list(room),
    active_room_id: nul('int'),
    room_unread: opt({ map: obj({ unread: 'int', mentions: 'int' }) }),
    roles: list(roleDefinition),
    voice_states: list(voiceState),
    channels: list(channelRecord),
    members: list(memberRecord),
    category_positions: opt(list(categoryPosition)),
    dm_channels: opt(list(dmChannelRecord)),
  }),
  room_ready: obj({
    room_id: 'int',
    channels: list(channelRecord),
    members: list(memberRecord),
    category_positions: opt(list(categoryPosition)),
  }),
  chat_message: obj({
    id: 'int',
    channel_id: 'int',
    room_id: opt('int'),
    channel_name: opt('str'),
    user: userRef,
    content: 'str',
    attachments: list(attachment),
    reply_to: nul('int'),
    timestamp: 'str',
    forwarded_from: opt(obj({ user_id: 'int', username: 'str', avatar: opt(nul('str')) })),
  }),
  chat_send_ok: obj({ message_id: 'int', timestamp: 'str' }),
  chat_edited: obj({
    channel_id: 'int',
    message_id: 'int',
    content: 'str',
    edited_at: 'str',
    attachments: list(attachment),
  }),
  chat_deleted: obj({ channel_id: 'int', message_id: 'int' }),
  reaction_update: obj({ message_id: 'int', channel_id: 'int', emoji: 'str', user_id: 'int', action: 'str' }),
  typing: obj({ channel_id: 'int', user_id: 'int' }),
  presence: obj({ user_id: 'int', status: 'str', last_seen_at: opt(nul('str')), platforms: opt(list('str')) }),
  channel_create: obj({ room_id: 'int', id: 'int', name: 'str', type: 'str', category: nul('str'), position: 'num' }),
  channel_update: obj({
    room_id: 'int',
    id: 'int',
    name: opt('str'),
    position: opt('num'),
    category: opt(nul('str')),
  }),
  channel_delete: obj({ room_id: 'int', id: 'int' }),
  categories_reorder: obj({ room_id: 'int', positions: list(categoryPosition) }),
  member_join: obj({ user: memberRecord }),
  member_leave: obj({ user_id: 'int' }),
  member_ban: obj({ user_id: 'int' }),
  member_update: obj({ user_id: 'int', role: 'str' }),
  member_avatar_update: obj({ user_id: 'int', avatar: nul('str') }),
  profile_background_update: obj({ user_id: 'int', profile_background: nul('str') }),
  member_signature_update: obj({ user_id: 'int', signature: nul('str') }),
  member_tags_update: obj({ user_id: 'int', tags: list(memberTag) }),
  voice_state: voiceState,
  voice_leave: obj({ channel_id: 'int', user_id: 'int' }),
  voice_config: obj({ channel_id: 'int' }),
  voice_speakers: obj({ channel_id: 'int', speakers: list('int') }),
  voice_token: obj({ token: 'str', url: 'str', channel_id: 'int', direct_url: 'str' }),
  server_restart: obj({ reason: opt('str'), delay_seconds: 'any' }),
  error: obj({ code: 'str', message: 'str' }),
  dm_channel_open: dmChannelRecord,
  dm_channel_close: obj({ channel_id: 'int' }),
  dm_read: obj({ channel_id: 'int', last_message_id: 'int' }),
  friend_request: obj({ user: friendEntry }),
  friend_accepted: obj({ user: friendEntry }),
  friend_removed: obj({ user_id: 'int' }),
  room_updated: obj({ room_id: 'int', name: 'str', description: 'str', avatar: opt(nul('str')) }),
  room_kicked: obj({ room_id: 'int', reason: 'str' }),
  music_state: obj({
    channel_id: 'int',
    now_playing: nul(queueEntry),
    position_ms: 'num',
    paused: 'bool',
    queue: list(queueEntry),
    shuffle: 'bool',
    repeat_mode: opt('str'),
    repeat: opt('bool'),
  }),
};

export interface CheckResult {
  ok: boolean;
  /** The payload with the malformed list elements left out (the same object when none was). */
  value: unknown;
  /** Where an element was left out, or where the payload failed. */
  problems: string[];
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function checkValue(value: unknown, shape: Shape, path: string, problems: string[]): { ok: boolean; value: unknown } {
  if (typeof shape === 'string') {
    let ok: boolean;
    switch (shape) {
      case 'int':
        ok = typeof value === 'number' && Number.isSafeInteger(value);
        break;
      case 'num':
        ok = typeof value === 'number' && Number.isFinite(value);
        break;
      case 'str':
        ok = typeof value === 'string';
        break;
      case 'bool':
        ok = typeof value === 'boolean';
        break;
      default:
        ok = value !== undefined;
    }
    if (!ok) problems.push(`${path}: expected ${shape}`);
    return { ok, value };
  }
  if ('opt' in shape) return value === undefined ? { ok: true, value } : checkValue(value, shape.opt, path, problems);
  if ('nul' in shape) return value === null ? { ok: true, value } : checkValue(value, shape.nul, path, problems);
  if ('list' in shape) {
    if (!Array.isArray(value)) {
      problems.push(`${path}: expected a list`);
      return { ok: false, value };
    }
    let kept: unknown[] | null = null;
    value.forEach((element, i) => {
      const inner: string[] = [];
      const r = checkValue(element, shape.list, `${path}[${i}]`, inner);
      if (!r.ok) {
        problems.push(`${path}[${i}] left out (${inner.join('; ')})`);
        kept ??= value.slice(0, i);
      } else if (kept) kept.push(r.value);
      else if (r.value !== element) kept = [...value.slice(0, i), r.value];
    });
    return { ok: true, value: kept ?? value };
  }
  if ('map' in shape) {
    if (!isObject(value)) {
      problems.push(`${path}: expected an object`);
      return { ok: false, value };
    }
    let kept: Record<string, unknown> | null = null;
    for (const [key, element] of Object.entries(value)) {
      const inner: string[] = [];
      const r = checkValue(element, shape.map, `${path}.${key}`, inner);
      if (!r.ok) {
        problems.push(`${path}.${key} left out (${inner.join('; ')})`);
        kept ??= { ...value };
        delete kept[key];
      } else if (r.value !== element) {
        kept ??= { ...value };
        kept[key] = r.value;
      }
    }
    return { ok: true, value: kept ?? value };
  }
  if (!isObject(value)) {
    problems.push(`${path}: expected an object`);
    return { ok: false, value };
  }
  let copy: Record<string, unknown> | null = null;
  let ok = true;
  for (const [key, member] of Object.entries(shape.obj)) {
    const r = checkValue(value[key], member, `${path}.${key}`, problems);
    if (!r.ok) ok = false;
    else if (r.value !== value[key]) {
      copy ??= { ...value };
      copy[key] = r.value;
    }
  }
  return { ok, value: copy ?? value };
}

/** Checks a payload against its type's shape; a type without a shape passes as it is. */
export function checkFrame(type: string, payload: unknown): CheckResult {
  const shape = (FRAME_SHAPES as Record<string, Shape | undefined>)[type];
  const problems: string[] = [];
  if (!shape) return { ok: true, value: payload, problems };
  const r = checkValue(payload, shape, type, problems);
  return { ok: r.ok, value: r.value, problems };
}

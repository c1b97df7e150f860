// What a client may send: the envelope of a client frame and the payload of
// each of the 29 client message types, checked member by member. A frame that
// breaks these rules is answered with an "error" frame naming the fault.

/** How a payload member is checked. */
type Kind =
  | 'id' // an integer above 0
  | 'id0' // an integer, 0 allowed (channel_focus: no channel)
  | 'count' // an integer from 0
  | 'text'
  | 'nonblank' // text with something besides white space
  | 'bool'
  | 'ids' // a list of ids
  | 'idOrNull'
  | 'uploadIds' // a list of non-blank texts
  | { oneOf: readonly string[] };

interface Member {
  kind: Kind;
  optional?: boolean;
}

const req = (kind: Kind): Member => ({ kind });
const opt = (kind: Kind): Member => ({ kind, optional: true });
const STATUS = { oneOf: ['online', 'idle', 'dnd', 'offline'] } as const;

/** Payload members of every client message type. */
export const CLIENT_PAYLOADS: Readonly<Record<string, Readonly<Record<string, Member>>>> = {
  auth: { token: req('text'), last_seq: req('count'), platform: req({ oneOf: ['android', 'desktop', 'web'] }) },
  ping: {},
  chat_send: { channel_id: req('id'), content: req('text'), reply_to: req('idOrNull'), attachments: req('uploadIds') },
  chat_edit: { message_id: req('id'), content: req('text') },
  chat_delete: { message_id: req('id') },
  chat_forward: { message_ids: req('ids'), target_channel_ids: req('ids') },
  reaction_add: { message_id: req('id'), emoji: req('nonblank') },
  reaction_remove: { message_id: req('id'), emoji: req('nonblank') },
  typing_start: { channel_id: req('id') },
  presence_update: { status: req(STATUS) },
  room_focus: { room_id: req('id') },
  channel_focus: { channel_id: req('id0') },
  voice_join: { channel_id: req('id') },
  voice_leave: {},
  voice_mute: { muted: req('bool') },
  voice_deafen: { deafened: req('bool') },
  voice_camera: { enabled: req('bool') },
  voice_screenshare: { enabled: req('bool') },
  voice_token_refresh: {},
  call_ring: { channel_id: req('id') },
  call_ring_cancel: { channel_id: req('id') },
  music_play: { track_id: req('id'), track_ids: opt('ids'), replace: opt('bool') },
  music_pause: { paused: req('bool') },
  music_skip: {},
  music_stop: {},
  music_seek: { position_ms: req('count') },
  music_shuffle: { enabled: req('bool') },
  music_repeat: { mode: req({ oneOf: ['off', 'one', 'all'] }), enabled: req('bool') },
  music_remove: { position: req('count') },
};

export const CLIENT_TYPES: ReadonlySet<string> = new Set(Object.keys(CLIENT_PAYLOADS));

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

const isInt = (v: unknown): v is number => typeof v === 'number' && Number.isSafeInteger(v);

function fits(kind: Kind, v: unknown): boolean {
  if (typeof kind === 'object') return typeof v === 'string' && kind.oneOf.includes(v);
  switch (kind) {
    case 'id':
      return isInt(v) && v > 0;
    case 'id0':
    case 'count':
      return isInt(v) && v >= 0;
    case 'text':
      return typeof v === 'string';
    case 'nonblank':
      return typeof v === 'string' && v.trim() !== '';
    case 'bool':
      return typeof v === 'boolean';
    case 'ids':
      return Array.isArray(v) && v.every((x) => isInt(x) && x > 0);
    case 'idOrNull':
      return v === null || (isInt(v) && v > 0);
    case 'uploadIds':
      return Array.isArray(v) && v.every((x) => typeof x === 'string' && x.trim() !== '');
  }
}

function describe(kind: Kind): string {
  if (typeof kind === 'object') return `one of ${kind.oneOf.map((o) => `"${o}"`).join(', ')}`;
  return {
    id: 'an integer id above 0',
    id0: 'an integer id (0 for none)',
    count: 'an integer from 0',
    text: 'a string',
    nonblank: 'a non-blank string',
    bool: 'true or false',
    ids: 'a list of integer ids above 0',
    idOrNull: 'a message id or null',
    uploadIds: 'a list of non-blank upload ids',
  }[kind];
}

/**
 * The fault of a client frame's `id`, or undefined when it is right: every
 * frame but "ping" carries a version 4 UUID in its 36-character form, and
 * "ping" carries none.
 */
export function envelopeFault(type: string, id: string | undefined): string | undefined {
  if (type === 'ping') return id === undefined ? undefined : '"ping" carries no id';
  if (id === undefined) return `"${type}" needs an id (a version 4 UUID)`;
  if (!UUID_V4.test(id)) return `the id of "${type}" must be a version 4 UUID, not "${id}"`;
  return undefined;
}

/** The first fault of a known type's payload, or undefined when every member is right. */
export function payloadFault(type: string, payload: Record<string, unknown>): string | undefined {
  const members = CLIENT_PAYLOADS[type];
  if (!members) return `unknown message type "${type}"`;
  for (const [name, member] of Object.entries(members)) {
    if (!(name in payload)) {
      if (member.optional) continue;
      return `"${type}" needs "${name}" (${describe(member.kind)})`;
    }
    if (!fits(member.kind, payload[name])) return `"${name}" of "${type}" must be ${describe(member.kind)}`;
  }
  for (const name of Object.keys(payload)) {
    if (!(name in members)) return `"${type}" has no member "${name}"`;
  }
  if (type === 'music_repeat' && payload.enabled !== (payload.mode !== 'off'))
    return '"enabled" of "music_repeat" must be true exactly when "mode" is not "off"';
  if (type === 'music_play' && Array.isArray(payload.track_ids) && payload.track_ids[0] !== payload.track_id)
    return '"track_ids" of "music_play" must begin with "track_id"';
  return undefined;
}

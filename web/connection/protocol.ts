// The chat server's WebSocket protocol: the frame envelope, the records that
// several messages share, and the payload of every message type in both
// directions. Each WebSocket message is one text frame with one JSON object.

/** Integer id of a user, room, channel or message; 0 means none. */
export type Id = number;
/** A server time stamp, passed through unchanged. */
export type ServerTime = string;

export type PresenceStatus = 'online' | 'idle' | 'dnd' | 'offline';
export type ClientPlatform = 'android' | 'desktop' | 'web';
export type ChannelType = 'text' | 'voice' | 'announcement' | 'dm';
export type RepeatMode = 'off' | 'one' | 'all';

/** Envelope of every frame. */
export interface ServerFrame<T extends string = string, P = Record<string, unknown>> {
  type: T;
  payload: P;
  /** Client frames: a fresh UUID (not on "ping"); server frames: the id of the frame answered. */
  id?: string;
  /** Server frames only: the sequence number. */
  seq?: number;
}

// ---------------------------------------------------------------------------
// Shared records

export interface UserRef {
  id: Id;
  username: string;
  avatar: string | null;
}

export interface ChannelRecord {
  id: Id;
  name: string;
  type: ChannelType;
  category: string | null;
  position: number;
  unread_count?: number;
  mention_count?: number;
  last_message_id?: Id | null;
}

export interface CategoryPosition {
  name: string;
  position: number;
}

export interface MemberTag {
  id: Id;
  label: string;
  color: string;
}

export interface MemberRecord {
  id: Id;
  username: string;
  avatar: string | null;
  profile_background?: string | null;
  signature?: string | null;
  role: string;
  status: PresenceStatus;
  platforms?: ClientPlatform[];
  tags?: MemberTag[];
  created_at?: ServerTime | null;
  joined_at?: ServerTime | null;
  message_count?: number;
  last_seen_at?: ServerTime | null;
}

export interface RoleDefinition {
  name: string;
  permissions: number;
}

export interface VoiceState {
  channel_id: Id;
  user_id: Id;
  username: string;
  muted: boolean;
  deafened: boolean;
  speaking: boolean;
  camera: boolean;
  screenshare: boolean;
}

export interface Room {
  id: Id;
  name: string;
  avatar: string | null;
  is_default: boolean;
  description: string;
}

export interface DmRecipient {
  id: Id;
  username: string;
  avatar: string | null;
  status?: PresenceStatus;
  last_seen_at?: ServerTime | null;
}

export interface DmChannelRecord {
  channel_id: Id;
  recipient: DmRecipient;
  unread_count?: number;
  last_message_id?: Id | null;
  last_message?: string | null;
  last_message_at?: ServerTime | null;
  is_saved?: boolean;
}

export interface FriendEntry {
  id: Id;
  username: string;
  avatar: string | null;
  status: PresenceStatus;
}

export interface MusicTrack {
  id: Id;
  title: string;
  artist: string;
  duration_ms: number;
}

export interface MusicQueueEntry {
  track: MusicTrack;
  added_by_name: string;
  shuffled?: boolean;
}

/** An attachment of a message, kept as the server sends it. */
export interface MessageAttachment {
  id: string;
  url: string;
  filename: string;
  mime: string;
  width?: number;
  height?: number;
  size?: number;
}

export interface ForwardOrigin {
  user_id: Id;
  username: string;
  avatar: string | null;
}

// ---------------------------------------------------------------------------
// Client to server

export interface ClientPayloads {
  auth: { token: string; last_seq: number; platform: ClientPlatform };
  ping: Record<string, never>;
  chat_send: { channel_id: Id; content: string; reply_to: Id | null; attachments: string[] };
  chat_edit: { message_id: Id; content: string };
  chat_delete: { message_id: Id };
  chat_forward: { message_ids: Id[]; target_channel_ids: Id[] };
  reaction_add: { message_id: Id; emoji: string };
  reaction_remove: { message_id: Id; emoji: string };
  typing_start: { channel_id: Id };
  presence_update: { status: PresenceStatus };
  room_focus: { room_id: Id };
  channel_focus: { channel_id: Id };
  voice_join: { channel_id: Id };
  voice_leave: Record<string, never>;
  voice_mute: { muted: boolean };
  voice_deafen: { deafened: boolean };
  voice_camera: { enabled: boolean };
  voice_screenshare: { enabled: boolean };
  voice_token_refresh: Record<string, never>;
  call_ring: { channel_id: Id };
  call_ring_cancel: { channel_id: Id };
  music_play: { track_id: Id; track_ids?: Id[]; replace?: boolean };
  music_pause: { paused: boolean };
  music_skip: Record<string, never>;
  music_stop: Record<string, never>;
  music_seek: { position_ms: number };
  music_shuffle: { enabled: boolean };
  music_repeat: { mode: RepeatMode; enabled: boolean };
  music_remove: { position: number };
}

export type ClientMessageType = keyof ClientPayloads;

export const CLIENT_MESSAGE_TYPES = [
  'auth',
  'ping',
  'chat_send',
  'chat_edit',
  'chat_delete',
  'chat_forward',
  'reaction_add',
  'reaction_remove',
  'typing_start',
  'presence_update',
  'room_focus',
  'channel_focus',
  'voice_join',
  'voice_leave',
  'voice_mute',
  'voice_deafen',
  'voice_camera',
  'voice_screenshare',
  'voice_token_refresh',
  'call_ring',
  'call_ring_cancel',
  'music_play',
  'music_pause',
  'music_skip',
  'music_stop',
  'music_seek',
  'music_shuffle',
  'music_repeat',
  'music_remove',
] as const satisfies readonly ClientMessageType[];

/** A frame as a feature hands it to the WebSocket client (the id is added there). */
export type ClientFrame = {
  [K in ClientMessageType]: { type: K; payload: ClientPayloads[K] };
}[ClientMessageType];

/** The `repeat` member of "music_repeat" follows from the mode. */
export function musicRepeatPayload(mode: RepeatMode): ClientPayloads['music_repeat'] {
  return { mode, enabled: mode !== 'off' };
}

// ---------------------------------------------------------------------------
// Server to client

export interface AuthOkUser {
  id: Id;
  username: string;
  avatar?: string | null;
  avatar_url?: string | null;
  [field: string]: unknown;
}

export interface RoomUnreadCounts {
  unread: number;
  mentions: number;
}

export interface ServerPayloads {
  auth_ok: { user: AuthOkUser; server_name: string; motd: string };
  auth_error: { message: string };
  ready: {
    rooms: Room[];
    active_room_id: Id | null;
    room_unread?: Record<string, RoomUnreadCounts>;
    roles: RoleDefinition[];
    voice_states: VoiceState[];
    channels: ChannelRecord[];
    members: MemberRecord[];
    category_positions?: CategoryPosition[];
    dm_channels?: DmChannelRecord[];
  };
  room_ready: {
    room_id: Id;
    channels: ChannelRecord[];
    members: MemberRecord[];
    category_positions?: CategoryPosition[];
  };
  chat_message: {
    id: Id;
    channel_id: Id;
    room_id?: Id;
    channel_name?: string;
    user: UserRef;
    content: string;
    attachments: MessageAttachment[];
    reply_to: Id | null;
    timestamp: ServerTime;
    forwarded_from?: ForwardOrigin;
  };
  chat_send_ok: { message_id: Id; timestamp: ServerTime };
  chat_edited: {
    channel_id: Id;
    message_id: Id;
    content: string;
    edited_at: ServerTime;
    attachments: MessageAttachment[];
  };
  chat_deleted: { channel_id: Id; message_id: Id };
  reaction_update: { message_id: Id; channel_id: Id; emoji: string; user_id: Id; action: 'add' | 'remove' };
  typing: { channel_id: Id; user_id: Id };
  presence: { user_id: Id; status: PresenceStatus; last_seen_at?: ServerTime | null; platforms?: ClientPlatform[] };
  channel_create: { room_id: Id; id: Id; name: string; type: ChannelType; category: string | null; position: number };
  channel_update: { room_id: Id; id: Id; name?: string; position?: number; category?: string | null };
  channel_delete: { room_id: Id; id: Id };
  categories_reorder: { room_id: Id; positions: CategoryPosition[] };
  member_join: { user: MemberRecord };
  member_leave: { user_id: Id };
  member_ban: { user_id: Id };
  member_update: { user_id: Id; role: string };
  member_avatar_update: { user_id: Id; avatar: string };
  profile_background_update: { user_id: Id; profile_background: string };
  member_signature_update: { user_id: Id; signature: string };
  member_tags_update: { user_id: Id; tags: MemberTag[] };
  voice_state: VoiceState;
  voice_leave: { channel_id: Id; user_id: Id };
  voice_config: {
    channel_id: Id;
    quality: string;
    bitrate: number;
    threshold_mode: string;
    mixing_threshold: number;
    top_speakers: number;
    max_users: number;
  };
  voice_speakers: { channel_id: Id; speakers: Id[] };
  voice_token: { token: string; url: string; channel_id: Id; direct_url: string };
  server_restart: { reason?: string; delay_seconds: number };
  error: { code: string; message: string };
  dm_channel_open: DmChannelRecord;
  dm_channel_close: { channel_id: Id };
  dm_read: { channel_id: Id; last_message_id: Id };
  friend_request: { user: FriendEntry };
  friend_accepted: { user: FriendEntry };
  friend_removed: { user_id: Id };
  room_updated: { room_id: Id; name: string; description: string; avatar?: string | null };
  room_kicked: { room_id: Id; reason: string };
  call_incoming: { channel_id: Id; caller: UserRef };
  call_ring_cancel: { channel_id: Id };
  music_state: {
    channel_id: Id;
    now_playing: MusicQueueEntry | null;
    position_ms: number;
    paused: boolean;
    queue: MusicQueueEntry[];
    shuffle: boolean;
    repeat_mode?: RepeatMode;
    /** Older servers send this instead of `repeat_mode`. */
    repeat?: boolean;
  };
  pong: Record<string, never>;
}

export type ServerMessageType = keyof ServerPayloads;

/** The 41 message types the client handles, and "pong". */
export const SERVER_MESSAGE_TYPES = [
  'auth_ok',
  'auth_error',
  'ready',
  'room_ready',
  'chat_message',
  'chat_send_ok',
  'chat_edited',
  'chat_deleted',
  'reaction_update',
  'typing',
  'presence',
  'channel_create',
  'channel_update',
  'channel_delete',
  'categories_reorder',
  'member_join',
  'member_leave',
  'member_ban',
  'member_update',
  'member_avatar_update',
  'profile_background_update',
  'member_signature_update',
  'member_tags_update',
  'voice_state',
  'voice_leave',
  'voice_config',
  'voice_speakers',
  'voice_token',
  'server_restart',
  'error',
  'dm_channel_open',
  'dm_channel_close',
  'dm_read',
  'friend_request',
  'friend_accepted',
  'friend_removed',
  'room_updated',
  'room_kicked',
  'call_incoming',
  'call_ring_cancel',
  'music_state',
  'pong',
] as const satisfies readonly ServerMessageType[];

/** The repeat mode of a "music_state", also from an older server's boolean. */
export function musicRepeatMode(state: Pick<ServerPayloads['music_state'], 'repeat_mode' | 'repeat'>): RepeatMode {
  const mode = state.repeat_mode;
  if (mode === 'off' || mode === 'one' || mode === 'all') return mode;
  return state.repeat === true ? 'one' : 'off';
}

/** Codes of "error" frames that the client acts on; others are only logged. */
export const SERVER_ERROR_CODES = [
  'BANNED',
  'DM_NOT_ALLOWED',
  'MUSIC_UNAVAILABLE',
  'MUSIC_ERROR',
  'RATE_LIMITED',
  'FORBIDDEN',
  'USER_OFFLINE',
  'CALL_NOT_ALLOWED',
] as const;
export type ServerErrorCode = (typeof SERVER_ERROR_CODES)[number];

/** Sub-codes of "MUSIC_ERROR"; any other is shown as "failed". */
export const MUSIC_ERROR_SUBCODES = [
  'not_in_voice',
  'dm_not_allowed',
  'track_not_found',
  'queue_full',
  'nothing_playing',
  'bad_position',
  'library_empty',
  'failed',
] as const;
export type MusicErrorSubcode = (typeof MUSIC_ERROR_SUBCODES)[number];

export function musicErrorSubcode(message: string): MusicErrorSubcode {
  return (MUSIC_ERROR_SUBCODES as readonly string[]).includes(message) ? (message as MusicErrorSubcode) : 'failed';
}

export const KEEPALIVE_INTERVAL_MS = 30_000;
export const MAX_FRAME_CHARS = 1_048_576;
export const WS_PATH = '/api/v1/ws';

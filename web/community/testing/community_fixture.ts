// Shared pieces of the community views' tests: a WebSocket client that
// records frames and delivers them to listeners, and store set-ups.
import type { ApiClient } from '../../connection/api_client';
import { clearAuth, setAuth } from '../../connection/auth_store';
import type { ChannelType } from '../../connection/protocol';
import { createSendLimiters } from '../../connection/rate_limiter';
import type { WsClient } from '../../connection/ws_client';
import type { ToastStack } from '../../shell/kit/toast';
import { createStore } from '../../shell/store';
import { resetUiState } from '../../shell/ui_store';
import type { MuteReads } from '../channel_list';
import { channelStore, type ChannelInput } from '../channel_store';
import { memberStore } from '../member_store';
import { roomStore, type Room } from '../room_store';
import type { RoomDialogOpeners, UnifiedSidebarOptions } from '../sidebar';

export class FakeWs {
  readonly listeners = new Map<string, Set<(p: unknown, id?: string) => void>>();
  readonly sent: Array<{ type: string; payload: unknown; id: string }> = [];
  private next = 0;
  on(type: string, l: (p: unknown, id?: string) => void): () => void {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(l);
    return () => this.listeners.get(type)!.delete(l);
  }
  onStateChange(): () => void {
    return () => undefined;
  }
  getState(): string {
    return 'connected';
  }
  isReplaying(): boolean {
    return false;
  }
  send(frame: { type: string; payload: unknown }): string {
    const id = `f${++this.next}`;
    this.sent.push({ ...frame, id });
    return id;
  }
  frame(type: string, payload: unknown, id?: string): void {
    for (const l of [...(this.listeners.get(type) ?? [])]) l(payload, id);
  }
  /** The frames of one type, payloads only. */
  of(type: string): unknown[] {
    return this.sent.filter((f) => f.type === type).map((f) => f.payload);
  }
  count(): number {
    return [...this.listeners.values()].reduce((n, s) => n + s.size, 0);
  }
  asClient(): WsClient {
    return this as unknown as WsClient;
  }
}

export const room = (id: number, extra: Partial<Room> = {}): Room => ({
  id,
  name: `Room ${id}`,
  avatar: null,
  is_default: false,
  description: '',
  ...extra,
});

export const channel = (
  id: number,
  type: ChannelType = 'text',
  category: string | null = null,
  position = id,
  extra: Partial<ChannelInput> = {},
): ChannelInput => ({ id, name: `c${id}`, type, category, position, ...extra });

export const member = (id: number, role = 'member', status = 'online') => ({
  id,
  username: `u${id}`,
  avatar: null,
  role,
  status,
});

/** Signs in user 1 with the given role in the active room. */
export function signInAs(role: string): void {
  setAuth('tok', { id: 1, username: 'u1' }, 'Test Server', '');
  memberStore.setMembers([member(1, role), member(2, 'member', 'offline'), member(3)] as never);
}

export function resetCommunity(): void {
  clearAuth();
  roomStore.reset();
  channelStore.reset();
  memberStore.setMembers([]);
  resetUiState();
  localStorage.clear();
}

export function memoryMutes(): MuteReads & { muted: Set<number>; mentions: Set<number>; rooms: Set<number> } {
  const muted = new Set<number>();
  const mentions = new Set<number>();
  const rooms = new Set<number>();
  const flip = (set: Set<number>, id: number): boolean => (set.has(id) ? (set.delete(id), false) : (set.add(id), true));
  return {
    muted,
    mentions,
    rooms,
    isChannelMuted: (id) => muted.has(id),
    isChannelMentionMuted: (id) => mentions.has(id),
    isRoomMuted: (id) => rooms.has(id),
    toggleChannelMute: (id) => flip(muted, id),
    toggleChannelMentionMute: (id) => flip(mentions, id),
    toggleRoomMute: (id) => flip(rooms, id),
  };
}

/** Lets store deliveries (one per microtask) and lit renders run. */
export const settle = async (): Promise<void> => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

/**
 * The options a sidebar test builds `UnifiedSidebar` with: the given REST
 * answers, toasts collected into `toasts`, no voice or music, no avatars.
 */
export function sidebarTestOptions(
  ws: FakeWs,
  api: Partial<Record<keyof ApiClient, unknown>>,
  toasts: Array<[string, string]>,
  roomDialogs: RoomDialogOpeners,
): UnifiedSidebarOptions {
  return {
    ws: ws.asClient(),
    api: api as unknown as ApiClient,
    limiters: createSendLimiters(),
    host: 'h',
    getRoot: () => document.body,
    getToast: () => ({ show: (t: string, k: string) => toasts.push([t, k]) }) as unknown as ToastStack,
    onOpenCalls: () => {},
    onOpenFriends: () => {},
    onWatchStream: () => {},
    onStatusChange: () => {},
    onJumpToMessage: () => {},
    mutes: memoryMutes(),
    voice: {
      store: createStore({ currentChannelId: null, voiceUsers: new Map() } as never),
      selectVoiceUsers: () => [],
      onVoiceJoin: () => {},
      onVoiceLeave: () => {},
      onVolumeMenu: () => {},
    },
    music: { store: createStore({ channels: new Map() }) },
    avatars: { resolveMediaUrl: () => null, fetchImage: async () => null },
    roomDialogs,
  };
}

// Voice presence and the own voice state. The voice features that fill it
// (frames, the media session, the controls) are not built yet: the store
// holds its initial state, and the views that read it show nobody in voice.
import { createStore } from '../shell/store';

export interface VoiceUserEntry {
  userId: number;
  username: string;
  muted: boolean;
  deafened: boolean;
  speaking: boolean;
  camera: boolean;
  screenshare: boolean;
}

export interface VoiceChannelConfig {
  quality: unknown;
  bitrate: number;
  threshold_mode: unknown;
  mixing_threshold: unknown;
  top_speakers: unknown;
  max_users: unknown;
}

export interface VoiceState {
  currentChannelId: number | null;
  voiceUsers: Map<number, Map<number, VoiceUserEntry>>;
  voiceConfigs: Map<number, VoiceChannelConfig>;
  localMuted: boolean;
  localDeafened: boolean;
  localCamera: boolean;
  localCameraFacing: 'user' | 'environment';
  localScreenshare: boolean;
  joinedAt: number | null;
  listenOnly: boolean;
  videoGridOpen: boolean;
}

export const initialVoiceState = (): VoiceState => ({
  currentChannelId: null,
  voiceUsers: new Map(),
  voiceConfigs: new Map(),
  localMuted: false,
  localDeafened: false,
  localCamera: false,
  localCameraFacing: 'user',
  localScreenshare: false,
  joinedAt: null,
  listenOnly: false,
  videoGridOpen: false,
});

export const VoiceStore = createStore<VoiceState>(initialVoiceState(), 'voice-store');

/** Every field back to its initial value, with new empty maps. */
export function resetVoiceStore(): void {
  VoiceStore.setState(() => initialVoiceState());
}

/**
 * The channel's voice users in insertion order; the own entry reports muted
 * and deafened while the local mute or deafen is on.
 */
export function selectVoiceUsers(
  channelId: number,
  ownUserId: number,
  state = VoiceStore.getState(),
): VoiceUserEntry[] {
  const users = state.voiceUsers.get(channelId);
  if (!users) return [];
  return [...users.values()].map((u) =>
    u.userId === ownUserId
      ? { ...u, muted: u.muted || state.localMuted, deafened: u.deafened || state.localDeafened }
      : { ...u },
  );
}

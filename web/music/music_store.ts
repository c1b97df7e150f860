// The music bot's state per voice channel as last broadcast. The music
// features that fill it are not built yet: the store holds its initial,
// empty state.
import { createStore } from '../shell/store';

export interface MusicTrack {
  id: number;
  title: string;
  artist?: string | null;
  duration_ms?: number;
}

export interface MusicQueueEntry {
  track: MusicTrack;
  [key: string]: unknown;
}

export interface ChannelMusicState {
  channelId: number;
  nowPlaying: MusicQueueEntry | null;
  positionMs: number;
  positionAt: number;
  paused: boolean;
  queue: MusicQueueEntry[];
  shuffle: boolean;
  repeat: 'off' | 'one' | 'all';
}

export interface MusicState {
  channels: Map<number, ChannelMusicState>;
}

export const initialMusicState = (): MusicState => ({ channels: new Map() });

export const MusicStore = createStore<MusicState>(initialMusicState(), 'music-store');

// A zone's queue as the server answers it.

export type PlayStatus = 'playing' | 'paused' | 'stopped';

export type RepeatMode = 'off' | 'all' | 'one';

export interface ItemQuality {
  mode?: string | null;
  format?: string | null;
  dsd?: string | null;
  maxBitrate?: number | null;
  sampleRate?: number | null;
}

export interface Normalization {
  gainDb: number;
  source: 'track' | 'album';
  cappedByPeak: boolean;
}

export interface QueueItem {
  id: string;
  trackId: string;
  title?: string | null;
  artist?: string | null;
  cover?: string | null;
  durationMs?: number | null;
  quality?: ItemQuality | null;
  startOffsetMs?: number | null;
  endOffsetMs?: number | null;
  startFrame?: number | null;
  frames?: number | null;
  normalization?: Normalization | null;
}

export interface QueueState {
  currentItemId: string | null;
  positionMs: number;
  status: PlayStatus;
  repeat: RepeatMode;
  shuffle: boolean;
}

export interface QueueView {
  state: QueueState;
  items: QueueItem[];
}

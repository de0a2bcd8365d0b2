// Answers of the user's own collection reads.

import type { CoverImage } from '../library/Cover';
import type { TrackSummary } from '../library/types';

// One playlist with its items.
export interface PlaylistView {
  playlist?: { id: string; name?: string | null; description?: string | null; cover?: CoverImage | null };
  items?: { id: string; track: TrackSummary }[];
}

// Listening statistics; the window is 30 days.
export interface Stats {
  totalPlays?: number;
  firstPlayedAt?: string | null;
  uniqueTracks?: number;
  libraryTracks?: number;
  listeningMs?: number | null;
  listeningMsWindow?: number | null;
  playsWindow?: number;
  playsPreviousWindow?: number;
  newTracksWindow?: number;
  topTrack?: { trackId: string; title?: string | null; artist?: string | null; plays: number } | null;
}

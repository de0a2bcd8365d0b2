// Answers of the user's own collection reads.

import type { AlbumSummary, ArtistSummary, CoverImage, FolderSummary, TrackSummary, TrackView } from './library';
import type { Station } from './radio';

// The user's favorites by kind, and the latest of them all.
export interface FavoritesView {
  artists: ArtistSummary[];
  albums: AlbumSummary[];
  tracks: TrackView[];
  folders: FolderSummary[];
  radios: (Station & { addedAt?: string | null })[];
  recent: RecentFavorite[];
}

export interface RecentFavorite {
  kind: string;
  id: string;
  title?: string | null;
  subtitle?: string | null;
  addedAt?: string | null;
}

// A playlist as the list answers it: its items as a count.
export interface PlaylistSummary {
  id: string;
  name: string;
  description?: string | null;
  kind?: string | null;
  createdAt?: string | null;
  updatedAt?: string | null;
  items: number;
  cover?: CoverImage | null;
}

// One play of the history.
export interface HistoryEntry {
  track: TrackSummary;
  playedAt: string;
  watchedMs?: number | null;
  completed: boolean;
  context?: string | null;
  contextId?: string | null;
}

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

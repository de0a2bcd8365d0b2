// The library's answers: artists, albums, tracks, folders, search, and a
// track's technical details, credits, lyrics and outside information.

export interface CoverImage {
  url?: string | null;
  width?: number | null;
  height?: number | null;
  dominantColor?: string | null;
  role?: string | null;
  source?: string | null;
  id?: string | null;
}

export interface ArtistSummary {
  id: string;
  name?: string | null;
  sentinel?: string | null;
  cover?: CoverImage | null;
  albums?: number;
  tracks?: number;
  appearances?: number;
}

export interface AlbumSummary {
  id: string;
  title?: string | null;
  artist?: string | null;
  artistId?: string | null;
  cover?: CoverImage | null;
  releaseDate?: string | null;
  originalDate?: string | null;
  genre?: string | null;
  trackCount?: number;
  durationMs?: number | null;
  compilation?: boolean;
  label?: string | null;
  catalogNumber?: string | null;
  discTotal?: number | null;
  mbid?: unknown;
}

export interface TrackSummary {
  id: string;
  title?: string | null;
  artist?: string | null;
  artistSentinel?: string | null;
  artistId?: string | null;
  album?: string | null;
  albumId?: string | null;
  cover?: CoverImage | null;
  durationMs?: number | null;
  trackNumber?: number | null;
  discNumber?: number | null;
  movement?: string | null;
  available?: boolean;
  artistRoles?: string[];
  format?: TrackFormat | null;
}

// The user's marks on one item.
export interface Annotation {
  favorited?: boolean;
  rating?: number | null;
}

// The file facts of a track's preferred stream as the server sends them.
export interface StreamFormat extends TrackFormat {
  channels?: number | null;
}

// One track as the track reads answer it: the list's summary and the rest of
// the track's own columns.
export interface TrackView extends TrackSummary {
  trackTotal?: number | null;
  discTotal?: number | null;
  work?: string | null;
  movementNumber?: number | null;
  mbid?: string | null;
  mediaFileId?: string | null;
  format?: StreamFormat | null;
}

export interface FolderSummary {
  id: string;
  name?: string | null;
  cover?: CoverImage | null;
  subfolderCount?: number;
  trackCount?: number;
  durationMs?: number | null;
  ancestors?: { id: string; name?: string | null }[];
}

// A track's file and loudness facts.
export interface TrackTechnical {
  container?: string | null;
  codec?: string | null;
  sampleRate?: number | null;
  bitDepth?: number | null;
  channels?: number | null;
  bitrateBps?: number | null;
  sizeBytes?: number | null;
  filePath?: string | null;
  isVirtual?: boolean;
  startOffsetMs?: number | null;
  endOffsetMs?: number | null;
  decodable?: boolean | null;
  rgTrackGainDb?: number | null;
  rgTrackPeak?: number | null;
  rgAlbumGainDb?: number | null;
  rgAlbumPeak?: number | null;
}

// One credit of a track or an album.
export interface Credit {
  artistId?: string | null;
  role: string;
  name?: string | null;
  sentinel?: string | null;
}

export interface Lyrics {
  found?: boolean;
  source?: string | null;
  synced?: boolean;
  language?: string | null;
  text?: string | null;
}

// One picture of an album's or an artist's gallery.
export interface GalleryImage extends CoverImage {
  id: string;
  url: string;
}

// Search hits by kind, each item beside its rank.
export interface SearchResults {
  query: string;
  artists: { artist: ArtistSummary; rank: number }[];
  albums: { album: AlbumSummary; rank: number }[];
  tracks: { track: TrackView; rank: number }[];
}

// What the metadata service's stored answer says of an artist or a release
// group, and how the last request for it went.
export interface ExternalInfo {
  source?: string | null;
  sourceUrl?: string | null;
  fetchedAt?: string | null;
  canonical?: string | null;
  sortName?: string | null;
  disambiguation?: string | null;
  entityType?: string | null;
  entitySecondaryTypes?: string[] | null;
  area?: string | null;
  lifeSpan?: { begin?: string | null; end?: string | null } | null;
  firstReleaseDate?: string | null;
  aliases?: { name: string; locale?: string | null }[] | null;
  links?: { relationship: string; url: string }[] | null;
}

export interface ExternalView {
  mbid?: string | null;
  info?: ExternalInfo | null;
  attempt?: { state?: string | null; outcome?: string | null; lastError?: string | null } | null;
}

export interface TrackFormat {
  container?: string | null;
  dsd?: boolean | null;
  bitDepth?: number | null;
  sampleRate?: number | null;
  bitrateBps?: number | null;
  decodable?: boolean | null;
}

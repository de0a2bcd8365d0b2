// Query keys: one per kind of read, the table key followed by the read's
// arguments. Marking a key stale as a prefix marks every read below it
// (`library` reaches every library read); marking a named read stale touches
// that read alone.

export type ShowMissing = boolean;

export const keys = {
  session: () => ['session'] as const,
  system: () => ['system'] as const,

  libraryPaths: () => ['library', 'paths'] as const,
  imageCache: () => ['library', 'image-cache'] as const,
  scanJobs: (limit: number) => ['library', 'jobs', limit] as const,
  scanJobsAll: () => ['library', 'jobs'] as const,
  activeJob: () => ['library', 'active-job'] as const,
  scanErrors: (jobId: string, resolved: boolean) => ['library', 'job', jobId, 'errors', resolved] as const,

  fsRoots: () => ['fs', 'roots'] as const,
  fsDirectory: (path: string) => ['fs', 'directory', path] as const,

  artists: (showMissing: ShowMissing) => ['library', 'artists', showMissing] as const,
  artist: (id: string, showMissing: ShowMissing) => ['library', 'artist', id, 'detail', showMissing] as const,
  albums: (artistId: string | null, showMissing: ShowMissing) => ['library', 'albums', artistId, showMissing] as const,
  album: (id: string, showMissing: ShowMissing) => ['library', 'album', id, 'detail', showMissing] as const,
  albumTracks: (id: string, showMissing: ShowMissing) => ['library', 'album', id, 'tracks', showMissing] as const,
  track: (id: string) => ['library', 'track', id] as const,
  tracks: (artistId: string | null, relation: string | null, showMissing: ShowMissing) =>
    ['library', 'tracks', artistId, relation, showMissing] as const,
  trackPart: (id: string, part: 'technical' | 'credits' | 'lyrics') => ['library', 'track', id, part] as const,
  ownerPart: (owner: 'album' | 'artist', id: string, part: 'credits' | 'images') => ['library', owner, id, part] as const,
  external: (kind: string, id: string) => ['library', kind, id, 'external'] as const,
  metadataConfig: () => ['metadata', 'config'] as const,

  folderRoots: () => ['library', 'folders'] as const,
  folder: (id: string) => ['library', 'folder', id] as const,
  folderSubfolders: (id: string) => ['library', 'folder', id, 'subfolders'] as const,
  folderTracks: (id: string, recursive: boolean) => ['library', 'folder', id, 'tracks', recursive] as const,

  radioTags: () => ['radio', 'tags'] as const,
  radioCountries: () => ['radio', 'countries'] as const,
  radioStations: (q: string, tag: string, country: string, sort: string, codec: string, minBitrate: number | null) =>
    ['radio', 'stations', q, tag, country, sort, codec, minBitrate ?? 0] as const,

  search: (text: string, kind: string | null, limit: number, showMissing: ShowMissing) =>
    ['search', text, kind, limit, showMissing] as const,

  scanProgress: () => ['events', 'scan-progress'] as const,

  queue: (zone: string) => ['queue', zone] as const,
  zones: () => ['zones'] as const,
  endpoints: () => ['endpoints'] as const,
  zoneQuality: (zone: string) => ['zones', zone, 'quality'] as const,
  endpointOutputs: (endpoint: string) => ['endpoints', endpoint, 'outputs'] as const,
  zoneDsp: (zone: string) => ['mixer', 'zone', zone] as const,
  zoneDspAll: () => ['mixer', 'zone'] as const,
  presets: () => ['mixer', 'presets'] as const,

  annotation: (kind: string, id: string) => ['user', 'annotation', kind, id] as const,
  favorites: () => ['user', 'favorites'] as const,
  history: (limit: number) => ['user', 'history', limit] as const,
  stats: () => ['user', 'stats'] as const,
  playlists: () => ['user', 'playlists'] as const,
  playlist: (id: string) => ['user', 'playlist', id] as const,
};

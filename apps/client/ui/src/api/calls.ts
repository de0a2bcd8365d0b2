// Every call the UI makes, with the cache keys its reads live under and what a
// change does to the cache after it succeeded. Screens use these and never
// build paths themselves. An answer's type is declared with its call, so a
// screen reading a member the server does not send fails to compile; the
// changes whose answers nobody reads leave them `unknown`.

import { infiniteQueryOptions, keepPreviousData, queryOptions, type QueryClient } from '@tanstack/react-query';
import { apiRequest, type QueryValue } from './client';
import { staleLibraryAndSearch, stalePrefix, staleRead, staleZonesAndEndpoints } from './cache';
import { keys } from './keys';
import type { FavoritesView, HistoryEntry, PlaylistSummary, PlaylistView, Stats } from './types/collection';
import type {
  AlbumSummary,
  Annotation,
  ArtistSummary,
  Credit,
  ExternalView,
  FolderSummary,
  GalleryImage,
  Lyrics,
  SearchResults,
  TrackSummary,
  TrackTechnical,
  TrackView,
} from './types/library';
import type { Preset, ZoneDspRecord } from './types/dsp';
import type { StoredOutputRow } from './types/outputs';
import type { QueueView } from './types/queue';
import type { RadioFacet, StationPage } from './types/radio';
import type { ScanError, ScanJob } from './types/scan';
import type { CoverStore, CoverStorePurged, FsDirectory, FsRoots, LibraryPath, MetadataConfig, SystemInfo } from './types/settings';
import type { StoredQuality, EndpointView, Zone } from './types/zones';
import { minBitrate, nextOffset, stationQuery, type RadioFilters } from './stations';

const enc = encodeURIComponent;

export interface SignedIn {
  token: string;
  user: { username: string };
}
export interface SessionView {
  user: { username: string };
}
export interface MediaTokenAnswer {
  token: string;
  expiresAt: string;
}
export interface Page<T> {
  items: T[];
  nextCursor?: string | null;
}

const get = <T>(path: string, signal?: AbortSignal, query?: Record<string, QueryValue>) => apiRequest<T>('GET', path, { signal, query });

// `includeMissing` goes out only as true; absent otherwise.
const missing = (showMissing: boolean) => (showMissing ? true : undefined);

// ---- accounts and system

export const auth = {
  login: (username: string, password: string, clientAgent: string, audience = 'native') =>
    apiRequest<SignedIn>('POST', '/auth/login', {
      anonymous: true,
      body: { username, password, clientAgent, audience },
    }),
  setup: (username: string, password: string) =>
    apiRequest<SignedIn>('POST', '/auth/setup', { anonymous: true, body: { username, password } }),
  logout: () => apiRequest<void>('POST', '/auth/logout', { body: {} }),
  session: (signal?: AbortSignal) => get<SessionView>('/auth/session', signal),
  mediaToken: () => apiRequest<MediaTokenAnswer>('POST', '/media-token', { body: {} }),
  reset: (password: string) => apiRequest<void>('POST', '/system/reset', { body: { password } }),
};

export const reads = {
  session: () => queryOptions({ queryKey: keys.session(), queryFn: ({ signal }) => auth.session(signal) }),
  system: () =>
    queryOptions({
      queryKey: keys.system(),
      queryFn: ({ signal }) => apiRequest<SystemInfo>('GET', '/system/info', { signal, anonymous: true }),
      retry: false,
      staleTime: 60 * 60_000,
    }),

  libraryPaths: () =>
    queryOptions({ queryKey: keys.libraryPaths(), queryFn: ({ signal }) => get<LibraryPath[]>('/library/paths', signal) }),
  imageCache: () =>
    queryOptions({ queryKey: keys.imageCache(), queryFn: ({ signal }) => get<CoverStore>('/library/images/cache', signal) }),
  scanJobs: (limit = 10) =>
    queryOptions({
      queryKey: keys.scanJobs(limit),
      queryFn: ({ signal }) => get<ScanJob[]>('/library/scan/jobs', signal, { limit }),
    }),
  activeJob: (channelOpen: boolean) =>
    queryOptions({
      queryKey: keys.activeJob(),
      queryFn: ({ signal }) => get<ScanJob | null>('/library/scan/jobs/active', signal),
      refetchInterval: channelOpen ? false : 5000,
    }),
  scanErrors: (jobId: string, resolved: boolean, scanRunning: boolean) =>
    queryOptions({
      queryKey: keys.scanErrors(jobId, resolved),
      queryFn: ({ signal }) =>
        get<ScanError[]>(`/library/scan/jobs/${enc(jobId)}/errors`, signal, { resolved: resolved ? 'true' : 'false' }),
      refetchInterval: scanRunning ? 5000 : false,
    }),

  fsRoots: () =>
    queryOptions({
      queryKey: keys.fsRoots(),
      queryFn: ({ signal }) => get<FsRoots>('/fs/roots', signal),
      retry: false,
      staleTime: 30_000,
    }),
  fsDirectory: (path: string) =>
    queryOptions({
      queryKey: keys.fsDirectory(path),
      queryFn: ({ signal }) => get<FsDirectory>('/fs/directories', signal, { path }),
      retry: false,
      staleTime: 30_000,
      enabled: path.length > 0,
    }),

  artists: (showMissing: boolean) =>
    cursorPages<ArtistSummary>(keys.artists(showMissing), '/library/artists', { includeMissing: missing(showMissing) }),
  artist: (id: string, showMissing: boolean) =>
    queryOptions({
      queryKey: keys.artist(id, showMissing),
      queryFn: ({ signal }) => get<ArtistSummary>(`/library/artists/${enc(id)}`, signal, { includeMissing: missing(showMissing) }),
    }),
  albums: (artistId: string | null, showMissing: boolean) =>
    cursorPages<AlbumSummary>(keys.albums(artistId, showMissing), '/library/albums', {
      artistId: artistId ?? undefined,
      includeMissing: missing(showMissing),
    }),
  album: (id: string, showMissing: boolean) =>
    queryOptions({
      queryKey: keys.album(id, showMissing),
      queryFn: ({ signal }) => get<AlbumSummary>(`/library/albums/${enc(id)}`, signal, { includeMissing: missing(showMissing) }),
    }),
  albumTracks: (id: string, showMissing: boolean) =>
    queryOptions({
      queryKey: keys.albumTracks(id, showMissing),
      queryFn: ({ signal }) => get<TrackView[]>(`/library/albums/${enc(id)}/tracks`, signal, { includeMissing: missing(showMissing) }),
    }),
  tracks: (artistId: string | null, relation: string | null, showMissing: boolean) =>
    cursorPages<TrackSummary>(keys.tracks(artistId, relation, showMissing), '/library/tracks', {
      artistId: artistId ?? undefined,
      relation: relation ?? undefined,
      includeMissing: missing(showMissing),
    }),
  track: (id: string) =>
    queryOptions({ queryKey: keys.track(id), queryFn: ({ signal }) => get<TrackView>(`/library/tracks/${enc(id)}`, signal) }),
  trackTechnical: (id: string) => trackPart<TrackTechnical>(id, 'technical'),
  trackCredits: (id: string) => trackPart<Credit[]>(id, 'credits'),
  trackLyrics: (id: string) => trackPart<Lyrics>(id, 'lyrics'),
  ownerCredits: (owner: 'album' | 'artist', id: string) => ownerPart<Credit[]>(owner, id, 'credits'),
  ownerImages: (owner: 'album' | 'artist', id: string) => ownerPart<GalleryImage[]>(owner, id, 'images'),
  external: (kind: string, id: string) =>
    queryOptions({
      queryKey: keys.external(kind, id),
      queryFn: ({ signal }) => get<ExternalView>(`/library/${kind}/${enc(id)}/external`, signal),
      staleTime: 0,
    }),
  metadataConfig: () =>
    queryOptions({ queryKey: keys.metadataConfig(), queryFn: ({ signal }) => get<MetadataConfig>('/metadata/config', signal) }),

  folderRoots: () =>
    queryOptions({ queryKey: keys.folderRoots(), queryFn: ({ signal }) => get<FolderSummary[]>('/library/folders', signal) }),
  folder: (id: string) =>
    queryOptions({ queryKey: keys.folder(id), queryFn: ({ signal }) => get<FolderSummary>(`/library/folders/${enc(id)}`, signal) }),
  folderSubfolders: (id: string) =>
    queryOptions({
      queryKey: keys.folderSubfolders(id),
      queryFn: ({ signal }) => get<FolderSummary[]>(`/library/folders/${enc(id)}/subfolders`, signal),
    }),
  folderTracks: (id: string, recursive: boolean) =>
    queryOptions({
      queryKey: keys.folderTracks(id, recursive),
      queryFn: ({ signal }) =>
        get<TrackView[]>(`/library/folders/${enc(id)}/tracks`, signal, { recursive: recursive ? 'true' : undefined }),
    }),

  radioTags: () =>
    queryOptions({
      queryKey: keys.radioTags(),
      queryFn: ({ signal }) => get<RadioFacet[]>('/library/radio/tags', signal),
      staleTime: 30 * 60_000,
    }),
  radioCountries: () =>
    queryOptions({
      queryKey: keys.radioCountries(),
      queryFn: ({ signal }) => get<RadioFacet[]>('/library/radio/countries', signal),
      staleTime: 30 * 60_000,
    }),

  // A failed page is not retried: the directory behind it is slow to fail.
  radioStations: (f: RadioFilters) =>
    infiniteQueryOptions({
      queryKey: keys.radioStations(f.query, f.tag ?? '', f.country ?? '', f.sort, f.codec ?? '', minBitrate(f) || null),
      initialPageParam: 0,
      queryFn: ({ signal, pageParam }) => get<StationPage>('/library/radio/stations', signal, stationQuery(f, pageParam)),
      getNextPageParam: (_last: StationPage, pages: StationPage[]) => nextOffset(pages),
      retry: false,
    }),

  search: (text: string, kind: string | null, limit: number, showMissing: boolean) =>
    queryOptions({
      queryKey: keys.search(text, kind, limit, showMissing),
      queryFn: ({ signal }) =>
        get<SearchResults>('/search', signal, { q: text, kind: kind ?? undefined, limit, includeMissing: missing(showMissing) }),
      staleTime: 30_000,
      placeholderData: keepPreviousData,
    }),

  queue: (zone: string) =>
    queryOptions({ queryKey: keys.queue(zone), queryFn: ({ signal }) => get<QueueView>(`/zones/${enc(zone)}/queue`, signal) }),
  zones: () => queryOptions({ queryKey: keys.zones(), queryFn: ({ signal }) => get<Zone[]>('/zones', signal), staleTime: 10_000 }),
  endpoints: () =>
    queryOptions({ queryKey: keys.endpoints(), queryFn: ({ signal }) => get<EndpointView[]>('/endpoints', signal), staleTime: 10_000 }),
  zoneQuality: (zone: string) =>
    queryOptions({
      queryKey: keys.zoneQuality(zone),
      queryFn: ({ signal }) => get<StoredQuality>(`/zones/${enc(zone)}/quality`, signal),
      staleTime: 60 * 60_000,
    }),
  endpointOutputs: (endpoint: string) =>
    queryOptions({
      queryKey: keys.endpointOutputs(endpoint),
      queryFn: ({ signal }) => get<StoredOutputRow[]>(`/endpoints/${enc(endpoint)}/outputs`, signal),
      staleTime: 60 * 60_000,
    }),
  zoneDsp: (zone: string) =>
    queryOptions({
      queryKey: keys.zoneDsp(zone),
      queryFn: ({ signal }) => get<ZoneDspRecord>(`/zones/${enc(zone)}/dsp`, signal),
      staleTime: 60 * 60_000,
    }),
  presets: () =>
    queryOptions({ queryKey: keys.presets(), queryFn: ({ signal }) => get<Preset[]>('/mixer/presets', signal), staleTime: 60_000 }),

  annotation: (kind: string, id: string) =>
    queryOptions({
      queryKey: keys.annotation(kind, id),
      queryFn: ({ signal }) => get<Annotation>(`/library/annotations/${kind}/${enc(id)}`, signal),
    }),
  favorites: () => queryOptions({ queryKey: keys.favorites(), queryFn: ({ signal }) => get<FavoritesView>('/me/favorites', signal) }),
  history: (limit = 100) =>
    queryOptions({ queryKey: keys.history(limit), queryFn: ({ signal }) => get<HistoryEntry[]>('/me/history', signal, { limit }) }),
  stats: () => queryOptions({ queryKey: keys.stats(), queryFn: ({ signal }) => get<Stats>('/me/stats', signal) }),
  playlists: () => queryOptions({ queryKey: keys.playlists(), queryFn: ({ signal }) => get<PlaylistSummary[]>('/playlists', signal) }),
  playlist: (id: string) =>
    queryOptions({ queryKey: keys.playlist(id), queryFn: ({ signal }) => get<PlaylistView>(`/playlists/${enc(id)}`, signal) }),
};

function trackPart<T>(id: string, part: 'technical' | 'credits' | 'lyrics') {
  return queryOptions({
    queryKey: keys.trackPart(id, part),
    queryFn: ({ signal }) => get<T>(`/library/tracks/${enc(id)}/${part}`, signal),
  });
}

function ownerPart<T>(owner: 'album' | 'artist', id: string, part: 'credits' | 'images') {
  return queryOptions({
    queryKey: keys.ownerPart(owner, id, part),
    queryFn: ({ signal }) => get<T>(`/library/${owner}s/${enc(id)}/${part}`, signal),
  });
}

// Cursor pages: the first without `cursor`, each next with the previous
// page's `nextCursor`, until that is absent.
function cursorPages<T>(key: readonly unknown[], path: string, query: Record<string, QueryValue>) {
  return infiniteQueryOptions({
    queryKey: key,
    initialPageParam: undefined as string | undefined,
    queryFn: ({ signal, pageParam }) => get<Page<T>>(path, signal, { ...query, cursor: pageParam, limit: 50 }),
    getNextPageParam: (page: Page<T>) => page.nextCursor ?? undefined,
  });
}
export type PagedRead<T> = ReturnType<typeof cursorPages<T>>;

// ---- changes; each one's effect on the cache after it succeeded

type Cache = QueryClient;

async function then<T>(call: Promise<T>, after: (answer: T) => unknown): Promise<T> {
  const answer = await call;
  await after(answer);
  return answer;
}

const send = <T = unknown>(method: string, path: string, body?: unknown, query?: Record<string, QueryValue>) =>
  apiRequest<T>(method, path, { body, query });

export const changes = {
  addLibraryPath: (c: Cache, path: string) =>
    then(send<{ id: string }>('POST', '/library/paths', { path }), () =>
      Promise.all([staleRead(c, keys.libraryPaths()), stalePrefix(c, keys.scanJobsAll())]),
    ),
  setLibraryPathEnabled: (c: Cache, pathId: string, enabled: boolean) =>
    then(send('PATCH', `/library/paths/${enc(pathId)}`, { enabled }), () => staleRead(c, keys.libraryPaths())),
  removeLibraryPath: (c: Cache, pathId: string) => then(send('DELETE', `/library/paths/${enc(pathId)}`), () => staleLibraryAndSearch(c)),
  startScan: (c: Cache, pathId: string | null, mode: string | null) =>
    then(send('POST', '/library/scan', { pathId, mode, target: null }), () =>
      Promise.all([staleRead(c, keys.libraryPaths()), stalePrefix(c, keys.scanJobsAll()), staleRead(c, keys.activeJob())]),
    ),

  addNetworkRoot: (c: Cache, path: string) => then(send<FsRoots>('POST', '/fs/network', { path }), () => staleRead(c, keys.fsRoots())),
  removeNetworkRoot: (c: Cache, path: string) =>
    then(send<FsRoots>('DELETE', '/fs/network', undefined, { path }), () => staleRead(c, keys.fsRoots())),

  uploadCover: (c: Cache, kind: string, id: string, bytes: BodyInit, contentType: string) =>
    then(apiRequest('POST', `/library/${kind}/${enc(id)}/cover`, { binary: { bytes, contentType } }), () => staleLibraryAndSearch(c)),
  removeCover: (c: Cache, kind: string, id: string) =>
    then(send('DELETE', `/library/${kind}/${enc(id)}/cover`), () => staleLibraryAndSearch(c)),
  addImage: (c: Cache, kind: string, id: string, role: string, bytes: BodyInit, contentType: string) =>
    then(apiRequest('POST', `/library/${kind}/${enc(id)}/images`, { query: { role }, binary: { bytes, contentType } }), () =>
      staleLibraryAndSearch(c),
    ),
  removeImage: (c: Cache, kind: string, id: string, imageId: string) =>
    then(send('DELETE', `/library/${kind}/${enc(id)}/images/${enc(imageId)}`), () => staleLibraryAndSearch(c)),
  orderImages: (c: Cache, kind: string, id: string, imageIds: string[]) =>
    then(send('POST', `/library/${kind}/${enc(id)}/images/order`, { imageIds }), () => staleLibraryAndSearch(c)),
  resetImageOrder: (c: Cache, kind: string, id: string) =>
    then(send('DELETE', `/library/${kind}/${enc(id)}/images/order`), () => staleLibraryAndSearch(c)),
  purgeImageCache: (c: Cache) =>
    then(send<CoverStorePurged>('POST', '/library/images/cache/purge', {}), () => staleRead(c, keys.imageCache())),

  refreshExternal: (c: Cache, kind: string, id: string) =>
    then(send<ExternalView>('POST', `/library/${kind}/${enc(id)}/external/refresh`, {}), (answer) =>
      c.setQueryData(keys.external(kind, id), answer),
    ),
  setMetadataConfig: (c: Cache, egress: boolean, contact: string) =>
    then(send<MetadataConfig>('PUT', '/metadata/config', { egress, contact }), (answer) => c.setQueryData(keys.metadataConfig(), answer)),

  createZone: (c: Cache, name: string) => then(send('POST', '/zones', { name }), () => staleZonesAndEndpoints(c)),
  renameZone: (c: Cache, zone: string, name: string) => then(send('PUT', `/zones/${enc(zone)}`, { name }), () => staleZonesAndEndpoints(c)),
  deleteZone: (c: Cache, zone: string) => then(send('DELETE', `/zones/${enc(zone)}`), () => staleZonesAndEndpoints(c)),
  registerEndpoint: (registration: unknown) => send('POST', '/endpoints', registration),
  reportArrival: (endpointId: string, format: unknown) => send('POST', `/endpoints/${enc(endpointId)}/arrival`, { format }),
  bindEndpoint: (c: Cache, zone: string, endpointId: string) =>
    then(send('POST', `/zones/${enc(zone)}/endpoints`, { endpointId }), () => staleZonesAndEndpoints(c)),
  unbindEndpoint: (c: Cache, zone: string, endpointId: string) =>
    then(send('DELETE', `/zones/${enc(zone)}/endpoints/${enc(endpointId)}`), () => staleZonesAndEndpoints(c)),
  transferQueue: (c: Cache, zone: string, to: string) =>
    then(send<{ from: QueueView; to: QueueView }>('POST', `/zones/${enc(zone)}/queue/transfer`, { to }), (answer) => {
      c.setQueryData(keys.queue(zone), answer.from);
      c.setQueryData(keys.queue(to), answer.to);
      return staleRead(c, keys.zones());
    }),
  saveOutput: (c: Cache, endpointId: string, settings: unknown) =>
    then(send('PUT', `/endpoints/${enc(endpointId)}/outputs`, settings), () =>
      Promise.all([staleRead(c, keys.endpointOutputs(endpointId)), staleZonesAndEndpoints(c)]),
    ),
  setZoneQuality: (c: Cache, zone: string, quality: unknown) =>
    then(send<StoredQuality>('PUT', `/zones/${enc(zone)}/quality`, quality), (answer) => {
      c.setQueryData(keys.zoneQuality(zone), answer);
      return staleRead(c, keys.queue(zone));
    }),

  enqueue: (c: Cache, zone: string, item: object) =>
    then(send<QueueView>('POST', `/zones/${enc(zone)}/queue/items`, item), (answer) => c.setQueryData(keys.queue(zone), answer)),
  // One of a run of additions: answered by its item alone, nothing to cache.
  enqueueQuietly: (zone: string, item: object) =>
    send<{ itemId: string }>('POST', `/zones/${enc(zone)}/queue/items`, { ...item, view: false }),
  removeQueueItem: (c: Cache, zone: string, itemId: string) =>
    then(send<QueueView>('DELETE', `/zones/${enc(zone)}/queue/items/${enc(itemId)}`), (answer) => c.setQueryData(keys.queue(zone), answer)),
  clearQueue: (c: Cache, zone: string) =>
    then(send<QueueView>('DELETE', `/zones/${enc(zone)}/queue`), (answer) => c.setQueryData(keys.queue(zone), answer)),
  playback: (c: Cache, zone: string, command: unknown) =>
    then(send<QueueView>('POST', `/zones/${enc(zone)}/playback`, command), (answer) => c.setQueryData(keys.queue(zone), answer)),
  setZoneDsp: (c: Cache, zone: string, dsp: unknown) =>
    then(send<ZoneDspRecord>('PUT', `/zones/${enc(zone)}/dsp`, dsp), (answer) => c.setQueryData(keys.zoneDsp(zone), answer)),
  createPreset: (c: Cache, preset: unknown) => then(send('POST', '/mixer/presets', preset), () => staleRead(c, keys.presets())),
  updatePreset: (c: Cache, presetId: string, name: string, chain: unknown) =>
    then(send('PUT', `/mixer/presets/${enc(presetId)}`, { name, chain }), () => staleRead(c, keys.presets())),
  deletePreset: (c: Cache, presetId: string) =>
    then(send('DELETE', `/mixer/presets/${enc(presetId)}`), () =>
      Promise.all([staleRead(c, keys.presets()), stalePrefix(c, keys.zoneDspAll())]),
    ),

  favorite: (c: Cache, kind: string, id: string, radioSnapshot?: unknown) =>
    then(send('PUT', `/library/favorites/${kind}/${enc(id)}`, kind === 'radio' ? radioSnapshot : undefined), () =>
      staleAnnotationAndFavorites(c, kind, id),
    ),
  unfavorite: (c: Cache, kind: string, id: string) =>
    then(send('DELETE', `/library/favorites/${kind}/${enc(id)}`), () => staleAnnotationAndFavorites(c, kind, id)),
  rate: (c: Cache, kind: string, id: string, value: number) =>
    then(send('PUT', `/library/ratings/${kind}/${enc(id)}`, { value }), () => staleRead(c, keys.annotation(kind, id))),
  clearRating: (c: Cache, kind: string, id: string) =>
    then(send('DELETE', `/library/ratings/${kind}/${enc(id)}`), () => staleRead(c, keys.annotation(kind, id))),
  createPlaylist: (c: Cache, name: string) =>
    then(send<{ id: string }>('POST', '/playlists', { name }), () => staleRead(c, keys.playlists())),
  // The current description goes along: a rename must not clear it.
  renamePlaylist: (c: Cache, id: string, name: string, description: string | null = null) =>
    then(send('PATCH', `/playlists/${enc(id)}`, { name, description }), () => stalePlaylists(c, id)),
  deletePlaylist: (c: Cache, id: string) => then(send('DELETE', `/playlists/${enc(id)}`), () => staleRead(c, keys.playlists())),
  addToPlaylist: (c: Cache, id: string, trackIds: string[]) =>
    then(send('POST', `/playlists/${enc(id)}/items`, { trackIds }), () => stalePlaylists(c, id)),
  removeFromPlaylist: (c: Cache, id: string, itemId: string) =>
    then(send('DELETE', `/playlists/${enc(id)}/items/${enc(itemId)}`), () => stalePlaylists(c, id)),
  orderPlaylist: (c: Cache, id: string, itemIds: string[]) =>
    then(send('PUT', `/playlists/${enc(id)}/order`, { itemIds }), () => staleRead(c, keys.playlist(id))),
};

function staleAnnotationAndFavorites(c: Cache, kind: string, id: string) {
  return Promise.all([staleRead(c, keys.annotation(kind, id)), staleRead(c, keys.favorites())]);
}

function stalePlaylists(c: Cache, id: string) {
  return Promise.all([staleRead(c, keys.playlists()), staleRead(c, keys.playlist(id))]);
}

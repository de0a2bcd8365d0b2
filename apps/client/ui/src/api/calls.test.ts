import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { storage } from '../storage';
import { fakeFetch } from '../test/fakeFetch';
import { createQueryCache } from './cache';
import { changes } from './calls';
import { keys } from './keys';

// One read under each kind of key; each change names the reads it marks
// stale and the reads it stores its answer under.
const seeded = {
  paths: keys.libraryPaths(),
  jobs: keys.scanJobs(10),
  activeJob: keys.activeJob(),
  albums: keys.albums(null, false),
  album: keys.album('al1', false),
  search: keys.search('bach', null, 20, false),
  imageCache: keys.imageCache(),
  fsRoots: keys.fsRoots(),
  external: keys.external('album', 'al1'),
  metadata: keys.metadataConfig(),
  zones: keys.zones(),
  endpoints: keys.endpoints(),
  qualityLocal: keys.zoneQuality('local'),
  outputsEp1: keys.endpointOutputs('ep_1'),
  queueLocal: keys.queue('local'),
  queueKitchen: keys.queue('kitchen'),
  dspLocal: keys.zoneDsp('local'),
  dspKitchen: keys.zoneDsp('kitchen'),
  presets: keys.presets(),
  annotationAl1: keys.annotation('album', 'al1'),
  annotationTr1: keys.annotation('track', 'tr1'),
  favorites: keys.favorites(),
  playlists: keys.playlists(),
  playlistP1: keys.playlist('p1'),
  playlistP2: keys.playlist('p2'),
  session: keys.session(),
} as const;
type Name = keyof typeof seeded;
const ANSWER = { answer: true };

beforeEach(() => {
  storage.setServer('http://127.0.0.1:22050');
  storage.setToken('t');
});
afterEach(() => vi.unstubAllGlobals());

type Cache = ReturnType<typeof createQueryCache>;
const cases: Array<{ name: string; run: (c: Cache) => Promise<unknown>; call: string; stale?: Name[]; stored?: Name[] }> = [
  {
    name: 'add a library path',
    run: (c) => changes.addLibraryPath(c, '/music'),
    call: 'POST /api/v1/library/paths',
    stale: ['paths', 'jobs'],
  },
  {
    name: 'enable a path',
    run: (c) => changes.setLibraryPathEnabled(c, 'lp 1', false),
    call: 'PATCH /api/v1/library/paths/lp%201',
    stale: ['paths'],
  },
  {
    name: 'remove a path',
    run: (c) => changes.removeLibraryPath(c, 'lp1'),
    call: 'DELETE /api/v1/library/paths/lp1',
    stale: ['paths', 'jobs', 'activeJob', 'albums', 'album', 'search', 'imageCache', 'external'],
  },
  {
    name: 'start a scan',
    run: (c) => changes.startScan(c, 'lp1', 'quick'),
    call: 'POST /api/v1/library/scan',
    stale: ['paths', 'jobs', 'activeJob'],
  },
  { name: 'add a network root', run: (c) => changes.addNetworkRoot(c, '//nas/music'), call: 'POST /api/v1/fs/network', stale: ['fsRoots'] },
  {
    name: 'purge the cover files',
    run: (c) => changes.purgeImageCache(c),
    call: 'POST /api/v1/library/images/cache/purge',
    stale: ['imageCache'],
  },
  {
    name: 'remove a cover',
    run: (c) => changes.removeCover(c, 'album', 'al1'),
    call: 'DELETE /api/v1/library/album/al1/cover',
    stale: ['paths', 'jobs', 'activeJob', 'albums', 'album', 'search', 'imageCache', 'external'],
  },
  {
    name: 'refresh external data',
    run: (c) => changes.refreshExternal(c, 'album', 'al1'),
    call: 'POST /api/v1/library/album/al1/external/refresh',
    stored: ['external'],
  },
  {
    name: 'metadata configuration',
    run: (c) => changes.setMetadataConfig(c, true, 'me@example.org'),
    call: 'PUT /api/v1/metadata/config',
    stored: ['metadata'],
  },
  { name: 'create a zone', run: (c) => changes.createZone(c, 'Kitchen'), call: 'POST /api/v1/zones', stale: ['zones', 'endpoints'] },
  {
    name: 'bind an endpoint',
    run: (c) => changes.bindEndpoint(c, 'local', 'ep_1'),
    call: 'POST /api/v1/zones/local/endpoints',
    stale: ['zones', 'endpoints'],
  },
  {
    name: 'save an output',
    run: (c) => changes.saveOutput(c, 'ep_1', { device: '' }),
    call: 'PUT /api/v1/endpoints/ep_1/outputs',
    stale: ['zones', 'endpoints', 'outputsEp1'],
  },
  {
    name: 'zone quality',
    run: (c) => changes.setZoneQuality(c, 'local', { mode: 'original' }),
    call: 'PUT /api/v1/zones/local/quality',
    stale: ['queueLocal'],
    stored: ['qualityLocal'],
  },
  {
    name: 'enqueue',
    run: (c) => changes.enqueue(c, 'local', { trackId: 't', position: 'end' }),
    call: 'POST /api/v1/zones/local/queue/items',
    stored: ['queueLocal'],
  },
  {
    name: 'playback command',
    run: (c) => changes.playback(c, 'kitchen', { command: 'pause' }),
    call: 'POST /api/v1/zones/kitchen/playback',
    stored: ['queueKitchen'],
  },
  { name: 'zone DSP', run: (c) => changes.setZoneDsp(c, 'local', {}), call: 'PUT /api/v1/zones/local/dsp', stored: ['dspLocal'] },
  {
    name: 'delete a preset',
    run: (c) => changes.deletePreset(c, 'pr1'),
    call: 'DELETE /api/v1/mixer/presets/pr1',
    stale: ['dspLocal', 'dspKitchen', 'presets'],
  },
  {
    name: 'update a preset',
    run: (c) => changes.updatePreset(c, 'pr1', 'Warm', []),
    call: 'PUT /api/v1/mixer/presets/pr1',
    stale: ['presets'],
  },
  {
    name: 'favorite',
    run: (c) => changes.favorite(c, 'album', 'al1'),
    call: 'PUT /api/v1/library/favorites/album/al1',
    stale: ['annotationAl1', 'favorites'],
  },
  { name: 'rate', run: (c) => changes.rate(c, 'track', 'tr1', 4), call: 'PUT /api/v1/library/ratings/track/tr1', stale: ['annotationTr1'] },
  {
    name: 'add to a playlist',
    run: (c) => changes.addToPlaylist(c, 'p1', ['t1']),
    call: 'POST /api/v1/playlists/p1/items',
    stale: ['playlists', 'playlistP1'],
  },
  {
    name: 'reorder a playlist',
    run: (c) => changes.orderPlaylist(c, 'p2', ['i2', 'i1']),
    call: 'PUT /api/v1/playlists/p2/order',
    stale: ['playlistP2'],
  },
  { name: 'delete a playlist', run: (c) => changes.deletePlaylist(c, 'p1'), call: 'DELETE /api/v1/playlists/p1', stale: ['playlists'] },
];

describe('after a change', () => {
  it.each(cases)('$name', async ({ run, call, stale = [], stored = [] }) => {
    const { seen } = fakeFetch(() => ({ body: ANSWER }));
    const cache = createQueryCache();
    for (const key of Object.values(seeded)) cache.setQueryData(key, { before: true });
    await run(cache);
    expect(`${seen[0].method} ${seen[0].url.pathname}`).toBe(call);
    const names = Object.keys(seeded) as Name[];
    expect(names.filter((n) => cache.getQueryState(seeded[n])?.isInvalidated)).toEqual(names.filter((n) => stale.includes(n)));
    expect(names.filter((n) => (cache.getQueryData(seeded[n]) as { answer?: boolean } | undefined)?.answer === true)).toEqual(
      names.filter((n) => stored.includes(n)),
    );
  });

  it('a queue transfer stores both queue views and marks the zones stale', async () => {
    fakeFetch(() => ({ body: { from: { items: [] }, to: { items: [1] } } }));
    const cache = createQueryCache();
    cache.setQueryData(keys.zones(), []);
    await changes.transferQueue(cache, 'local', 'kitchen');
    expect(cache.getQueryData(keys.queue('local'))).toEqual({ items: [] });
    expect(cache.getQueryData(keys.queue('kitchen'))).toEqual({ items: [1] });
    expect(cache.getQueryState(keys.zones())?.isInvalidated).toBe(true);
  });

  it('a failed change leaves the cache alone', async () => {
    fakeFetch(() => ({ status: 400, body: { error: { code: 'validation.malformed', message: 'x' } } }));
    const cache = createQueryCache();
    cache.setQueryData(keys.zones(), []);
    await expect(changes.createZone(cache, '')).rejects.toMatchObject({ code: 'validation.malformed' });
    expect(cache.getQueryState(keys.zones())?.isInvalidated).toBe(false);
  });

  it('a radio favorite sends its snapshot; other kinds send no body', async () => {
    const { seen } = fakeFetch(() => ({ status: 204 }));
    const cache = createQueryCache();
    const snapshot = { label: 'Jazz FM', codec: 'MP3', bitrate: 128, favicon: null };
    await changes.favorite(cache, 'radio', 'st-1', snapshot);
    await changes.favorite(cache, 'track', 'tr1', snapshot);
    expect(seen[0].body).toEqual(snapshot);
    expect(seen[1].body).toBeUndefined();
  });
});

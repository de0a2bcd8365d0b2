import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { placeMenu } from '../../library/TrackRow';
import { envelope, routeServer } from '../../test/fakeFetch';
import { renderSignedIn } from '../../test/renderWith';
import { AlbumPage, FolderPage } from './DetailPages';
import { HomePage } from './HomePage';
import { ArtistsPage } from './ListPages';
import { SEARCH_DELAY_MS, SearchPage } from './SearchPage';
import { TrackPage } from './TrackPage';

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const server = routeServer;

const track = (id: string, over: object = {}) => ({
  id,
  title: `T ${id}`,
  album: 'A',
  albumId: 'al',
  artist: 'X',
  durationMs: 1000,
  available: true,
  format: { container: 'flac', bitDepth: 16, sampleRate: 44100, decodable: true },
  ...over,
});

describe('search page', () => {
  it('runs no request below three folded characters', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout'] });
    const { seen } = server({});
    renderSignedIn(<SearchPage />, { path: '/search?q=ab' });
    expect(await screen.findByText('Type at least three characters.')).toBeTruthy();
    // Past the typing pause.
    await act(async () => {
      vi.advanceTimersByTime(SEARCH_DELAY_MS);
    });
    expect(seen.filter((r) => r.path === '/api/v1/search')).toHaveLength(0);
  });

  it('searches after the pause and highlights the folded match', async () => {
    const { seen } = server({
      'GET /api/v1/search': () => ({
        body: {
          query: 'ete',
          artists: [],
          albums: [{ album: { id: 'al', title: 'Été indien', artist: 'Joe', trackCount: 2 }, rank: 1 }],
          tracks: [{ track: track('t1', { title: 'Un été' }), rank: 0.5 }],
        },
      }),
    });
    const { container } = renderSignedIn(<SearchPage />, { path: '/search?q=ete' });
    await waitFor(() => expect(container.querySelectorAll('mark')).toHaveLength(2));
    expect([...container.querySelectorAll('mark')].map((m) => m.textContent)).toEqual(['Été', 'été']);
    const request = seen.find((r) => r.path === '/api/v1/search');
    expect(request?.url.searchParams.get('q')).toBe('ete');
    expect(request?.url.searchParams.get('limit')).toBe('20');
  });

  // The hint to add a folder only helps while the library holds nothing.
  it.each([
    ['an empty library', [], true],
    ['a library with albums', [{ id: 'al', title: 'Album', artist: 'X', trackCount: 2 }], false],
  ])('says nothing matches; the scan hint only for %s', async (_name, albums, hint) => {
    server({
      'GET /api/v1/search': () => ({ body: { artists: [], albums: [], tracks: [] } }),
      'GET /api/v1/library/albums': () => ({ body: { items: albums, nextCursor: null } }),
    });
    const { container } = renderSignedIn(<SearchPage />, { path: '/search?q=zzzz' });
    expect(await screen.findByText('Nothing matches “zzzz”.')).toBeTruthy();
    await waitFor(() => expect(container.querySelector('[data-library]')).not.toBeNull());
    expect(screen.queryByText('Add a folder in Settings and start a scan.') !== null).toBe(hint);
  });
});

describe('album page', () => {
  it.each([
    ['one disc', 1, [1, 1], []],
    ['disc total above one', 2, [1, 1], ['Disc 1']],
    ['a track on disc 2', 1, [1, 2], ['Disc 1', 'Disc 2']],
  ])('disc labels: %s', async (_, discTotal, discs, labels) => {
    server({
      'GET /api/v1/library/albums/al': () => ({
        body: { id: 'al', title: 'Album', artist: 'X', artistId: 'ar', discTotal, trackCount: 2 },
      }),
      'GET /api/v1/library/albums/al/tracks': () => ({
        body: discs.map((d, i) => track(`t${i}`, { discNumber: d, trackNumber: i + 1 })),
      }),
      'GET /api/v1/library/annotations/album/al': () => ({ body: { favorited: false, rating: null } }),
    });
    renderSignedIn(<AlbumPage />, { path: '/library/albums/al', pattern: '/library/albums/:albumId' });
    await screen.findAllByTestId('track-row');
    expect(screen.queryAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual(labels);
  });

  // The year stands beside the title once; the meta line adds a date only
  // when it says more. Lengths in the list read as the bar's m:ss.
  it.each([
    ['a year-only date', '2019', ['2019']],
    ['a full date', '2019-03-04', ['2019', 'Mar 4, 2019']],
  ])('the album hero with %s', async (_name, releaseDate, dates) => {
    server({
      'GET /api/v1/library/albums/al': () => ({ body: { id: 'al', title: 'Album', artist: 'X', releaseDate, trackCount: 1 } }),
      'GET /api/v1/library/albums/al/tracks': () => ({ body: [track('t1', { durationMs: 181_000 })] }),
      'GET /api/v1/library/annotations/album/al': () => ({ body: { favorited: false, rating: null } }),
    });
    const { container } = renderSignedIn(<AlbumPage />, { path: '/library/albums/al', pattern: '/library/albums/:albumId' });
    const row = await screen.findByTestId('track-row');
    expect(row.querySelector('.track-duration')?.textContent).toBe('3:01');
    const hero = container.querySelector('.hero')?.textContent ?? '';
    expect(hero.split('2019').length - 1).toBe(dates.length);
    for (const date of dates) expect(hero).toContain(date);
  });

  it('clears the rating when the current star is pressed, sets it otherwise', async () => {
    let rating: number | null = 3;
    const { seen } = server({
      'GET /api/v1/library/albums/al': () => ({ body: { id: 'al', title: 'Album' } }),
      'GET /api/v1/library/albums/al/tracks': () => ({ body: [] }),
      'GET /api/v1/library/annotations/album/al': () => ({ body: { favorited: false, rating } }),
      'PUT /api/v1/library/ratings/album/al': (r) => {
        rating = (r.body as { value: number }).value;
        return { status: 204 };
      },
      'DELETE /api/v1/library/ratings/album/al': () => {
        rating = null;
        return { status: 204 };
      },
    });
    renderSignedIn(<AlbumPage />, { path: '/library/albums/al', pattern: '/library/albums/:albumId' });
    const stars = await screen.findByRole('group', { name: 'Rating' });
    await waitFor(() => expect(within(stars).getByRole('button', { name: 'Rate 3' }).getAttribute('aria-pressed')).toBe('true'));
    fireEvent.click(within(stars).getByRole('button', { name: 'Rate 3' }));
    await waitFor(() => expect(within(stars).getByRole('button', { name: 'Rate 1' }).getAttribute('aria-pressed')).toBe('false'));
    expect(seen.some((r) => r.method === 'DELETE' && r.path === '/api/v1/library/ratings/album/al')).toBe(true);
    fireEvent.click(within(stars).getByRole('button', { name: 'Rate 5' }));
    await waitFor(() => expect(within(stars).getByRole('button', { name: 'Rate 5' }).getAttribute('aria-pressed')).toBe('true'));
    expect(seen.find((r) => r.method === 'PUT')?.body).toEqual({ value: 5 });
  });
});

describe('play buttons go through the player', () => {
  const album = () => ({
    'GET /api/v1/library/albums/al': () => ({ body: { id: 'al', title: 'Album', trackCount: 3 } }),
    'GET /api/v1/library/albums/al/tracks': () => ({
      body: [track('t1', { trackNumber: 1 }), track('t2', { trackNumber: 2, available: false }), track('t3', { trackNumber: 3 })],
    }),
    'GET /api/v1/library/annotations/album/al': () => ({ body: {} }),
    'GET /api/v1/playlists': () => ({ body: [] }),
    'POST /api/v1/zones/local/queue/items': () => ({
      body: { state: { currentItemId: null, positionMs: 0, status: 'stopped' }, items: [] },
    }),
  });
  const nth =
    (name: string, i = 0) =>
    () =>
      fireEvent.click(screen.getAllByRole('button', { name })[i]);
  const inMenu = (name: string) => async () => {
    fireEvent.click(screen.getAllByRole('button', { name: 'Actions' })[0]);
    fireEvent.click(await screen.findByRole('menuitem', { name }));
  };
  it.each([
    [
      'play album: the first available track now replacing the queue, the others next',
      nth('Play album'),
      [
        { trackId: 't1', position: 'now', replace: true, source: 'album' },
        { trackId: 't3', position: 'next', source: 'album' },
      ],
    ],
    [
      'add the album to the queue, in album order',
      nth('Add to queue'),
      [
        { trackId: 't1', position: 'end', source: 'album', view: false },
        { trackId: 't3', position: 'end', source: 'album' },
      ],
    ],
    ['a row plays its track now', nth('Play now'), [{ trackId: 't1', position: 'now', source: 'album' }]],
    ['a row adds its track at the end', nth('Add to queue', 1), [{ trackId: 't1', position: 'end', source: 'album' }]],
    ['the menu plays next', inMenu('Play next'), [{ trackId: 't1', position: 'next', source: 'album' }]],
  ] as const)('%s', async (_, press, want) => {
    const { seen } = server(album());
    renderSignedIn(<AlbumPage />, { path: '/library/albums/al', pattern: '/library/albums/:albumId' });
    await screen.findAllByTestId('track-row');
    await press();
    const sent = () => seen.filter((r) => r.method === 'POST' && r.path === '/api/v1/zones/local/queue/items').map((r) => r.body);
    await waitFor(() => expect(sent()).toEqual(want));
  });

  it('the home hero plays the available tracks of its album', async () => {
    const { seen } = server({
      ...album(),
      'GET /api/v1/library/albums': () => ({ body: { items: [{ id: 'al', title: 'Album', trackCount: 3, cover: null }] } }),
      'GET /api/v1/library/artists': () => ({ body: { items: [] } }),
    });
    renderSignedIn(<HomePage />);
    fireEvent.click(await screen.findByRole('button', { name: 'Play album' }));
    await waitFor(() =>
      expect(seen.filter((r) => r.method === 'POST' && r.path.endsWith('/queue/items')).map((r) => r.body)).toEqual([
        { trackId: 't1', position: 'now', replace: true, source: 'album' },
        { trackId: 't3', position: 'next', source: 'album' },
      ]),
    );
  });

  it('marks the row of the current item as playing', async () => {
    server({
      ...album(),
      'GET /api/v1/zones/local/queue': () => ({
        body: {
          state: { currentItemId: 'q2', positionMs: 0, status: 'paused' },
          items: [
            { id: 'q1', trackId: 't1' },
            { id: 'q2', trackId: 't3' },
          ],
        },
      }),
    });
    renderSignedIn(<AlbumPage />, { path: '/library/albums/al', pattern: '/library/albums/:albumId' });
    await waitFor(() =>
      expect(screen.getAllByTestId('track-row').map((row) => row.classList.contains('playing'))).toEqual([false, false, true]),
    );
  });

  it('stops an album sequence at the first refusal', async () => {
    let calls = 0;
    const { seen } = server({
      ...album(),
      'POST /api/v1/zones/local/queue/items': () => (++calls === 1 ? { status: 409, body: envelope('zone.not_found') } : { body: {} }),
    });
    renderSignedIn(<AlbumPage />, { path: '/library/albums/al', pattern: '/library/albums/:albumId' });
    await screen.findAllByTestId('track-row');
    fireEvent.click(screen.getByRole('button', { name: 'Play album' }));
    await waitFor(() => expect(seen.filter((r) => r.method === 'GET' && r.path === '/api/v1/zones/local/queue').length).toBeGreaterThan(1));
    expect(seen.filter((r) => r.method === 'POST' && r.path.endsWith('/queue/items'))).toHaveLength(1);
  });
});

describe('artists page hero', () => {
  it.each([
    [
      'an artist with a cover is preferred, appearances shown above zero',
      [
        { id: 'a1', name: 'No Picture', albums: 1, tracks: 1, appearances: 0 },
        { id: 'a2', name: 'Pictured', albums: 2, tracks: 9, appearances: 3, cover: { url: '/api/v1/images/i?size=300', id: 'i' } },
      ],
      'Pictured',
      ['2 albums', '9 tracks', '3 appearances'],
    ],
    [
      'without covers any artist may be shown; no appearances badge at zero',
      [{ id: 'a1', name: 'Only One', albums: 1, tracks: 1, appearances: 0 }],
      'Only One',
      ['1 album', '1 track'],
    ],
  ])('%s', async (_, items, name, badges) => {
    server({ 'GET /api/v1/library/artists': () => ({ body: { items } }) });
    renderSignedIn(<ArtistsPage />);
    const hero = await screen.findByTestId('artist-hero');
    expect(within(hero).getByRole('heading').textContent).toBe(name);
    expect([...hero.querySelectorAll('.badge')].map((b) => b.textContent)).toEqual(badges);
    expect(hero.getAttribute('href')).toBe(`/library/artists/${items.find((a) => a.name === name)!.id}`);
  });
});

describe('folder page', () => {
  it('disables play and queue when the subtree has no available track, even with own tracks listed', async () => {
    server({
      'GET /api/v1/library/folders/f': () => ({ body: { id: 'f', name: 'Rock', trackCount: 1, ancestors: [{ id: 'r', name: 'Music' }] } }),
      'GET /api/v1/library/folders/f/subfolders': () => ({ body: [] }),
      'GET /api/v1/library/folders/f/tracks': () => ({ body: [track('t1', { available: false })] }),
      'GET /api/v1/library/annotations/folder/f': () => ({ body: {} }),
    });
    renderSignedIn(<FolderPage />, { path: '/library/folders/f', pattern: '/library/folders/:folderId' });
    expect((await screen.findAllByText('File missing')).length).toBe(1);
    expect((screen.getByRole('button', { name: 'Play folder' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('No subfolders')).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Music' }).getAttribute('href')).toBe('/library/folders/r');
  });
});

describe('track page', () => {
  const page = (technical: object, albumCredits: object[]) => {
    server({
      'GET /api/v1/library/tracks/t1': () => ({ body: track('t1') }),
      'GET /api/v1/library/tracks/t1/technical': () => ({ body: technical }),
      'GET /api/v1/library/tracks/t1/credits': () => ({ body: [] }),
      'GET /api/v1/library/tracks/t1/lyrics': () => ({ status: 404, body: envelope('not_found.route') }),
      'GET /api/v1/library/albums/al/credits': () => ({ body: albumCredits }),
      'GET /api/v1/library/annotations/track/t1': () => ({ body: {} }),
    });
    renderSignedIn(<TrackPage />, { path: '/library/tracks/t1', pattern: '/library/tracks/:trackId' });
  };
  const fact = (label: string) => screen.getByText(label).closest('div')?.querySelector('dd')?.textContent;

  it('shows the file, the sheet offsets, the loudness tags and the album credits', async () => {
    page(
      {
        container: 'flac',
        filePath: '/music/Night Index.flac',
        isVirtual: true,
        startOffsetMs: 65_000,
        endOffsetMs: 190_500,
        rgTrackGainDb: -7.25,
        rgTrackPeak: 0.98765,
        rgAlbumGainDb: 1.04,
        rgAlbumPeak: 0,
      },
      [{ role: 'producer', name: 'Ada', artistId: 'ar1' }],
    );
    await screen.findByText('Loudness tags');
    expect(fact('File')).toBe('/music/Night Index.flac');
    expect(fact('Virtual track (from a CUE sheet)')).toBe('1:05 … 3:10');
    expect(fact('Track gain')).toBe('\u22127.3 dB');
    expect(fact('Track peak')).toBe('0.9877 · \u22120.1 dBFS');
    expect(fact('Album gain')).toBe('+1.0 dB');
    // A silent peak is shown at the floor, not at minus infinity.
    expect(fact('Album peak')).toBe('0.0000 · \u221260.0 dBFS');
    expect(await screen.findByText('Album credits')).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Ada' }).getAttribute('href')).toBe('/library/artists/ar1');
  });

  it('says so when a file has no loudness tags, and leaves out empty album credits', async () => {
    page({ container: 'mp3', isVirtual: false }, []);
    expect(await screen.findByText('No loudness tags in this file')).toBeTruthy();
    expect(screen.queryByText('Virtual track (from a CUE sheet)')).toBeNull();
    expect(screen.queryByText('Album credits')).toBeNull();
  });
});

describe('track menu placement', () => {
  const win = { width: 1000, height: 800 };
  it.each([
    ['below with room', { top: 100, bottom: 120, right: 900 }, { width: 240, height: 240 }, { top: 124, left: 660 }],
    ['above when the room below is short', { top: 700, bottom: 720, right: 900 }, { width: 240, height: 240 }, { top: 456, left: 660 }],
    ['below when it fits above neither', { top: 700, bottom: 720, right: 900 }, { width: 240, height: 900 }, { top: 724, left: 660 }],
    ['kept inside the left edge', { top: 100, bottom: 120, right: 100 }, { width: 240, height: 240 }, { top: 124, left: 8 }],
    ['kept inside the right edge', { top: 100, bottom: 120, right: 1200 }, { width: 240, height: 240 }, { top: 124, left: 752 }],
  ])('%s', (_, button, menu, want) => {
    expect(placeMenu(button, menu, win)).toEqual(want);
  });
});

void act;

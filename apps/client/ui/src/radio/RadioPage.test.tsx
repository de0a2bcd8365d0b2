import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { keys } from '../api/keys';
import { routeServer, type SeenRequest } from '../test/fakeFetch';
import { renderSignedIn } from '../test/renderWith';
import { RadioBar } from './RadioBar';
import { RadioPage } from './RadioPage';
import { radioPlayer } from './radioPlayer';

afterEach(() => {
  radioPlayer.stop();
  vi.unstubAllGlobals();
});

const station = (i: number, over: object = {}) => ({
  stationUuid: `uuid-${i}`,
  name: `Station ${i}`,
  favicon: `https://img.example/${i}.png`,
  codec: 'MP3',
  bitrate: 128,
  tags: 'jazz,blues',
  country: 'Austria',
  ...over,
});

const queueView = (status: string) => ({
  state: { currentItemId: 'i1', positionMs: 0, status, repeat: 'off', shuffle: false },
  items: [{ id: 'i1', trackId: 't1', title: 'Song', durationMs: 60_000 }],
});

// A directory of `total` stations served 14 at a time, with the zone in `status`.
function serve(total: number, status = 'paused') {
  return routeServer({
    'GET /api/v1/library/radio/stations': (r: SeenRequest) => {
      const offset = Number(r.url.searchParams.get('offset'));
      const limit = Number(r.url.searchParams.get('limit'));
      const count = Math.max(0, Math.min(limit, total - offset));
      return {
        body: {
          stations: Array.from({ length: count }, (_, i) =>
            station(offset + i, offset + i === 1 ? { favicon: 'http://img.example/plain.png', name: '<b>Bold</b>' } : {}),
          ),
          total,
          partial: false,
          nextOffset: null,
        },
      };
    },
    'GET /api/v1/library/radio/tags': () => ({ body: [{ name: 'jazz', stationCount: 4 }] }),
    'GET /api/v1/library/radio/countries': () => ({ body: [{ name: 'Austria', stationCount: 2 }] }),
    'GET /api/v1/me/favorites': () => ({
      body: { radios: [{ stationUuid: 'uuid-2', name: 'Station 2' }], albums: [], artists: [], tracks: [], folders: [], recent: [] },
    }),
    'GET /api/v1/zones/local/queue': () => ({ body: queueView(status) }),
    'POST /api/v1/zones/local/playback': () => ({ body: queueView('paused') }),
    'POST /api/v1/media-token': () => ({ body: { token: 'a.b.c', expiresAt: '2099-01-01T00:00:00Z' } }),
  });
}

const offsets = (seen: SeenRequest[]) =>
  seen.filter((r) => r.path === '/api/v1/library/radio/stations').map((r) => Number(r.url.searchParams.get('offset')));

function Screen() {
  return (
    <>
      <RadioPage />
      <RadioBar />
    </>
  );
}

describe('radio page', () => {
  it('pages 14 stations at a time up to the total', async () => {
    const { seen } = serve(30);
    renderSignedIn(<Screen />);
    await screen.findByText('Station 13');
    expect(screen.getAllByTestId('station-card')).toHaveLength(14);
    fireEvent.click(screen.getByRole('button', { name: 'Show more' }));
    await screen.findByText('Station 27');
    fireEvent.click(screen.getByRole('button', { name: 'Show more' }));
    await screen.findByText('Station 29');
    expect(screen.queryByRole('button', { name: 'Show more' })).toBeNull();
    expect(offsets(seen)).toEqual([0, 14, 28]);
    expect(seen.find((r) => r.path.endsWith('/stations'))!.url.searchParams.get('limit')).toBe('14');
  });

  it('shows directory texts as text and loads no http favicon', async () => {
    serve(3);
    renderSignedIn(<Screen />);
    const card = (await screen.findByText('<b>Bold</b>')).closest('article')!;
    expect(card.querySelector('b')).toBeNull();
    expect(
      within(card as HTMLElement)
        .getByTestId('station-image')
        .getAttribute('src'),
    ).not.toContain('img.example');
    const other = screen.getByText('Station 0').closest('article')!;
    expect(
      within(other as HTMLElement)
        .getByTestId('station-image')
        .getAttribute('src'),
    ).toBe('https://img.example/0.png');
    expect(
      within(screen.getByText('Station 2').closest('article') as HTMLElement).getByRole('button', { name: 'Remove from favorites' }),
    ).toBeTruthy();
  });

  it('a filter change starts again at offset 0 with the filter in the query', async () => {
    const { seen } = serve(30);
    renderSignedIn(<Screen />);
    await screen.findByText('Station 13');
    fireEvent.click(await screen.findByRole('button', { name: 'jazz' }));
    fireEvent.change(screen.getByRole('slider', { name: 'Min bitrate' }), { target: { value: '1' } });
    await waitFor(() => expect(seen.filter((r) => r.url.searchParams.get('bitrateMin') === '128')).toHaveLength(1));
    const last = seen.filter((r) => r.path.endsWith('/stations')).at(-1)!;
    expect(Object.fromEntries(last.url.searchParams)).toEqual({ tag: 'jazz', sort: 'votes', bitrateMin: '128', offset: '0', limit: '14' });
  });

  it('playing a station pauses the playing zone, plays through the proxy, and the zone starting again stops it', async () => {
    const { seen } = serve(3, 'playing');
    const { cache } = renderSignedIn(<Screen />);
    await waitFor(() => expect(seen.some((r) => r.path === '/api/v1/zones/local/queue')).toBe(true));
    fireEvent.click(await screen.findByRole('button', { name: 'Play: Station 0' }));
    const bar = await screen.findByRole('region', { name: 'Radio' });
    expect(within(bar).getByText('Station 0')).toBeTruthy();
    const pause = seen.findIndex((r) => r.path === '/api/v1/zones/local/playback');
    expect(seen[pause].body).toEqual({ command: 'pause' });
    const audio = await waitFor(() => {
      const el = document.querySelector<HTMLAudioElement>('audio[data-player="radio"]');
      expect(el?.src).toContain('/api/v1/radio/uuid-0/stream');
      return el!;
    });
    expect(new URL(audio.src).searchParams.get('mt')).toBe('a.b.c');
    // On air only once the element plays.
    expect(screen.queryByText('The station is on air - controls are in the player bar at the bottom.')).toBeNull();
    act(() => void audio.dispatchEvent(new Event('playing')));
    expect(screen.getByText('The station is on air - controls are in the player bar at the bottom.')).toBeTruthy();
    act(() => void audio.dispatchEvent(new Event('error')));
    expect(screen.queryByText('The station is on air - controls are in the player bar at the bottom.')).toBeNull();
    expect(screen.getByRole('alert').textContent).toContain('“Station 0” does not play');

    act(() => cache.setQueryData(keys.queue('local'), queueView('playing')));
    await waitFor(() => expect(screen.queryByRole('region', { name: 'Radio' })).toBeNull());
  });
});

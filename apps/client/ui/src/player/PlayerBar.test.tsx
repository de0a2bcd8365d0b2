import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createQueryCache } from '../api/cache';
import { dispatchEvent } from '../events/dispatch';
import { I18nProvider } from '../i18n/I18nProvider';
import { storage } from '../storage';
import { fakeFetch, type SeenRequest } from '../test/fakeFetch';
import { PowerOffConfirm } from '../zones/PowerOffConfirm';
import { selectedZone } from '../zones/selectedZone';
import { ZonePicker } from '../zones/ZonePicker';
import { PlayerBar, SEEK_SETTLE_MS } from './PlayerBar';
import { PlayerProvider, usePlayer } from './PlayerProvider';
import { QueuePanel } from './QueuePanel';
import { BrowserBackend } from './browserBackend';

const SERVER = 'http://127.0.0.1:22050';
const TWO_ZONES = [
  { id: 'local', name: 'Here', kind: 'local', endpoints: [] },
  { id: 'kitchen', name: 'Kitchen', kind: 'network', endpoints: [] },
];

function queueView(durationMs: number, state: object = {}) {
  return {
    state: { currentItemId: 'i1', positionMs: 0, status: 'paused', repeat: 'off', shuffle: false, ...state },
    items: [
      { id: 'i1', trackId: 't1', title: 'First', artist: 'Ana', durationMs, quality: { mode: 'original' } },
      { id: 'i2', trackId: 't2', title: 'Second', artist: 'Ana', durationMs: 61_000 },
    ],
  };
}

function serve(options: { durationMs?: number; zones?: unknown[]; state?: object } = {}) {
  return fakeFetch((r: SeenRequest) => {
    if (r.path.endsWith('/queue') && r.method === 'GET') return { body: queueView(options.durationMs ?? 200_000, options.state) };
    if (r.path.endsWith('/playback')) return { body: queueView(options.durationMs ?? 200_000) };
    if (r.path === '/api/v1/zones') return { body: options.zones ?? [{ id: 'local', name: 'Here', kind: 'local', endpoints: [] }] };
    if (r.path === '/api/v1/media-token') return { body: { token: 'a.b.c', expiresAt: '2099-01-01T00:00:00Z' } };
    return { status: 404, body: { error: { code: 'not_found.route', message: '' } } };
  });
}

function Probe() {
  const player = usePlayer();
  return <span data-testid="zone">{player.zone}</span>;
}

function mount(children: React.ReactNode) {
  const audio = document.createElement('audio');
  audio.load = () => undefined;
  audio.play = async () => undefined;
  audio.pause = () => undefined;
  const cache = createQueryCache();
  render(
    <QueryClientProvider client={cache}>
      <I18nProvider>
        <PlayerProvider backendFactory={() => new BrowserBackend(audio, { needsRefresh: () => false, renew: async () => undefined })}>
          {children}
        </PlayerProvider>
      </I18nProvider>
    </QueryClientProvider>,
  );
  return { audio, cache };
}

beforeEach(() => {
  storage.setServer(SERVER);
  storage.setToken('tok');
  selectedZone.reset();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the player bar', () => {
  it('sends one seek once the drag has settled for 120 ms', async () => {
    const { seen } = serve();
    mount(<PlayerBar />);
    const slider = await screen.findByRole('slider', { name: 'Position' });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    for (const value of [1000, 2000, 3000, 4000]) {
      fireEvent.change(slider, { target: { value: String(value) } });
      act(() => {
        vi.advanceTimersByTime(50);
      });
    }
    const seeks = () => seen.filter((r) => r.path.endsWith('/playback') && (r.body as { command: string }).command === 'seek');
    expect(seeks()).toHaveLength(0);
    act(() => {
      vi.advanceTimersByTime(SEEK_SETTLE_MS);
    });
    vi.useRealTimers();
    await waitFor(() => expect(seeks()).toHaveLength(1));
    expect(seeks()[0].body).toEqual({ command: 'seek', positionMs: 4000 });
  });

  it('releasing the pointer sends the seek at once', async () => {
    const { seen } = serve();
    mount(<PlayerBar />);
    const slider = await screen.findByRole('slider', { name: 'Position' });
    fireEvent.change(slider, { target: { value: '7000' } });
    fireEvent.pointerUp(slider);
    await waitFor(() =>
      expect(seen.filter((r) => r.path.endsWith('/playback')).map((r) => r.body)).toEqual([{ command: 'seek', positionMs: 7000 }]),
    );
  });

  it('disables the seek slider without a duration', async () => {
    serve({ durationMs: 0 });
    mount(<PlayerBar />);
    expect(((await screen.findByRole('slider', { name: 'Position' })) as HTMLInputElement).disabled).toBe(true);
  });

  it('shows the title, the artist and the route; play asks the server', async () => {
    const { seen } = serve();
    mount(<PlayerBar />);
    expect(await screen.findByText('First')).toBeTruthy();
    expect(screen.getByText('Original')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Play' }));
    await waitFor(() =>
      expect(seen.filter((r) => r.path === '/api/v1/zones/local/playback').map((r) => r.body)).toEqual([{ command: 'play' }]),
    );
  });
});

describe('the queue panel', () => {
  it('lists the items with the upcoming divider; a click plays the item', async () => {
    const { seen } = serve({
      zones: [
        { id: 'local', name: 'Here', kind: 'local', endpoints: [{ id: 'e1' }] },
        { id: 'kitchen', name: 'Kitchen', kind: 'network', endpoints: [] },
      ],
    });
    mount(<QueuePanel />);
    expect(await screen.findByText('Up next')).toBeTruthy();
    expect(await screen.findByRole('option', { name: 'Kitchen — no output' })).toBeTruthy();
    fireEvent.click(screen.getByText('Second'));
    await waitFor(() =>
      expect(seen.filter((r) => r.path.endsWith('/playback')).map((r) => r.body)).toEqual([{ command: 'play', itemId: 'i2' }]),
    );
  });

  // Under shuffle the server picks the next item only as it steps, so the
  // stored neighbour is no promise of what plays next.
  it.each([
    { name: 'the stored neighbour', state: {}, before: 'Second' },
    { name: 'none under shuffle', state: { shuffle: true }, before: null },
    { name: 'none after the last item', state: { currentItemId: 'i2' }, before: null },
    { name: 'the first again under repeat all', state: { currentItemId: 'i2', repeat: 'all' }, before: 'First' },
  ])('the upcoming divider stands before what a step plays: $name', async ({ state, before }) => {
    serve({ state });
    mount(<QueuePanel />);
    await screen.findAllByText('Second');
    const divider = screen.queryByText('Up next');
    expect(divider?.parentElement?.querySelector('.title')?.textContent ?? null).toBe(before);
  });
});

describe('the zone picker', () => {
  it.each([
    { zones: [{ id: 'local', name: 'Here', kind: 'local', endpoints: [] }], shown: false },
    { zones: TWO_ZONES, shown: true },
  ])('is shown only with two zones or more ($zones.length)', async ({ zones, shown }) => {
    const { seen } = serve({ zones });
    mount(<ZonePicker />);
    await waitFor(() => expect(seen.some((r) => r.path === '/api/v1/zones')).toBe(true));
    await waitFor(() => expect(screen.queryByRole('combobox') !== null).toBe(shown));
  });

  it('choosing a zone switches the followed queue and is stored', async () => {
    const { seen } = serve({ zones: TWO_ZONES });
    mount(
      <>
        <ZonePicker />
        <Probe />
      </>,
    );
    fireEvent.change(await screen.findByRole('combobox'), { target: { value: 'kitchen' } });
    await waitFor(() => expect(screen.getByTestId('zone').textContent).toBe('kitchen'));
    expect(storage.zone()).toBe('kitchen');
    await waitFor(() => expect(seen.some((r) => r.path === '/api/v1/zones/kitchen/queue')).toBe(true));
  });

  it('a stored zone that no longer exists shows local while the window keeps following it', async () => {
    storage.setZone('gone');
    selectedZone.reset();
    const { seen } = serve({ zones: TWO_ZONES });
    mount(
      <>
        <ZonePicker />
        <Probe />
      </>,
    );
    expect(((await screen.findByRole('combobox')) as HTMLSelectElement).value).toBe('local');
    expect(screen.getByTestId('zone').textContent).toBe('gone');
    expect(seen.some((r) => r.path === '/api/v1/zones/gone/queue')).toBe(true);
  });
});

describe('the power-off confirmation', () => {
  it.each([
    { name: 'runs when the countdown ends', cancel: false, confirmed: 1 },
    { name: 'does nothing once cancelled', cancel: true, confirmed: 0 },
  ])('$name', async ({ cancel, confirmed }) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const onConfirm = vi.fn();
    let open = true;
    const onCancel = () => {
      open = false;
    };
    const { rerender } = render(
      <I18nProvider>{open && <PowerOffConfirm seconds={3} onConfirm={onConfirm} onCancel={onCancel} />}</I18nProvider>,
    );
    expect(screen.getByText('Powering off in 3 seconds')).toBeTruthy();
    if (cancel) {
      fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
      rerender(<I18nProvider>{open && <PowerOffConfirm seconds={3} onConfirm={onConfirm} onCancel={onCancel} />}</I18nProvider>);
    }
    for (let i = 0; i < 4; i += 1) {
      act(() => {
        vi.advanceTimersByTime(1000);
      });
    }
    expect(onConfirm).toHaveBeenCalledTimes(confirmed);
  });
});

describe('queue changes', () => {
  // The run the button started, to wait for its end.
  let played: Promise<void> | undefined;
  function Album({ ids }: { ids: string[] }) {
    const player = usePlayer();
    return (
      <button type="button" onClick={() => (played = player.playAlbum(ids))}>
        album
      </button>
    );
  }

  it.each([
    {
      name: 'the first now with replace, the rest next, in order',
      ids: ['a', 'b', 'c'],
      failOn: null as string | null,
      // the view only with the first (playing starts) and the last
      reads: 1,
      sent: [
        { trackId: 'a', position: 'now', replace: true, source: 'album' },
        { trackId: 'b', position: 'next', source: 'album', view: false },
        { trackId: 'c', position: 'next', source: 'album' },
      ],
    },
    {
      name: 'a failure ends the sequence',
      ids: ['a', 'b', 'c'],
      failOn: 'b',
      // the view as the failure left it
      reads: 2,
      sent: [
        { trackId: 'a', position: 'now', replace: true, source: 'album' },
        { trackId: 'b', position: 'next', source: 'album', view: false },
      ],
    },
    {
      name: 'a single track asks for its view',
      ids: ['a'],
      failOn: null,
      reads: 1,
      sent: [{ trackId: 'a', position: 'now', replace: true, source: 'album' }],
    },
    { name: 'an empty album sends nothing', ids: [], failOn: null, reads: 1, sent: [] },
  ])('play album: $name', async ({ ids, failOn, reads, sent }) => {
    const { seen } = fakeFetch((r: SeenRequest) => {
      if (r.path.endsWith('/queue/items')) {
        if ((r.body as { trackId: string }).trackId === failOn)
          return { status: 500, body: { error: { code: 'internal.database', message: '' } } };
        if ((r.body as { view?: boolean }).view === false) return { body: { itemId: 'qu_x' } };
        return { body: queueView(1000) };
      }
      if (r.path.endsWith('/queue')) return { body: queueView(1000) };
      return { body: [] };
    });
    const { cache } = mount(<Album ids={ids} />);
    fireEvent.click(screen.getByRole('button', { name: 'album' }));
    const posted = () => seen.filter((r) => r.path === '/api/v1/zones/local/queue/items').map((r) => r.body);
    // The run's end, and then no read left on its way.
    await act(async () => {
      await played;
    });
    await waitFor(() => expect(cache.isFetching()).toBe(0));
    expect(posted()).toEqual(sent);
    expect(seen.filter((r) => r.method === 'GET' && r.path === '/api/v1/zones/local/queue')).toHaveLength(reads);
  });

  // Every addition publishes both queue events, which mark the view stale;
  // while the run goes on none of them may read the view again: the run's
  // last answer is the view. An addition's events may come before its
  // answer, even before the page has drawn the run's start, or after it,
  // while the next request is on its way.
  it.each([
    { name: 'play album, events before each answer', run: 'playAlbum', late: false },
    { name: 'play album, events after each answer', run: 'playAlbum', late: true },
    { name: 'add to end, events before each answer', run: 'addAlbumToEnd', late: false },
    { name: 'add to end, events after each answer', run: 'addAlbumToEnd', late: true },
  ] as const)('events during a run of additions read no view: $name', async ({ run, late }) => {
    const ids = Array.from({ length: 12 }, (_, i) => `t${i}`);
    let cache: QueryClient | null = null;
    const publish = () => {
      for (const topic of ['queue.updated', 'playback.state.updated'])
        dispatchEvent({ topic, payload: { zoneId: 'local' } }, { cache: cache!, selectedZone: 'local' });
    };
    const reads = () => seen.filter((r) => r.method === 'GET' && r.path === '/api/v1/zones/local/queue').length;
    const readsAtPost: number[] = [];
    let posts = 0;
    const { seen } = fakeFetch((r: SeenRequest) => {
      if (r.path.endsWith('/queue/items')) {
        readsAtPost.push(reads());
        if (late && posts > 0) publish();
        posts += 1;
        if (!late) publish();
        if ((r.body as { view?: boolean }).view === false) return { body: { itemId: `qu_${posts}` } };
        return { body: queueView(1000) };
      }
      if (r.path.endsWith('/queue')) return { body: queueView(1000) };
      return { body: [] };
    });
    let finished: Promise<void> | undefined;
    function Run() {
      const player = usePlayer();
      return (
        <button type="button" onClick={() => (finished = player[run](ids))}>
          run
        </button>
      );
    }
    cache = mount(<Run />).cache;
    await waitFor(() => expect(reads()).toBe(1));
    fireEvent.click(screen.getByRole('button', { name: 'run' }));
    // The run's end, and then no read left on its way.
    await act(async () => {
      await finished;
    });
    await waitFor(() => expect(cache!.isFetching()).toBe(0));
    expect(posts).toBe(ids.length);
    expect(readsAtPost).toEqual(ids.map(() => 1));
    expect(reads()).toBe(1);
  });

  // What the server publishes for each addition: its item, and the player
  // state at "now". Those of an addition may come after its answer, and
  // those of the last after the run has ended. The run's last answer is the
  // view: its own events read none, while another client's change still
  // does.
  it.each([
    { name: 'play album', run: 'playAlbum', other: false, reads: 1 },
    { name: 'add to end', run: 'addAlbumToEnd', other: false, reads: 1 },
    { name: 'play album, then another client removes an item', run: 'playAlbum', other: true, reads: 2 },
  ] as const)('a run of additions ends in one view read, its events after its answers: $name', async ({ run, other, reads: expected }) => {
    const ids = ['t0', 't1', 't2', 't3'];
    let cache: QueryClient | null = null;
    const waiting: { topic: string; payload: object }[] = [];
    const deliver = () => {
      for (const event of waiting.splice(0)) dispatchEvent(event, { cache: cache!, selectedZone: 'local' });
    };
    const reads = () => seen.filter((r) => r.method === 'GET' && r.path === '/api/v1/zones/local/queue').length;
    let posts = 0;
    const { seen } = fakeFetch((r: SeenRequest) => {
      if (r.path.endsWith('/queue/items')) {
        deliver();
        posts += 1;
        const body = r.body as { position: string; view?: boolean };
        const itemId = `qu_${posts}`;
        waiting.push({ topic: 'queue.updated', payload: { zoneId: 'local', itemId } });
        if (body.position === 'now') waiting.push({ topic: 'playback.state.updated', payload: { zoneId: 'local' } });
        if (body.view === false) return { body: { itemId } };
        return { body: queueView(1000) };
      }
      if (r.path.endsWith('/queue')) return { body: queueView(1000) };
      return { body: [] };
    });
    let finished: Promise<void> | undefined;
    function Run() {
      const player = usePlayer();
      return (
        <button type="button" onClick={() => (finished = player[run](ids))}>
          run
        </button>
      );
    }
    cache = mount(<Run />).cache;
    await waitFor(() => expect(reads()).toBe(1));
    fireEvent.click(screen.getByRole('button', { name: 'run' }));
    await act(async () => {
      await finished;
    });
    expect(posts).toBe(ids.length);
    act(() => {
      deliver();
      if (other)
        dispatchEvent({ topic: 'queue.updated', payload: { zoneId: 'local', itemId: 'qu_1' } }, { cache: cache!, selectedZone: 'local' });
    });
    // The reads the events asked for have been answered.
    await waitFor(() => expect(cache!.isFetching()).toBe(0));
    expect(reads()).toBe(expected);
  });
});

// The server leaves a zone with no current item when that item is removed.
describe('removing the current item', () => {
  function removingServer(status: string) {
    let view: { state: object; items: object[] } = queueView(60_000, { status });
    return fakeFetch((r: SeenRequest) => {
      if (r.path === '/api/v1/zones/local/queue/items/i1' && r.method === 'DELETE') {
        view = { state: { ...view.state, currentItemId: null }, items: view.items.slice(1) };
        return { body: view };
      }
      if (r.path.endsWith('/queue') && r.method === 'GET') return { body: view };
      if (r.path.endsWith('/playback')) {
        const body = r.body as { command: string; itemId?: string };
        if (body.command === 'play') view = { ...view, state: { ...view.state, currentItemId: body.itemId ?? 'i2', status: 'playing' } };
        return { body: view };
      }
      if (r.path === '/api/v1/zones') return { body: [{ id: 'local', name: 'Here', kind: 'local', endpoints: [] }] };
      if (r.path === '/api/v1/media-token') return { body: { token: 'a.b.c', expiresAt: '2099-01-01T00:00:00Z' } };
      return { status: 404, body: { error: { code: 'not_found.route', message: '' } } };
    });
  }

  function RemoveFirst() {
    const player = usePlayer();
    return (
      <button type="button" onClick={() => void player.remove('i1')}>
        remove first
      </button>
    );
  }

  it('while it plays, the next item plays in its place', async () => {
    const { seen } = removingServer('playing');
    mount(
      <>
        <PlayerBar />
        <RemoveFirst />
      </>,
    );
    await screen.findByText('First');
    fireEvent.click(screen.getByRole('button', { name: 'remove first' }));
    await waitFor(() =>
      expect(seen.filter((r) => r.path.endsWith('/playback')).map((r) => r.body)).toContainEqual({ command: 'play', itemId: 'i2' }),
    );
    expect(await screen.findByText('Second')).toBeTruthy();
    expect(screen.queryByText('Untitled track')).toBeNull();
  });

  it('while paused, the bar shows the queue waiting and Play starts it', async () => {
    const { seen } = removingServer('paused');
    mount(
      <>
        <PlayerBar />
        <RemoveFirst />
      </>,
    );
    await screen.findByText('First');
    fireEvent.click(screen.getByRole('button', { name: 'remove first' }));
    expect(await screen.findByText('Nothing is playing')).toBeTruthy();
    expect(screen.getByText('1 track in the queue')).toBeTruthy();
    expect(screen.queryByText('Untitled track')).toBeNull();
    expect(screen.queryByText('0:00')).toBeNull();
    const play = screen.getByRole('button', { name: 'Play' }) as HTMLButtonElement;
    expect(play.disabled).toBe(false);
    expect(seen.filter((r) => r.path.endsWith('/playback'))).toHaveLength(0);
    fireEvent.click(play);
    await waitFor(() => expect(seen.filter((r) => r.path.endsWith('/playback')).map((r) => r.body)).toEqual([{ command: 'play' }]));
  });
});

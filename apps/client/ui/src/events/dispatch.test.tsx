import { QueryClientProvider } from '@tanstack/react-query';
import { act, render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { createQueryCache } from '../api/cache';
import { keys } from '../api/keys';
import { storage } from '../storage';
import type { ChannelEnv, ChannelStatus } from './channel';
import { dispatchEvent, radioListeners } from './dispatch';
import { useEventChannel } from './useEventChannel';

// A cache holding one read under every kind of key, so each case can name
// exactly which reads an event marks stale.
const seeded = {
  session: keys.session(),
  paths: keys.libraryPaths(),
  jobs: keys.scanJobs(10),
  activeJob: keys.activeJob(),
  artists: keys.artists(false),
  album: keys.album('al1', false),
  track: keys.track('t1'),
  folder: keys.folder('f1'),
  search: keys.search('bach', null, 20, false),
  fsRoots: keys.fsRoots(),
  fsDir: keys.fsDirectory('/music'),
  queueLocal: keys.queue('local'),
  queueKitchen: keys.queue('kitchen'),
  zones: keys.zones(),
  endpoints: keys.endpoints(),
  qualityLocal: keys.zoneQuality('local'),
  outputsEp1: keys.endpointOutputs('ep_1'),
  outputsEp2: keys.endpointOutputs('ep_2'),
  dspLocal: keys.zoneDsp('local'),
  dspKitchen: keys.zoneDsp('kitchen'),
  presets: keys.presets(),
  favorites: keys.favorites(),
  radioTags: keys.radioTags(),
} as const;
type Seeded = keyof typeof seeded;

function seededCache() {
  const cache = createQueryCache();
  for (const key of Object.values(seeded)) cache.setQueryData(key, { v: 1 });
  return cache;
}

function staleNames(cache: ReturnType<typeof createQueryCache>): Seeded[] {
  return (Object.keys(seeded) as Seeded[]).filter((name) => cache.getQueryState(seeded[name])?.isInvalidated);
}

describe('dispatch by topic', () => {
  const cases: Array<{ topic: string; payload: unknown; stale: Seeded[] }> = [
    { topic: 'queue.updated', payload: { zoneId: 'kitchen' }, stale: ['queueKitchen'] },
    { topic: 'playback.state.updated', payload: { zoneId: 'local' }, stale: ['queueLocal'] },
    { topic: 'endpoint.updated', payload: { endpointId: 'ep_2' }, stale: ['zones', 'endpoints', 'outputsEp2'] },
    { topic: 'endpoint.updated', payload: {}, stale: ['zones', 'endpoints'] },
    { topic: 'zone.updated', payload: { zoneId: 'kitchen' }, stale: ['zones', 'endpoints', 'dspKitchen'] },
    { topic: 'zone.updated', payload: null, stale: ['zones', 'endpoints'] },
    { topic: 'fs.updated', payload: {}, stale: ['fsRoots'] },
    {
      topic: 'library.updated',
      payload: {},
      stale: ['paths', 'jobs', 'activeJob', 'artists', 'album', 'track', 'folder', 'search'],
    },
    {
      topic: 'something.new',
      payload: {},
      stale: ['paths', 'jobs', 'activeJob', 'artists', 'album', 'track', 'folder', 'search'],
    },
    { topic: 'scan.progress', payload: { phase: 'probing', filesSeen: 3, finished: false }, stale: [] },
    { topic: 'scan.progress', payload: { phase: 'folders', finished: true }, stale: ['paths', 'jobs', 'activeJob'] },
    { topic: 'radio.updated', payload: { zoneId: 'local', station: null }, stale: [] },
    { topic: 'power.off', payload: { zoneId: 'local' }, stale: [] },
  ];
  it.each(cases)('$topic $payload', ({ topic, payload, stale }) => {
    const cache = seededCache();
    dispatchEvent({ topic, payload }, { cache, selectedZone: 'local' });
    expect(staleNames(cache)).toEqual(stale);
  });

  it('scan progress is stored, and a finished payload leaves none stored', () => {
    const cache = seededCache();
    const ctx = { cache, selectedZone: 'local' };
    dispatchEvent({ topic: 'scan.progress', payload: { phase: 'walking', filesSeen: 1 } }, ctx);
    dispatchEvent({ topic: 'scan.progress', payload: { phase: 'probing', filesSeen: 9 } }, ctx);
    expect(cache.getQueryData(keys.scanProgress())).toEqual({ phase: 'probing', filesSeen: 9 });
    dispatchEvent({ topic: 'scan.progress', payload: { phase: 'folders', finished: true } }, ctx);
    expect(cache.getQueryData(keys.scanProgress()) ?? undefined).toBeUndefined();
  });

  it('power.off powers off only for the selected zone, and only where the command exists', () => {
    const cache = seededCache();
    const powerOff = vi.fn();
    dispatchEvent({ topic: 'power.off', payload: { zoneId: 'kitchen' } }, { cache, selectedZone: 'local', powerOff });
    expect(powerOff).not.toHaveBeenCalled();
    dispatchEvent({ topic: 'power.off', payload: { zoneId: 'local' } }, { cache, selectedZone: 'local', powerOff });
    expect(powerOff).toHaveBeenCalledTimes(1);
    // browser mode: no command, nothing happens
    expect(() => dispatchEvent({ topic: 'power.off', payload: { zoneId: 'local' } }, { cache, selectedZone: 'local' })).not.toThrow();
  });

  it('radio changes reach every listener until it unsubscribes', () => {
    const cache = seededCache();
    const a = vi.fn();
    const b = vi.fn();
    const offA = radioListeners.subscribe(a);
    const offB = radioListeners.subscribe(b);
    const station = { stationUuid: 's1', name: 'Jazz' };
    dispatchEvent({ topic: 'radio.updated', payload: { zoneId: 'local', station } }, { cache, selectedZone: 'local' });
    offA();
    dispatchEvent({ topic: 'radio.updated', payload: { zoneId: 'local', station: null } }, { cache, selectedZone: 'local' });
    offB();
    expect(a.mock.calls).toEqual([[{ zoneId: 'local', station }]]);
    expect(b.mock.calls).toEqual([[{ zoneId: 'local', station }], [{ zoneId: 'local', station: undefined }]]);
  });
});

describe('resynchronising after a reconnect', () => {
  function mount() {
    storage.setServer('http://127.0.0.1:1');
    storage.setToken('tok');
    const cache = seededCache();
    const sockets: Array<{ onopen?: () => void; onclose?: () => void; close: () => void }> = [];
    const timers: Array<() => void> = [];
    const env: ChannelEnv = {
      openSocket: () => {
        const s = { close: () => {} } as (typeof sockets)[number];
        sockets.push(s);
        return s as unknown as WebSocket;
      },
      setTimer: (run) => timers.push(run),
      clearTimer: () => {},
      warn: () => {},
    };
    const seen: ChannelStatus[] = [];
    function Probe() {
      seen.push(useEventChannel({ enabled: true, selectedZone: 'local', env }));
      return null;
    }
    render(
      <QueryClientProvider client={cache}>
        <Probe />
      </QueryClientProvider>,
    );
    return { cache, sockets, timers, seen };
  }

  it('the first open after offline marks nothing; an open after retrying marks every read stale', () => {
    const { cache, sockets, timers, seen } = mount();
    act(() => sockets[0].onopen!());
    expect(staleNames(cache)).toEqual([]);
    act(() => sockets[0].onclose!());
    act(() => timers[0]());
    act(() => sockets[1].onopen!());
    expect(staleNames(cache)).toEqual(Object.keys(seeded));
    expect(seen.at(-1)).toBe('open');
    expect(seen).toContain('retrying');
  });
});

describe('scan progress read', () => {
  it('shows what the events stored and nothing once the scan finished', async () => {
    const { renderHook: hook, act: run, waitFor } = await import('@testing-library/react');
    const { useScanProgress } = await import('./scanProgress');
    const cache = seededCache();
    const { result } = hook(() => useScanProgress(), {
      wrapper: ({ children }) => <QueryClientProvider client={cache}>{children}</QueryClientProvider>,
    });
    expect(result.current).toBeUndefined();
    run(() => dispatchEvent({ topic: 'scan.progress', payload: { phase: 'probing', filesSeen: 4 } }, { cache, selectedZone: 'local' }));
    await waitFor(() => expect(result.current).toEqual({ phase: 'probing', filesSeen: 4 }));
    run(() => dispatchEvent({ topic: 'scan.progress', payload: { finished: true } }, { cache, selectedZone: 'local' }));
    await waitFor(() => expect(result.current).toBeUndefined());
  });
});

import { QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createQueryCache } from '../api/cache';
import { keys } from '../api/keys';
import { I18nProvider } from '../i18n/I18nProvider';
import { BrowserBackend } from '../player/browserBackend';
import { PlayerProvider } from '../player/PlayerProvider';
import type { EndpointStatus, PlayerBackend } from '../player/types';
import { SessionProvider } from '../session/SessionProvider';
import { AppShell } from '../shell/AppShell';
import { storage, type VisualizerStyle } from '../storage';
import { routeServer } from '../test/fakeFetch';
import { VisualizerProvider } from '../theme/VisualizerProvider';
import { selectedZone } from '../zones/selectedZone';
import { MemoryRouter, Route, Routes } from 'react-router-dom';

afterEach(() => {
  vi.unstubAllGlobals();
});

const queueView = (status: string) => ({
  state: { currentItemId: 'i1', positionMs: 0, status, repeat: 'off', shuffle: false },
  items: [
    {
      id: 'i1',
      trackId: 't1',
      title: 'Harbour Light',
      artist: 'Ana',
      durationMs: 60_000,
      cover: { url: '/c.jpg', dominantColor: '#336699' },
    },
  ],
});

const REPORT = {
  levels: { pre: [], post: [{ peakDb: 0 }, { peakDb: -60 }] },
  spectrum: { sampleRate: 48000, binHz: [100, 1000, 10000], db: [-6, -30, -54] },
} as unknown as EndpointStatus;

// The browser backend with the endpoint's measurements of desktop mode.
// The endpoint's reports the meters asked for so far.
let polls = 0;

function measuringBackend(measures: boolean): PlayerBackend {
  const backend = new BrowserBackend(document.createElement('audio'), { needsRefresh: () => false, renew: async () => undefined });
  polls = 0;
  return Object.assign(backend, {
    supportsDsp: () => measures,
    poll: async (): Promise<EndpointStatus | undefined> => {
      polls += 1;
      return measures ? REPORT : undefined;
    },
    setDsp: async () => undefined,
  });
}

function mount(status: string, options: { measures?: boolean } = {}) {
  storage.setServer('http://127.0.0.1:22050');
  storage.setToken('tok');
  storage.setLanguage('en');
  selectedZone.reset();
  routeServer({
    'GET /api/v1/zones/local/queue': () => ({ body: queueView(status) }),
    'GET /api/v1/zones': () => ({ body: [{ id: 'local', name: 'Here', kind: 'local', endpoints: [] }] }),
    'GET /api/v1/library/tracks/t1': () => ({
      body: {
        id: 't1',
        title: 'Harbour Light',
        artist: 'Ana',
        album: 'Tides',
        trackNumber: 3,
        trackTotal: 9,
        work: 'Suite',
        movement: 'II',
      },
    }),
    'POST /api/v1/zones/local/playback': () => ({ body: queueView('playing') }),
  });
  const cache = createQueryCache();
  render(
    <QueryClientProvider client={cache}>
      <I18nProvider>
        <SessionProvider cache={cache}>
          <VisualizerProvider>
            <PlayerProvider backendFactory={() => measuringBackend(options.measures ?? true)}>
              <MemoryRouter>
                <Routes>
                  <Route element={<AppShell />}>
                    <Route path="*" element={<p>page</p>} />
                  </Route>
                </Routes>
              </MemoryRouter>
            </PlayerProvider>
          </VisualizerProvider>
        </SessionProvider>
      </I18nProvider>
    </QueryClientProvider>,
  );
  return cache;
}

const dialog = () => screen.queryByRole('dialog', { name: 'Now playing' });

describe('now-playing screen', () => {
  it.each([
    { name: 'opens when playback starts with the flag on', flag: true, want: true },
    { name: 'stays closed with the flag off', flag: false, want: false },
    { name: 'stays closed where no endpoint measures the levels', flag: true, measures: false, want: false },
  ])('$name', async ({ flag, measures = true, want }) => {
    if (!flag) storage.setScreensaverAuto(false);
    const cache = mount('paused', { measures });
    await screen.findByRole('button', { name: 'Cover and spectrum enlarged' });
    expect(dialog()).toBeNull();
    act(() => cache.setQueryData(keys.queue('local'), queueView('playing')));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Pause' })).toBeTruthy());
    if (want) await waitFor(() => expect(dialog()).not.toBeNull());
    // The start is the moment it opens or not: later renders only see it
    // playing on.
    else expect(dialog()).toBeNull();
  });

  // A ladder stands only where an endpoint measures the levels, its scale
  // with the signs of its decibels.
  it.each([
    { name: 'the desktop window', measures: true, ladder: ['−48', '−24', '−12', '−6', '0', '+4'] },
    { name: 'a browser', measures: false, ladder: null },
  ])('the level ladder in $name', async ({ measures, ladder }) => {
    storage.setScreensaverAuto(false);
    mount('paused', { measures });
    fireEvent.click(await screen.findByRole('button', { name: 'Cover and spectrum enlarged' }));
    await waitFor(() => expect(dialog()).not.toBeNull());
    const shown = screen.queryByRole('img', { name: 'Level ladder' });
    expect(shown ? [...shown.querySelectorAll('.ladder-scale span')].map((s) => s.textContent) : null).toEqual(ladder);
  });

  it('opens from the cover button either way and closes by a click on it, Escape or its button', async () => {
    storage.setScreensaverAuto(false);
    mount('paused');
    const expand = await screen.findByRole('button', { name: 'Cover and spectrum enlarged' });
    const closers: Array<[string, () => void]> = [
      ['click on the picture', () => fireEvent.click(screen.getByRole('figure', { name: 'Spectrum' }))],
      ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
      ['close button', () => fireEvent.click(screen.getByRole('button', { name: 'Collapse - back to lists' }))],
    ];
    for (const [how, close] of closers) {
      fireEvent.click(expand);
      await screen.findByRole('figure', { name: 'Spectrum' });
      expect(screen.getByText('Suite · II')).toBeTruthy();
      expect(screen.getByText('Tides 3 / 9')).toBeTruthy();
      act(close);
      expect(dialog(), how).toBeNull();
    }
  });

  it('has its own transport, whose presses leave it open', async () => {
    storage.setScreensaverAuto(false);
    mount('paused');
    fireEvent.click(await screen.findByRole('button', { name: 'Cover and spectrum enlarged' }));
    const open = await screen.findByRole('dialog', { name: 'Now playing' });
    const inside = (name: string) => [...open.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === name);
    expect(['Previous', 'Play', 'Next'].map((name) => Boolean(inside(name)))).toEqual([true, true, true]);
    fireEvent.click(inside('Play')!);
    expect(dialog()).not.toBeNull();
    await waitFor(() => expect(inside('Pause')).toBeTruthy());
  });

  it('lights 27 cells for a 0 dBFS peak and none for −60', async () => {
    storage.setScreensaverAuto(false);
    mount('paused');
    fireEvent.click(await screen.findByRole('button', { name: 'Cover and spectrum enlarged' }));
    await waitFor(() => expect(document.querySelector('[data-channel="L"]')?.getAttribute('data-lit')).toBe('27'));
    expect(document.querySelector('[data-channel="R"]')?.getAttribute('data-lit')).toBe('0');
  });

  it.each([
    {
      style: 'classic',
      check: (el: Element) => el.querySelectorAll('.viz-bar').length === 3 && el.querySelectorAll('.viz-marker').length === 0,
    },
    {
      style: 'led',
      check: (el: Element) => el.querySelectorAll('.viz-led .viz-bar').length === 3 && el.querySelectorAll('.viz-marker').length === 3,
    },
    { style: 'aurora', check: (el: Element) => el.querySelectorAll('svg[data-style="aurora"] path').length === 3 },
    { style: 'dunes', check: (el: Element) => el.querySelectorAll('svg[data-style="dunes"] g').length === 5 },
    { style: 'sparkles', check: (el: Element) => el.getAttribute('data-style') === 'classic' },
  ])('draws the $style style', async ({ style, check }) => {
    window.localStorage.setItem('corvantique.visualizerStyle', style as VisualizerStyle);
    storage.setScreensaverAuto(false);
    mount('paused');
    fireEvent.click(await screen.findByRole('button', { name: 'Cover and spectrum enlarged' }));
    const figure = await screen.findByRole('figure', { name: 'Spectrum' });
    expect(check(figure)).toBe(true);
  });

  it.each([
    { name: 'with the visualizer off', off: true, measures: true },
    { name: 'in browser mode', off: false, measures: false },
  ])('shows no picture $name', async ({ off, measures }) => {
    if (off) storage.setVisualizer(false);
    storage.setScreensaverAuto(false);
    mount('paused', { measures });
    fireEvent.click(await screen.findByRole('button', { name: 'Cover and spectrum enlarged' }));
    await screen.findByRole('dialog', { name: 'Now playing' });
    // With the visualizer off, past the first report the picture would come
    // from; the browser's player polls no endpoint, so nothing comes later.
    if (measures) await waitFor(() => expect(polls).toBeGreaterThanOrEqual(2));
    expect(screen.queryByRole('figure', { name: 'Spectrum' })).toBeNull();
  });

  it('tints the player bar with the cover’s colour', async () => {
    mount('paused');
    const bar = await screen.findByRole('region', { name: 'Player' });
    expect(bar.style.getPropertyValue('--tint')).toBe('#336699');
  });
});

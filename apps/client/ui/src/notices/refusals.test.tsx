import { QueryClientProvider } from '@tanstack/react-query';
import { act, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { createQueryCache } from '../api/cache';
import { I18nProvider } from '../i18n/I18nProvider';
import { BrowserBackend } from '../player/browserBackend';
import { PlayerProvider, usePlayer, type Player } from '../player/PlayerProvider';
import { storage } from '../storage';
import { envelope, fakeFetch } from '../test/fakeFetch';
import { selectedZone } from '../zones/selectedZone';
import { Notices } from './Notices';
import { notices } from './notices';

const VIEW = {
  state: { currentItemId: 'i1', positionMs: 0, status: 'paused', repeat: 'off', shuffle: false },
  items: [{ id: 'i1', trackId: 't1', title: 'First', artist: 'Ana', durationMs: 60_000 }],
};

// Reads the queue; refuses every change of it as a full queue.
function refusingServer() {
  return fakeFetch((r) => {
    if (r.path === '/api/v1/zones/local/queue' && r.method === 'GET') return { body: VIEW };
    if (r.path.startsWith('/api/v1/zones/local/queue'))
      return { status: 409, body: envelope('queue.full', 'The queue holds 10000 items already') };
    if (r.path === '/api/v1/zones') return { body: [{ id: 'local', name: 'Here', kind: 'local', endpoints: [] }] };
    return { status: 404, body: envelope('not_found.route') };
  });
}

let player: Player | undefined;
function Probe() {
  player = usePlayer();
  return null;
}

function mount() {
  const audio = document.createElement('audio');
  audio.load = () => undefined;
  audio.play = async () => undefined;
  audio.pause = () => undefined;
  render(
    <QueryClientProvider client={createQueryCache()}>
      <I18nProvider>
        <PlayerProvider backendFactory={() => new BrowserBackend(audio, { needsRefresh: () => false, renew: async () => undefined })}>
          <Probe />
          <Notices />
        </PlayerProvider>
      </I18nProvider>
    </QueryClientProvider>,
  );
}

beforeEach(() => {
  storage.setServer('http://127.0.0.1:22050');
  storage.setToken('tok');
  storage.setLanguage('en');
  selectedZone.reset();
  notices.clear();
  player = undefined;
});

describe('a refused queue change', () => {
  it.each([
    ['play now', (p: Player) => p.playTrackNow('t9')],
    ['play next', (p: Player) => p.playTrackNext('t9')],
    ['add to end', (p: Player) => p.addTrackToEnd('t9')],
    ['play album', (p: Player) => p.playAlbum(['t8', 't9'])],
    ['add album to end', (p: Player) => p.addAlbumToEnd(['t8', 't9'])],
    ['remove', (p: Player) => p.remove('i1')],
    ['clear', (p: Player) => p.clear()],
  ])('%s shows the refusal in the live region in the server’s words', async (_name, action) => {
    refusingServer();
    mount();
    await waitFor(() => expect(player?.items).toHaveLength(1));
    await act(() => action(player!));
    const region = screen.getByRole('status', { name: 'Notices' });
    expect(region.getAttribute('aria-live')).toBe('polite');
    await waitFor(() => expect(region.textContent).toContain('Something went wrong (queue.full): The queue holds 10000 items already'));
  });
});

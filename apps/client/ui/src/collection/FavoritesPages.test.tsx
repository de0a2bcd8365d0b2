import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { Route, Routes } from 'react-router-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { radioPlayer } from '../radio/radioPlayer';
import { envelope, fakeFetch } from '../test/fakeFetch';
import { renderSignedIn } from '../test/renderWith';
import { FavoritesKindPage, FavoritesPage } from './FavoritesPages';

afterEach(() => {
  radioPlayer.stop();
  vi.unstubAllGlobals();
});

// The server sends every group, empty or not.
function favoritesServer(groups: object) {
  const body = { artists: [], albums: [], tracks: [], folders: [], radios: [], recent: [], ...groups };
  fakeFetch((r) =>
    r.path === '/api/v1/me/favorites'
      ? { body }
      : r.path === '/api/v1/media-token'
        ? { body: { token: 'a.b.c', expiresAt: '2099-01-01T00:00:00Z' } }
        : r.path === '/api/v1/auth/session'
          ? { body: { user: { username: 'o' } } }
          : { status: 404, body: envelope('not_found.route') },
  );
}

const pages = (
  <Routes>
    <Route path="/favorites" element={<FavoritesPage />} />
    <Route path="/favorites/:kind" element={<FavoritesKindPage />} />
  </Routes>
);

describe('favorites', () => {
  it('sends a kind outside the five to the overview', async () => {
    favoritesServer({ albums: [{ id: 'a1', title: 'Glass Harbor' }], artists: [], tracks: [], folders: [] });
    renderSignedIn(pages, { path: '/favorites/playlists' });
    expect(await screen.findByRole('heading', { name: 'Favorites', level: 1 })).toBeTruthy();
    expect((await screen.findByRole('link', { name: /Albums/ })).textContent).toContain('1');
  });

  it('shows the empty text when every count is zero, a missing radios and recent included', async () => {
    favoritesServer({ albums: [], artists: [], tracks: [], folders: [] });
    renderSignedIn(pages, { path: '/favorites' });
    expect(await screen.findByText('Nothing marked as favorite yet')).toBeTruthy();
  });

  it('lists the albums of the kind page with their hearts', async () => {
    favoritesServer({ albums: [{ id: 'a1', title: 'Glass Harbor', trackCount: 2 }] });
    renderSignedIn(pages, { path: '/favorites/album' });
    expect(await screen.findByText('Glass Harbor')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Remove from favorites' })).toBeTruthy();
  });

  it.each([
    { name: 'the kind page’s card', path: '/favorites/radio', play: 'Play: Harbour FM' },
    { name: 'the recent row', path: '/favorites', play: 'Play' },
  ])('a favorite station plays through the radio player from $name', async ({ path, play }) => {
    favoritesServer({
      radios: [{ stationUuid: 'st-1', name: 'Harbour FM', favicon: 'http://plain.example/icon.png', codec: 'MP3', bitrate: 128 }],
      recent: [{ kind: 'radio', id: 'st-1', title: 'Harbour FM' }],
    });
    renderSignedIn(pages, { path });
    fireEvent.click(await screen.findByRole('button', { name: play }));
    await waitFor(() =>
      expect(document.querySelector<HTMLAudioElement>('audio[data-player="radio"]')?.src).toContain('/api/v1/radio/st-1/stream?mt='),
    );
    expect(radioPlayer.getStation()?.name).toBe('Harbour FM');
    if (path === '/favorites/radio') {
      const card = screen.getByTestId('station-card');
      expect(within(card).getByTestId('station-image').getAttribute('src')).not.toContain('plain.example');
    }
  });
});

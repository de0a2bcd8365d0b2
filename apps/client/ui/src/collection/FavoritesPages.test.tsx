import { screen } from '@testing-library/react';
import { Route, Routes } from 'react-router-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { envelope, fakeFetch } from '../test/fakeFetch';
import { renderSignedIn } from '../test/renderWith';
import { FavoritesKindPage, FavoritesPage } from './FavoritesPages';

afterEach(() => vi.unstubAllGlobals());

function favoritesServer(body: object) {
  fakeFetch((r) =>
    r.path === '/api/v1/me/favorites'
      ? { body }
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
});

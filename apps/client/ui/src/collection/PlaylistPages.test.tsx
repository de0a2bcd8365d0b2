import { fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { envelope, fakeFetch, type Answer, type SeenRequest } from '../test/fakeFetch';
import { renderSignedIn } from '../test/renderWith';
import { PlaylistPage, PlaylistsPage } from './PlaylistPages';
import { exportFileName, moveItem } from './playlistOps';

afterEach(() => vi.unstubAllGlobals());

describe('playlist order and export name', () => {
  it.each([
    ['first down swaps the first two', ['a', 'b', 'c'], 0, 1, ['b', 'a', 'c']],
    ['last up', ['a', 'b', 'c'], 2, -1, ['a', 'c', 'b']],
    ['last down is not possible', ['a', 'b', 'c'], 2, 1, undefined],
    ['first up is not possible', ['a', 'b'], 0, -1, undefined],
  ] as const)('%s', (_, ids, index, delta, want) => {
    expect(moveItem(ids, index, delta)).toEqual(want);
  });

  it.each([
    ['Road trip', 'Road trip.m3u8'],
    ['', 'playlist.m3u8'],
    [null, 'playlist.m3u8'],
  ])('%s exports as %s', (name, want) => expect(exportFileName(name)).toBe(want));
});

describe('playlist page', () => {
  it('sends the new order, and renames keeping the description', async () => {
    const routes: Record<string, (r: SeenRequest) => Answer> = {
      'GET /api/v1/playlists/p1': () => ({
        body: {
          playlist: { id: 'p1', name: 'Road trip', description: 'for the car' },
          items: ['a', 'b', 'c'].map((id) => ({ id, track: { id: `t${id}`, title: `Song ${id}`, available: true } })),
        },
      }),
      'PUT /api/v1/playlists/p1/order': () => ({ status: 204 }),
      'PATCH /api/v1/playlists/p1': () => ({ status: 204 }),
    };
    const { seen } = fakeFetch(
      (r) =>
        routes[`${r.method} ${r.path}`]?.(r) ??
        (r.path === '/api/v1/auth/session' ? { body: { user: { username: 'o' } } } : { status: 404, body: envelope('not_found.route') }),
    );
    renderSignedIn(<PlaylistPage />, { path: '/playlists/p1', pattern: '/playlists/:playlistId' });
    await screen.findByText('Song c');
    const down = screen.getAllByRole('button', { name: 'Move down' }) as HTMLButtonElement[];
    expect(down.map((b) => b.disabled)).toEqual([false, false, true]);
    fireEvent.click(down[0]);
    await waitFor(() => expect(seen.find((r) => r.method === 'PUT')?.body).toEqual({ itemIds: ['b', 'a', 'c'] }));

    fireEvent.click(screen.getByRole('button', { name: 'Rename' }));
    fireEvent.change(screen.getByLabelText('Rename'), { target: { value: '  Long drive ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    await waitFor(() => expect(seen.find((r) => r.method === 'PATCH')?.body).toEqual({ name: 'Long drive', description: 'for the car' }));
  });
});

describe('raw values in words', () => {
  it.each([
    ['manual', 'Made here'],
    ['imported', 'Imported'],
    ['someday', 'someday'],
  ])('a playlist of kind %s shows “%s”', async (kind, shown) => {
    fakeFetch((r) =>
      r.path === '/api/v1/playlists'
        ? { body: [{ id: 'p1', name: 'Road trip', items: 2, kind }] }
        : r.path === '/api/v1/auth/session'
          ? { body: { user: { username: 'owner' } } }
          : { status: 404, body: envelope('not_found.route') },
    );
    renderSignedIn(<PlaylistsPage />, { path: '/playlists' });
    expect(await screen.findByText(shown)).toBeTruthy();
  });
});

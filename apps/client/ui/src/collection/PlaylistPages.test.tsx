import { fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { envelope, fakeFetch, type Answer, type SeenRequest } from '../test/fakeFetch';
import { renderSignedIn } from '../test/renderWith';
import { notices } from '../notices/notices';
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

describe('the export says where the file went', () => {
  const serve = () =>
    fakeFetch((r) =>
      r.path === '/api/v1/playlists/p1'
        ? { body: { playlist: { id: 'p1', name: 'Road trip' }, items: [] } }
        : r.path === '/api/v1/playlists/p1/export'
          ? { body: '#EXTM3U\n/music/a.flac\n' }
          : r.path === '/api/v1/auth/session'
            ? { body: { user: { username: 'o' } } }
            : { status: 404, body: envelope('not_found.route') },
    );
  afterEach(() => {
    delete window.__CORVANTIQUE_SHELL__;
    notices.clear();
  });

  it.each([
    { where: 'the desktop window', saved: '/home/ana/Music/Road trip.m3u8', want: 'Saved to /home/ana/Music/Road trip.m3u8' },
    { where: 'a browser', saved: undefined, want: 'Road trip.m3u8 is in this browser’s downloads' },
  ])('in $where', async ({ saved, want }) => {
    const invoke = vi.fn(async () => saved);
    if (saved) window.__CORVANTIQUE_SHELL__ = { invoke };
    else vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: () => 'blob:x', revokeObjectURL: () => undefined }));
    serve();
    renderSignedIn(<PlaylistPage />, { path: '/playlists/p1', pattern: '/playlists/:playlistId' });
    fireEvent.click(await screen.findByRole('button', { name: 'Export M3U' }));
    await waitFor(() => expect(notices.notices().map((n) => n.text)).toEqual([want]));
    if (saved) expect(invoke).toHaveBeenCalledWith('save_playlist', { text: '#EXTM3U\n/music/a.flac\n', name: 'Road trip.m3u8' });
  });
});

describe('playlist rows', () => {
  it('delete with an icon button named by its action', async () => {
    fakeFetch((r) =>
      r.path === '/api/v1/playlists'
        ? { body: [{ id: 'p1', name: 'Road trip', items: 2, kind: 'manual' }] }
        : r.path === '/api/v1/auth/session'
          ? { body: { user: { username: 'owner' } } }
          : { status: 404, body: envelope('not_found.route') },
    );
    renderSignedIn(<PlaylistsPage />, { path: '/playlists' });
    const remove = await screen.findByRole('button', { name: 'Delete' });
    expect(remove.classList.contains('icon-button')).toBe(true);
    expect(remove.textContent).toBe('');
  });
});

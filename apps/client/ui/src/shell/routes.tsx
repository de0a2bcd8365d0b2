import { Navigate, type RouteObject } from 'react-router-dom';
import { lazy } from 'react';
import { AppShell } from './AppShell';
import { ErrorBoundary } from './ErrorBoundary';
import { FALLBACK_PATH } from './fallbackPath';

export { FALLBACK_PATH };

// Each page is a script of its own, loaded when its route is first shown.
const page = <K extends string>(load: () => Promise<Record<K, React.ComponentType>>, name: K) =>
  lazy(() => load().then((module) => ({ default: module[name] })));

const HomePage = page(() => import('../pages/library/HomePage'), 'HomePage');
const ArtistsPage = page(() => import('../pages/library/ListPages'), 'ArtistsPage');
const AlbumsPage = page(() => import('../pages/library/ListPages'), 'AlbumsPage');
const TracksPage = page(() => import('../pages/library/ListPages'), 'TracksPage');
const FoldersPage = page(() => import('../pages/library/ListPages'), 'FoldersPage');
const ArtistPage = page(() => import('../pages/library/DetailPages'), 'ArtistPage');
const AlbumPage = page(() => import('../pages/library/DetailPages'), 'AlbumPage');
const FolderPage = page(() => import('../pages/library/DetailPages'), 'FolderPage');
const TrackPage = page(() => import('../pages/library/TrackPage'), 'TrackPage');
const SearchPage = page(() => import('../pages/library/SearchPage'), 'SearchPage');
const RadioPage = page(() => import('../radio/RadioPage'), 'RadioPage');
const FavoritesPage = page(() => import('../collection/FavoritesPages'), 'FavoritesPage');
const FavoritesKindPage = page(() => import('../collection/FavoritesPages'), 'FavoritesKindPage');
const HistoryPage = page(() => import('../collection/HistoryPage'), 'HistoryPage');
const PlaylistsPage = page(() => import('../collection/PlaylistPages'), 'PlaylistsPage');
const PlaylistPage = page(() => import('../collection/PlaylistPages'), 'PlaylistPage');
const RackPage = page(() => import('../mixer/RackPage'), 'RackPage');
const EqPage = page(() => import('../mixer/EqPage'), 'EqPage');
const LevelsPage = page(() => import('../mixer/LevelsPage'), 'LevelsPage');
const PresetsPage = page(() => import('../mixer/PresetsPage'), 'PresetsPage');
const SettingsPage = page(() => import('../pages/SettingsPage'), 'SettingsPage');

// Every route renders inside the app shell; an unknown path is replaced (not
// pushed) by the albums grid, so going back skips the mistyped address.
export const routes: RouteObject[] = [
  {
    element: (
      <ErrorBoundary scope="shell">
        <AppShell />
      </ErrorBoundary>
    ),
    children: [
      { path: '/', element: <HomePage /> },
      { path: '/library/artists', element: <ArtistsPage /> },
      { path: '/library/artists/:artistId', element: <ArtistPage /> },
      { path: '/library/albums', element: <AlbumsPage /> },
      { path: '/library/albums/:albumId', element: <AlbumPage /> },
      { path: '/library/tracks', element: <TracksPage /> },
      { path: '/library/tracks/:trackId', element: <TrackPage /> },
      { path: '/library/folders', element: <FoldersPage /> },
      { path: '/library/folders/:folderId', element: <FolderPage /> },
      { path: '/library/radio', element: <RadioPage /> },
      { path: '/favorites', element: <FavoritesPage /> },
      { path: '/favorites/:kind', element: <FavoritesKindPage /> },
      { path: '/history', element: <HistoryPage /> },
      { path: '/playlists', element: <PlaylistsPage /> },
      { path: '/playlists/:playlistId', element: <PlaylistPage /> },
      { path: '/search', element: <SearchPage /> },
      { path: '/mixer', element: <RackPage /> },
      { path: '/mixer/eq', element: <EqPage /> },
      { path: '/mixer/meters', element: <LevelsPage /> },
      { path: '/mixer/presets', element: <PresetsPage /> },
      { path: '/settings', element: <SettingsPage /> },
      { path: '*', element: <Navigate to={FALLBACK_PATH} replace /> },
    ],
  },
];

import { Navigate, type RouteObject } from 'react-router-dom';
import { FavoritesKindPage, FavoritesPage } from '../collection/FavoritesPages';
import { HistoryPage } from '../collection/HistoryPage';
import { PlaylistPage, PlaylistsPage } from '../collection/PlaylistPages';
import { HomePage } from '../pages/library/HomePage';
import { AlbumPage, ArtistPage, FolderPage } from '../pages/library/DetailPages';
import { AlbumsPage, ArtistsPage, FoldersPage, TracksPage } from '../pages/library/ListPages';
import { SearchPage } from '../pages/library/SearchPage';
import { TrackPage } from '../pages/library/TrackPage';
import { SettingsPage } from '../pages/SettingsPage';
import { EqPage } from '../mixer/EqPage';
import { LevelsPage } from '../mixer/LevelsPage';
import { PresetsPage } from '../mixer/PresetsPage';
import { RackPage } from '../mixer/RackPage';
import { RadioPage } from '../radio/RadioPage';
import { AppShell } from './AppShell';
import { ErrorBoundary } from './ErrorBoundary';
import { FALLBACK_PATH } from './fallbackPath';

export { FALLBACK_PATH };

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

import { Navigate, type RouteObject } from 'react-router-dom';
import { Placeholder } from '../pages/Placeholder';
import { FavoritesKindPage, FavoritesPage } from '../collection/FavoritesPages';
import { HistoryPage } from '../collection/HistoryPage';
import { PlaylistPage, PlaylistsPage } from '../collection/PlaylistPages';
import { HomePage } from '../pages/library/HomePage';
import { AlbumPage, ArtistPage, FolderPage } from '../pages/library/DetailPages';
import { AlbumsPage, ArtistsPage, FoldersPage, TracksPage } from '../pages/library/ListPages';
import { SearchPage } from '../pages/library/SearchPage';
import { TrackPage } from '../pages/library/TrackPage';
import { SettingsPage } from '../pages/SettingsPage';
import { RadioPage } from '../radio/RadioPage';
import { AppShell } from './AppShell';

export const FALLBACK_PATH = '/library/albums';

const screen = (path: string, titleKey: string): RouteObject => ({
  path,
  element: <Placeholder titleKey={titleKey} />,
});

// Every route renders inside the app shell; an unknown path is replaced (not
// pushed) by the albums grid, so going back skips the mistyped address.
export const routes: RouteObject[] = [
  {
    element: <AppShell />,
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
      screen('/mixer', 'nav.mixer'),
      screen('/mixer/eq', 'nav.mixer'),
      screen('/mixer/meters', 'nav.mixer'),
      screen('/mixer/presets', 'nav.mixer'),
      { path: '/settings', element: <SettingsPage /> },
      { path: '*', element: <Navigate to={FALLBACK_PATH} replace /> },
    ],
  },
];

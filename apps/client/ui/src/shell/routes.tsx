import { Navigate, type RouteObject } from 'react-router-dom';
import { Placeholder } from '../pages/Placeholder';
import { SettingsPage } from '../pages/SettingsPage';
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
      screen('/', 'nav.home'),
      screen('/library/artists', 'nav.artists'),
      screen('/library/artists/:artistId', 'nav.artists'),
      screen('/library/albums', 'nav.albums'),
      screen('/library/albums/:albumId', 'nav.albums'),
      screen('/library/tracks', 'nav.tracks'),
      screen('/library/tracks/:trackId', 'nav.tracks'),
      screen('/library/folders', 'nav.folders'),
      screen('/library/folders/:folderId', 'nav.folders'),
      screen('/library/radio', 'nav.radio'),
      screen('/favorites', 'nav.favorites'),
      screen('/favorites/:kind', 'nav.favorites'),
      screen('/history', 'nav.history'),
      screen('/playlists', 'nav.playlists'),
      screen('/playlists/:playlistId', 'nav.playlists'),
      screen('/search', 'nav.search'),
      screen('/mixer', 'nav.mixer'),
      screen('/mixer/eq', 'nav.mixer'),
      screen('/mixer/meters', 'nav.mixer'),
      screen('/mixer/presets', 'nav.mixer'),
      { path: '/settings', element: <SettingsPage /> },
      { path: '*', element: <Navigate to={FALLBACK_PATH} replace /> },
    ],
  },
];

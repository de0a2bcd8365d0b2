// The sidebar: group headings and their links, in order.

export interface NavLinkEntry {
  key: string;
  path: string;
  icon: string;
  exact?: boolean;
}

export interface NavGroup {
  key: string;
  links: NavLinkEntry[];
}

export const NAVIGATION: NavGroup[] = [
  {
    key: 'nav.group.library',
    links: [
      { key: 'nav.home', path: '/', icon: '⌂', exact: true },
      { key: 'nav.albums', path: '/library/albums', icon: '◫' },
      { key: 'nav.artists', path: '/library/artists', icon: '☺' },
      { key: 'nav.tracks', path: '/library/tracks', icon: '♪' },
      { key: 'nav.folders', path: '/library/folders', icon: '▤' },
      { key: 'nav.radio', path: '/library/radio', icon: '◉' },
    ],
  },
  {
    key: 'nav.group.collection',
    links: [
      { key: 'nav.favorites', path: '/favorites', icon: '♥' },
      { key: 'nav.playlists', path: '/playlists', icon: '☰' },
      { key: 'nav.history', path: '/history', icon: '↺' },
    ],
  },
  {
    key: 'nav.group.system',
    links: [
      { key: 'nav.search', path: '/search', icon: '⌕' },
      { key: 'nav.mixer', path: '/mixer', icon: '≋' },
      { key: 'nav.settings', path: '/settings', icon: '⚙' },
    ],
  },
];

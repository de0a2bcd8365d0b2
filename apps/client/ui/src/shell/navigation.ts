// The sidebar: group headings and their links, in order.

import {
  Disc3,
  Folder,
  Heart,
  History,
  House,
  ListMusic,
  MicVocal,
  Music,
  Radio,
  Search,
  Settings,
  SlidersHorizontal,
  type LucideIcon,
} from 'lucide-react';

export interface NavLinkEntry {
  key: string;
  path: string;
  icon: LucideIcon;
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
      { key: 'nav.home', path: '/', icon: House, exact: true },
      { key: 'nav.albums', path: '/library/albums', icon: Disc3 },
      { key: 'nav.artists', path: '/library/artists', icon: MicVocal },
      { key: 'nav.tracks', path: '/library/tracks', icon: Music },
      { key: 'nav.folders', path: '/library/folders', icon: Folder },
      { key: 'nav.radio', path: '/library/radio', icon: Radio },
    ],
  },
  {
    key: 'nav.group.collection',
    links: [
      { key: 'nav.favorites', path: '/favorites', icon: Heart },
      { key: 'nav.playlists', path: '/playlists', icon: ListMusic },
      { key: 'nav.history', path: '/history', icon: History },
    ],
  },
  {
    key: 'nav.group.system',
    links: [
      { key: 'nav.search', path: '/search', icon: Search },
      { key: 'nav.mixer', path: '/mixer', icon: SlidersHorizontal },
      { key: 'nav.settings', path: '/settings', icon: Settings },
    ],
  },
];

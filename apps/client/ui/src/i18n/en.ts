// The English dictionary: the reference every other dictionary translates,
// key for key.

import { audio } from './en-audio';
import { errors } from './en-errors';
import { collection, favorites, history, library } from './en-library';
import { mixer } from './en-mixer';
import { libraryMore } from './en-library-more';
import { player } from './en-player';
import { radio } from './en-radio';
import { refusals } from './en-refusals';
import { settings } from './en-settings';
import { prefixed } from './tables';

const own: Record<string, string> = {
  'app.name': 'Corvantique',

  'nav.group.library': 'Library',
  'nav.group.collection': 'Collection',
  'nav.group.system': 'App',
  'nav.home': 'Home',
  'nav.albums': 'Albums',
  'nav.artists': 'Artists',
  'nav.tracks': 'Tracks',
  'nav.folders': 'Folders',
  'nav.radio': 'Radio',
  'nav.favorites': 'Favorites',
  'nav.playlists': 'Playlists',
  'nav.history': 'Recently played',
  'nav.search': 'Search',
  'nav.mixer': 'Mixer',
  'nav.settings': 'Settings',
  'nav.signedInAs': 'Signed in as {username}',
  'nav.signOut': 'Sign out',
  'nav.skipToPlayer': 'Skip to the player',

  'conn.open': 'Connected',
  'conn.retrying': 'Reconnecting…',
  'conn.offline': 'No connection to the server',

  'login.heading': 'Sign in',
  'login.server': 'Server address',
  'login.serverHint': 'For example 192.168.1.20:22050',
  'login.username': 'Username',
  'login.password': 'Password',
  'login.firstRun': 'This server has no owner yet - choose a name and a password.',
  'login.submit': 'Sign in',
  'setup.heading': 'Create the first owner',
  'setup.submit': 'Create owner',

  'common.loading': 'Loading…',
  'history.context.track': 'A single track',
  'history.context.playlist': 'From a playlist',
  'history.context.album': 'From an album',
  'playlist.kind.imported': 'Imported',
  'playlist.kind.manual': 'Made here',
  'session.away': 'The server at {server} is not answering. The session is kept; trying again…',
  'notices.label': 'Notices',
  'notices.dismiss': 'Dismiss',
  'common.add': 'Add',
  'common.back': 'Back',
  'common.disable': 'Disable',
  'common.enable': 'Enable',
  'common.loadFailed': "Part of the list didn't load.",
  'common.remove': 'Remove',
  'common.retry': 'Try again',
  'common.showErrors': 'Show errors',
  'common.showMore': 'Show more',
  'common.pageFailed': 'This screen hit an error and stopped.',
  'common.pageFailedHint': 'The rest of the app still works. Try the screen again or go to the albums.',
  'common.reload': 'Try this screen again',
  'common.toAlbums': 'Go to albums',
  'nav.menu': 'Menu',
  'nav.closeMenu': 'Close menu',

  'duration.hours': '{count, plural, one {# h} other {# h}}',
  'duration.minutes': '{count, plural, one {# min} other {# min}}',
  'duration.seconds': '{count, plural, one {# s} other {# s}}',

  'sentinel.unknownArtist': 'Unknown artist',
  'sentinel.variousArtists': 'Various artists',
  'sentinel.unknownAlbum': 'Unknown album',

  'theme.dark': 'Graphite',
  'theme.midnight': 'Midnight',
  'theme.amber': 'Amber',
  'theme.jade': 'Jade',

  'language.en': 'English',
  'language.ru': 'Русский',
  'language.zh-Hans': '简体中文',
  'language.hi': 'हिन्दी',

  'search.heading': 'Search',
  'search.placeholder': 'Artist, album or track',

  'settings.languageHeading': 'Language',
  'settings.themeHeading': 'Theme',
};

export const en: Record<string, string> = {
  ...own,
  ...library,
  ...collection,
  ...history,
  ...favorites,
  ...libraryMore,
  ...player,
  ...settings,
  ...mixer,
  ...audio,
  ...radio,
  ...prefixed('errors', errors),
  ...prefixed('refusal', refusals),
};

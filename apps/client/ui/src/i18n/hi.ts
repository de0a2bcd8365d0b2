// The Hindi dictionary: the English keys, key for key.

import { audio } from './hi-audio';
import { errors } from './hi-errors';
import { collection, favorites, history, library } from './hi-library';
import { mixer } from './hi-mixer';
import { libraryMore } from './hi-library-more';
import { player } from './hi-player';
import { radio } from './hi-radio';
import { refusals } from './hi-refusals';
import { settings } from './hi-settings';
import { dictionary } from './tables';

const own: Record<string, string> = {
  'app.name': 'Corvantique',

  'nav.group.library': 'लाइब्रेरी',
  'nav.group.collection': 'संग्रह',
  'nav.group.system': 'ऐप',
  'nav.home': 'होम',
  'nav.albums': 'एल्बम',
  'nav.artists': 'कलाकार',
  'nav.tracks': 'ट्रैक',
  'nav.folders': 'फ़ोल्डर',
  'nav.radio': 'रेडियो',
  'nav.favorites': 'पसंदीदा',
  'nav.playlists': 'प्लेलिस्ट',
  'nav.history': 'हाल ही में सुने गए',
  'nav.search': 'खोज',
  'nav.mixer': 'मिक्सर',
  'nav.settings': 'सेटिंग्स',
  'nav.signedInAs': '{username} के रूप में साइन इन',
  'nav.signOut': 'साइन आउट',
  'nav.skipToPlayer': 'प्लेयर पर जाएँ',

  'conn.open': 'जुड़ा हुआ',
  'conn.retrying': 'फिर से जोड़ा जा रहा है…',
  'conn.offline': 'सर्वर से कोई कनेक्शन नहीं',

  'login.heading': 'साइन इन',
  'login.server': 'सर्वर का पता',
  'login.serverHint': 'उदाहरण के लिए 192.168.1.20:22050',
  'login.username': 'उपयोगकर्ता नाम',
  'login.password': 'पासवर्ड',
  'login.firstRun': 'इस सर्वर का अभी कोई मालिक नहीं है - एक नाम और पासवर्ड चुनें।',
  'login.submit': 'साइन इन करें',
  'setup.heading': 'पहला मालिक बनाएँ',
  'setup.submit': 'मालिक बनाएँ',

  'common.loading': 'लोड हो रहा है…',
  'history.context.track': 'अकेला ट्रैक',
  'history.context.playlist': 'प्लेलिस्ट से',
  'history.context.album': 'एल्बम से',
  'playlist.kind.imported': 'आयात की गई',
  'playlist.kind.manual': 'यहाँ बनाई गई',
  'session.away': 'सर्वर {server} जवाब नहीं दे रहा। सत्र बना हुआ है; फिर से कोशिश हो रही है…',
  'notices.label': 'सूचनाएँ',
  'notices.dismiss': 'हटाएँ',
  'common.add': 'जोड़ें',
  'common.back': 'वापस',
  'common.disable': 'बंद करें',
  'common.enable': 'चालू करें',
  'common.loadFailed': 'सूची का एक हिस्सा लोड नहीं हुआ।',
  'common.remove': 'हटाएँ',
  'common.retry': 'फिर कोशिश करें',
  'common.showErrors': 'त्रुटियाँ दिखाएँ',
  'common.showMore': 'और दिखाएँ',
  'common.pageFailed': 'इस स्क्रीन में त्रुटि हुई और वह रुक गई।',
  'common.pageFailedHint': 'ऐप का बाकी हिस्सा काम करता है। स्क्रीन फिर से खोलें या एल्बम पर जाएँ।',
  'common.reload': 'यह स्क्रीन फिर से खोलें',
  'common.toAlbums': 'एल्बम पर जाएँ',
  'nav.menu': 'मेनू',
  'nav.closeMenu': 'मेनू बंद करें',

  'duration.hours': '{count, plural, one {# घंटा} other {# घंटे}}',
  'duration.minutes': '{count, plural, one {# मिनट} other {# मिनट}}',
  'duration.seconds': '{count, plural, one {# सेकंड} other {# सेकंड}}',

  'sentinel.unknownArtist': 'अज्ञात कलाकार',
  'sentinel.variousArtists': 'विभिन्न कलाकार',
  'sentinel.unknownAlbum': 'अज्ञात एल्बम',

  'theme.dark': 'ग्रेफ़ाइट',
  'theme.midnight': 'आधी रात',
  'theme.amber': 'अंबर',
  'theme.jade': 'जेड',

  'language.en': 'English',
  'language.ru': 'Русский',
  'language.zh-Hans': '简体中文',
  'language.hi': 'हिन्दी',

  'search.heading': 'खोज',
  'search.placeholder': 'कलाकार, एल्बम या ट्रैक',

  'settings.languageHeading': 'भाषा',
  'settings.themeHeading': 'थीम',
};

export const hi = dictionary(
  [own, library, collection, history, favorites, libraryMore, player, settings, mixer, audio, radio],
  errors,
  refusals,
);

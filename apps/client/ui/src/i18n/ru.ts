// The Russian dictionary: the English keys, key for key.

import { audio } from './ru-audio';
import { errors } from './ru-errors';
import { collection, favorites, history, library } from './ru-library';
import { mixer } from './ru-mixer';
import { libraryMore } from './ru-library-more';
import { player } from './ru-player';
import { radio } from './ru-radio';
import { refusals } from './ru-refusals';
import { settings } from './ru-settings';
import { dictionary } from './tables';

const own: Record<string, string> = {
  'app.name': 'Corvantique',

  'nav.group.library': 'Медиатека',
  'nav.group.collection': 'Коллекция',
  'nav.group.system': 'Приложение',
  'nav.home': 'Главная',
  'nav.albums': 'Альбомы',
  'nav.artists': 'Исполнители',
  'nav.tracks': 'Треки',
  'nav.folders': 'Папки',
  'nav.radio': 'Радио',
  'nav.favorites': 'Избранное',
  'nav.playlists': 'Плейлисты',
  'nav.history': 'Недавно прослушанное',
  'nav.search': 'Поиск',
  'nav.mixer': 'Микшер',
  'nav.settings': 'Настройки',
  'nav.signedInAs': 'Вы вошли как {username}',
  'nav.signOut': 'Выйти',
  'nav.skipToPlayer': 'Перейти к плееру',

  'conn.open': 'Подключено',
  'conn.retrying': 'Переподключение…',
  'conn.offline': 'Нет связи с сервером',

  'login.heading': 'Вход',
  'login.server': 'Адрес сервера',
  'login.serverHint': 'Например, 192.168.1.20:22050',
  'login.username': 'Имя пользователя',
  'login.password': 'Пароль',
  'login.firstRun': 'У этого сервера ещё нет владельца — придумайте имя и пароль.',
  'login.submit': 'Войти',
  'setup.heading': 'Создание первого владельца',
  'setup.submit': 'Создать владельца',

  'common.loading': 'Загрузка…',
  'history.context.track': 'Отдельный трек',
  'history.context.playlist': 'Из плейлиста',
  'history.context.album': 'Из альбома',
  'playlist.kind.imported': 'Импортирован',
  'playlist.kind.manual': 'Создан здесь',
  'session.away': 'Сервер {server} не отвечает. Сеанс сохранён, повторяем попытку…',
  'notices.label': 'Уведомления',
  'notices.dismiss': 'Скрыть',
  'common.add': 'Добавить',
  'common.back': 'Назад',
  'common.disable': 'Отключить',
  'common.enable': 'Включить',
  'common.loadFailed': 'Часть списка не загрузилась.',
  'common.remove': 'Удалить',
  'common.retry': 'Повторить',
  'common.showErrors': 'Показать ошибки',
  'common.showMore': 'Показать ещё',
  'common.pageFailed': 'На этом экране произошла ошибка, и он остановился.',
  'common.pageFailedHint': 'Остальное приложение работает. Откройте экран заново или перейдите к альбомам.',
  'common.reload': 'Открыть экран заново',
  'common.toAlbums': 'К альбомам',
  'nav.menu': 'Меню',
  'nav.closeMenu': 'Закрыть меню',

  'duration.hours': '{count, plural, one {# ч} few {# ч} many {# ч} other {# ч}}',
  'duration.minutes': '{count, plural, one {# мин} few {# мин} many {# мин} other {# мин}}',
  'duration.seconds': '{count, plural, one {# с} few {# с} many {# с} other {# с}}',

  'sentinel.unknownArtist': 'Неизвестный исполнитель',
  'sentinel.variousArtists': 'Разные исполнители',
  'sentinel.unknownAlbum': 'Неизвестный альбом',

  'theme.dark': 'Графит',
  'theme.midnight': 'Полночь',
  'theme.amber': 'Янтарь',
  'theme.jade': 'Нефрит',

  'language.en': 'English',
  'language.ru': 'Русский',
  'language.zh-Hans': '简体中文',
  'language.hi': 'हिन्दी',

  'search.heading': 'Поиск',
  'search.placeholder': 'Исполнитель, альбом или трек',

  'settings.languageHeading': 'Язык',
  'settings.themeHeading': 'Тема',
};

export const ru = dictionary(
  [own, library, collection, history, favorites, libraryMore, player, settings, mixer, audio, radio],
  errors,
  refusals,
);

// The Simplified Chinese dictionary: the English keys, key for key.

import { audio } from './zh-Hans-audio';
import { errors } from './zh-Hans-errors';
import { collection, favorites, history, library } from './zh-Hans-library';
import { mixer } from './zh-Hans-mixer';
import { libraryMore } from './zh-Hans-library-more';
import { player } from './zh-Hans-player';
import { radio } from './zh-Hans-radio';
import { refusals } from './zh-Hans-refusals';
import { settings } from './zh-Hans-settings';
import { dictionary } from './tables';

const own: Record<string, string> = {
  'app.name': 'Corvantique',

  'nav.group.library': '音乐库',
  'nav.group.collection': '收藏夹',
  'nav.group.system': '应用',
  'nav.home': '首页',
  'nav.albums': '专辑',
  'nav.artists': '艺术家',
  'nav.tracks': '曲目',
  'nav.folders': '文件夹',
  'nav.radio': '电台',
  'nav.favorites': '收藏',
  'nav.playlists': '播放列表',
  'nav.history': '最近播放',
  'nav.search': '搜索',
  'nav.mixer': '调音台',
  'nav.settings': '设置',
  'nav.signedInAs': '已登录为 {username}',
  'nav.signOut': '退出登录',
  'nav.skipToPlayer': '跳到播放器',

  'conn.open': '已连接',
  'conn.retrying': '正在重新连接…',
  'conn.offline': '与服务器断开连接',

  'login.heading': '登录',
  'login.server': '服务器地址',
  'login.serverHint': '例如 192.168.1.20:22050',
  'login.username': '用户名',
  'login.password': '密码',
  'login.firstRun': '此服务器还没有所有者——请设置用户名和密码。',
  'login.submit': '登录',
  'setup.heading': '创建第一个所有者',
  'setup.submit': '创建所有者',

  'common.loading': '正在加载…',
  'history.context.track': '单曲',
  'history.context.playlist': '来自播放列表',
  'history.context.album': '来自专辑',
  'playlist.kind.imported': '已导入',
  'playlist.kind.manual': '在此创建',
  'session.away': '服务器 {server} 没有响应。会话已保留，正在重试…',
  'notices.label': '通知',
  'notices.dismiss': '关闭',
  'common.add': '添加',
  'common.back': '返回',
  'common.disable': '停用',
  'common.enable': '启用',
  'common.loadFailed': '列表的一部分未能加载。',
  'common.remove': '移除',
  'common.retry': '重试',
  'common.showErrors': '显示错误',
  'common.showMore': '显示更多',
  'common.pageFailed': '此页面出错并已停止。',
  'common.pageFailedHint': '应用的其他部分仍可使用。请重试此页面或前往专辑。',
  'common.reload': '重试此页面',
  'common.toAlbums': '前往专辑',
  'nav.menu': '菜单',
  'nav.closeMenu': '关闭菜单',

  'duration.hours': '{count, plural, other {# 小时}}',
  'duration.minutes': '{count, plural, other {# 分钟}}',
  'duration.seconds': '{count, plural, other {# 秒}}',

  'sentinel.unknownArtist': '未知艺术家',
  'sentinel.variousArtists': '群星',
  'sentinel.unknownAlbum': '未知专辑',

  'theme.dark': '石墨',
  'theme.midnight': '午夜',
  'theme.amber': '琥珀',
  'theme.jade': '翡翠',

  'language.en': 'English',
  'language.ru': 'Русский',
  'language.zh-Hans': '简体中文',
  'language.hi': 'हिन्दी',

  'search.heading': '搜索',
  'search.placeholder': '艺术家、专辑或曲目',

  'settings.languageHeading': '语言',
  'settings.themeHeading': '主题',
};

export const zhHans = dictionary(
  [own, library, collection, history, favorites, libraryMore, player, settings, mixer, audio, radio],
  errors,
  refusals,
);

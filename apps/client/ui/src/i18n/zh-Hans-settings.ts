// Simplified Chinese texts of the general, services and about tabs of the settings page.

export const settings: Record<string, string> = {

  'settings.cacheHeading': '封面文件',
  'settings.cacheSize': '磁盘占用：{value}',
  'settings.cacheRemovable': '已不被任何封面使用：{value}',
  'settings.cacheDir': '服务器文件夹：{dir}',
  'settings.cacheFiles': '{count, plural, =0 {没有文件} other {# 个文件}}',
  'settings.cachePurge': '删除未使用的文件',
  'settings.cachePurged': '已删除：{value}',
  'settings.cacheHeld': '每个文件都被音乐库中的封面使用',

  'settings.resetHeading': '恢复出厂设置',
  'settings.resetWarning': '这将删除整个音乐库数据库、所有账户、播放列表、收藏和评分，以及服务器上所有的封面和转码文件。',
  'settings.resetKeeps': '你的音乐文件不会受到影响。',
  'settings.resetPassword': '所有者密码',
  'settings.resetButton': '全部重置',
  'settings.resetAccepted':
    '已接受重置，服务器正在停止。请重新启动服务：首次启动会清空数据文件夹，然后你需要重新创建所有者并从头扫描音乐库。',

  'settings.serverHeading': '服务器',
  'settings.addressSave': '保存地址',
  'settings.addressSaved': '地址已保存',
  'settings.serverVersion': '{name} {version}，API {apiVersion}',

  'settings.metadataHeading': '外部元数据',
  'settings.metadataEgress': '向 MusicBrainz 查询数据',
  'settings.metadataContact': 'User-Agent 中的联系方式',
  'settings.metadataOn': '大约每秒发出一次请求。',
  'settings.metadataOff': '不会有任何数据离开此服务器。',
  'settings.metadataSave': '保存',
  'settings.metadataQueued': '等待中：{count}',
  'settings.metadataFound': '已找到：{count}',
  'settings.metadataMissing': '未找到：{count}',
  'settings.metadataProblems': '问题：{count}',

  'about.tagline': '家庭音乐系统：服务器了解音乐库，播放器把它交给 DAC——Bit Perfect。',
  'about.stackHeading': '正在运行的组件',
  'about.partClient': '本应用',
  'about.clientVersion': '版本 {version}',
  'about.clientUnknown': '版本不可用',
  'about.hostDesktop': '本机上的应用',
  'about.hostBrowser': '浏览器中的窗口',
  'about.partData': '本机上的数据',
  'about.dataNote': '本应用和音频播放端的设置及其日志都保存在这里。',
  'about.dataOpen': '打开文件夹',
  'about.dataOpenFailed': '无法打开：{reason}',
  'about.notSeen': '尚未发现',
  'about.partEndpoint': '音频播放端',
  'about.outputs': '{count, plural, =0 {没有输出} other {# 个输出}}',
  'about.trailHeading': '音频通路能做什么',
  'about.moreHeading': '了解更多',
  'about.site': '项目网站',
  'about.license': '© Corvantique 开发者。许可条款随程序一同提供。',
  'about.readonlyNote':
    '服务器以只读方式读取你的音乐文件：修正后的标签、你自己的封面、播放列表和评分都保存在它的数据库中，绝不会改动磁盘上的文件。',
};

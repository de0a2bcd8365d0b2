// Russian texts of the general, services and about tabs of the settings page.

export const settings: Record<string, string> = {
  'settings.cacheHeading': 'Файлы обложек',
  'settings.cacheSize': 'Занято на диске: {value}',
  'settings.cacheRemovable': 'Больше не нужно ни одной обложке: {value}',
  'settings.cacheDir': 'Папка на сервере: {dir}',
  'settings.cacheFiles': '{count, plural, =0 {нет файлов} one {# файл} few {# файла} many {# файлов} other {# файла}}',
  'settings.cachePurge': 'Удалить ненужные',
  'settings.cachePurged': 'Удалено: {value}',
  'settings.cacheHeld': 'Каждый файл используется обложкой из медиатеки',

  'settings.resetHeading': 'Сброс к заводским настройкам',
  'settings.resetWarning':
    'Будут удалены вся база медиатеки, все учётные записи, плейлисты, избранное и оценки, а также все файлы обложек и перекодирования на сервере.',
  'settings.resetKeeps': 'Ваши музыкальные файлы останутся нетронутыми.',
  'settings.resetPassword': 'Пароль владельца',
  'settings.resetButton': 'Сбросить всё',
  'settings.resetAccepted':
    'Сброс принят, сервер останавливается. Запустите службу снова: при первом запуске она очистит папку данных, затем вы создадите владельца и просканируете медиатеку заново.',

  'settings.serverHeading': 'Сервер',
  'settings.addressSave': 'Сохранить адрес',
  'settings.addressSaved': 'Адрес сохранён',
  'settings.serverVersion': '{name} {version}, API {apiVersion}',

  'settings.metadataHeading': 'Внешние метаданные',
  'settings.metadataEgress': 'Запрашивать данные в MusicBrainz',
  'settings.metadataContact': 'Контакт для User-Agent',
  'settings.metadataOn': 'Запросы уходят примерно раз в секунду.',
  'settings.metadataOff': 'Ничего не покидает этот сервер.',
  'settings.metadataSave': 'Сохранить',
  'settings.metadataQueued': 'В ожидании: {count}',
  'settings.metadataFound': 'Найдено: {count}',
  'settings.metadataMissing': 'Не найдено: {count}',
  'settings.metadataProblems': 'Проблемы: {count}',

  'about.tagline': 'Домашняя музыкальная система: сервер знает медиатеку, плеер передаёт её на ЦАП — Bit Perfect.',
  'about.stackHeading': 'Что запущено',
  'about.partClient': 'Это приложение',
  'about.clientVersion': 'Версия {version}',
  'about.clientUnknown': 'Версия недоступна',
  'about.hostDesktop': 'Приложение на этом компьютере',
  'about.hostBrowser': 'Окно в браузере',
  'about.partData': 'Данные на этом компьютере',
  'about.dataNote': 'Здесь хранятся настройки приложения, аудиоэндпоинта и их журналы.',
  'about.dataOpen': 'Открыть папку',
  'about.dataOpenFailed': 'Не удалось открыть: {reason}',
  'about.notSeen': 'ещё не обнаружен',
  'about.partEndpoint': 'Аудиоэндпоинт',
  'about.outputs': '{count, plural, =0 {нет выходов} one {# выход} few {# выхода} many {# выходов} other {# выхода}}',
  'about.trailHeading': 'Что умеет аудиотракт',
  'about.moreHeading': 'Подробнее',
  'about.site': 'Сайт проекта',
  'about.license': '© Разработчики Corvantique. Условия лицензии поставляются с программой.',
  'about.readonlyNote':
    'Сервер открывает ваши музыкальные файлы только для чтения: исправленные теги, свои обложки, плейлисты и оценки хранятся в его базе данных и никогда не касаются файлов на диске.',
};

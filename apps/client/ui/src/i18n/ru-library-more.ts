// Russian texts of the artwork gallery, the external-metadata card and the
// station card of the collection pages.

export const libraryMore: Record<string, string> = {
  'artwork.reorder': 'Перетаскивайте плитки, чтобы изменить порядок; первая станет обложкой.',
  'artwork.orderReset': 'Сбросить порядок',
  'artwork.delete': 'Удалить это изображение',
  'artwork.open': 'Открыть изображение',
  'artwork.counter': '{index} / {total}',
  'artwork.prev': 'Предыдущее изображение',
  'artwork.next': 'Следующее изображение',
  'artwork.close': 'Закрыть',

  'external.heading': 'Внешние данные',
  'external.noId': 'В тегах нет MusicBrainz ID, искать нечего.',
  'external.notAsked': 'Ещё не запрашивалось.',
  'external.queued': 'В очереди: сервер спрашивает по порядку.',
  'external.notFound': 'У сервиса нет записи для этого ID.',
  'external.refused': 'Серверу нельзя спрашивать: запросы отключены.',
  'external.error': 'Последняя попытка не удалась.',
  'external.unreadable': 'Сохранённый ответ не читается.',
  'external.waiting': 'Ждём ответа.',
  'external.canonical': 'Название',
  'external.sortName': 'Имя для сортировки',
  'external.disambiguation': 'Уточнение',
  'external.area': 'Регион',
  'external.lifeSpan': 'Годы активности',
  'external.firstRelease': 'Первый релиз',
  'external.aliases': 'Другие написания',
  'external.source': 'Из {source}, ответ от {at}',
  'external.atSource': 'Открыть в источнике',
  'external.refresh': 'Запросить снова',
};

// Simplified Chinese texts of the artwork gallery, the external-metadata card and the
// station card of the collection pages.

export const libraryMore: Record<string, string> = {
  'artwork.reorder': '拖动图块即可调整顺序；排在第一的会成为封面。',
  'artwork.orderReset': '重置顺序',
  'artwork.delete': '移除这张图片',
  'artwork.open': '打开图片',
  'artwork.counter': '{index} / {total}',
  'artwork.prev': '上一张图片',
  'artwork.next': '下一张图片',
  'artwork.close': '关闭',

  'external.heading': '外部数据',
  'external.noId': '标签中没有 MusicBrainz ID，无从查询。',
  'external.notAsked': '尚未查询。',
  'external.queued': '已排队：服务器会依次查询。',
  'external.notFound': '该服务没有此 ID 的条目。',
  'external.refused': '服务器不能查询：查询已关闭。',
  'external.error': '上次尝试失败。',
  'external.unreadable': '保存的答复无法读取。',
  'external.waiting': '正在等待答复。',
  'external.canonical': '名称',
  'external.sortName': '排序名',
  'external.disambiguation': '消歧义',
  'external.area': '地区',
  'external.lifeSpan': '活跃时期',
  'external.firstRelease': '首次发行',
  'external.aliases': '其他写法',
  'external.source': '来自 {source}，答复于 {at}',
  'external.atSource': '在来源处打开',
  'external.refresh': '重新查询',
};

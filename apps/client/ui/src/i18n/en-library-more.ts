// English texts of the artwork gallery, the external-metadata card and the
// station card of the collection pages.

export const libraryMore: Record<string, string> = {
  'artwork.reorder': 'Drag the tiles to change the order; the first becomes the cover.',
  'artwork.orderReset': 'Reset order',
  'artwork.delete': 'Remove this picture',
  'artwork.open': 'Open picture',
  'artwork.counter': '{index} / {total}',
  'artwork.prev': 'Previous picture',
  'artwork.next': 'Next picture',
  'artwork.close': 'Close',

  'external.heading': 'External data',
  'external.noId': 'The tags carry no MusicBrainz ID, so there is nothing to look up.',
  'external.notAsked': 'Not asked yet.',
  'external.queued': 'Queued: the server asks in turn.',
  'external.notFound': 'The service has no entry for this ID.',
  'external.refused': 'The server may not ask: lookups are turned off.',
  'external.error': 'The last attempt failed.',
  'external.unreadable': 'The stored answer cannot be read.',
  'external.waiting': 'Waiting for an answer.',
  'external.canonical': 'Name',
  'external.sortName': 'Sort name',
  'external.disambiguation': 'Disambiguation',
  'external.area': 'Area',
  'external.lifeSpan': 'Active',
  'external.firstRelease': 'First release',
  'external.aliases': 'Also written as',
  'external.source': 'From {source}, answer of {at}',
  'external.atSource': 'Open at source',
  'external.refresh': 'Ask again',
};

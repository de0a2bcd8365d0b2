// Hindi texts of the artwork gallery, the external-metadata card and the
// station card of the collection pages.

export const libraryMore: Record<string, string> = {
  'artwork.reorder': 'क्रम बदलने के लिए टाइलें खींचें; पहली टाइल कवर बन जाती है।',
  'artwork.orderReset': 'क्रम रीसेट करें',
  'artwork.delete': 'यह चित्र हटाएँ',
  'artwork.open': 'चित्र खोलें',
  'artwork.counter': '{index} / {total}',
  'artwork.prev': 'पिछला चित्र',
  'artwork.next': 'अगला चित्र',
  'artwork.close': 'बंद करें',

  'external.heading': 'बाहरी डेटा',
  'external.noId': 'टैग में कोई MusicBrainz ID नहीं है, इसलिए खोजने को कुछ नहीं है।',
  'external.notAsked': 'अभी पूछा नहीं गया।',
  'external.queued': 'कतार में: सर्वर बारी-बारी से पूछता है।',
  'external.notFound': 'सेवा में इस ID की कोई प्रविष्टि नहीं है।',
  'external.refused': 'सर्वर पूछ नहीं सकता: खोज बंद है।',
  'external.error': 'पिछला प्रयास विफल रहा।',
  'external.unreadable': 'सहेजा गया जवाब पढ़ा नहीं जा सकता।',
  'external.waiting': 'जवाब की प्रतीक्षा है।',
  'external.canonical': 'नाम',
  'external.sortName': 'क्रमबद्ध करने का नाम',
  'external.disambiguation': 'स्पष्टीकरण',
  'external.area': 'क्षेत्र',
  'external.lifeSpan': 'सक्रिय',
  'external.firstRelease': 'पहली रिलीज़',
  'external.aliases': 'इस तरह भी लिखा जाता है',
  'external.source': '{source} से, {at} का जवाब',
  'external.atSource': 'स्रोत पर खोलें',
  'external.refresh': 'फिर से पूछें',
};

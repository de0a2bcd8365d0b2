// Hindi texts of the general, services and about tabs of the settings page.

export const settings: Record<string, string> = {

  'settings.cacheHeading': 'कवर फ़ाइलें',
  'settings.cacheSize': 'डिस्क पर उपयोग: {value}',
  'settings.cacheRemovable': 'अब किसी कवर के काम का नहीं: {value}',
  'settings.cacheDir': 'सर्वर फ़ोल्डर: {dir}',
  'settings.cacheFiles': '{count, plural, =0 {कोई फ़ाइल नहीं} one {# फ़ाइल} other {# फ़ाइलें}}',
  'settings.cachePurge': 'अनुपयोगी हटाएँ',
  'settings.cachePurged': 'हटाया गया: {value}',
  'settings.cacheHeld': 'हर फ़ाइल लाइब्रेरी के किसी कवर के काम आ रही है',

  'settings.resetHeading': 'फ़ैक्टरी रीसेट',
  'settings.resetWarning': 'इससे पूरा लाइब्रेरी डेटाबेस, हर खाता, प्लेलिस्ट, पसंदीदा और रेटिंग, और सर्वर की सभी कवर व ट्रांसकोड फ़ाइलें हट जाएँगी।',
  'settings.resetKeeps': 'आपकी संगीत फ़ाइलें जस की तस रहेंगी।',
  'settings.resetPassword': 'मालिक का पासवर्ड',
  'settings.resetButton': 'सब कुछ रीसेट करें',
  'settings.resetAccepted':
    'रीसेट स्वीकार हुआ, सर्वर रुक रहा है। सेवा फिर से शुरू करें: पहली शुरुआत में डेटा फ़ोल्डर साफ़ होगा, फिर आप मालिक बनाएँगे और लाइब्रेरी शुरू से स्कैन करेंगे।',

  'settings.serverHeading': 'सर्वर',
  'settings.addressSave': 'पता सहेजें',
  'settings.addressSaved': 'पता सहेजा गया',
  'settings.serverVersion': '{name} {version}, API {apiVersion}',

  'settings.metadataHeading': 'बाहरी मेटाडेटा',
  'settings.metadataEgress': 'MusicBrainz से डेटा माँगें',
  'settings.metadataContact': 'User-Agent के लिए संपर्क',
  'settings.metadataOn': 'अनुरोध लगभग हर सेकंड एक बार जाते हैं।',
  'settings.metadataOff': 'इस सर्वर से कुछ भी बाहर नहीं जाता।',
  'settings.metadataSave': 'सहेजें',
  'settings.metadataQueued': 'प्रतीक्षा में: {count}',
  'settings.metadataFound': 'मिले: {count}',
  'settings.metadataMissing': 'नहीं मिले: {count}',
  'settings.metadataProblems': 'समस्याएँ: {count}',

  'about.tagline': 'एक होम म्यूज़िक सिस्टम: सर्वर लाइब्रेरी जानता है, प्लेयर उसे DAC तक पहुँचाता है - Bit Perfect।',
  'about.stackHeading': 'क्या चल रहा है',
  'about.partClient': 'यह ऐप',
  'about.clientVersion': 'संस्करण {version}',
  'about.clientUnknown': 'संस्करण उपलब्ध नहीं',
  'about.hostDesktop': 'इस कंप्यूटर पर ऐप',
  'about.hostBrowser': 'ब्राउज़र में विंडो',
  'about.partData': 'इस कंप्यूटर पर डेटा',
  'about.dataNote': 'इस ऐप और ऑडियो एंडपॉइंट की सेटिंग्स और उनके लॉग यहाँ रहते हैं।',
  'about.dataOpen': 'फ़ोल्डर खोलें',
  'about.dataOpenFailed': 'नहीं खुल सका: {reason}',
  'about.notSeen': 'अभी तक नहीं दिखा',
  'about.partEndpoint': 'ऑडियो एंडपॉइंट',
  'about.outputs': '{count, plural, =0 {कोई आउटपुट नहीं} one {# आउटपुट} other {# आउटपुट}}',
  'about.trailHeading': 'ऑडियो पाथ क्या कर सकता है',
  'about.moreHeading': 'और जानें',
  'about.site': 'प्रोजेक्ट वेबसाइट',
  'about.license': '© Corvantique डेवलपर। लाइसेंस की शर्तें प्रोग्राम के साथ आती हैं।',
  'about.readonlyNote':
    'सर्वर आपकी संगीत फ़ाइलें केवल पढ़ता है: सुधारे गए टैग, आपके अपने कवर, प्लेलिस्ट और रेटिंग उसके डेटाबेस में रहते हैं और डिस्क की फ़ाइलों को कभी नहीं छूते।',
};

// English texts of the general, services and about tabs of the settings page.

export const settings: Record<string, string> = {
  'settings.cacheHeading': 'Cover files',
  'settings.cacheSize': 'Used on disk: {value}',
  'settings.cacheRemovable': 'No longer used by any cover: {value}',
  'settings.cacheDir': 'Server folder: {dir}',
  'settings.cacheFiles': '{count, plural, =0 {no files} one {# file} other {# files}}',
  'settings.cachePurge': 'Remove unused',
  'settings.cachePurged': 'Removed: {value}',
  'settings.cacheHeld': 'Every file is used by a cover in the library',

  'settings.resetHeading': 'Factory reset',
  'settings.resetWarning':
    'This deletes the whole library database, every account, playlist, favorite and rating, and all cover and transcode files of the server.',
  'settings.resetKeeps': 'Your music files stay untouched.',
  'settings.resetPassword': 'Owner password',
  'settings.resetButton': 'Reset everything',
  'settings.resetAccepted':
    'Reset accepted, the server is stopping. Start the service again: its first start wipes the data folder, then you create the owner and scan the library from scratch.',

  'settings.serverHeading': 'Server',
  'settings.addressSave': 'Save address',
  'settings.addressSaved': 'Address saved',
  'settings.serverVersion': '{name} {version}, API {apiVersion}',

  'settings.metadataHeading': 'External metadata',
  'settings.metadataEgress': 'Ask MusicBrainz for data',
  'settings.metadataContact': 'Contact for the User-Agent',
  'settings.metadataOn': 'Requests go out about once a second.',
  'settings.metadataOff': 'Nothing leaves this server.',
  'settings.metadataSave': 'Save',
  'settings.metadataQueued': 'Waiting: {count}',
  'settings.metadataFound': 'Found: {count}',
  'settings.metadataMissing': 'Not found: {count}',
  'settings.metadataProblems': 'Problems: {count}',

  'about.tagline': 'A home music system: the server knows the library, the player hands it to the DAC - Bit Perfect.',
  'about.stackHeading': 'What is running',
  'about.partClient': 'This app',
  'about.clientVersion': 'Version {version}',
  'about.clientUnknown': 'Version unavailable',
  'about.hostDesktop': 'App on this computer',
  'about.hostBrowser': 'Window in a browser',
  'about.partData': 'Data on this computer',
  'about.dataNote': 'Settings of this app, the audio endpoint and their logs live here.',
  'about.dataOpen': 'Open folder',
  'about.dataOpenFailed': 'Could not open: {reason}',
  'about.notSeen': 'not seen yet',
  'about.partEndpoint': 'Audio endpoint',
  'about.outputs': '{count, plural, =0 {no outputs} one {# output} other {# outputs}}',
  'about.trailHeading': 'What the audio path can do',
  'about.moreHeading': 'Learn more',
  'about.site': 'Project website',
  'about.license': '© The Corvantique developers. The licence terms ship with the program.',
  'about.readonlyNote':
    'The server reads your music files read-only: corrected tags, your own covers, playlists and ratings live in its database and never touch the files on disk.',
};

import { afterEach, describe, expect, it } from 'vitest';
import { ApiError } from '../api/client';
import {
  chooseLocale,
  codeText,
  createTranslate,
  dictionaries,
  errorMessage,
  formatDate,
  formatDateTime,
  formatDuration,
  formatMessage,
  pseudoize,
  sentinelLabel,
} from './core';
import { ru } from './ru';

const t = createTranslate('en', false);
const err = (code: string, message = '', details?: unknown) => new ApiError({ code, message, details });

describe('locale choice', () => {
  it.each([
    { stored: undefined, preferred: ['zh-CN'], want: 'en' },
    { stored: undefined, preferred: ['zh-Hans-CN'], want: 'zh-Hans' },
    { stored: undefined, preferred: ['ru_RU'], want: 'ru' },
    { stored: undefined, preferred: ['de-DE', 'hi-IN'], want: 'hi' },
    { stored: undefined, preferred: ['EN-gb'], want: 'en' },
    { stored: 'ru', preferred: ['hi'], want: 'ru' },
    { stored: 'xx', preferred: ['hi'], want: 'hi' },
    { stored: undefined, preferred: [], language: 'ru', want: 'ru' },
    { stored: undefined, preferred: ['fr'], language: 'de', want: 'en' },
  ])('$stored $preferred $language -> $want', ({ stored, preferred, language, want }) => {
    expect(chooseLocale(stored, preferred, language)).toBe(want);
  });
});

describe('messages', () => {
  it('plural rules follow the locale', () => {
    const ru = '{count, plural, one {# файл} few {# файла} many {# файлов} other {# файла}}';
    expect([1, 2, 5, 21, 22, 11].map((count) => formatMessage('ru', ru, { count }))).toEqual([
      '1 файл',
      '2 файла',
      '5 файлов',
      '21 файл',
      '22 файла',
      '11 файлов',
    ]);
    const en = '{count, plural, =0 {no files} one {# file} other {# files}}';
    expect([0, 1, 2, 1000].map((count) => formatMessage('en', en, { count }))).toEqual(['no files', '1 file', '2 files', '1,000 files']);
  });

  it('select forms and placeholders', () => {
    expect(formatMessage('en', '{kind, select, album {Album} other {Item}} {name}', { kind: 'album', name: 'A' })).toBe('Album A');
  });

  it('a text that does not compile, or values that do not fit, give the raw text', () => {
    expect(formatMessage('en', 'broken {count, plural, one {x}', { count: 1 })).toBe('broken {count, plural, one {x}');
    expect(formatMessage('en', 'Signed in as {username}')).toBe('Signed in as {username}');
  });

  it('a key no dictionary has gives no text; other locales fall back to English', () => {
    expect(t('no.such.key')).toBeUndefined();
    const partial = { en: { 'nav.signedInAs': 'Signed in as {username}' }, hi: {} };
    expect(createTranslate('hi', false, partial)('nav.signedInAs', { username: 'ana' })).toBe('Signed in as ana');
    expect(createTranslate('hi', false)('nav.signedInAs', { username: 'ana' })).toBe('ana के रूप में साइन इन');
  });
});

describe('pseudo-locale', () => {
  it.each([
    ['Home', '⟪Ḧöṁē··⟫'],
    ['S', '⟪SS·⟫'],
    ['', '⟪⟫'],
    ['a-1 Z!', '⟪ä-1 Ż!···⟫'],
  ])('%j -> %j', (text, want) => {
    expect(pseudoize(text)).toBe(want);
  });

  it('applies to formatted texts', () => {
    expect(createTranslate('en', true)('nav.home')).toBe('⟪Ḧöṁē··⟫');
  });
});

describe('errorMessage', () => {
  it.each([
    { name: 'known code', error: err('auth.invalid_credentials'), want: 'Wrong username or password.' },
    { name: 'unknown code shows the code', error: err('zone.melted', 'The zone melted'), want: 'Something went wrong (zone.melted)' },
    { name: 'not an ApiError', error: new Error('x'), want: 'Something went wrong (unknown)' },
    {
      name: 'rate limit seconds from the message',
      error: err('auth.rate_limited', 'Too many attempts; retry in 30 seconds'),
      want: 'Too many attempts. Try again in 30 s.',
    },
    { name: 'rate limit without a number', error: err('auth.rate_limited', 'slow down'), want: 'Too many attempts. Try again in 60 s.' },
    { name: 'field named in details', error: err('validation.field', '', { field: 'name' }), want: 'Check the field “name”' },
    { name: 'field without details', error: err('validation.field'), want: 'Check the highlighted field.' },
    { name: 'field details not an object', error: err('validation.field', '', ['name']), want: 'Check the highlighted field.' },
    { name: 'client code', error: err('client.server_invalid'), want: 'This does not look like a server address.' },
  ])('$name', ({ error, want }) => {
    expect(errorMessage(error, t)).toBe(want);
  });
});

describe('codeText', () => {
  it.each([
    ['error:power.exited|1', 'The system shutdown command finished with an error (1).'],
    ['power.exited|exit status 3\nsecond line', 'The system shutdown command finished with an error (exit status 3\nsecond line).'],
    ['folder.remote_server', 'The folder is picked by the window on this machine, so a server on another computer cannot use it.'],
    ['server.start_timeout|', 'The local server did not answer in time ().'],
    // an errors.* text with only {detail} or none qualifies too
    ['network.unreachable', 'The server is not answering. Check the address and that the server is running.'],
    // its text needs {seconds}, not {detail}: shown as it is
    ['auth.rate_limited|5', 'auth.rate_limited|5'],
    ['endpoint.unheard_of|x', 'endpoint.unheard_of|x'],
    ['Access is denied.', 'Access is denied.'],
    ['Power.exited', 'Power.exited'],
  ])('%j', (raw, want) => {
    expect(codeText(raw, t)).toBe(want);
  });
});

describe('durations', () => {
  it.each([
    [59_600, '1 min'],
    [3_725_000, '1 h, 2 min'],
    [0, '0 s'],
    [61_000, '1 min, 1 s'],
    [7_200_000, '2 h'],
    [499, '0 s'],
  ])('%d ms -> %s', (ms, want) => {
    // A number keeps its unit on its line: the space between is a no-break one.
    expect(formatDuration(ms, t, 'en')).toBe(want.replace(/(\d) /g, '$1\u00a0'));
  });

  it('keeps number and unit together in Russian too', () => {
    expect(formatDuration(3_725_000, createTranslate('ru', false, { ...dictionaries, ru }), 'ru')).toBe('1\u00a0ч 2\u00a0мин');
  });

  it.each([undefined, null, -1, Number.NaN])('%s gives nothing', (ms) => {
    expect(formatDuration(ms as number, t, 'en')).toBeUndefined();
  });
});

describe('dates', () => {
  const zoneBefore = process.env.TZ;
  afterEach(() => {
    process.env.TZ = zoneBefore;
  });

  // A tag's date shows what it holds, whatever the viewer's zone: the old
  // reading took a bare year as UTC midnight and New York saw the year before.
  const zones = ['UTC', 'America/New_York', 'Asia/Kolkata'];
  const forms: [string, string, string, string][] = [
    ['2019', 'en', '2019', 'year only'],
    ['2019', 'ru', '2019', 'year only'],
    ['2019-03', 'en', 'Mar 2019', 'year and month'],
    ['2019-03', 'ru', 'март 2019 г.', 'year and month'],
    ['2019-01', 'en', 'Jan 2019', 'year and month at the year start'],
    ['2019-03-14', 'en', 'Mar 14, 2019', 'full date'],
    ['2019-01-01', 'en', 'Jan 1, 2019', 'full date at the year start'],
    ['2018-12-31', 'ru', '31 дек. 2018 г.', 'full date at the year end'],
  ];
  describe.each(zones)('in %s', (zone) => {
    it.each(forms)('%s in %s -> %s (%s)', (value, locale, want) => {
      process.env.TZ = zone;
      expect(formatDate(value, locale)).toBe(want);
    });
  });

  it.each([
    ['UTC', 'Jan 1, 2019, 3:30 AM'],
    ['America/New_York', 'Dec 31, 2018, 10:30 PM'],
    ['Asia/Kolkata', 'Jan 1, 2019, 9:00 AM'],
  ])('a moment in time stays in the viewer zone: %s -> %s', (zone, want) => {
    process.env.TZ = zone;
    expect(formatDateTime('2019-01-01T03:30:00Z', 'en')).toBe(want);
  });

  it.each([
    ['Asia/Kolkata', 'Jan 1, 2019'],
    ['America/New_York', 'Dec 31, 2018'],
  ])('a moment shown as a date takes the viewer zone: %s -> %s', (zone, want) => {
    process.env.TZ = zone;
    expect(formatDate('2019-01-01T03:30:00Z', 'en')).toBe(want);
  });

  it.each([undefined, null, '', 'soon', '2019-13', '2019-02-30'])('%s gives nothing', (value) => {
    expect(formatDate(value, 'en')).toBeUndefined();
  });
});

describe('sentinels', () => {
  it.each([
    ['unknown-artist', 'Bach', 'Bach'],
    ['unknown-artist', null, 'Unknown artist'],
    ['various-artists', '', 'Various artists'],
    [null, null, undefined],
    ['other', null, undefined],
  ])('%s %s', (sentinel, name, want) => {
    expect(sentinelLabel(sentinel, name, t)).toBe(want);
  });
});

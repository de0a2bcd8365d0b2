// Message lookup and formatting without React: the provider wraps these, and
// plain modules (the player's failure texts) call them directly.

import { IntlMessageFormat } from 'intl-messageformat';
import { ApiError } from '../api/client';
import { LANGUAGES, type Language } from '../storage';
import { en } from './en';

export type Dictionary = Record<string, string>;
export type Values = Record<string, string | number | boolean | Date | null | undefined>;
export type Translate = (key: string, values?: Values) => string | undefined;

// Dictionaries loaded so far. English is the reference and always there; a
// locale whose dictionary is not loaded (or has no such text) shows the
// English texts. Every other dictionary is a script of its own, loaded only
// when its language is chosen.
export const dictionaries: Partial<Record<Language, Dictionary>> = { en };

const loaders: Record<Exclude<Language, 'en'>, () => Promise<Dictionary>> = {
  ru: () => import('./ru').then((m) => m.ru),
  'zh-Hans': () => import('./zh-Hans').then((m) => m.zhHans),
  hi: () => import('./hi').then((m) => m.hi),
};

// Resolves once the locale's dictionary is loaded; a failed load leaves the
// English texts.
export async function loadDictionary(locale: Language): Promise<void> {
  if (dictionaries[locale]) return;
  try {
    dictionaries[locale] = await loaders[locale as Exclude<Language, 'en'>]();
  } catch (error) {
    console.error('словарь не загружен:', locale, error);
  }
}

// ---- locale choice

export function matchLocale(candidate: string): Language | undefined {
  const wanted = candidate.replace(/_/g, '-').toLowerCase();
  for (const code of LANGUAGES) {
    const lower = code.toLowerCase();
    if (wanted === lower || wanted.startsWith(`${lower}-`)) return code;
  }
  const primary = wanted.split('-', 1)[0];
  for (const code of LANGUAGES) if (primary === code.toLowerCase()) return code;
  return undefined;
}

export function chooseLocale(stored: string | undefined, preferred: readonly string[], language: string | undefined) {
  const candidates = [stored, ...preferred, language, 'en'];
  for (const candidate of candidates) {
    if (!candidate) continue;
    const code = matchLocale(candidate);
    if (code) return code;
  }
  return 'en' as Language;
}

// ---- formatting

// Locale and text joined by NUL; a text that does not compile is kept as null
// so it is not compiled again.
const formatters = new Map<string, IntlMessageFormat | null>();

function compiled(locale: string, text: string): IntlMessageFormat | null {
  const cacheKey = `${locale}\u0000${text}`;
  let formatter = formatters.get(cacheKey);
  if (formatter === undefined) {
    try {
      formatter = new IntlMessageFormat(text, locale);
    } catch {
      formatter = null;
    }
    formatters.set(cacheKey, formatter);
  }
  return formatter;
}

export function formatMessage(locale: string, text: string, values?: Values): string {
  const formatter = compiled(locale, text);
  if (!formatter) return text;
  try {
    const out = formatter.format(values as Record<string, string | number>);
    return Array.isArray(out) ? out.join('') : String(out);
  } catch {
    return text;
  }
}

const LOOKALIKE: Record<string, string> = {
  a: 'ä',
  b: 'ḃ',
  c: 'ç',
  d: 'ḓ',
  e: 'ē',
  f: 'ƒ',
  g: 'ǥ',
  h: 'ḧ',
  i: 'ï',
  j: 'ĵ',
  k: 'ḱ',
  l: 'ŀ',
  m: 'ṁ',
  n: 'ñ',
  o: 'ö',
  p: 'ƥ',
  q: 'ɋ',
  r: 'ŕ',
  s: 'ß',
  t: 'ŧ',
  u: 'ü',
  v: 'ṽ',
  w: 'ẇ',
  x: 'ẋ',
  y: 'ý',
  z: 'ż',
};

export function pseudoize(text: string): string {
  const transformed = text.replace(/[A-Za-z]/g, (ch) => {
    const lower = ch.toLowerCase();
    const alike = LOOKALIKE[lower];
    return ch === lower ? alike : alike.toUpperCase();
  });
  return `⟪${transformed}${'·'.repeat(Math.ceil(0.4 * text.length))}⟫`;
}

export function createTranslate(locale: Language, pseudo: boolean, dicts = dictionaries): Translate {
  const own = dicts[locale];
  return (key, values) => {
    const text = own?.[key] ?? dicts.en?.[key];
    if (text === undefined) return undefined;
    const result = formatMessage(locale, text, values);
    return pseudo ? pseudoize(result) : result;
  };
}

// ---- error texts

export function errorMessage(error: unknown, t: Translate): string {
  if (!(error instanceof ApiError)) return t('errors.unknown', { code: 'unknown' }) ?? 'unknown';
  const key = `errors.${error.code}`;
  if (en[key] !== undefined) {
    if (error.code === 'auth.rate_limited') {
      const digits = /\d+/.exec(error.message);
      return t(key, { seconds: digits ? Number(digits[0]) : 60 }) ?? key;
    }
    if (error.code === 'validation.field') {
      const details = error.details;
      const field =
        details !== null && typeof details === 'object' && !Array.isArray(details) ? (details as { field?: unknown }).field : undefined;
      if (typeof field === 'string') return t('errors.field', { field }) ?? key;
    }
    return t(key) ?? key;
  }
  return t('errors.unknown', { code: error.code }) ?? error.code;
}

const CODE_TEXT = /^(?:error:)?([a-z][a-z0-9_]*(?:\.[a-z][a-z0-9_]*)*)(?:\|([\s\S]*))?$/;

// Names of the placeholders a message uses, nested forms included.
export function placeholders(text: string): Set<string> | undefined {
  let ast: unknown;
  try {
    ast = new IntlMessageFormat(text, 'en').getAst();
  } catch {
    return undefined;
  }
  const names = new Set<string>();
  const walk = (elements: unknown) => {
    if (!Array.isArray(elements)) return;
    for (const element of elements as Array<{
      type: number;
      value?: unknown;
      options?: Record<string, { value: unknown }>;
      children?: unknown;
    }>) {
      // literal (0) and '#' (7) carry no name
      if (element.type !== 0 && element.type !== 7 && typeof element.value === 'string') names.add(element.value);
      if (element.options) for (const option of Object.values(element.options)) walk(option.value);
      if (element.children) walk(element.children);
    }
  };
  walk(ast);
  return names;
}

function onlyDetail(text: string): boolean {
  const names = placeholders(text);
  return names !== undefined && [...names].every((name) => name === 'detail');
}

// The sentence for a failure string of the desktop client or the endpoint
// ("error:power.exited|1"); a string of any other form is shown as it is.
export function codeText(raw: string, t: Translate): string {
  const match = CODE_TEXT.exec(raw);
  if (!match) return raw;
  const [, code, detail = ''] = match;
  for (const key of [`refusal.${code}`, `errors.${code}`]) {
    const text = en[key];
    if (text !== undefined && onlyDetail(text)) return t(key, { detail }) ?? raw;
  }
  return raw;
}

// ---- numbers, dates, durations

export function formatDuration(ms: number | null | undefined, t: Translate, locale: string): string | undefined {
  if (ms === null || ms === undefined || !Number.isFinite(ms) || ms < 0) return undefined;
  const total = Math.round(ms / 1000);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  const parts: string[] = [];
  if (hours > 0) parts.push(t('duration.hours', { count: hours }) ?? '');
  if (minutes > 0) parts.push(t('duration.minutes', { count: minutes }) ?? '');
  if (hours === 0 && (seconds > 0 || parts.length === 0)) parts.push(t('duration.seconds', { count: seconds }) ?? '');
  // A unit never starts a line of its own: each part's spaces do not break.
  return new Intl.ListFormat(locale, { type: 'unit', style: 'short' }).format(parts.map((p) => p.replace(/ /g, '\u00a0')));
}

function parseDate(value: string | null | undefined): Date | undefined {
  if (!value) return undefined;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? undefined : date;
}

// A tag's date (a year, a year and month, or a day) is a calendar fact, not a
// moment: it is shown with exactly the parts it holds and is never moved into
// the viewer's time zone. Anything longer is a moment and is.
const calendarDate = /^(\d{4})(?:-(\d{2})(?:-(\d{2}))?)?$/;

function formatCalendarDate(match: RegExpExecArray, locale: string): string | undefined {
  const [, y, m, d] = match;
  if (m === undefined) return y;
  const year = Number(y);
  const month = Number(m);
  const day = d === undefined ? 1 : Number(d);
  const date = new Date(Date.UTC(year, month - 1, day));
  date.setUTCFullYear(year);
  if (date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return undefined;
  const options: Intl.DateTimeFormatOptions =
    d === undefined ? { year: 'numeric', month: 'short', timeZone: 'UTC' } : { dateStyle: 'medium', timeZone: 'UTC' };
  return new Intl.DateTimeFormat(locale, options).format(date);
}

export function formatDate(value: string | null | undefined, locale: string): string | undefined {
  const calendar = value ? calendarDate.exec(value.trim()) : null;
  if (calendar) return formatCalendarDate(calendar, locale);
  const date = parseDate(value);
  return date && new Intl.DateTimeFormat(locale, { dateStyle: 'medium' }).format(date);
}

export function formatDateTime(value: string | null | undefined, locale: string): string | undefined {
  const calendar = value ? calendarDate.exec(value.trim()) : null;
  if (calendar) return formatCalendarDate(calendar, locale);
  const date = parseDate(value);
  return date && new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(date);
}

export function formatNumber(value: number, locale: string): string {
  return new Intl.NumberFormat(locale).format(value);
}

export function sentinelLabel(sentinel: string | null | undefined, name: string | null | undefined, t: Translate) {
  if (name) return name;
  if (sentinel === 'unknown-artist') return t('sentinel.unknownArtist');
  if (sentinel === 'various-artists') return t('sentinel.variousArtists');
  return undefined;
}

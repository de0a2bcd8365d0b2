import { IntlMessageFormat } from 'intl-messageformat';
import { describe, expect, it } from 'vitest';
import { TOPICS } from '../events/channel';
import { KNOWN_ERROR_KINDS } from '../settings/scanState';
import { LANGUAGES, THEMES, VISUALIZER_CLASSICS, VISUALIZER_PALETTES, VISUALIZER_STYLES, type Language } from '../storage';
import { createTranslate, dictionaries, placeholders } from './core';
import { en } from './en';
import { foreignWords } from './kept';

const names = (text: string) => [...(placeholders(text) ?? [])].sort();

describe('the English reference', () => {
  it('every key is dotted lower camel case', () => {
    const bad = Object.keys(en).filter((k) => !/^[a-z][a-zA-Z0-9]*(\.[a-z][a-zA-Z0-9_-]*)+$/.test(k));
    expect(bad).toEqual([]);
  });

  it('every text compiles as an ICU message', () => {
    const broken = Object.entries(en).filter(([, text]) => {
      try {
        new IntlMessageFormat(text, 'en');
        return false;
      } catch {
        return true;
      }
    });
    expect(broken).toEqual([]);
  });

  it('refusal texts take at most {detail}', () => {
    const bad = Object.entries(en).filter(([k, text]) => k.startsWith('refusal.') && names(text).some((n) => n !== 'detail'));
    expect(bad).toEqual([]);
  });

  it('app.name is the product name', () => {
    expect(en['app.name']).toBe('Corvantique');
  });
});

// Each dictionary translates exactly the English keys, with the same
// placeholders, and compiles in its own locale.
describe.each(Object.entries(dictionaries).filter(([code]) => code !== 'en'))('dictionary %s', (code, dict) => {
  it('has exactly the English keys', () => {
    const missing = Object.keys(en).filter((k) => !(k in dict!));
    const extra = Object.keys(dict!).filter((k) => !(k in en));
    expect({ missing, extra }).toEqual({ missing: [], extra: [] });
  });

  it('uses the same placeholders and compiles', () => {
    const differing = Object.keys(en).filter((k) => {
      try {
        new IntlMessageFormat(dict![k], code);
        return names(dict![k]).join() !== names(en[k]).join();
      } catch {
        return true;
      }
    });
    expect(differing).toEqual([]);
  });

  it('keeps app.name', () => {
    expect(dict!['app.name']).toBe('Corvantique');
  });
});

// The English files are spread into one dictionary, so a key written in two
// of them keeps only the later text; say so instead of losing one quietly.
describe('the English files', () => {
  it('give each key one text', () => {
    const modules = import.meta.glob<Record<string, unknown>>(['./en-*.ts', '!./en-errors.ts', '!./en-refusals.ts'], {
      eager: true,
    });
    const seen = new Map<string, { file: string; text: string }>();
    const clashes: string[] = [];
    for (const [file, exports] of Object.entries(modules)) {
      for (const table of Object.values(exports)) {
        if (!table || typeof table !== 'object') continue;
        for (const [key, text] of Object.entries(table as Record<string, string>)) {
          const earlier = seen.get(key);
          if (earlier && earlier.file !== file) clashes.push(`${key}: ${earlier.file} and ${file}`);
          seen.set(key, { file, text });
        }
      }
    }
    expect(clashes).toEqual([]);
  });
});

// ---- plural forms

type Element = { type: number; value?: string; pluralType?: string; options?: Record<string, { value: unknown }>; children?: unknown };

// The selectors of every cardinal plural of a message, nested ones included,
// in the order they stand.
function plurals(text: string, locale: string): string[][] {
  const found: string[][] = [];
  const walk = (elements: unknown) => {
    if (!Array.isArray(elements)) return;
    for (const element of elements as Element[]) {
      // plural is type 6; ordinals follow other rules
      if (element.type === 6 && element.pluralType !== 'ordinal' && element.options) found.push(Object.keys(element.options));
      if (element.options) for (const option of Object.values(element.options)) walk(option.value);
      if (element.children) walk(element.children);
    }
  };
  walk(new IntlMessageFormat(text, locale).getAst());
  return found;
}

// A plural names each category of the locale's cardinal rules and none it
// does not have, and keeps the exact forms (=0 ...) of the reference text;
// a translation has as many plurals as its reference.
function pluralFaults(dict: Record<string, string>, locale: string, reference: Record<string, string>): string[] {
  const categories = new Intl.PluralRules(locale).resolvedOptions().pluralCategories as string[];
  const faults: string[] = [];
  for (const [key, text] of Object.entries(dict)) {
    const theirs = plurals(reference[key] ?? '', 'en');
    const own = plurals(text, locale);
    if (own.length !== theirs.length) faults.push(`${key}: ${own.length} plurals, the reference has ${theirs.length}`);
    own.forEach((selectors, i) => {
      const named = selectors.filter((s) => !s.startsWith('='));
      const missing = categories.filter((c) => !named.includes(c));
      const foreign = named.filter((c) => !categories.includes(c));
      const lost = (theirs[i] ?? []).filter((s) => s.startsWith('=') && !selectors.includes(s));
      if (missing.length) faults.push(`${key}: no ${missing.join(', ')}`);
      if (foreign.length) faults.push(`${key}: ${foreign.join(', ')} is not a category of ${locale}`);
      if (lost.length) faults.push(`${key}: lost ${lost.join(', ')}`);
    });
  }
  return faults;
}

describe('plural forms', () => {
  it.each([
    ['ru', ['few', 'many', 'one', 'other']],
    ['zh-Hans', ['other']],
    ['hi', ['one', 'other']],
  ])('%s has the categories its dictionary is written for', (locale, categories) => {
    expect([...new Intl.PluralRules(locale).resolvedOptions().pluralCategories].sort()).toEqual(categories);
  });

  const tracks = '{count, plural, =0 {no tracks} one {# track} other {# tracks}}';
  it.each([
    ['ru', tracks, '{count, plural, =0 {нет} one {# трек} other {# трека}}', ['k: no few, many']],
    ['zh-Hans', tracks, '{count, plural, =0 {没有} one {# 首} other {# 首}}', ['k: one is not a category of zh-Hans']],
    ['hi', tracks, '{count, plural, one {# ट्रैक} other {# ट्रैक}}', ['k: lost =0']],
    ['hi', tracks, '{count} ट्रैक', ['k: 0 plurals, the reference has 1']],
    [
      'hi',
      '{n, select, a {{count, plural, one {#} other {#}}} other {}}',
      '{n, select, a {{count, plural, other {#}}} other {}}',
      ['k: no one'],
    ],
    ['ru', tracks, '{count, plural, =0 {нет} one {# трек} few {# трека} many {# треков} other {# трека}}', []],
  ])('the check on %s: %s -> %s', (locale, reference, text, faults) => {
    expect(pluralFaults({ k: text }, locale, { k: reference })).toEqual(faults);
  });

  it.each(Object.entries(dictionaries))('every plural of %s fits its locale', (code, dict) => {
    expect(pluralFaults(dict!, code, en)).toEqual([]);
  });

  it.each([
    ['ru', 'album.tracks', [0, 1, 3, 5, 21, 112], ['нет треков', '1 трек', '3 трека', '5 треков', '21 трек', '112 треков']],
    ['ru', 'power.countdown', [1, 2, 15], ['Выключение через 1 секунду', 'Выключение через 2 секунды', 'Выключение через 15 секунд']],
    ['hi', 'settings.pathFiles', [0, 1, 2], ['कोई फ़ाइल नहीं', '1 फ़ाइल', '2 फ़ाइलें']],
    ['zh-Hans', 'album.tracks', [0, 1, 12], ['没有曲目', '1 首曲目', '12 首曲目']],
  ])('%s %s reads right for each number', (locale, key, counts, texts) => {
    const t = createTranslate(locale as Language, false);
    const name = key === 'power.countdown' ? 'seconds' : 'count';
    expect(counts.map((n) => t(key, { [name]: n }))).toEqual(texts);
  });
});

describe('values the code passes as codes', () => {
  it.each([
    ['ru', ['Повтор: выкл.', 'Повтор: все', 'Повтор: один трек']],
    ['zh-Hans', ['重复：关', '重复：全部', '重复：单曲']],
    ['hi', ['दोहराएँ: बंद', 'दोहराएँ: सभी', 'दोहराएँ: एक ट्रैक']],
  ])('the repeat mode reads in %s', (locale, texts) => {
    const t = createTranslate(locale as Language, false);
    expect(['off', 'all', 'one'].map((mode) => t('player.repeat', { mode }))).toEqual(texts);
  });
});

// ---- keys the code uses

const sources = Object.entries(
  import.meta.glob<string>(['../**/*.{ts,tsx}', '!../**/*.test.{ts,tsx}', '!../i18n/**', '!../test/**'], {
    query: '?raw',
    import: 'default',
    eager: true,
  }),
);

const prefixes = new Set(Object.keys(en).map((k) => k.split('.')[0]));
const KEY_LITERAL = /(['"`])([a-z][a-zA-Z0-9]*(?:\.[a-zA-Z0-9_-]+)+)\1/g;
const KEY_TEMPLATE = /`([a-z][a-zA-Z0-9]*(?:\.[a-zA-Z0-9_-]+)*\.)\$\{[^`}]*\}`/g;

// Values a key is completed with at run time, by the key's fixed part.
const RUNTIME_VALUES: Record<string, readonly string[]> = {
  'language.': LANGUAGES,
  'theme.': THEMES,
  'settings.visualizer.style.': VISUALIZER_STYLES,
  'settings.visualizer.palette.': VISUALIZER_PALETTES,
  'settings.visualizer.classic.': VISUALIZER_CLASSICS,
  'scan.errorKind.': [...KNOWN_ERROR_KINDS, 'unknown'],
  'settings.tab.': ['general', 'storage', 'services', 'installs', 'library', 'audio', 'zones', 'about'],
  'scan.phase.': ['walking', 'probing', 'applying', 'images', 'cleaning', 'folders'],
  'scan.state.': ['queued', 'running', 'finished', 'failed', 'cancelled'],
  'role.': ['cover', 'back', 'booklet', 'medium', 'track', 'main', 'background', 'logo'],
  'zones.kind.': ['local', 'network'],
  'zones.mode.': ['original', 'transcode'],
  'player.dsd.': ['native', 'dop', 'pcm'],
  'mixer.reason.': ['gain', 'peq', 'balance', 'limiter', 'crossfeed', 'normalization', 'resampled'],
  'mixer.kind.': ['gain', 'eq', 'balance', 'limiter', 'crossfeed'],
  'mixer.band.': ['peak', 'low_shelf', 'high_shelf', 'low_pass', 'high_pass', 'notch'],
  'mixer.norm.mode.': ['off', 'track', 'album'],
  'mixer.norm.source.': ['track', 'album'],
  'mixer.view.': ['parametric', 'graphic'],
  'player.axis.': ['mode', 'dsd', 'rate', 'convert', 'volume'],
  'player.filter.': ['soft', 'transparent', 'long', 'heavy', 'extreme'],
  'player.mode.': ['shared', 'exclusive'],
  'player.volume.': ['hardware', 'software', 'none'],
  'radio.sort.': ['votes', 'clickcount', 'name', 'bitrate'],
  'source.': ['tag', 'sidecar', 'upload'],
};

// Error codes the server and the client name, and the failure codes of the
// desktop client and the endpoint daemon, by their first segment.
const ERROR_CODES: Record<string, string> = {
  zone: 'not_found local_immutable endpoint_not_found endpoint_missing',
  fs: 'path_not_found denied',
  client: 'server_invalid',
  network: 'unreachable bad_response',
  auth: 'setup_required setup_done invalid_credentials required token_expired token_revoked audience_mismatch origin_forbidden password_too_weak rate_limited',
  validation:
    'malformed too_large field method_not_allowed mode_unknown mode_axis_conflict axis_unknown axis_not_offered axis_not_declared axis_for_dsd_only profile_not_asked format_missing format_is_axis format_unknown rate_out_of_range rate_not_offered filter_not_offered order_not_offered bitrate_missing bitrate_not_asked bitrate_out_of_range device_unknown path_not_declared owner_unknown role_unknown not_websocket',
  not_found: 'user token route queue_item',
  conflict: 'username_taken',
  library:
    'path_not_found path_duplicate path_unavailable path_in_use scan_running job_not_found artist_not_found album_not_found track_not_found folder_not_found playlist_not_found image_not_found image_unavailable size_unsupported image_unsupported image_too_large',
  search: 'query_too_short',
  media: 'file_missing format_unsupported image_needs_dsd range_not_satisfiable',
  radio: 'station_not_found upstream_unavailable url_rejected',
  mixer: 'preset_not_found',
  internal: 'busy database runtime',
};
const REFUSAL_CODES: Record<string, string> = {
  asio: 'driver_not_found no_driver_in_registry com_unavailable instance_not_created method_table_missing method_table_unknown clsid_invalid init_rejected stream_not_open driver_unresponsive channel_layout_unknown channel_layout_differs channel_count_low buffer_size_unset buffers_invalid create_buffers_rejected start_rejected dsd_format_unavailable dsd_format_not_entered pcm_format_not_entered rate_not_supported rate_rejected rate_mismatch wire_format_mismatch block_not_multiple payload_truncated',
  wasapi:
    'com_unavailable enumerator_missing enum_failed client_not_activated device_item_failed device_by_id_failed device_id_mismatch no_default_device device_not_found volume_not_activated volume_unreadable event_missing com_on_stream_failed dsd_not_supported thread_not_started thread_silent stream_stopped pcm_only closed_before_start call_failed initialize_rejected ladder_rejected exclusive_rate_rejected exclusive_format_rejected',
  shared: 'no_output_device device_not_found dsd_needs_output shared_format_unavailable host_error pcm_only',
  alsa: 'node_not_found permission_denied subsystem_missing device_busy no_carrier_accepted thread_not_started thread_silent stream_stopped dsd_needs_native pcm_carrier_mismatch reconfig_no_answer interleaved_rejected format_unknown carrier_rejected channels_rejected rate_rejected rate_changed periods_rejected call_failed dsd_rate_not_frame_multiple',
  daemon:
    'status no_response no_content_range format_mismatch seek_before_start seek_overflow seek_past_end window_missing sync_start_unsupported',
  endpoint:
    'busy no_connection task_dropped write_failed reply_unexpected no_greeting data_dir_failed connect_failed protocol_mismatch daemon_start_failed daemon_not_found no_rendezvous read_failed connection_closed frame_broken',
  server: 'busy task_dropped no_exe_path exe_missing no_data_dir_env data_dir_failed start_failed port_not_taken start_timeout',
  folder: 'remote_server',
  power: 'start_failed exited',
  decoder:
    'format_rejected no_audio_track rate_unknown channels_unknown channels_too_many codec_unavailable range_empty seek_failed decode_failed bit_depth_unsupported dsf_header dsf_parse dsd_channels dsf_empty_payload dsf_payload',
  output: 'block_not_multiple built_without_feature',
  stage:
    'rate_not_higher rate_is_dsd block_format_differs resampler_rejected channel_count_differs pcm_only quantized_differs tail_differs bit_order_differs input_not_dsd_clock output_not_dsd_clock clock_families soft_filter_unusable block_channels bits_decoded channel_bits dsd_planes_only pcm_is_dsd_rate needs_native convert_needs_pcm',
  transport: 'dsd_in_pcm_path output_format_differs frames_short',
};
const codes = (table: Record<string, string>) =>
  Object.entries(table).flatMap(([first, rest]) => rest.split(' ').map((name) => `${first}.${name}`));

describe('keys the code uses', () => {
  it('the source is read', () => {
    expect(sources.some(([path]) => path.endsWith('/shell/navigation.ts'))).toBe(true);
  });

  // A dotted literal whose first segment is a dictionary prefix names a key,
  // an error or failure code that has a text, or an event topic.
  it('every literal key exists', () => {
    const topics = new Set<string>(TOPICS);
    const missing = sources.flatMap(([path, text]) =>
      [...text.matchAll(KEY_LITERAL)]
        .map((m) => m[2])
        .filter((k) => prefixes.has(k.split('.')[0]) && !topics.has(k))
        .filter((k) => !(k in en) && !(`errors.${k}` in en) && !(`refusal.${k}` in en))
        .map((k) => `${path}: ${k}`),
    );
    expect(missing).toEqual([]);
  });

  it('every key built at run time exists for each value it is built from', () => {
    const built = new Set(sources.flatMap(([, text]) => [...text.matchAll(KEY_TEMPLATE)].map((m) => m[1])));
    const missing = [...built].flatMap((fixed) => {
      const values = RUNTIME_VALUES[fixed];
      if (!values) return Object.keys(en).some((k) => k.startsWith(fixed)) ? [] : [`${fixed}…`];
      return values.map((v) => fixed + v).filter((k) => !(k in en));
    });
    expect(missing).toEqual([]);
  });

  it.each([
    ['errors.', codes(ERROR_CODES)],
    ['refusal.', codes(REFUSAL_CODES)],
  ])('every code has a %s text', (prefix, list) => {
    expect(list.filter((code) => !(prefix + code in en))).toEqual([]);
  });
});

// ---- nothing left in English

function literalText(text: string, locale: string): string {
  const out: string[] = [];
  const walk = (elements: unknown) => {
    if (!Array.isArray(elements)) return;
    for (const element of elements as Element[]) {
      if (element.type === 0 && typeof element.value === 'string') out.push(element.value);
      if (element.options) for (const option of Object.values(element.options)) walk(option.value);
      if (element.children) walk(element.children);
    }
  };
  walk(new IntlMessageFormat(text, locale).getAst());
  return out.join(' ');
}

const englishWords = (text: string, locale: string) => foreignWords(literalText(text, locale));

describe('nothing left in English', () => {
  it.each([
    ['ru', 'Трек не запустился: {reason}', []],
    ['ru', 'Трек not started: {reason}', ['not', 'started']],
    ['zh-Hans', '{count, plural, other {# tracks}}', ['tracks']],
    ['hi', 'DSD256 और DoP, 44.1 kHz', []],
  ])('the check on %s "%s"', (locale, text, words) => {
    expect(englishWords(text, locale)).toEqual(words);
  });

  it.each(Object.entries(dictionaries).filter(([code]) => code !== 'en'))('%s', (code, dict) => {
    const left = Object.entries(dict!)
      .map(([key, text]) => [key, englishWords(text, code).join(' ')])
      .filter(([, words]) => words);
    expect(left).toEqual([]);
  });
});

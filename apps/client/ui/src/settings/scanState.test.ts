import { describe, expect, it } from 'vitest';
import { createTranslate } from '../i18n/core';
import { errorCounts, groupErrors, scanErrorText, scanView } from './scanState';
import type { ScanError } from '../api/types/scan';

const tr = createTranslate('en', false);
const t = (key: string, values?: Record<string, number>) => tr(key, values) ?? key;

const err = (over: Partial<ScanError>): ScanError => ({
  id: 'e',
  scanJobId: 'job-7',
  kind: 'probe_failed',
  message: 'bad header',
  path: '/m/a.flac',
  createdAt: '2026-01-02T03:04:05Z',
  resolvedAt: null,
  lost: false,
  ...over,
});

describe('scan progress view', () => {
  it.each([
    ['nothing runs', null, null, undefined],
    ['no total yet', { filesSeen: 1234, filesTotal: 0 }, null, { phase: 'walking', seen: 1234, total: 0, percent: 0 }],
    [
      'above the total',
      { phase: 'probing', filesSeen: 1500, filesTotal: 1000 },
      null,
      { phase: 'probing', seen: 1500, total: 1000, percent: 100 },
    ],
    ['rounded', { phase: 'probing', filesSeen: 1, filesTotal: 3 }, null, { phase: 'probing', seen: 1, total: 3, percent: 33 }],
    [
      'job only',
      null,
      { id: 'j', state: 'running', phase: 'images', filesSeen: 5, filesTotal: 10 },
      { phase: 'images', seen: 5, total: 10, percent: 50 },
    ],
    [
      'progress wins over the job',
      { phase: 'applying', filesSeen: 9, filesTotal: 10 },
      { id: 'j', state: 'running', phase: 'walking', filesSeen: 1, filesTotal: 10 },
      { phase: 'applying', seen: 9, total: 10, percent: 90 },
    ],
  ])('%s', (_, progress, job, want) => {
    expect(scanView(progress, job)).toEqual(want);
  });
});

describe('scan errors', () => {
  it('counts only unresolved errors, lost apart from notes', () => {
    expect(errorCounts([err({ lost: true }), err({ lost: true, resolvedAt: 'x' }), err({}), err({ lost: false })])).toEqual({
      lost: 1,
      notes: 2,
    });
  });

  it('groups equal kind and message in order of first appearance', () => {
    const list = [
      ...Array.from({ length: 12 }, (_, i) => err({ id: `a${i}`, path: `/m/${i}` })),
      err({ id: 'b', kind: 'cue_no_file', message: 'x' }),
      err({ id: 'c', message: 'other' }),
    ];
    const groups = groupErrors(list);
    expect(groups.map((g) => [g.kind, g.message, g.errors.length])).toEqual([
      ['probe_failed', 'bad header', 12],
      ['cue_no_file', 'x', 1],
      ['probe_failed', 'other', 1],
    ]);
  });

  it('exports a header and one line per error, dates as sent', () => {
    const text = scanErrorText(
      [
        err({ lost: true, path: '/m/lost.flac' }),
        err({ kind: 'weird', message: 'm', path: '/m/ok.flac', resolvedAt: '2026-01-03T00:00:00Z' }),
      ],
      t,
    );
    expect(text).toBe(
      '# job-7 · Not in the library: 1 · Notes - the music still plays: 0\n' +
        '2026-01-02T03:04:05Z · File could not be probed · bad header · /m/lost.flac\n' +
        '2026-01-02T03:04:05Z · Scan error · m · /m/ok.flac · Read successfully later 2026-01-03T00:00:00Z\n',
    );
  });
});

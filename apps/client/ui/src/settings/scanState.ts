// What the scan card shows, worked out from the last progress event, the
// active job and the errors of a job.

import type { ScanError, ScanJob, ScanProgressEvent } from '../api/types/scan';

export interface ScanView {
  phase: string;
  seen: number;
  total: number;
  percent: number;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

export function scanView(progress: ScanProgressEvent | null | undefined, job: ScanJob | null | undefined): ScanView | undefined {
  if (!progress && !job) return undefined;
  const seen = num(progress?.filesSeen) ?? num(job?.filesSeen) ?? 0;
  const total = num(progress?.filesTotal) ?? num(job?.filesTotal) ?? 0;
  const percent = total > 0 ? Math.min(100, Math.round((seen / total) * 100)) : 0;
  const phase = progress?.phase || job?.phase || 'walking';
  return { phase, seen, total, percent };
}

export function errorCounts(errors: readonly ScanError[]): { lost: number; notes: number } {
  let lost = 0;
  let notes = 0;
  for (const e of errors) {
    if (e.resolvedAt) continue;
    if (e.lost === true) lost += 1;
    else notes += 1;
  }
  return { lost, notes };
}

export interface ErrorGroup {
  kind: string;
  message: string;
  errors: ScanError[];
}

// Equal kind and message form one group, groups in order of first appearance.
export function groupErrors(errors: readonly ScanError[]): ErrorGroup[] {
  const groups = new Map<string, ErrorGroup>();
  for (const e of errors) {
    const key = JSON.stringify([e.kind, e.message]);
    let group = groups.get(key);
    if (!group) {
      group = { kind: e.kind, message: e.message, errors: [] };
      groups.set(key, group);
    }
    group.errors.push(e);
  }
  return [...groups.values()];
}

export const KNOWN_ERROR_KINDS = [
  'probe_failed',
  'probe_unreadable',
  'directory_unreadable',
  'file_unreadable',
  'path_unavailable',
  'cue_unreadable',
  'cue_no_file',
  'cue_no_tracks',
  'cue_bad_time',
  'cue_missing_index',
  'cue_reversed',
  'cue_file_missing',
  'cue_image_is_sacd',
  'sacd_unreadable',
  'sacd_catalog',
  'sacd_no_playable_area',
  'entity_conflict',
  'unsupported_format',
  'folder_link_skipped',
  'scan_aborted',
];

export function errorKindKey(kind: string): string {
  return KNOWN_ERROR_KINDS.includes(kind) ? `scan.errorKind.${kind}` : 'scan.errorKind.unknown';
}

type T = (key: string, values?: Record<string, number>) => string;

// The export: a header line with the job and the unresolved counts, then one
// line per error as received; dates as the server sent them.
export function scanErrorText(errors: readonly ScanError[], t: T): string {
  const { lost, notes } = errorCounts(errors);
  const lines = [`# ${errors[0]?.scanJobId ?? ''} · ${t('scan.lost', { count: lost })} · ${t('scan.notes', { count: notes })}`];
  for (const e of errors) {
    let line = `${e.createdAt} · ${t(errorKindKey(e.kind))} · ${e.message} · ${e.path}`;
    if (e.resolvedAt) line += ` · ${t('scan.errorsResolved')} ${e.resolvedAt}`;
    lines.push(line);
  }
  return lines.join('\n') + '\n';
}

// The radio directory's station search: the filters, the query they make
// and where the next page starts.

import type { StationPage } from './types/radio';

export const PAGE_SIZE = 14;

export const BITRATE_STEPS = [0, 128, 192, 256, 320, 512, 1024, 1411] as const;

export const SORTS = ['votes', 'clickcount', 'name', 'bitrate'] as const;

export type Sort = (typeof SORTS)[number];

export interface RadioFilters {
  // The text last submitted, already trimmed.
  query: string;
  tag: string | null;
  sort: Sort;
  country: string | null;
  codec: string | null;
  // Index into BITRATE_STEPS.
  bitrateStep: number;
}

export function minBitrate(filters: RadioFilters): number {
  return BITRATE_STEPS[filters.bitrateStep] ?? 0;
}

export function stationQuery(filters: RadioFilters, offset: number): Record<string, string | number | undefined> {
  const bitrate = minBitrate(filters);
  return {
    q: filters.query || undefined,
    tag: filters.tag ?? undefined,
    country: filters.country ?? undefined,
    sort: filters.sort,
    codec: filters.codec ?? undefined,
    bitrateMin: bitrate > 0 ? bitrate : undefined,
    offset,
    limit: PAGE_SIZE,
  };
}

// The offset of the page after `pages`, or nothing when there is none. The
// server's own answer wins; a total bounds the list; without either a short
// page ends it.
export function nextOffset(pages: readonly StationPage[]): number | undefined {
  const last = pages[pages.length - 1];
  if (!last) return 0;
  if (last.nextOffset !== null && last.nextOffset !== undefined) return last.nextOffset;
  const loaded = pages.reduce((sum, page) => sum + page.stations.length, 0);
  if (last.total > 0) return loaded < last.total ? loaded : undefined;
  return last.stations.length < PAGE_SIZE ? undefined : loaded;
}

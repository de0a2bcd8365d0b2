// The radio page's filters, the station query they make and where the next
// page starts.

import type { Station } from './station';

export const PAGE_SIZE = 14;
export const BITRATE_STEPS = [0, 128, 192, 256, 320, 512, 1024, 1411] as const;
export const SORTS = ['votes', 'clickcount', 'name', 'bitrate'] as const;
export const CODECS = ['MP3', 'AAC', 'OGG', 'OPUS', 'FLAC'] as const;
export const TAG_CHIPS = 24;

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

export const DEFAULT_FILTERS: RadioFilters = { query: '', tag: null, sort: 'votes', country: null, codec: null, bitrateStep: 0 };

// A tag or a country with its number of stations.
export interface RadioFacet {
  name: string;
  stationCount: number;
}

export interface StationPage {
  stations: Station[];
  total: number;
  partial: boolean;
  nextOffset: number | null;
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

// The station card's line: codec, country and the first three tags.
export function stationLine(station: Pick<Station, 'codec' | 'country' | 'tags'>): string {
  const tags = (station.tags ?? '')
    .split(',')
    .map((tag) => tag.trim())
    .filter(Boolean)
    .slice(0, 3);
  return [station.codec, station.country, ...tags].filter((part) => part && part.length > 0).join(' · ');
}

// Only an https favicon is ever loaded: an http one would be mixed content
// and tells the station's host who listens.
export function safeFavicon(favicon: string | null | undefined): string | undefined {
  return favicon && favicon.startsWith('https:') ? favicon : undefined;
}

export function safeHomepage(homepage: string | null | undefined): string | undefined {
  if (!homepage) return undefined;
  try {
    const url = new URL(homepage);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : undefined;
  } catch {
    return undefined;
  }
}

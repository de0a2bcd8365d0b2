// The radio page's first filters and its station cards' texts and links.

import type { Station } from '../api/types/radio';
import type { RadioFilters } from '../api/stations';

export const CODECS = ['MP3', 'AAC', 'OGG', 'OPUS', 'FLAC'] as const;
export const TAG_CHIPS = 24;

export const DEFAULT_FILTERS: RadioFilters = { query: '', tag: null, sort: 'votes', country: null, codec: null, bitrateStep: 0 };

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

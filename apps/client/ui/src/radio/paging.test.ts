import { describe, expect, it } from 'vitest';
import { DEFAULT_FILTERS, safeFavicon, safeHomepage, stationLine } from './paging';
import { nextOffset, PAGE_SIZE, stationQuery } from '../api/stations';
import type { StationPage } from '../api/types/radio';

const page = (count: number, total: number, next: number | null = null, partial = false): StationPage => ({
  stations: Array.from({ length: count }, (_, i) => ({ stationUuid: `s${i}`, name: `S${i}` })),
  total,
  partial,
  nextOffset: next,
});

// Walks the pages as the list does: ask, append, ask again while there is a next offset.
function offsetsAsked(answer: (offset: number) => StationPage, limit = 10): number[] {
  const asked: number[] = [];
  const pages: StationPage[] = [];
  let offset: number | undefined = 0;
  while (offset !== undefined && asked.length < limit) {
    asked.push(offset);
    pages.push(answer(offset));
    offset = nextOffset(pages);
  }
  return asked;
}

describe('radio paging', () => {
  it.each([
    { name: 'total 30 asks 0, 14, 28 and stops', answer: (o: number) => page(Math.min(PAGE_SIZE, 30 - o), 30), want: [0, 14, 28] },
    { name: 'the server’s nextOffset wins over total', answer: (o: number) => (o === 0 ? page(3, 3, 14) : page(2, 3)), want: [0, 14] },
    { name: 'without total a full page asks on', answer: (o: number) => page(o < 28 ? 14 : 5, 0), want: [0, 14, 28] },
    { name: 'without total an empty first page ends', answer: () => page(0, 0), want: [0] },
    { name: 'a band search pages by its nextOffset', answer: (o: number) => page(9, 9, o < 32 ? o + 16 : null, true), want: [0, 16, 32] },
  ])('$name', ({ answer, want }) => {
    expect(offsetsAsked(answer)).toEqual(want);
  });

  it('builds the station query from the filters', () => {
    expect(stationQuery(DEFAULT_FILTERS, 0)).toEqual({ sort: 'votes', offset: 0, limit: 14 });
    expect(stationQuery({ query: 'jazz', tag: 'lounge', sort: 'name', country: 'Germany', codec: 'AAC', bitrateStep: 2 }, 28)).toEqual({
      q: 'jazz',
      tag: 'lounge',
      sort: 'name',
      country: 'Germany',
      codec: 'AAC',
      bitrateMin: 192,
      offset: 28,
      limit: 14,
    });
  });
});

describe('station texts and links', () => {
  it.each([
    { station: { codec: 'MP3', country: 'Austria', tags: ' jazz, ,blues,rock , pop' }, want: 'MP3 · Austria · jazz · blues · rock' },
    { station: { codec: null, country: null, tags: '' }, want: '' },
    { station: { codec: 'AAC', tags: null }, want: 'AAC' },
  ])('line of $station', ({ station, want }) => {
    expect(stationLine(station)).toBe(want);
  });

  it.each([
    ['https://radio.example/icon.png', 'https://radio.example/icon.png'],
    ['http://radio.example/icon.png', undefined],
    ['HTTPS://radio.example/icon.png', undefined],
    ['javascript:alert(1)', undefined],
    ['', undefined],
    [null, undefined],
  ])('favicon %s', (favicon, want) => {
    expect(safeFavicon(favicon)).toBe(want);
  });

  it.each([
    ['http://radio.example/', 'http://radio.example/'],
    ['https://radio.example/about', 'https://radio.example/about'],
    ['javascript:alert(1)', undefined],
    ['data:text/html,hi', undefined],
    ['not a url', undefined],
    [null, undefined],
  ])('homepage %s', (homepage, want) => {
    expect(safeHomepage(homepage)).toBe(want);
  });
});

import { describe, expect, it, vi } from 'vitest';
import { albumArtist } from './bits';
import { CoverCache, coverAddress } from './coverCache';
import { formatBadge } from './formatBadge';
import { playability, type ZoneAbilities } from './playability';
import { foldText, highlightRange } from './searchFold';
import { heroCandidates, nextHeroIndex } from './hero';
import { sampleRateText, sizeText } from './units';

function deps(fail = new Set<string>()) {
  let n = 0;
  const revoked: string[] = [];
  const fetchBlob = vi.fn(async (address: string) => {
    if (fail.has(address)) throw new Error('boom');
    return new Blob([address]);
  });
  return {
    revoked,
    fetchBlob,
    deps: { fetchBlob, createUrl: () => `blob:${++n}`, revokeUrl: (h: string) => revoked.push(h) },
  };
}

describe('cover cache', () => {
  it('fetches an address once while it is in use', async () => {
    const d = deps();
    const cache = new CoverCache(d.deps);
    const [a, b] = await Promise.all([cache.acquire('s/1'), cache.acquire('s/1')]);
    expect(a).toBe('blob:1');
    expect(b).toBe('blob:1');
    expect(await cache.acquire('s/1')).toBe('blob:1');
    expect(d.fetchBlob).toHaveBeenCalledTimes(1);
    expect(cache.entries.get('s/1')?.refs).toBe(3);
  });

  it('keeps 200 unused images and frees the oldest beyond them', async () => {
    const d = deps();
    const cache = new CoverCache(d.deps);
    for (let i = 0; i < 201; i++) await cache.acquire(`s/${i}`);
    for (let i = 0; i < 201; i++) cache.release(`s/${i}`);
    expect(d.revoked).toEqual(['blob:1']);
    expect(cache.entries.has('s/0')).toBe(false);
    expect(cache.entries.size).toBe(200);
  });

  it('forgets a failed fetch so the next acquire tries again', async () => {
    const fail = new Set(['s/x']);
    const d = deps(fail);
    const cache = new CoverCache(d.deps);
    expect(await cache.acquire('s/x')).toBeUndefined();
    expect(cache.entries.has('s/x')).toBe(false);
    fail.clear();
    expect(await cache.acquire('s/x')).toBe('blob:1');
    expect(d.fetchBlob).toHaveBeenCalledTimes(2);
  });

  it('frees an image that arrives after release all', async () => {
    const d = deps();
    const cache = new CoverCache(d.deps);
    const pending = cache.acquire('s/1');
    cache.releaseAll();
    expect(await pending).toBeUndefined();
    expect(d.revoked).toEqual(['blob:1']);
    expect(cache.entries.size).toBe(0);
  });

  it('never counts users below zero', async () => {
    const d = deps();
    const cache = new CoverCache(d.deps);
    await cache.acquire('s/1');
    cache.release('s/1');
    cache.release('s/1');
    expect(cache.entries.get('s/1')?.refs).toBe(0);
    expect(await cache.acquire('s/1')).toBe('blob:1');
    expect(cache.entries.get('s/1')?.refs).toBe(1);
  });

  it.each([
    ['http://h:1', '/api/v1/img?size=small', 'http://h:1/api/v1/img?size=small'],
    ['http://h:1/', '/x', 'http://h:1/x'],
    [undefined, '/x', undefined],
    ['http://h:1', null, undefined],
  ])('address of %s + %s', (server, url, want) => {
    expect(coverAddress(server, url)).toBe(want);
  });
});

describe('playability', () => {
  const zone = (z: Partial<ZoneAbilities>): ZoneAbilities => ({ nativeDsdOutput: false, ...z });
  it.each([
    ['decodable PCM', { decodable: true }, zone({ transcodeFormats: [] }), 'playable'],
    ['undecodable with unknown server lists', { decodable: false }, zone({}), 'playable'],
    ['undecodable with a transcode format', { decodable: false }, zone({ transcodeFormats: ['flac'] }), 'needsTranscode'],
    ['undecodable without transcode formats', { decodable: false }, zone({ transcodeFormats: [] }), 'serverCannot'],
    [
      'transcode zone, format offered',
      { decodable: false },
      zone({ mode: 'transcode', format: 'flac', transcodeFormats: ['flac'] }),
      'playable',
    ],
    [
      'transcode zone, format not offered',
      { decodable: true },
      zone({ mode: 'transcode', format: 'opus', transcodeFormats: ['flac'] }),
      'serverCannot',
    ],
    ['DSD native without native output', { dsd: true }, zone({ dsdWay: 'native' }), 'needsNativeOutput'],
    ['DSD native with native output', { dsd: true }, zone({ dsdWay: 'native', nativeDsdOutput: true }), 'playable'],
    ['DSD over DoP, server offers it', { dsd: true }, zone({ dsdWay: 'dop', dsdModes: ['dop'] }), 'playable'],
    ['DSD over DoP, server lacks it', { dsd: true }, zone({ dsdWay: 'dop', dsdModes: ['pcm'] }), 'serverCannot'],
    ['DSD with unknown server modes', { dsd: true }, zone({ dsdWay: 'pcm' }), 'playable'],
    [
      'DSD in a zone without a DSD way falls to decodable',
      { dsd: true, decodable: false },
      zone({ transcodeFormats: ['flac'] }),
      'needsTranscode',
    ],
  ])('%s', (_, format, z, want) => {
    expect(playability(format, z)).toBe(want);
  });
});

describe('format badge', () => {
  it.each([
    ['DSD64 by 44.1 base, no container shown', { container: 'dsf', dsd: true, sampleRate: 2_822_400 }, 'DSD64', 'dsd'],
    ['DSD64 by 48 base', { container: 'dsf', dsd: true, sampleRate: 3_072_000 }, 'DSD64', 'dsd'],
    ['DSD256', { container: 'dff', dsd: true, sampleRate: 11_289_600 }, 'DSD256', 'dsd'],
    ['DSD at an odd rate shows the container', { container: 'dsf', dsd: true, sampleRate: 3_000_000 }, 'DSF', 'dsd'],
    ['DSD at an odd rate without container', { dsd: true, sampleRate: 3_000_000 }, 'DSD', 'dsd'],
    ['CD FLAC', { container: 'flac', bitDepth: 16, sampleRate: 44_100 }, 'FLAC 16/44.1', 'pcm'],
    ['hi-res FLAC', { container: 'flac', bitDepth: 24, sampleRate: 96_000 }, 'FLAC 24/96', 'hires'],
    ['lossy with bitrate', { container: 'mp3', bitrateBps: 320_400 }, 'MP3 320', 'pcm'],
    ['container only', { container: 'ogg' }, 'OGG', 'pcm'],
    ['nothing known', {}, undefined, 'pcm'],
  ])('%s', (_, format, text, family) => {
    const badge = formatBadge(format);
    expect(badge.text).toBe(text);
    expect(badge.family).toBe(family);
    expect(badge.hires).toBe(family === 'hires');
  });
});

describe('search folding and highlight', () => {
  it.each([
    ['Été', 'ete', 'Été'],
    ['Sigur Rós — Ágætis byrjun', 'agaetis', undefined],
    ['Sigur Rós — Ágætis byrjun', 'ros agæ', 'Rós — Ágæ'],
    ['The  Köln Concert', 'KOLN', 'Köln'],
    ['ﬁnal cut', 'fin', 'ﬁn'],
    ['Abc', 'xyz', undefined],
    ['Abc', '', undefined],
    ['AC/DC', 'ac dc', 'AC/DC'],
  ])('%s with %s highlights %s', (text, needle, want) => {
    const range = highlightRange(text, needle);
    expect(range ? text.slice(range[0], range[1]) : undefined).toBe(want);
  });

  it.each([
    ['  Hello,   World! ', 'hello world'],
    ['ÉTÉ', 'ete'],
    ['ab', 'ab'],
  ])('folds %s', (text, want) => {
    expect(foldText(text)).toBe(want);
  });
});

describe('hero choice', () => {
  it('prefers items with a cover, else takes all', () => {
    expect(
      heroCandidates([
        { id: 1, cover: null },
        { id: 2, cover: {} },
      ]).map((x) => x.id),
    ).toEqual([2]);
    expect(heroCandidates<{ id: number; cover?: unknown }>([{ id: 1 }, { id: 2 }]).map((x) => x.id)).toEqual([1, 2]);
  });

  it.each([0, 0.3, 0.5, 0.99])('never repeats the previous pick (random %s)', (r) => {
    for (let prev = 0; prev < 4; prev++) expect(nextHeroIndex(4, prev, () => r)).not.toBe(prev);
    expect(nextHeroIndex(1, 0, () => r)).toBe(0);
  });
});

describe('units', () => {
  it.each([
    [800, '800 Hz'],
    [44_100, '44.1 kHz'],
    [96_000, '96 kHz'],
    [2_822_400, '2.82 MHz · DSD64'],
    [5_644_800, '5.64 MHz · DSD128'],
    [3_072_000, '3.07 MHz'],
  ])('sample rate %s', (hz, want) => expect(sampleRateText(hz)).toBe(want));

  it.each([
    [512, '512 B'],
    [1536, '1.5 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
    [3 * 1024 ** 3, '3.0 GB'],
  ])('size %s', (bytes, want) => expect(sizeText(bytes)).toBe(want));
});

describe('the name an album is shown under', () => {
  const t = (key: string) => (key === 'sentinel.variousArtists' ? 'Various artists' : key);
  it.each([
    ['its artist', { artist: 'Ana', compilation: true }, 'Ana'],
    ['a compilation without one', { artist: null, compilation: true }, 'Various artists'],
    ['neither', { artist: null }, undefined],
  ])('%s', (_name, album, want) => {
    expect(albumArtist(album, t)).toBe(want);
  });
});

import { describe, expect, it } from 'vitest';
import { dsdFamily, formatRate, formatTime, routeOf } from './format';

describe('player formats', () => {
  it.each([
    [3_723_000, '1:02:03'],
    [62_000, '1:02'],
    [-5, '0:00'],
    [Number.NaN, '0:00'],
    [undefined, '0:00'],
    [59_999, '0:59'],
    [3_600_000, '1:00:00'],
  ])('time %s is %s', (ms, text) => {
    expect(formatTime(ms)).toBe(text);
  });

  it.each([
    [44_100, '44.1 kHz'],
    [96_000, '96 kHz'],
    [2_822_400, '2.82 MHz'],
    [6_144_000, '6.14 MHz'],
    [800, '800 Hz'],
    [0, undefined],
    [-1, undefined],
  ])('rate %s is %s', (hz, text) => {
    expect(formatRate(hz)).toBe(text);
  });

  it.each([
    [2_822_400, 'DSD64'],
    [5_644_800, 'DSD128'],
    [11_289_600, 'DSD256'],
    [6_144_000, undefined],
    [8_467_200, undefined], // three times DSD64 is no family
  ])('DSD family of %s is %s', (hz, family) => {
    expect(dsdFamily(hz)).toBe(family);
  });

  it.each([
    [{ dsd: 'native', mode: 'original' }, 'player.routeDsdNative', undefined],
    [{ dsd: 'pcm', format: null }, 'player.routeDsdPcm', { format: 'PCM' }],
    [{ dsd: 'pcm', format: 'flac' }, 'player.routeDsdPcm', { format: 'flac' }],
    [{ mode: 'original' }, 'player.routeOriginal', undefined],
    [{ mode: 'transcode', format: 'opus' }, 'player.routeTranscodeTo', { format: 'opus' }],
    [{ mode: 'transcode' }, 'player.routeTranscode', undefined],
  ])('route of %o', (quality, key, values) => {
    expect(routeOf(quality)).toEqual(values ? { key, values } : { key });
  });

  it('no quality, no route', () => {
    expect(routeOf(null)).toBeUndefined();
    expect(routeOf({ mode: null })).toBeUndefined();
  });
});

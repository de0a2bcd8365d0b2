import { describe, expect, it } from 'vitest';
import { clampTo, RANGES, snap, travelOf, valueOf } from './dsp';
import type { EqBand } from '../api/types/dsp';
import {
  coefficients,
  curveAt,
  curvePath,
  frequencyAt,
  gainAt,
  IDENTITY,
  sampleCurve,
  sampleFrequencies,
  xFraction,
  yFraction,
} from './eqCurve';

const band = (kind: EqBand['kind'], freqHz: number, gainDb: number, q: number, enabled = true): EqBand => ({
  kind,
  freqHz,
  gainDb,
  q,
  enabled,
});

const FS = 44100;

// Values the cookbook filters must give, from their closed forms: a peak or
// a shelf's full gain at its centre or far side, half a shelf's gain at its
// corner, |H| = Q for the second-order low- and high-pass at their corner.
describe('equaliser curve', () => {
  it.each([
    ['peak +6 dB at its centre', [band('peak', 1000, 6, 1)], 1000, 6, 1e-9],
    ['peak −12 dB, narrow, at its centre', [band('peak', 100, -12, 4)], 100, -12, 1e-9],
    ['peak far from its centre', [band('peak', 1000, 6, 1)], 20, 0, 0.05],
    ['low shelf at its corner gives half its gain', [band('low_shelf', 200, 6, 0.7071)], 200, 3, 1e-9],
    ['low shelf well below its corner', [band('low_shelf', 200, 6, 0.7071)], 20, 6, 0.05],
    ['high shelf at its corner', [band('high_shelf', 5000, -6, 0.7071)], 5000, -3, 1e-9],
    ['high shelf Q changes the corner slope, not the corner gain', [band('high_shelf', 5000, -6, 3)], 5000, -3, 1e-9],
    ['low-pass at its corner is 20·log10 Q', [band('low_pass', 1000, 0, Math.SQRT1_2)], 1000, 20 * Math.log10(Math.SQRT1_2), 1e-9],
    ['low-pass ignores its gain', [band('low_pass', 1000, 5, Math.SQRT1_2)], 1000, 20 * Math.log10(Math.SQRT1_2), 1e-9],
    ['high-pass at its corner with Q 2', [band('high_pass', 1000, 0, 2)], 1000, 20 * Math.log10(2), 1e-9],
    ['high-pass passes the top', [band('high_pass', 30, 0, 0.7)], 10000, 0, 0.01],
    ['notch at its centre is the floor', [band('notch', 1000, 0, 1)], 1000, -120, 0],
    ['peak of 0 dB draws flat', [band('peak', 1000, 0, 1)], 1000, 0, 0],
    ['disabled band draws flat', [band('peak', 1000, 6, 1, false)], 1000, 0, 0],
    ['band at half the rate draws flat', [band('high_shelf', 22050, 6, 1)], 20000, 0, 0],
    ['band above half the rate draws flat', [band('peak', 30000, 6, 1)], 20000, 0, 0],
    ['band with q 0 draws flat', [band('peak', 1000, 6, 0)], 1000, 0, 0],
    ['two peaks at one frequency add', [band('peak', 1000, 6, 1), band('peak', 1000, 3, 2)], 1000, 9, 1e-9],
  ])('%s', (_name, bands, f, expected, tolerance) => {
    expect(Math.abs(curveAt(bands, f, FS) - expected)).toBeLessThanOrEqual(tolerance);
  });

  it('is flat for every band when the rate is unknown', () => {
    for (const fs of [0, -1, Number.NaN]) expect(curveAt([band('peak', 1000, 6, 1)], 1000, fs)).toBe(0);
    expect(coefficients(band('peak', 1000, 6, 1), 0)).toEqual(IDENTITY);
  });

  it('samples 20 Hz to 20 kHz on a log axis', () => {
    const f = sampleFrequencies(3);
    expect(f[0]).toBeCloseTo(20, 9);
    expect(f[1]).toBeCloseTo(Math.sqrt(20 * 20000), 6);
    expect(f[2]).toBeCloseTo(20000, 6);
    expect(sampleFrequencies()).toHaveLength(96);
    expect(sampleFrequencies(1)).toHaveLength(2);
  });

  it('maps frequency and level onto the plot and back', () => {
    expect([xFraction(20), xFraction(20000), xFraction(5), xFraction(1e6)]).toEqual([0, 1, 0, 1]);
    expect([yFraction(24), yFraction(0), yFraction(-24), yFraction(40)]).toEqual([0, 0.5, 1, 0]);
    expect(frequencyAt(xFraction(1234))).toBeCloseTo(1234, 6);
    expect([gainAt(0), gainAt(0.5), gainAt(1), gainAt(0.25)]).toEqual([24, 0, -24, 12]);
    const flat = curvePath(sampleCurve([], FS, 2), 200, 100);
    expect(flat).toBe('M0.00 50.00 L200.00 50.00');
  });
});

describe('parameter ranges', () => {
  it.each([
    ['pre-gain snaps to half dB', snap(-3.26, RANGES.gainDb), -3.5],
    ['pre-gain clamps at its top', snap(20, RANGES.gainDb), 12],
    ['balance quarter steps', snap(1.13, RANGES.panDb), 1.25],
    ['attack keeps four decimals', snap(0.33, RANGES.attackMs), 0.3],
    ['release steps of 5 from 20', snap(52, RANGES.releaseMs), 50],
    ['q steps from its minimum', snap(0.72, RANGES.q), 0.7],
    ['delay steps of 0.05', snap(0.62, RANGES.crossfeedDelayMs), 0.6],
    ['not a number gives the reset value', snap(Number.NaN, RANGES.freqHz), 1000],
    ['clamping keeps an off-step value', clampTo(3.14159, RANGES.bandGainDb), 3.1416],
    ['clamping holds the band gain to ±12', clampTo(24, RANGES.bandGainDb), 12],
    ['clamping an infinity gives the reset value', clampTo(Number.POSITIVE_INFINITY, RANGES.q), 1],
    ['log travel of the middle of 20..20000', travelOf(Math.sqrt(20 * 20000), RANGES.freqHz), 0.5],
    ['linear travel', travelOf(0, RANGES.panDb), 0.5],
    ['log travel back to a snapped value', valueOf(0.5, RANGES.freqHz), 632],
    ['linear travel back', valueOf(0.25, RANGES.thresholdDb), -15],
  ])('%s', (_name, actual, expected) => {
    expect(actual).toBeCloseTo(expected, 9);
  });
});

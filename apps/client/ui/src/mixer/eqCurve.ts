// The equaliser's response as the screens draw it: each band is one biquad
// of the usual cookbook family, evaluated on a log frequency axis.

import type { EqBand } from '../api/types/dsp';

export interface Biquad {
  b0: number;
  b1: number;
  b2: number;
  a1: number;
  a2: number;
}

export const IDENTITY: Biquad = { b0: 1, b1: 0, b2: 0, a1: 0, a2: 0 };

export const F_MIN = 20;
export const F_MAX = 20000;
export const DB_SPAN = 24;
export const DEFAULT_RATE = 44100;
export const FLOOR_DB = -120;
const FLOOR_RATIO = 10 ** (FLOOR_DB / 20);

const LOG_MIN = Math.log10(F_MIN);
const LOG_SPAN = Math.log10(F_MAX) - LOG_MIN;

type Band = Pick<EqBand, 'kind' | 'freqHz' | 'gainDb' | 'q'>;

export function coefficients(band: Band, fs: number): Biquad {
  if (!(fs > 0) || !(band.freqHz > 0 && band.freqHz < fs / 2) || !(band.q > 0)) return IDENTITY;
  const w0 = (2 * Math.PI * band.freqHz) / fs;
  const cos = Math.cos(w0);
  // alpha from Q for every kind, shelves included: their Q is a Q, not a slope.
  const alpha = Math.sin(w0) / (2 * band.q);
  const A = 10 ** (band.gainDb / 40);
  const root = 2 * Math.sqrt(A) * alpha;
  let b0: number, b1: number, b2: number, a0: number, a1: number, a2: number;
  switch (band.kind) {
    case 'peak':
      [b0, b1, b2] = [1 + alpha * A, -2 * cos, 1 - alpha * A];
      [a0, a1, a2] = [1 + alpha / A, -2 * cos, 1 - alpha / A];
      break;
    case 'low_shelf':
      b0 = A * (A + 1 - (A - 1) * cos + root);
      b1 = 2 * A * (A - 1 - (A + 1) * cos);
      b2 = A * (A + 1 - (A - 1) * cos - root);
      a0 = A + 1 + (A - 1) * cos + root;
      a1 = -2 * (A - 1 + (A + 1) * cos);
      a2 = A + 1 + (A - 1) * cos - root;
      break;
    case 'high_shelf':
      b0 = A * (A + 1 + (A - 1) * cos + root);
      b1 = -2 * A * (A - 1 + (A + 1) * cos);
      b2 = A * (A + 1 + (A - 1) * cos - root);
      a0 = A + 1 - (A - 1) * cos + root;
      a1 = 2 * (A - 1 - (A + 1) * cos);
      a2 = A + 1 - (A - 1) * cos - root;
      break;
    case 'low_pass':
      [b0, b1, b2] = [(1 - cos) / 2, 1 - cos, (1 - cos) / 2];
      [a0, a1, a2] = [1 + alpha, -2 * cos, 1 - alpha];
      break;
    case 'high_pass':
      [b0, b1, b2] = [(1 + cos) / 2, -(1 + cos), (1 + cos) / 2];
      [a0, a1, a2] = [1 + alpha, -2 * cos, 1 - alpha];
      break;
    case 'notch':
      [b0, b1, b2] = [1, -2 * cos, 1];
      [a0, a1, a2] = [1 + alpha, -2 * cos, 1 - alpha];
      break;
    default:
      return IDENTITY;
  }
  return { b0: b0 / a0, b1: b1 / a0, b2: b2 / a0, a1: a1 / a0, a2: a2 / a0 };
}

// |b0 + b1 e^-jw + b2 e^-2jw| / |1 + a1 e^-jw + a2 e^-2jw| in dB.
export function responseDb(c: Biquad, f: number, fs: number): number {
  const w = (2 * Math.PI * f) / fs;
  const mag = (x0: number, x1: number, x2: number) => {
    const re = x0 + x1 * Math.cos(w) + x2 * Math.cos(2 * w);
    const im = -x1 * Math.sin(w) - x2 * Math.sin(2 * w);
    return Math.hypot(re, im);
  };
  const num = mag(c.b0, c.b1, c.b2);
  const den = mag(1, c.a1, c.a2);
  // A notch's zero lands on the grid only up to rounding: treat what lies
  // below the floor as the zero it is.
  if (num === 0 || den === 0 || num / den < FLOOR_RATIO) return FLOOR_DB;
  return 20 * Math.log10(num / den);
}

export function bandContribution(band: EqBand, f: number, fs: number): number {
  if (!(fs > 0) || !band.enabled || (band.kind === 'peak' && band.gainDb === 0)) return 0;
  return responseDb(coefficients(band, fs), f, fs);
}

export function curveAt(bands: EqBand[], f: number, fs: number): number {
  let sum = 0;
  for (const band of bands) sum += bandContribution(band, f, fs);
  return sum;
}

export function sampleFrequencies(n = 96): number[] {
  const count = Math.max(2, Math.floor(n));
  return Array.from({ length: count }, (_, i) => 10 ** (LOG_MIN + (LOG_SPAN * i) / (count - 1)));
}

export interface CurvePoint {
  f: number;
  db: number;
}

export function sampleCurve(bands: EqBand[], fs: number, n = 96): CurvePoint[] {
  return sampleFrequencies(n).map((f) => ({ f, db: curveAt(bands, f, fs) }));
}

// Fractions 0..1 of the plot for a frequency and a level.
export const xFraction = (f: number) => (Math.log10(Math.min(F_MAX, Math.max(F_MIN, f))) - LOG_MIN) / LOG_SPAN;
export const yFraction = (db: number) => Math.min(1, Math.max(0, (DB_SPAN - db) / (2 * DB_SPAN)));

export function curvePath(points: CurvePoint[], width: number, height: number, left = 0, top = 0): string {
  return points
    .map((p, i) => {
      const x = (left + xFraction(p.f) * width).toFixed(2);
      const y = (top + yFraction(p.db) * height).toFixed(2);
      return `${i === 0 ? 'M' : 'L'}${x} ${y}`;
    })
    .join(' ');
}

// Pointer input on the graph: fractions of the plot back to values.
export const frequencyAt = (x: number) => 10 ** (LOG_MIN + LOG_SPAN * x);
export const gainAt = (y: number) => Math.min(DB_SPAN, Math.max(-DB_SPAN, DB_SPAN - y * 2 * DB_SPAN));

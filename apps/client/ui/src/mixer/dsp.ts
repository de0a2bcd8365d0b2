// The zone's DSP chain as the UI edits it: node and band records, the values
// a new node starts with, the default chain and the ranges of each control.

import type { BandKind, DspNode, DspParams, EqBand, NodeKind } from '../api/types/dsp';

export const NODE_KINDS: NodeKind[] = ['gain', 'eq', 'balance', 'limiter', 'crossfeed'];
export const BAND_KINDS: BandKind[] = ['peak', 'low_shelf', 'high_shelf', 'low_pass', 'high_pass', 'notch'];

export const MAX_NODES = 8;
export const MAX_BANDS = 8;

export const DEFAULT_PARAMS: DspParams = {
  gainDb: 0,
  bands: [],
  panDb: 0,
  mono: false,
  thresholdDb: -1,
  attackMs: 1,
  releaseMs: 50,
  crossfeedDb: -60,
  crossfeedDelayMs: 0,
};

// Only these members travel; anything else a band was built from is dropped.
export const copyBand = (band: EqBand): EqBand => ({
  kind: band.kind,
  freqHz: band.freqHz,
  gainDb: band.gainDb,
  q: band.q,
  enabled: band.enabled,
});

export const DEFAULT_BAND_FREQS = [60, 150, 400, 1000, 2500, 6000];

export const defaultBands = (): EqBand[] => DEFAULT_BAND_FREQS.map((freqHz) => ({ kind: 'peak', freqHz, gainDb: 0, q: 1, enabled: true }));

export function newNode(kind: NodeKind, name: string): DspNode {
  const params: DspParams = { ...DEFAULT_PARAMS, bands: [] };
  if (kind === 'eq') params.bands = defaultBands();
  if (kind === 'crossfeed') {
    params.crossfeedDb = -6;
    params.crossfeedDelayMs = 0.6;
  }
  return { kind, name, bypass: false, params };
}

export function defaultChain(): DspNode[] {
  return [
    newNode('gain', 'Pre-gain'),
    newNode('eq', 'Parametric EQ'),
    newNode('balance', 'Balance'),
    { ...newNode('limiter', 'Limiter'), params: { ...DEFAULT_PARAMS, bands: [], thresholdDb: -1, attackMs: 1, releaseMs: 50 } },
  ];
}

// A new band made from a frequency: the add button or a double-click.
export const bandAt = (freqHz: number): EqBand => ({
  kind: 'peak',
  freqHz: Math.min(20000, Math.max(20, Math.round(freqHz))),
  gainDb: 0,
  q: 1,
  enabled: true,
});

export const SLOPES: Array<{ key: string; band: EqBand }> = [
  { key: 'mixer.slope.rumble', band: { kind: 'high_pass', freqHz: 30, gainDb: 0, q: 0.7, enabled: true } },
  { key: 'mixer.slope.brilliance', band: { kind: 'low_pass', freqHz: 16000, gainDb: 0, q: 0.7, enabled: true } },
  { key: 'mixer.slope.air', band: { kind: 'high_shelf', freqHz: 12000, gainDb: 3, q: 0.7, enabled: true } },
];

export interface Range {
  min: number;
  max: number;
  step: number;
  reset: number;
  log: boolean;
}

const range = (min: number, max: number, step: number, reset: number, log = false): Range => ({
  min,
  max,
  step,
  reset,
  log,
});

export const RANGES = {
  gainDb: range(-24, 12, 0.5, 0),
  panDb: range(-6, 6, 0.25, 0),
  thresholdDb: range(-20, 0, 0.5, -1),
  attackMs: range(0.1, 20, 0.1, 1, true),
  releaseMs: range(20, 500, 5, 50, true),
  crossfeedDb: range(-60, 0, 0.5, -6),
  crossfeedDelayMs: range(0, 20, 0.05, 0.6),
  preAmpDb: range(-12, 12, 0.5, 0),
  freqHz: range(20, 20000, 1, 1000, true),
  bandGainDb: range(-12, 12, 0.5, 0),
  q: range(0.1, 12, 0.05, 1, true),
} as const;

export type RangeName = keyof typeof RANGES;

const round4 = (value: number) => Math.round(value * 10_000) / 10_000;

export function snap(value: number, r: Range): number {
  if (!Number.isFinite(value)) return r.reset;
  const stepped = r.min + Math.round((value - r.min) / r.step) * r.step;
  return round4(Math.min(r.max, Math.max(r.min, stepped)));
}

// Typed or dragged values: kept as they are, only held inside the range.
export function clampTo(value: number, r: Range): number {
  if (!Number.isFinite(value)) return r.reset;
  return round4(Math.min(r.max, Math.max(r.min, value)));
}

// Travel 0..1 of a control over its range, and back (snapped).
export function travelOf(value: number, r: Range): number {
  const v = Math.min(r.max, Math.max(r.min, Number.isFinite(value) ? value : r.reset));
  return r.log ? Math.log(v / r.min) / Math.log(r.max / r.min) : (v - r.min) / (r.max - r.min);
}

export function valueOf(travel: number, r: Range): number {
  const t = Math.min(1, Math.max(0, travel));
  return snap(r.log ? r.min * (r.max / r.min) ** t : r.min + (r.max - r.min) * t, r);
}

// The meters' arithmetic: the dB scale, level classes, peak hold and the
// spectrum's held maxima. The endpoint measures; the UI only maps.

export const FLOOR_DB = -60;
export const HOLD_STEP_MS = 50;
export const HOLD_STEPS = 3;
export const FALL_DB = 1.5;
export const SPECTRUM_FALL_DB = 1.6;
export const REPORT_EVERY_MS = 66;

export interface ChannelLevel {
  peakDb: number;
  rmsDb: number;
}

export interface Levels {
  pre: ChannelLevel[];
  post: ChannelLevel[];
  gainReductionDb: number;
  clippedFrames: number;
}

export interface Spectrum {
  sampleRate: number;
  binHz: number[];
  db: number[];
}

export const meterFraction = (db: number | null | undefined) =>
  db === null || db === undefined || !Number.isFinite(db) ? 0 : Math.min(1, Math.max(0, (db + 60) / 60));

export type LevelClass = 'risk' | 'warning' | 'ok';

export const levelClass = (db: number): LevelClass => (db >= -0.1 ? 'risk' : db >= -1 ? 'warning' : 'ok');

export const clipLit = (peakDb: number | null | undefined) => peakDb !== null && peakDb !== undefined && peakDb >= -0.1;

// The three stacked parts of a strip's bar for a peak fraction.
export function segments(p: number) {
  const warnAt = meterFraction(-1);
  const riskAt = meterFraction(-0.1);
  return {
    ok: Math.min(p, warnAt),
    warning: Math.max(0, Math.min(p, riskAt) - warnAt),
    risk: Math.max(0, p - riskAt),
  };
}

export interface HoldState {
  held: number;
  count: number;
}

export const HOLD_START: HoldState = { held: FLOOR_DB, count: 0 };

// One 50 ms step: a new peak is held for three steps, then falls 1.5 dB a step.
export function holdStep(state: HoldState, peakDb: number | null | undefined): HoldState {
  const peak = peakDb === null || peakDb === undefined || !Number.isFinite(peakDb) ? FLOOR_DB : peakDb;
  if (peak >= state.held) return { held: peak, count: HOLD_STEPS };
  if (state.count > 0) return { held: state.held, count: state.count - 1 };
  return { held: Math.max(FLOOR_DB, state.held - FALL_DB), count: 0 };
}

export function spectrumHold(previous: number[] | null, db: number[]): number[] {
  return db.map((level, i) => {
    const before = previous?.[i];
    if (before === undefined) return level;
    return Math.max(level, Math.max(FLOOR_DB, before - SPECTRUM_FALL_DB));
  });
}

export function reductionText(db: number | null | undefined): string {
  if (db === null || db === undefined || !Number.isFinite(db)) return '—';
  if (db <= 0.05) return '0.0';
  return `\u2212${db.toFixed(1)}`;
}

export const reductionFraction = (db: number | null | undefined, range = 12) =>
  db === null || db === undefined || !Number.isFinite(db) ? 0 : Math.min(1, Math.max(0, db / range));

// What the endpoint's status carries, read defensively: the record comes
// through the client untyped.
export function levelsOf(value: unknown): Levels | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Partial<Levels>;
  if (!Array.isArray(v.pre) || !Array.isArray(v.post)) return null;
  return {
    pre: v.pre,
    post: v.post,
    gainReductionDb: typeof v.gainReductionDb === 'number' ? v.gainReductionDb : 0,
    clippedFrames: typeof v.clippedFrames === 'number' ? v.clippedFrames : 0,
  };
}

export function spectrumOf(value: unknown): Spectrum | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Partial<Spectrum>;
  if (!Array.isArray(v.binHz) || !Array.isArray(v.db) || v.binHz.length !== v.db.length) return null;
  return { sampleRate: typeof v.sampleRate === 'number' ? v.sampleRate : 0, binHz: v.binHz, db: v.db };
}

// The endpoint's measurements for the now-playing screen: the latest report
// polled while the screen is open, and a held peak per ladder bar.

import { useEffect, useRef, useState } from 'react';
import type { EndpointStatus, PlayerBackend } from '../player/types';

export const REPORT_EVERY_MS = 66;
export const HOLD_STEP_MS = 50;
export const FLOOR_DB = -60;

export interface ChannelLevel {
  peakDb?: number | null;
  rmsDb?: number | null;
}

export interface Spectrum {
  sampleRate?: number;
  binHz: number[];
  db: number[];
}

// Polls at once and then every 66 ms while active and the backend measures
// (desktop mode); a failed poll keeps the last report.
export function useEndpointReport(backend: PlayerBackend | null, active: boolean): EndpointStatus | undefined {
  const [report, setReport] = useState<EndpointStatus | undefined>();
  const measures = backend?.supportsDsp() ?? false;
  useEffect(() => {
    setReport(undefined);
    if (!backend || !active || !measures) return;
    let live = true;
    let running = false;
    const poll = () => {
      // One poll at a time: the client runs requests one after another.
      if (running) return;
      running = true;
      backend
        .poll()
        .then((answer) => {
          if (live && answer) setReport(answer);
        })
        .catch(() => undefined)
        .finally(() => {
          running = false;
        });
    };
    poll();
    const timer = setInterval(poll, REPORT_EVERY_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [backend, active, measures]);
  return report;
}

export interface Hold {
  value: number;
  count: number;
}

export const HOLD_START: Hold = { value: FLOOR_DB, count: 0 };

// One 50 ms step: a new high is held for three steps, then the value falls
// 1.5 dB a step, not below the floor.
export function holdStep(hold: Hold, peak: number | null | undefined): Hold {
  const current = peak === null || peak === undefined || Number.isNaN(peak) ? FLOOR_DB : peak;
  if (current >= hold.value) return { value: current, count: 3 };
  if (hold.count > 0) return { value: hold.value, count: hold.count - 1 };
  return { value: Math.max(FLOOR_DB, hold.value - 1.5), count: 0 };
}

export function usePeakHold(peak: number | null | undefined): number {
  const peakRef = useRef(peak);
  peakRef.current = peak;
  const [held, setHeld] = useState(FLOOR_DB);
  useEffect(() => {
    let hold = HOLD_START;
    const timer = setInterval(() => {
      hold = holdStep(hold, peakRef.current);
      setHeld(hold.value);
    }, HOLD_STEP_MS);
    return () => clearInterval(timer);
  }, []);
  return held;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object';
}

// The output level of one channel (0 left, 1 right), when measured.
export function outputLevel(report: EndpointStatus | undefined, channel: number): ChannelLevel | undefined {
  const levels = report?.levels;
  if (!isObject(levels) || !Array.isArray(levels.post)) return undefined;
  const level = levels.post[channel];
  return isObject(level) ? (level as ChannelLevel) : undefined;
}

export function spectrumOf(report: EndpointStatus | undefined): Spectrum | undefined {
  const s = report?.spectrum;
  if (!isObject(s) || !Array.isArray(s.db) || s.db.length === 0) return undefined;
  return { sampleRate: typeof s.sampleRate === 'number' ? s.sampleRate : undefined, binHz: Array.isArray(s.binHz) ? (s.binHz as number[]) : [], db: s.db as number[] };
}

// Number formats and the route words of the player bar and queue panel.

import { dsdRateName } from '../library/dsdRates';
import type { ItemQuality } from '../api/types/queue';

export function formatTime(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms) || ms < 0) return '0:00';
  const s = Math.floor(ms / 1000);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${sec}` : `${m}:${sec}`;
}

const trim = (value: number, digits: number) => String(Number(value.toFixed(digits)));

export function formatRate(hz: number | null | undefined): string | undefined {
  if (hz === null || hz === undefined || !Number.isFinite(hz) || hz <= 0) return undefined;
  if (hz >= 1_000_000) return `${trim(hz / 1_000_000, 2)} MHz`;
  if (hz >= 1000) return `${trim(hz / 1000, 1)} kHz`;
  return `${Math.round(hz)} Hz`;
}

// The DSD name of a rate the player shows (DSD64, ...), if it has one.
export const dsdFamily = dsdRateName;

export interface RouteWords {
  key: string;
  values?: Record<string, string>;
}

export function routeOf(quality: ItemQuality | null | undefined): RouteWords | undefined {
  if (!quality) return undefined;
  if (quality.dsd === 'native') return { key: 'player.routeDsdNative' };
  if (quality.dsd === 'dop') return { key: 'player.routeDsdDop' };
  if (quality.dsd === 'pcm') return { key: 'player.routeDsdPcm', values: { format: quality.format ?? 'PCM' } };
  if (quality.mode === 'original') return { key: 'player.routeOriginal' };
  if (quality.mode === 'transcode')
    return quality.format ? { key: 'player.routeTranscodeTo', values: { format: quality.format } } : { key: 'player.routeTranscode' };
  return undefined;
}

// A fader position as signed decibels with one decimal: 20·log10 v, at
// least −60.
export function volumeDbText(volume: number): string {
  const db = volume > 0 ? Math.max(-60, 20 * Math.log10(volume)) : -60;
  return `${db >= 0 ? '+' : '−'}${Math.abs(db).toFixed(1)} dB`;
}

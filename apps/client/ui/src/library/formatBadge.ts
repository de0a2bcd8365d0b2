import { dsdMultiple, dsdName } from './dsdRates';
import type { TrackFormat } from '../api/types/library';

export type FormatFamily = 'dsd' | 'hires' | 'pcm';

export interface FormatBadge {
  family: FormatFamily;
  text?: string;
  hires: boolean;
}

export function formatBadge(format: TrackFormat | null | undefined): FormatBadge {
  const f = format ?? {};
  const container = f.container ? f.container.toUpperCase() : undefined;
  const family: FormatFamily = f.dsd ? 'dsd' : (f.bitDepth ?? 0) > 16 ? 'hires' : 'pcm';
  let text: string | undefined;
  if (f.dsd) {
    const multiple = dsdMultiple(f.sampleRate);
    text = multiple ? dsdName(multiple) : (container ?? 'DSD');
  } else if (container && f.bitDepth && f.sampleRate) {
    const khz = f.sampleRate / 1000;
    const rate = Number.isInteger(khz) ? String(khz) : String(Math.round(khz * 10) / 10);
    text = `${container} ${f.bitDepth}/${rate}`;
  } else if (container && f.bitrateBps) {
    text = `${container} ${Math.round(f.bitrateBps / 1000)}`;
  } else {
    text = container;
  }
  return { family, text, hires: family === 'hires' };
}

import type { TrackFormat } from './playability';

export type FormatFamily = 'dsd' | 'hires' | 'pcm';

export interface FormatBadge {
  family: FormatFamily;
  text?: string;
  hires: boolean;
}

// 64 × k where rate ÷ (64 × base) is a power of two k ≥ 1 for base 44.1 or 48 kHz.
export function dsdMultiple(rate: number | null | undefined): number | undefined {
  if (!rate || rate <= 0) return undefined;
  for (const base of [44100, 48000]) {
    const k = rate / (64 * base);
    if (Number.isInteger(k) && k >= 1 && (k & (k - 1)) === 0) return 64 * k;
  }
  return undefined;
}

export function formatBadge(format: TrackFormat | null | undefined): FormatBadge {
  const f = format ?? {};
  const container = f.container ? f.container.toUpperCase() : undefined;
  const family: FormatFamily = f.dsd ? 'dsd' : (f.bitDepth ?? 0) > 16 ? 'hires' : 'pcm';
  let text: string | undefined;
  if (f.dsd) {
    const multiple = dsdMultiple(f.sampleRate);
    text = multiple ? `DSD${multiple}` : (container ?? 'DSD');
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

import { dsdRateName } from './dsdRates';

// Hz below 1000, kHz with at most one decimal, MHz with at most two from
// 1,000,000; a DSD rate is followed by its DSD name.
export function sampleRateText(hz: number): string {
  const trim = (v: number, digits: number) => String(Math.round(v * 10 ** digits) / 10 ** digits);
  const base = hz < 1000 ? `${hz} Hz` : hz < 1_000_000 ? `${trim(hz / 1000, 1)} kHz` : `${trim(hz / 1_000_000, 2)} MHz`;
  const name = dsdRateName(hz);
  return name ? `${base} · ${name}` : base;
}

// B, KB, MB, GB in steps of 1024, one decimal.
export function sizeText(bytes: number): string {
  const units = ['B', 'KB', 'MB', 'GB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${value} B` : `${value.toFixed(1)} ${units[unit]}`;
}

// A loudness tag's gain: signed, one decimal.
export function gainText(db: number): string {
  return `${db > 0 ? '+' : db < 0 ? '−' : ''}${Math.abs(db).toFixed(1)} dB`;
}

// A peak as stored (linear) and in dBFS, which a silent file would send to
// minus infinity: never shown below -60.
export function peakText(peak: number): string {
  const dbfs = peak > 0 ? Math.max(20 * Math.log10(peak), -60) : -60;
  const sign = dbfs < 0 ? '−' : '';
  return `${peak.toFixed(4)} · ${sign}${Math.abs(dbfs).toFixed(1)} dBFS`;
}

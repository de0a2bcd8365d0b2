// Number formats of the mixer pages and meters.

export function signedDb(value: number, decimals = 1): string {
  const text = Math.abs(value).toFixed(decimals);
  if (Number(text) === 0 || !Number.isFinite(value)) return (0).toFixed(decimals);
  return `${value < 0 ? '\u2212' : '+'}${text}`;
}

const trimmed = (value: number, decimals: number) => String(Number(value.toFixed(decimals)));

export function formatFrequency(hz: number): string {
  if (hz < 1000) return String(Math.round(hz));
  const k = hz / 1000;
  return `${trimmed(k, k < 10 ? 2 : k < 100 ? 1 : 0)}k`;
}

type T = (key: string, values?: Record<string, string | number>) => string;

export function formatBalance(panDb: number, t: T): string {
  if (panDb === 0) return t('mixer.balanceCenter');
  return `${Math.abs(panDb).toFixed(2)} · ${t(panDb > 0 ? 'mixer.balanceRight' : 'mixer.balanceLeft')}`;
}

export const formatMs = (value: number) => `${value} ms`;

// A fader position in dB, never below the meter floor.
export const faderDb = (volume: number) => (volume > 0 ? Math.max(-60, 20 * Math.log10(volume)) : -60);

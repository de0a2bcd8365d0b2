// Notes under the listening statistics.

type T = (key: string, values?: Record<string, number | string>) => string;

export function shareNote(unique: number, library: number, t: T): string | undefined {
  if (!library) return undefined;
  const percent = Math.round((unique / library) * 100);
  return percent >= 1 ? t('stats.share', { percent }) : t('stats.shareLess');
}

export function trendNote(window: number, previous: number, t: T): string {
  if (previous <= 0) return t('stats.noBaseline');
  const p = Math.round(((window - previous) / previous) * 100);
  if (p > 0) return t('stats.up', { percent: p });
  if (p < 0) return t('stats.down', { percent: -p });
  return t('stats.flat');
}

export const FAVORITE_KINDS = ['radio', 'album', 'artist', 'track', 'folder'] as const;

// Small pieces every library page shares.

import { Fragment, type ReactNode } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { formatBadge } from './formatBadge';
import type { TrackFormat } from '../api/types/library';
import { highlightRange } from './searchFold';

export function FormatBadges({ format }: { format?: TrackFormat | null }) {
  const { t } = useI18n();
  const badge = formatBadge(format);
  if (!badge.text) return null;
  return (
    <>
      <span className={`badge format-${badge.family}`}>{badge.text}</span>
      {badge.hires ? (
        <span className="badge format-hires" title={t('format.hiresHint')}>
          {t('format.hires')}
        </span>
      ) : null}
    </>
  );
}

export function Highlight({ text, needle }: { text: string; needle: string }) {
  const range = highlightRange(text, needle);
  if (!range) return <>{text}</>;
  return (
    <>
      {text.slice(0, range[0])}
      <mark>{text.slice(range[0], range[1])}</mark>
      {text.slice(range[1])}
    </>
  );
}

export interface ListStateProps {
  loading: boolean;
  error?: unknown;
  empty: boolean;
  emptyText: ReactNode;
  onRetry: () => void;
  children: ReactNode;
}

export function ListState({ loading, error, empty, emptyText, onRetry, children }: ListStateProps) {
  const { t, errorMessage } = useI18n();
  if (loading) return <p className="list-state">{t('common.loading')}</p>;
  if (error) {
    return (
      <div className="list-state" role="alert">
        <p>{errorMessage(error)}</p>
        <button type="button" onClick={onRetry}>
          {t('common.retry')}
        </button>
      </div>
    );
  }
  if (empty) return <div className="list-state">{emptyText}</div>;
  return <>{children}</>;
}

// The name an album is shown under: its artist, or "Various artists" for a
// compilation without one.
export function albumArtist(album: { artist?: string | null; compilation?: boolean } | undefined, t: (key: string) => string) {
  if (album?.artist) return album.artist;
  return album?.compilation ? t('sentinel.variousArtists') : undefined;
}

// The year: the first four digits of the release date, else of the original
// date, else that text whole.
export function yearOf(releaseDate?: string | null, originalDate?: string | null): string | undefined {
  for (const d of [releaseDate, originalDate]) {
    if (!d) continue;
    const m = /\d{4}/.exec(d);
    if (m) return m[0];
  }
  return releaseDate || originalDate || undefined;
}

export function joinDot(parts: (string | undefined | null | false)[]): string {
  return parts.filter((p): p is string => typeof p === 'string' && p.length > 0).join(' · ');
}

// A line of badges; absent values are left out.
export function Badges({ values }: { values: (string | undefined | null | false)[] }) {
  return (
    <p className="badges">
      {values
        .filter((v): v is string => typeof v === 'string' && v.length > 0)
        // A space between the chips, so that their text reads as words.
        .map((v, i) => (
          <Fragment key={v}>
            {i > 0 ? ' ' : null}
            <span className="badge">{v}</span>
          </Fragment>
        ))}
    </p>
  );
}

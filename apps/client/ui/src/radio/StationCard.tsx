import { useState } from 'react';
import { Heart } from 'lucide-react';
import logo from '../assets/logo.png';
import { useI18n } from '../i18n/I18nProvider';
import { safeFavicon, safeHomepage, stationLine } from './paging';
import type { Station } from '../api/types/radio';

// A station's image: its favicon only over https and until it fails to load,
// else the app's own artwork. Texts from the directory are shown as text.
export function StationImage({ favicon, className }: { favicon?: string | null; className?: string }) {
  const [failed, setFailed] = useState<string | null>(null);
  const src = safeFavicon(favicon);
  const usable = src && failed !== src ? src : undefined;
  return (
    <img
      className={className}
      src={usable ?? logo}
      alt=""
      loading="lazy"
      referrerPolicy="no-referrer"
      data-testid="station-image"
      onError={() => usable && setFailed(usable)}
    />
  );
}

export interface StationCardProps {
  station: Station;
  current: boolean;
  playing: boolean;
  loading: boolean;
  favorited: boolean;
  favoritePending: boolean;
  onPlay: () => void;
  onToggleFavorite: () => void;
}

export function StationCard(p: StationCardProps) {
  const { t } = useI18n();
  const line = stationLine(p.station);
  const homepage = safeHomepage(p.station.homepage);
  const classes = ['card-item', 'station-card', p.current && 'current', p.playing && 'sounding'].filter(Boolean).join(' ');
  return (
    <article className={classes} data-testid="station-card" aria-current={p.current || undefined}>
      <button
        type="button"
        className="station-open"
        disabled={p.loading}
        onClick={p.onPlay}
        aria-label={`${t('radio.play')}: ${p.station.name}`}
      >
        <StationImage favicon={p.station.favicon} className="station-image" />
      </button>
      <strong title={p.station.name}>{p.station.name}</strong>
      {line ? <span>{line}</span> : null}
      <div className="station-foot">
        {(p.station.bitrate ?? 0) > 0 ? <span className="badge">{t('radio.bitrate', { bitrate: p.station.bitrate ?? 0 })}</span> : null}
        {homepage ? (
          <a href={homepage} target="_blank" rel="noopener noreferrer" referrerPolicy="no-referrer" title={t('radio.homepage')}>
            ↗
          </a>
        ) : null}
        <button
          type="button"
          className="favorite"
          aria-pressed={p.favorited}
          aria-label={t(p.favorited ? 'context.unfavorite' : 'context.favorite')}
          disabled={p.favoritePending}
          onClick={p.onToggleFavorite}
        >
          <Heart aria-hidden="true" fill={p.favorited ? 'currentColor' : 'none'} />
        </button>
      </div>
    </article>
  );
}

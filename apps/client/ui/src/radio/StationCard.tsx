import { useState } from 'react';
import logo from '../assets/logo.png';
import { useI18n } from '../i18n/I18nProvider';
import { webAddress } from '../library/links';
import './station-card.css';

export interface Station {
  stationUuid: string;
  name: string;
  favicon?: string | null;
  codec?: string | null;
  bitrate?: number | null;
  tags?: string | null;
  country?: string | null;
  homepage?: string | null;
}

// A favicon is fetched by the page itself, so only over https: a plain
// http one would be mixed content and tell its host who is listening.
export function stationFavicon(favicon: unknown): string | null {
  return typeof favicon === 'string' && favicon.startsWith('https:') ? favicon : null;
}

// Codec, country and the first three tags, joined by " · ".
export function stationLine(station: Pick<Station, 'codec' | 'country' | 'tags'>): string {
  const tags = (station.tags ?? '')
    .split(',')
    .map((tag) => tag.trim())
    .filter(Boolean)
    .slice(0, 3);
  return [station.codec, station.country, ...tags].filter((part): part is string => !!part && part.length > 0).join(' · ');
}

export function StationImage({ favicon, className }: { favicon?: string | null; className?: string }) {
  const [failed, setFailed] = useState<string | null>(null);
  const wanted = stationFavicon(favicon);
  const src = wanted && wanted !== failed ? wanted : null;
  return (
    <img
      className={className}
      src={src ?? logo}
      alt=""
      loading="lazy"
      referrerPolicy="no-referrer"
      data-testid="station-image"
      onError={() => src && setFailed(src)}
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
  onPlay?: () => void;
  onToggleFavorite: () => void;
}

// Every text of a station comes from an outside directory: shown as text,
// and its homepage is a link only when it is a web address.
export function StationCard(p: StationCardProps) {
  const { t } = useI18n();
  const line = stationLine(p.station);
  const homepage = webAddress(p.station.homepage);
  const classes = ['card-item', 'station-card', p.current && 'current', p.playing && 'sounding'].filter(Boolean).join(' ');
  return (
    <article className={classes} data-testid="station-card" aria-current={p.current || undefined}>
      <button
        type="button"
        className="station-open"
        disabled={p.loading || !p.onPlay}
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
          {p.favorited ? '♥' : '♡'}
        </button>
      </div>
    </article>
  );
}

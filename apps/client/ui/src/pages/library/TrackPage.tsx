import { useQuery } from '@tanstack/react-query';
import { Link, useParams } from 'react-router-dom';
import { reads } from '../../api/calls';
import { useI18n } from '../../i18n/I18nProvider';
import { ListState } from '../../library/bits';
import { FavoriteButton, RatingStars } from '../../library/controls';
import { Cover } from '../../library/Cover';
import { usePlayer } from '../../player/PlayerProvider';
import { TrackMenu } from '../../library/TrackRow';
import { formatTime } from '../../player/format';
import { gainText, peakText, sampleRateText, sizeText } from '../../library/units';
import { usePlayability } from '../../library/usePlayability';
import { creditRoleLabel } from './DetailPages';

interface Technical {
  container?: string;
  codec?: string;
  sampleRate?: number;
  bitDepth?: number;
  channels?: number;
  bitrateBps?: number;
  filePath?: string;
  sizeBytes?: number;
  isVirtual?: boolean;
  startOffsetMs?: number | null;
  endOffsetMs?: number | null;
  rgTrackGainDb?: number | null;
  rgTrackPeak?: number | null;
  rgAlbumGainDb?: number | null;
  rgAlbumPeak?: number | null;
}
interface Credit {
  role: string;
  name?: string;
  artistId?: string;
}
const list = <T,>(v: unknown, name: string): T[] =>
  Array.isArray(v) ? (v as T[]) : v && typeof v === 'object' && Array.isArray((v as Record<string, unknown>)[name]) ? ((v as Record<string, unknown>)[name] as T[]) : [];

export function TrackPage() {
  const { trackId = '' } = useParams();
  const { t, sentinelLabel, formatDuration } = useI18n();
  const player = usePlayer();
  const track = useQuery(reads.track(trackId));
  const tech = useQuery({ ...reads.trackPart(trackId, 'technical'), retry: false });
  const credits = useQuery({ ...reads.trackPart(trackId, 'credits'), retry: false });
  const lyrics = useQuery({ ...reads.trackPart(trackId, 'lyrics'), retry: false });
  const tr = track.data;
  const albumCredits = useQuery({ ...reads.ownerPart('album', tr?.albumId ?? '', 'credits'), retry: false, enabled: !!tr?.albumId });
  const blocked = usePlayability()(tr?.format);
  const x = (tech.data ?? {}) as Technical;
  const facts: [string, string | undefined][] = [
    ['track.container', x.container],
    ['track.codec', x.codec],
    ['track.sampleRate', x.sampleRate ? sampleRateText(x.sampleRate) : undefined],
    ['track.bitDepth', x.bitDepth ? `${x.bitDepth} bit` : undefined],
    ['track.channels', x.channels ? String(x.channels) : undefined],
    ['track.bitrate', x.bitrateBps ? `${Math.round(x.bitrateBps / 1000)} kbps` : undefined],
    ['track.file', x.filePath],
    ['track.size', x.sizeBytes ? sizeText(x.sizeBytes) : undefined],
    ['track.virtual', x.isVirtual ? `${formatTime(x.startOffsetMs ?? 0)} … ${x.endOffsetMs != null ? formatTime(x.endOffsetMs) : ''}`.trim() : undefined],
  ];
  const num = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);
  const loudness: [string, string | undefined][] = [
    ['track.trackGain', num(x.rgTrackGainDb) ? gainText(x.rgTrackGainDb) : undefined],
    ['track.trackPeak', num(x.rgTrackPeak) ? peakText(x.rgTrackPeak) : undefined],
    ['track.albumGain', num(x.rgAlbumGainDb) ? gainText(x.rgAlbumGainDb) : undefined],
    ['track.albumPeak', num(x.rgAlbumPeak) ? peakText(x.rgAlbumPeak) : undefined],
  ];
  const loudnessShown = loudness.filter(([, v]) => v);
  const creditList = list<Credit>(credits.data, 'credits');
  const albumCreditList = list<Credit>(albumCredits.data, 'credits');
  const creditLines = (items: Credit[]) => (
    <ul>
      {items.map((c, i) => (
        <li key={i}>
          {creditRoleLabel(c.role, t)}:{' '}
          {c.artistId ? <Link to={`/library/artists/${encodeURIComponent(c.artistId)}`}>{c.name}</Link> : c.name}
        </li>
      ))}
    </ul>
  );
  const lyric = lyrics.data as { text?: string; synced?: boolean } | undefined;
  return (
    <ListState loading={track.isPending} error={track.error} empty={false} emptyText={null} onRetry={() => void track.refetch()}>
      {tr ? (
        <section>
          <div className="hero">
            <Cover cover={tr.cover} size="hero" />
            <div>
              <p className="kicker">{t('track.kicker')}</p>
              <h1>{tr.title || t('track.untitled')}</h1>
              <p>
                {tr.artistId ? (
                  <Link to={`/library/artists/${encodeURIComponent(tr.artistId)}`}>{sentinelLabel(tr.artistSentinel, tr.artist)}</Link>
                ) : (
                  sentinelLabel(tr.artistSentinel, tr.artist)
                )}
                {tr.albumId ? (
                  <>
                    {' · '}
                    <Link to={`/library/albums/${encodeURIComponent(tr.albumId)}`}>{tr.album}</Link>
                  </>
                ) : null}
              </p>
              <p>{formatDuration(tr.durationMs)}</p>
              <div className="actions">
                <button type="button" disabled={!!blocked} title={blocked} onClick={() => void player.playTrackNow(tr.id)}>
                  {t('player.play')}
                </button>
                <button type="button" disabled={!!blocked} title={blocked} onClick={() => void player.addTrackToEnd(tr.id)}>
                  {t('context.addToQueue')}
                </button>
                <TrackMenu track={tr} links />
                <FavoriteButton kind="track" id={tr.id} />
                <RatingStars kind="track" id={tr.id} />
              </div>
            </div>
          </div>
          <h2>{t('track.technicalHeading')}</h2>
          <dl>
            {facts
              .filter(([, v]) => v)
              .map(([k, v]) => (
                <div key={k}>
                  <dt>{t(k)}</dt>
                  <dd dir={k === 'track.file' ? 'ltr' : undefined}>{v}</dd>
                </div>
              ))}
          </dl>
          {blocked ? <p className="warn">{blocked}</p> : null}
          {tech.data ? (
            <>
              <h2>{t('track.loudnessHeading')}</h2>
              {loudnessShown.length === 0 ? (
                <p>{t('track.noLoudnessTags')}</p>
              ) : (
                <dl>
                  {loudnessShown.map(([k, v]) => (
                    <div key={k}>
                      <dt>{t(k)}</dt>
                      <dd>{v}</dd>
                    </div>
                  ))}
                </dl>
              )}
            </>
          ) : null}
          <h2>{t('track.creditsHeading')}</h2>
          {creditList.length === 0 ? <p>{t('track.noCredits')}</p> : null}
          {creditLines(creditList)}
          {albumCreditList.length > 0 ? (
            <>
              <h2>{t('track.albumCreditsHeading')}</h2>
              {creditLines(albumCreditList)}
            </>
          ) : null}
          {lyric?.text ? (
            <>
              <h2>
                {t('track.lyricsHeading')}
                {lyric.synced ? ` · ${t('track.lyricsSynced')}` : ''}
              </h2>
              <pre>{lyric.text}</pre>
            </>
          ) : null}
        </section>
      ) : null}
    </ListState>
  );
}

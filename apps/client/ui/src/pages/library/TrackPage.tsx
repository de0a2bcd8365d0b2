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
import type { Credit } from '../../api/types/library';
import { creditRoleLabel } from './DetailPages';

export function TrackPage() {
  const { trackId = '' } = useParams();
  const { t, sentinelLabel, formatDuration } = useI18n();
  const player = usePlayer();
  const track = useQuery(reads.track(trackId));
  const tech = useQuery({ ...reads.trackTechnical(trackId), retry: false });
  const credits = useQuery({ ...reads.trackCredits(trackId), retry: false });
  const lyrics = useQuery({ ...reads.trackLyrics(trackId), retry: false });
  const tr = track.data;
  const albumCredits = useQuery({ ...reads.ownerCredits('album', tr?.albumId ?? ''), retry: false, enabled: !!tr?.albumId });
  const blocked = usePlayability()(tr?.format);
  const x = tech.data ?? {};
  const facts: [string, string | null | undefined][] = [
    ['track.container', x.container],
    ['track.codec', x.codec],
    ['track.sampleRate', x.sampleRate ? sampleRateText(x.sampleRate) : undefined],
    ['track.bitDepth', x.bitDepth ? `${x.bitDepth} bit` : undefined],
    ['track.channels', x.channels ? String(x.channels) : undefined],
    ['track.bitrate', x.bitrateBps ? `${Math.round(x.bitrateBps / 1000)} kbps` : undefined],
    ['track.file', x.filePath],
    ['track.size', x.sizeBytes ? sizeText(x.sizeBytes) : undefined],
    [
      'track.virtual',
      x.isVirtual ? `${formatTime(x.startOffsetMs ?? 0)} … ${x.endOffsetMs != null ? formatTime(x.endOffsetMs) : ''}`.trim() : undefined,
    ],
  ];
  const num = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);
  const loudness: [string, string | undefined][] = [
    ['track.trackGain', num(x.rgTrackGainDb) ? gainText(x.rgTrackGainDb) : undefined],
    ['track.trackPeak', num(x.rgTrackPeak) ? peakText(x.rgTrackPeak) : undefined],
    ['track.albumGain', num(x.rgAlbumGainDb) ? gainText(x.rgAlbumGainDb) : undefined],
    ['track.albumPeak', num(x.rgAlbumPeak) ? peakText(x.rgAlbumPeak) : undefined],
  ];
  const loudnessShown = loudness.filter(([, v]) => v);
  const creditList = credits.data ?? [];
  const albumCreditList = albumCredits.data ?? [];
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
  const lyric = lyrics.data;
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

import './nowplaying.css';
import type { TrackView } from '../api/types/library';
import { useQuery } from '@tanstack/react-query';
import { useRef } from 'react';
import { reads } from '../api/calls';
import { useI18n } from '../i18n/I18nProvider';
import { useDialogFocus } from '../shell/dialogFocus';
import { Cover } from '../library/Cover';
import { RouteBadge, Transport } from '../player/PlayerBar';
import { formatTime } from '../player/format';
import { usePlayer } from '../player/PlayerProvider';
import { OutputLine } from '../player/signal';
import { useVisualizer } from '../theme/VisualizerProvider';
import { itemCover } from './cover';
import { LevelLadder } from './LevelLadder';
import { outputLevel, spectrumOf, useEndpointReport } from './report';
import { Visualizer } from './Visualizer';

export function NowPlaying({ open, onClose }: { open: boolean; onClose: () => void }) {
  if (!open) return null;
  return <Screen onClose={onClose} />;
}

function Screen({ onClose }: { onClose: () => void }) {
  const { t } = useI18n();
  const player = usePlayer();
  const visualizer = useVisualizer();
  const current = player.current;
  const detail = useQuery({ ...reads.track(current?.trackId ?? ''), enabled: Boolean(current?.trackId) });
  const track: Partial<TrackView> = detail.data ?? {};
  const report = useEndpointReport(player.backend, true);
  const spectrum = spectrumOf(report);

  const panel = useRef<HTMLDivElement>(null);
  useDialogFocus(panel, onClose);

  const cover = track.cover ?? itemCover(current);
  const tint = cover?.dominantColor ?? undefined;
  const title = track.title ?? current?.title;
  const heading = [track.work, track.movement].filter(Boolean).join(' · ');
  const of = track.trackNumber && track.trackTotal ? t('track.of', { track: track.trackNumber, total: track.trackTotal }) : null;
  const picture = visualizer.enabled && spectrum !== undefined;
  return (
    <div
      ref={panel}
      className={`now-playing-screen${player.isPlaying ? ' playing' : ''}${picture ? '' : ' no-picture'}`}
      role="dialog"
      aria-modal="true"
      aria-label={t('player.screen')}
      style={tint ? { ['--tint' as string]: tint } : undefined}
      onClick={onClose}
    >
      <div className="np-backdrop" aria-hidden="true">
        <Cover cover={cover} size="nowPlaying" />
      </div>
      <button type="button" className="np-close" onClick={onClose}>
        {t('player.collapse')}
      </button>
      <div className="np-head">
        <Cover cover={cover} size="nowPlaying" />
        <div className="np-meta">
          {heading ? <p className="np-work">{heading}</p> : null}
          <h1>{title || t('track.untitled')}</h1>
          {(track.artist ?? current?.artist) ? <p className="np-artist">{track.artist ?? current?.artist}</p> : null}
          {track.album ? (
            <p className="np-album">
              {track.album}
              {of ? ` ${of}` : ''}
            </p>
          ) : null}
          <RouteBadge quality={current?.quality} />
          <OutputLine />
        </div>
        <div className="np-meters">
          {/* Levels come only from an endpoint's reports: none in a browser. */}
          {player.backend?.supportsDsp() ? (
            <LevelLadder label={t('player.ladder')} left={outputLevel(report, 0)?.peakDb} right={outputLevel(report, 1)?.peakDb} />
          ) : null}
          <p className="np-clock" data-testid="np-clock">
            {formatTime(player.livePositionMs)} / {formatTime(player.durationMs)}
          </p>
          {/* A press here plays or skips; only a press elsewhere closes the screen. */}
          <div className="np-transport" onClick={(e) => e.stopPropagation()}>
            <Transport />
          </div>
        </div>
      </div>
      {picture ? (
        <Visualizer
          db={spectrum.db}
          style={visualizer.style}
          palette={visualizer.palette}
          classicPalette={visualizer.classicPalette}
          cover={tint}
          label={t('mixer.spectrum')}
        />
      ) : null}
    </div>
  );
}

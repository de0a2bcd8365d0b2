import { ListMusic, Pause, Play, Repeat, Repeat1, Shuffle, SkipBack, SkipForward } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import '../nowplaying/nowplaying.css';
import { codeText } from '../i18n/core';
import logo from '../assets/logo.png';
import { Cover } from '../library/Cover';
import { itemCover } from '../nowplaying/cover';
import { useI18n } from '../i18n/I18nProvider';
import { IconButton } from '../shell/IconButton';
import { formatTime, routeOf, volumeDbText } from './format';
import { usePlayer } from './PlayerProvider';
import { InputLine, OutputLine, useShownOutput } from './signal';
import { reachesNoDevice } from './signalLines';
import type { ItemQuality } from '../api/types/queue';

export const SEEK_SETTLE_MS = 120;

export function RouteBadge({ quality }: { quality: ItemQuality | null | undefined }) {
  const { t } = useI18n();
  const route = routeOf(quality);
  if (!route) return null;
  return <span className="badge route">{t(route.key, route.values)}</span>;
}

// The slider keeps the dragged value and sends one seek once the moves have
// settled for 120 ms, or at once when the pointer or key is released.
function SeekRow() {
  const { t } = useI18n();
  const player = usePlayer();
  const [dragged, setDragged] = useState<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const draggedRef = useRef<number | null>(null);
  const seekRef = useRef(player.seek);
  seekRef.current = player.seek;

  useEffect(() => () => clearTimeout(timer.current), []);

  const commit = () => {
    clearTimeout(timer.current);
    const value = draggedRef.current;
    if (value === null) return;
    draggedRef.current = null;
    setDragged(null);
    seekRef.current(value);
  };
  const move = (value: number) => {
    draggedRef.current = value;
    setDragged(value);
    clearTimeout(timer.current);
    timer.current = setTimeout(commit, SEEK_SETTLE_MS);
  };

  const duration = player.durationMs;
  const shown = dragged ?? player.livePositionMs;
  const fraction = duration > 0 ? Math.min(1, Math.max(0, shown / duration)) : 0;
  return (
    <div className="seek-row">
      <span className="time" data-testid="player-position">
        {formatTime(shown)}
      </span>
      <input
        type="range"
        aria-label={t('player.seek')}
        min={0}
        max={duration}
        step={250}
        value={Math.min(shown, duration)}
        disabled={!player.current || duration === 0}
        style={{ ['--played' as string]: `${fraction * 100}%` }}
        onChange={(e) => move(Number(e.target.value))}
        onPointerUp={commit}
        onKeyUp={commit}
      />
      <span className="time">{formatTime(duration)}</span>
    </div>
  );
}

// A fader position 0..1 with its readout in signed dB; `idle` disables it
// and says why.
export function VolumeSlider({ value, idle, onChange }: { value: number; idle?: string; onChange: (value: number) => void }) {
  const { t } = useI18n();
  return (
    <>
      <input
        type="range"
        aria-label={t('player.volume')}
        min={0}
        max={1}
        step={0.01}
        value={value}
        disabled={idle !== undefined}
        title={idle}
        onChange={(e) => onChange(Number(e.target.value))}
      />
      <span className="volume-readout">{volumeDbText(value)}</span>
    </>
  );
}

// Previous, play or pause, and next: the player bar's and the now-playing
// screen's.
export function Transport() {
  const { t } = useI18n();
  const player = usePlayer();
  const current = player.current;
  return (
    <>
      <IconButton icon={SkipBack} label={t('player.prev')} disabled={!current} onClick={player.prev} />
      <IconButton
        icon={player.isPlaying ? Pause : Play}
        label={player.isPlaying ? t('player.pause') : t('player.play')}
        className="play-button"
        onClick={player.toggle}
      />
      <IconButton icon={SkipForward} label={t('player.next')} disabled={!current} onClick={player.next} />
    </>
  );
}

// Transport and seek in the middle, volume at the right; the signal lines sit
// beside the volume only where the window is wide enough (the signal dialog
// holds them otherwise). `onQueue` opens the queue drawer.
export function PlayerBar({ onExpand, queueOpen, onQueue }: { onExpand?: () => void; queueOpen?: boolean; onQueue?: () => void }) {
  const { t } = useI18n();
  const player = usePlayer();
  const shownOutput = useShownOutput();
  const { current, state } = player;
  if (!current && player.items.length === 0) return null;
  // The endpoint renders into its null output: the music "plays" silently.
  // A track that did not start says so itself.
  const noDevice = player.isPlaying && !player.loadError && !!shownOutput && reachesNoDevice(shownOutput);
  const waiting = player.isPlaying && !!shownOutput?.waitingForData;
  // A queue without a current item (its item was removed) waits for Play.
  const idle = !current;
  const detail = player.loadError
    ? { error: true, text: t('player.loadError', { reason: codeText(player.loadError, t) }) }
    : player.commandError
      ? { error: true, text: player.commandError }
      : idle
        ? { error: false, text: t('player.queued', { count: player.items.length }) }
        : { error: false, text: current?.artist ?? '' };
  const volumeIdle = player.output?.dsdBypass
    ? t('mixer.dsdVolumeIdle')
    : player.output?.volumeMode === 'none'
      ? t('mixer.outputVolumeIdle')
      : undefined;
  const cover = itemCover(current);
  const tint = cover?.dominantColor ?? undefined;
  const repeatLabel = t('player.repeat', { mode: state.repeat });
  return (
    <section
      className={`player-bar${player.isPlaying ? ' live' : ''}${tint ? ' tinted' : ''}`}
      aria-label={t('player.bar')}
      style={tint ? { ['--tint' as string]: tint } : undefined}
    >
      <div className="player-now">
        <button
          type="button"
          className="player-cover"
          aria-label={t('player.expand')}
          title={t('player.expand')}
          disabled={!current}
          onClick={onExpand}
        >
          {cover ? <Cover cover={cover} size="row" /> : <img src={logo} alt="" />}
        </button>
        <div className="player-text">
          <div className="player-title" title={current?.title || undefined}>
            {idle ? t('player.nothingPlaying') : current.title || t('track.untitled')}
          </div>
          <div className={detail.error ? 'player-detail error' : 'player-detail'} title={detail.text || undefined}>
            {detail.text}
          </div>
          {noDevice && (
            <div className="player-warning" role="status" title={t('player.nullOutputPlaying')}>
              {t('player.nullOutputPlaying')}
            </div>
          )}
          {waiting && !noDevice && (
            <div className="player-warning" role="status" title={t('player.waitingForData')}>
              {t('player.waitingForData')}
            </div>
          )}
          <RouteBadge quality={current?.quality} />
        </div>
      </div>
      <div className="player-centre">
        <div className="player-controls">
          <IconButton icon={Shuffle} label={t('player.shuffle')} aria-pressed={state.shuffle} onClick={player.toggleShuffle} />
          <Transport />
          <IconButton
            icon={state.repeat === 'one' ? Repeat1 : Repeat}
            label={repeatLabel}
            aria-pressed={state.repeat !== 'off'}
            onClick={player.cycleRepeat}
          />
        </div>
        {!idle && <SeekRow />}
      </div>
      <div className="player-side">
        <div className="player-lines">
          <InputLine />
          <OutputLine />
        </div>
        <div className="player-volume">
          <VolumeSlider value={player.volume} idle={volumeIdle} onChange={player.setVolume} />
        </div>
        {onQueue && (
          <IconButton
            icon={ListMusic}
            label={t('queue.heading')}
            className="queue-toggle"
            aria-expanded={queueOpen ?? false}
            aria-controls="queue-panel"
            onClick={onQueue}
          />
        )}
      </div>
    </section>
  );
}

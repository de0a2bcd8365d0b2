import './radio.css';
import { useI18n } from '../i18n/I18nProvider';
import { VolumeSlider } from '../player/PlayerBar';
import { radioPlayer, useRadioPlayer } from './radioPlayer';
import { radioReason } from './reason';
import { StationImage } from './StationCard';

// Takes the player bar's place while a station is loaded.
export function RadioBar() {
  const { t, errorMessage } = useI18n();
  const state = useRadioPlayer();
  const station = state.station;
  if (!station) return null;
  const facts = [station.codec, (station.bitrate ?? 0) > 0 ? t('radio.bitrate', { bitrate: station.bitrate ?? 0 }) : null]
    .filter(Boolean)
    .join(' · ');
  const detail = state.error ? { error: true, text: radioReason(state, t, errorMessage) } : { error: false, text: facts };
  return (
    <section className={`player-bar radio-bar${state.playing ? ' live' : ''}`} aria-label={t('radio.bar')}>
      <div className="player-now radio-now">
        <StationImage favicon={station.favicon} className="radio-bar-image" />
        <div>
          <div className="player-title">{station.name}</div>
          <div className={detail.error ? 'player-detail error' : 'player-detail'}>{detail.text}</div>
        </div>
      </div>
      <div className="player-controls">
        <button type="button" onClick={() => radioPlayer.toggle()}>
          {state.playing ? t('player.pause') : t('radio.play')}
        </button>
        <button type="button" onClick={() => radioPlayer.stop()}>
          {t('radio.stop')}
        </button>
      </div>
      <div className="radio-live" aria-hidden={!state.playing}>
        <span>{t('radio.liveDirect')}</span>
        <span className={`radio-live-strip${state.playing ? ' moving' : ''}`} />
        <span>{t('radio.liveOnAir')}</span>
      </div>
      <div className="player-volume">
        <VolumeSlider value={state.volume} onChange={(v) => radioPlayer.setVolume(v)} />
      </div>
    </section>
  );
}

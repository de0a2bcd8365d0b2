// The levels page: master and pre-gain faders, the meters before and after
// the chain, the facts of the path and the spectrum.

import './mixer.css';
import { useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { usePlayer } from '../player/PlayerProvider';
import type { AudioFormat } from '../api/types/outputs';
import { Fader } from './controls';
import { faderDb, signedDb } from './format';
import { GainReductionStrip, MeterStrip, SpectrumGraph } from './Meters';
import { levelsOf, spectrumOf } from './meters';
import { latencyMs, MixerHeader, StatusBar } from './StatusBar';
import { useEndpointReport } from './useMeters';
import { useMixer } from './useMixer';

const MASTER_TICKS = [0, -6, -12, -18, -24, -36, -48, -60].map((db) => ({
  travel: db === 0 ? 1 : 10 ** (db / 60),
  label: signedDb(db, 0),
}));
const PRE_TICKS = [12, 6, 0, -6, -12, -24].map((db) => ({ travel: (db + 24) / 36, label: signedDb(db, 0) }));

export function formatLine(format: AudioFormat | null | undefined): string | undefined {
  if (!format || !format.rate) return undefined;
  return [
    `${format.rate} Hz`,
    format.bits ? `${format.bits} bit` : undefined,
    format.channels ? `${format.channels} ch` : undefined,
    format.sampleFormat ? format.sampleFormat.toUpperCase() : undefined,
  ]
    .filter(Boolean)
    .join(' · ');
}

export function LevelsPage() {
  const { t, formatNumber } = useI18n();
  const mixer = useMixer();
  const player = usePlayer();
  const report = useEndpointReport(player.backend, true);
  const [epoch, setEpoch] = useState(0);
  const levels = levelsOf(report?.levels);
  const spectrum = spectrumOf(report?.spectrum);
  const output = player.output;
  const held = Boolean(output?.dsdBypass);
  const gainIndex = mixer.chain.findIndex((n) => n.kind === 'gain');
  const gain = gainIndex >= 0 ? mixer.chain[gainIndex].params.gainDb : 0;
  const format = output?.actualFormat ?? null;
  const frames = report?.dspLatencyFrames;
  const latency =
    report === undefined
      ? '—'
      : !frames
        ? t('mixer.latencyNone')
        : t('mixer.latencyValue', { frames, ms: latencyMs(frames, format?.rate, 2) });
  return (
    <section className="mixer-page levels-page">
      <MixerHeader kicker={t('nav.mixer')} title={t('mixer.tab.meters')} />
      <StatusBar report={report} />
      {!mixer.supported && <p className="notice">{t('mixer.needsApp')}</p>}
      {held && <p className="notice">{t('mixer.dsdVolumeIdle')}</p>}
      <div className="levels-desk">
        <Fader
          label={t('mixer.masterFader')}
          height={300}
          disabled={held}
          travel={Math.cbrt(mixer.volume)}
          ticks={MASTER_TICKS}
          readout={`${signedDb(faderDb(mixer.volume))} dB · ${Math.round(mixer.volume * 100)} %`}
          onChange={(travel) => mixer.store.setVolume(travel ** 3)}
        />
        {gainIndex >= 0 ? (
          <Fader
            label={t('mixer.preGainFader')}
            height={300}
            disabled={held}
            travel={Math.min(1, Math.max(0, (gain + 24) / 36))}
            ticks={PRE_TICKS}
            neutral={24 / 36}
            step={0.5 / 36}
            readout={`${signedDb(gain)} dB`}
            onChange={(travel) => mixer.store.patchParams(gainIndex, { gainDb: Math.min(12, Math.max(-24, -24 + travel * 36)) })}
          />
        ) : (
          <button type="button" onClick={() => mixer.store.addNode('gain', t('mixer.kind.gain'))}>
            {t('mixer.addPreGain')}
          </button>
        )}
        <div className="meter-group" aria-label={t('mixer.metersPre')}>
          <h2>{t('mixer.metersPre')}</h2>
          <div className="strips">
            <MeterStrip key={`pl${epoch}`} label="L" level={levels?.pre[0]} epoch={epoch} />
            <MeterStrip key={`pr${epoch}`} label="R" level={levels?.pre[1]} epoch={epoch} />
          </div>
        </div>
        <div className="meter-group" aria-label={t('mixer.metersPost')}>
          <h2>{t('mixer.metersPost')}</h2>
          <div className="strips">
            <MeterStrip key={`ol${epoch}`} label="L" level={levels?.post[0]} epoch={epoch} />
            <MeterStrip key={`or${epoch}`} label="R" level={levels?.post[1]} epoch={epoch} />
          </div>
        </div>
        <div className="meter-group" aria-label={t('mixer.reduction')}>
          <h2>{t('mixer.reduction')}</h2>
          <GainReductionStrip label="GR" reductionDb={levels ? levels.gainReductionDb : null} />
        </div>
      </div>
      <dl className="facts-list">
        <dt>{t('player.outputFormat')}</dt>
        <dd data-testid="levels-format">{formatLine(format) ?? t('player.outputFormatNone')}</dd>
        <dt>{t('mixer.latencyLabel')}</dt>
        <dd>{latency}</dd>
        <dt>{t('mixer.clipsLabel')}</dt>
        <dd>{levels ? formatNumber(levels.clippedFrames) : '—'}</dd>
        <dt>{t('mixer.floor')}</dt>
        <dd>-60 dBFS</dd>
      </dl>
      <button type="button" onClick={() => setEpoch((e) => e + 1)}>
        {t('mixer.resetPeaks')}
      </button>
      {mixer.supported && !levels && <p className="hint">{t('mixer.metersIdle')}</p>}
      <section className="card">
        <h2>{t('mixer.spectrum')}</h2>
        <SpectrumGraph spectrum={spectrum} epoch={epoch} />
      </section>
    </section>
  );
}

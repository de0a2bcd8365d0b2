// Meter strips, level rows and the spectrum graph.

import './mixer.css';
import { useRef } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { xFraction } from './eqCurve';
import { signedDb } from './format';
import {
  clipLit,
  levelClass,
  levelsOf,
  meterFraction,
  reductionFraction,
  reductionText,
  segments,
  spectrumHold,
  type ChannelLevel,
  type Spectrum,
} from './meters';
import { useEndpointReport, usePeakHold } from './useMeters';

const STRIP_TICKS = [0, -6, -12, -24, -48];
const pct = (fraction: number) => `${(fraction * 100).toFixed(2)}%`;

export function MeterStrip({
  label,
  level,
  height = 300,
  epoch = 0,
}: {
  label: string;
  level: ChannelLevel | null | undefined;
  height?: number;
  epoch?: number;
}) {
  const held = usePeakHold(level?.peakDb, epoch);
  const p = meterFraction(level?.peakDb);
  const seg = segments(p);
  const lit = clipLit(level?.peakDb);
  return (
    <div className={`meter-strip${level ? '' : ' idle'}`} data-meter={label}>
      <div className="meter-label">{label}</div>
      <span
        className={`clip-lamp${lit ? ' lit' : ''}`}
        title={level ? `${level.peakDb.toFixed(1)} dBFS` : undefined}
        data-lit={lit ? 'true' : 'false'}
      >
        !
      </span>
      <div className="meter-body" style={{ height }}>
        <div className="meter-scale" aria-hidden="true">
          {STRIP_TICKS.map((tick) => (
            <span key={tick} style={{ top: pct(1 - meterFraction(tick)) }}>
              {tick}
            </span>
          ))}
        </div>
        <div className="meter-track">
          <div className="seg ok" style={{ height: pct(seg.ok), bottom: 0 }} />
          <div className="seg warning" style={{ height: pct(seg.warning), bottom: pct(seg.ok) }} />
          <div className="seg risk" style={{ height: pct(seg.risk), bottom: pct(seg.ok + seg.warning) }} />
          {level && <div className="mark rms" style={{ bottom: pct(meterFraction(level.rmsDb)) }} />}
          <div className="mark hold" style={{ bottom: pct(meterFraction(held)) }} />
        </div>
      </div>
      <div className="meter-value" data-testid={`meter-value-${label}`}>
        {level ? level.peakDb.toFixed(1) : '—'}
      </div>
    </div>
  );
}

const GR_TICKS = [0, -4, -8, -12];

export function GainReductionStrip({
  label,
  reductionDb,
  height = 300,
  range = 12,
}: {
  label: string;
  reductionDb: number | null | undefined;
  height?: number;
  range?: number;
}) {
  return (
    <div className={`meter-strip reduction${reductionDb === null || reductionDb === undefined ? ' idle' : ''}`}>
      <div className="meter-label">{label}</div>
      <div className="meter-body" style={{ height }}>
        <div className="meter-scale" aria-hidden="true">
          {GR_TICKS.map((tick) => (
            <span key={tick} style={{ top: pct(tick / -range) }}>
              {tick}
            </span>
          ))}
        </div>
        <div className="meter-track">
          <div className="seg gr" style={{ height: pct(reductionFraction(reductionDb, range)), top: 0 }} />
        </div>
      </div>
      <div className="meter-value">{reductionText(reductionDb)}</div>
    </div>
  );
}

export function LevelRow({ name, level, epoch = 0 }: { name: string; level: ChannelLevel | null | undefined; epoch?: number }) {
  const held = usePeakHold(level?.peakDb, epoch);
  const peak = level?.peakDb;
  return (
    <div className="level-row" title={peak !== undefined ? `${signedDb(peak)} dBFS` : undefined} data-level={name}>
      <span className="level-name">{name}</span>
      <span className="level-track">
        <span className={`level-peak ${peak !== undefined ? levelClass(peak) : 'ok'}`} style={{ width: pct(meterFraction(peak)) }} />
        <span className="level-rms" style={{ width: pct(meterFraction(level?.rmsDb)) }} />
        <span className="level-hold" style={{ left: pct(meterFraction(held)) }} />
      </span>
      <span className="level-value">{peak !== undefined ? signedDb(peak) : '—'}</span>
    </div>
  );
}

const SPECTRUM_GRID = [30, 60, 100, 200, 300, 500, 1000, 2000, 3000, 5000, 10000, 20000];
const MAJOR = new Set([100, 1000, 10000]);
const SPECTRUM_DB = [0, -6, -12, -24, -48];
const FREQ_LABELS: Array<[number, string]> = [
  [100, '100'],
  [1000, '1k'],
  [10000, '10k'],
];
const LEFT = 30;
const BOTTOM = 22;
const WIDTH = 640;

export function SpectrumGraph({ spectrum, height = 180, epoch = 0 }: { spectrum: Spectrum | null; height?: number; epoch?: number }) {
  const { t } = useI18n();
  const held = useRef<{ epoch: number; spectrum: Spectrum | null; values: number[] | null }>({ epoch, spectrum: null, values: null });
  // Held maxima move once per new spectrum, not per render.
  if (held.current.epoch !== epoch || !spectrum) held.current = { epoch, spectrum: null, values: null };
  if (spectrum && held.current.spectrum !== spectrum) {
    held.current = { epoch, spectrum, values: spectrumHold(held.current.values, spectrum.db) };
  }
  const plotW = WIDTH - LEFT;
  const plotH = height - BOTTOM;
  const x = (f: number) => LEFT + xFraction(f) * plotW;
  const y = (db: number) => (1 - meterFraction(db)) * plotH;
  const xs = spectrum ? spectrum.binHz.map(x) : [];
  return (
    <figure className="spectrum">
      <svg viewBox={`0 0 ${WIDTH} ${height}`} width="100%" height={height} role="img" aria-label={t('mixer.spectrum')}>
        {SPECTRUM_GRID.map((f) => (
          <line key={f} className={MAJOR.has(f) ? 'grid major' : 'grid'} x1={x(f)} x2={x(f)} y1={0} y2={plotH} />
        ))}
        {SPECTRUM_DB.map((db) => (
          <g key={db}>
            <line className={db === 0 ? 'grid zero' : 'grid'} x1={LEFT} x2={WIDTH} y1={y(db)} y2={y(db)} />
            <text className="axis" x={LEFT - 4} y={y(db) + 4} textAnchor="end">
              {signedDb(db, 0)}
            </text>
          </g>
        ))}
        {FREQ_LABELS.map(([f, label]) => (
          <text key={f} className="axis" x={x(f)} y={height - 6} textAnchor="middle">
            {label}
          </text>
        ))}
        {spectrum &&
          spectrum.db.map((db, i) => {
            const from = i === 0 ? xs[i] - 1 : (xs[i - 1] + xs[i]) / 2;
            const to = i === xs.length - 1 ? xs[i] + 1 : (xs[i] + xs[i + 1]) / 2;
            const w = Math.max(1, to - from - 1);
            const h = meterFraction(db) * plotH;
            const hold = held.current.values?.[i] ?? db;
            const hy = Math.min(plotH - 2, Math.max(0, y(hold)));
            return (
              <g key={i}>
                <rect className="bar" x={from} y={plotH - h} width={w} height={h} />
                <rect className="hold" x={from} y={hy} width={w} height={2} />
              </g>
            );
          })}
      </svg>
      <figcaption className="hint">
        {spectrum
          ? t('mixer.spectrumHint', { bins: spectrum.db.length, rate: Number((spectrum.sampleRate / 1000).toFixed(1)) })
          : t('mixer.spectrumIdle')}
      </figcaption>
    </figure>
  );
}

// The queue panel's two output rows; the endpoint is asked only while playing.
export function NowPlayingLevels({ backend, playing }: { backend: Parameters<typeof useEndpointReport>[0]; playing: boolean }) {
  const report = useEndpointReport(backend, playing);
  const levels = levelsOf(report?.levels);
  return (
    <div className="now-levels">
      <LevelRow name="L" level={levels?.post[0]} />
      <LevelRow name="R" level={levels?.post[1]} />
    </div>
  );
}

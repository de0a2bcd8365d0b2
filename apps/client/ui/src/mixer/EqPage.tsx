// The equaliser of one eq module: graph, parametric knobs and table, or one
// fader per band.

import './mixer.css';
import { useState, type KeyboardEvent } from 'react';
import { useSearchParams } from 'react-router-dom';
import { useI18n } from '../i18n/I18nProvider';
import { usePlayer } from '../player/PlayerProvider';
import { Choices } from '../shell/Choices';
import { Fader, Knob } from './controls';
import { BAND_KINDS, bandAt, clampTo, MAX_BANDS, RANGES, snap, SLOPES, type Range } from './dsp';
import type { BandKind, EqBand } from '../api/types/dsp';
import { EqGraph } from './EqGraph';
import { formatFrequency, signedDb } from './format';
import { MixerHeader, NeedsApp, StatusBar } from './StatusBar';
import { useCurveRate } from './useCurveRate';
import { useEndpointReport } from './useMeters';
import { useMixer } from './useMixer';

// The module edited: the one `node` names when it is an eq, else the first eq.
export function editedEq(chain: { kind: string }[], node: string | null): number {
  const asked = node !== null && /^\d+$/.test(node) ? Number(node) : -1;
  if (asked >= 0 && chain[asked]?.kind === 'eq') return asked;
  return chain.findIndex((n) => n.kind === 'eq');
}

// A number cell keeps its text while it is being typed.
function NumberCell({
  value,
  range,
  step,
  label,
  onCommit,
}: {
  value: number;
  range: Range;
  step: number;
  label: string;
  onCommit: (value: number) => void;
}) {
  const [text, setText] = useState<string | null>(null);
  const commit = () => {
    if (text === null) return;
    const parsed = Number(text.trim().replace(',', '.'));
    setText(null);
    if (text.trim() !== '' && Number.isFinite(parsed)) onCommit(clampTo(parsed, range));
  };
  return (
    <input
      className="number-cell"
      aria-label={label}
      inputMode="decimal"
      value={text ?? String(value)}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e: KeyboardEvent<HTMLInputElement>) => {
        if (e.key === 'Enter') commit();
        else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
          e.preventDefault();
          setText(null);
          onCommit(clampTo(value + (e.key === 'ArrowUp' ? step : -step), range));
        }
      }}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
    />
  );
}

const GAIN_TICKS = [12, 6, 0, -6, -12].map((db) => ({ travel: (db + 12) / 24, label: signedDb(db, 0) }));

export function EqPage() {
  const { t } = useI18n();
  const mixer = useMixer();
  const player = usePlayer();
  const rate = useCurveRate();
  const [params] = useSearchParams();
  const [view, setView] = useState<'parametric' | 'graphic'>('parametric');
  const report = useEndpointReport(player.backend, mixer.supported);
  const { store, chain } = mixer;
  const index = editedEq(chain, params.get('node'));

  if (index < 0) {
    return (
      <section className="mixer-page">
        <MixerHeader kicker={t('nav.group.system')} title={t('mixer.tab.eq')} />
        <StatusBar report={report} />
        <NeedsApp />
        <section className="card">
          <h2>{t('mixer.noEq')}</h2>
          <p className="hint">{t('mixer.noEqHint')}</p>
          <button type="button" onClick={() => store.addNode('eq', t('mixer.kind.eq'))}>
            {t('mixer.addEq')}
          </button>
        </section>
      </section>
    );
  }

  const bands = chain[index].params.bands;
  const eqCount = chain.filter((n) => n.kind === 'eq').length;
  const selected =
    mixer.selectedBand !== null && mixer.selectedBand >= 0 && mixer.selectedBand < bands.length
      ? mixer.selectedBand
      : bands.length > 0
        ? 0
        : null;
  const setBand = (band: number, members: Partial<EqBand>) => store.setBand(index, band, members);
  const add = (band: EqBand) => {
    if (bands.length >= MAX_BANDS) return;
    store.addBand(index, band);
    store.setSelection(bands.length);
  };
  const remove = (band: number) => {
    store.removeBand(index, band);
    store.setSelection(null);
  };
  const current = selected !== null ? bands[selected] : undefined;

  return (
    <section className="mixer-page">
      <MixerHeader kicker={eqCount > 1 ? t('mixer.ofNode', { node: index + 1 }) : t('nav.mixer')} title={t('mixer.tab.eq')} />
      <StatusBar report={report} />
      <NeedsApp />
      <div className="eq-toolbar">
        <Choices look="joined" options={['parametric', 'graphic'] as const} chosen={(v) => view === v} onChoose={setView}>
          {(v) => t(`mixer.view.${v}`)}
        </Choices>
        <label>
          <span className="visually-hidden">{t('mixer.slopes')}</span>
          <select
            aria-label={t('mixer.slopes')}
            value=""
            onChange={(e) => {
              const slope = SLOPES.find((s) => s.key === e.target.value);
              if (slope) add({ ...slope.band });
            }}
          >
            <option value="" disabled>
              {t('mixer.slopesHint')}
            </option>
            {SLOPES.map((s) => (
              <option key={s.key} value={s.key}>
                {t(s.key)}
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          disabled={bands.length === 0}
          onClick={() =>
            store.setBands(
              index,
              bands.map((b) => ({ ...b, gainDb: 0 })),
            )
          }
        >
          {t('mixer.flatten')}
        </button>
        <button type="button" disabled={bands.length >= MAX_BANDS} onClick={() => add(bandAt(1000))}>
          {t('mixer.addBand')}
        </button>
      </div>
      <EqGraph
        bands={bands}
        rate={rate}
        selected={selected}
        onSelect={(band) => store.setSelection(band)}
        onBand={setBand}
        onAdd={(f) => add(bandAt(f))}
      />
      <p className="hint">{t('mixer.graphHint2')}</p>

      {view === 'parametric' ? (
        bands.length === 0 ? (
          <p className="empty">{t('mixer.noBands')}</p>
        ) : (
          <>
            {current && selected !== null ? (
              <div className="knob-row band-knobs">
                <Knob
                  label={t('mixer.freq')}
                  value={current.freqHz}
                  range={RANGES.freqHz}
                  format={(v) => `${formatFrequency(v)} Hz`}
                  onChange={(v) => setBand(selected, { freqHz: v })}
                />
                <Knob
                  label={t('mixer.gain')}
                  value={current.gainDb}
                  range={RANGES.bandGainDb}
                  format={(v) => `${signedDb(v)} dB`}
                  onChange={(v) => setBand(selected, { gainDb: v })}
                />
                <Knob
                  label={t('mixer.q')}
                  value={current.q}
                  range={RANGES.q}
                  format={(v) => v.toFixed(2)}
                  onChange={(v) => setBand(selected, { q: v })}
                />
                <label>
                  {t('mixer.band.kind')}{' '}
                  <select value={current.kind} onChange={(e) => setBand(selected, { kind: e.target.value as BandKind })}>
                    {BAND_KINDS.map((k) => (
                      <option key={k} value={k}>
                        {t(`mixer.band.${k}`)}
                      </option>
                    ))}
                  </select>
                </label>
                <label>
                  <input type="checkbox" checked={current.enabled} onChange={(e) => setBand(selected, { enabled: e.target.checked })} />{' '}
                  {t('mixer.band.on')}
                </label>
              </div>
            ) : (
              <p className="hint">{t('mixer.pickBand')}</p>
            )}
            <table className="band-table">
              <thead>
                <tr>
                  <th>#</th>
                  <th>{t('mixer.band.kind')}</th>
                  <th>{t('mixer.band.freq')}</th>
                  <th>{t('mixer.band.gain')}</th>
                  <th>{t('mixer.band.q')}</th>
                  <th>{t('mixer.band.on')}</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {bands.map((band, i) => (
                  <tr
                    key={i}
                    aria-selected={i === selected}
                    title={t('mixer.rowHint')}
                    onClick={() => store.setSelection(i)}
                    onDoubleClick={() => setBand(i, { enabled: !band.enabled })}
                  >
                    <td>{i + 1}</td>
                    <td>{t(`mixer.band.${band.kind}`)}</td>
                    <td>
                      <NumberCell
                        label={`${t('mixer.band.freq')} ${i + 1}`}
                        value={band.freqHz}
                        range={RANGES.freqHz}
                        step={10}
                        onCommit={(v) => setBand(i, { freqHz: v })}
                      />
                    </td>
                    <td>
                      <NumberCell
                        label={`${t('mixer.band.gain')} ${i + 1}`}
                        value={band.gainDb}
                        range={RANGES.bandGainDb}
                        step={0.5}
                        onCommit={(v) => setBand(i, { gainDb: v })}
                      />
                    </td>
                    <td>
                      <NumberCell
                        label={`${t('mixer.band.q')} ${i + 1}`}
                        value={band.q}
                        range={RANGES.q}
                        step={0.05}
                        onCommit={(v) => setBand(i, { q: v })}
                      />
                    </td>
                    <td>{band.enabled ? '●' : '○'}</td>
                    <td>
                      <button
                        type="button"
                        onClick={(e) => {
                          e.stopPropagation();
                          remove(i);
                        }}
                      >
                        {t('mixer.removeBand')}
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </>
        )
      ) : bands.length === 0 ? (
        <p className="empty">{t('mixer.noBands')}</p>
      ) : (
        <div className="graphic-eq">
          {bands.map((band, i) => (
            <div key={i} className="graphic-band">
              <Fader
                compact
                height={170}
                label={formatFrequency(band.freqHz)}
                travel={(band.gainDb + 12) / 24}
                ticks={GAIN_TICKS}
                neutral={0.5}
                step={0.5 / 24}
                readout={signedDb(band.gainDb)}
                onChange={(travel) => setBand(i, { gainDb: snap(-12 + travel * 24, RANGES.bandGainDb) })}
              />
              <button
                type="button"
                title={t(band.enabled ? 'common.disable' : 'common.enable')}
                onClick={() => setBand(i, { enabled: !band.enabled })}
              >
                {band.enabled ? '●' : '○'}
              </button>
            </div>
          ))}
        </div>
      )}
    </section>
  );
}

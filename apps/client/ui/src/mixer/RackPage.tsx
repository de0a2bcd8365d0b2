// The signal path: the chain's modules in order, each with its controls.

import './mixer.css';
import { useState } from 'react';
import { Link } from 'react-router-dom';
import { useI18n } from '../i18n/I18nProvider';
import { usePlayer } from '../player/PlayerProvider';
import { Choices } from '../shell/Choices';
import { Knob } from './controls';
import { defaultChain, MAX_NODES, NODE_KINDS, RANGES } from './dsp';
import type { DspNode, NormalizationMode } from '../api/types/dsp';
import { EqMiniature } from './EqGraph';
import { formatBalance, formatMs, signedDb } from './format';
import { MixerHeader, NeedsApp, StatusBar } from './StatusBar';
import { useEndpointReport } from './useMeters';
import { useMixer } from './useMixer';
import { useCurveRate } from './useCurveRate';

function ModuleBody({ node, index }: { node: DspNode; index: number }) {
  const { t } = useI18n();
  const { store } = useMixer();
  const rate = useCurveRate();
  const p = node.params;
  const patch = (members: Partial<DspNode['params']>) => store.patchParams(index, members);
  const db = (v: number) => `${signedDb(v)} dB`;
  switch (node.kind) {
    case 'gain':
      return <Knob label={t('mixer.preGain')} value={p.gainDb} range={RANGES.gainDb} format={db} onChange={(v) => patch({ gainDb: v })} />;
    case 'eq':
      return (
        <div className="eq-summary">
          <EqMiniature bands={p.bands} rate={rate} />
          <Link to={`/mixer/eq?node=${index}`}>
            {p.bands.length === 0 ? t('mixer.eqEmpty') : t('mixer.eqBands', { count: p.bands.length })}
          </Link>
        </div>
      );
    case 'balance':
      return (
        <div className="knob-row">
          <Knob
            label={t('mixer.balance')}
            value={p.panDb}
            range={RANGES.panDb}
            format={(v) => formatBalance(v, t)}
            onChange={(v) => patch({ panDb: v })}
          />
          <label>
            <input type="checkbox" checked={p.mono} onChange={(e) => patch({ mono: e.target.checked })} /> {t('mixer.mono')}
          </label>
        </div>
      );
    case 'limiter':
      return (
        <div className="knob-row">
          <Knob
            size={54}
            label={t('mixer.threshold')}
            value={p.thresholdDb}
            range={RANGES.thresholdDb}
            format={db}
            onChange={(v) => patch({ thresholdDb: v })}
          />
          <Knob
            size={54}
            label={t('mixer.attack')}
            value={p.attackMs}
            range={RANGES.attackMs}
            format={formatMs}
            onChange={(v) => patch({ attackMs: v })}
          />
          <Knob
            size={54}
            label={t('mixer.release')}
            value={p.releaseMs}
            range={RANGES.releaseMs}
            format={formatMs}
            onChange={(v) => patch({ releaseMs: v })}
          />
        </div>
      );
    case 'crossfeed':
      return (
        <div className="knob-row">
          <Knob
            size={54}
            label={t('mixer.crossfeedLevel')}
            value={p.crossfeedDb}
            range={RANGES.crossfeedDb}
            format={db}
            onChange={(v) => patch({ crossfeedDb: v })}
          />
          <Knob
            size={54}
            label={t('mixer.crossfeedDelay')}
            value={p.crossfeedDelayMs}
            range={RANGES.crossfeedDelayMs}
            format={formatMs}
            onChange={(v) => patch({ crossfeedDelayMs: v })}
          />
        </div>
      );
    default:
      return null;
  }
}

function Rack() {
  const { t } = useI18n();
  const mixer = useMixer();
  const { store, chain } = mixer;
  const [dragged, setDragged] = useState<number | null>(null);
  if (chain.length === 0) return <p className="empty">{t('mixer.rackEmpty')}</p>;
  return (
    <ol className="rack">
      {chain.map((node, index) => (
        <li
          key={index}
          className={`module${node.bypass ? ' bypassed' : ''}`}
          data-kind={node.kind}
          onDragOver={(e) => {
            if (dragged !== null) e.preventDefault();
          }}
          onDrop={(e) => {
            e.preventDefault();
            if (dragged !== null && dragged !== index) store.moveNode(dragged, index);
            setDragged(null);
          }}
        >
          {index > 0 && (
            <span className="rack-arrow" aria-hidden="true">
              →
            </span>
          )}
          <header>
            <span
              className="grip"
              draggable
              title={t('mixer.dragNode')}
              onDragStart={(e) => {
                e.dataTransfer?.setData('text/plain', String(index));
                setDragged(index);
              }}
              onDragEnd={() => setDragged(null)}
            >
              ⠿
            </span>
            <input
              className="module-name"
              aria-label={t(`mixer.kind.${node.kind}`)}
              value={node.name}
              onChange={(e) => store.patchNode(index, { name: e.target.value })}
            />
            <label className="switch">
              <input
                type="checkbox"
                aria-label={t('mixer.moduleOn')}
                checked={!node.bypass}
                onChange={(e) => store.setBypass(index, !e.target.checked)}
              />
            </label>
            <span className="module-kind">{t(`mixer.kind.${node.kind}`)}</span>
          </header>
          <div className="module-body">
            <ModuleBody node={node} index={index} />
          </div>
          <footer>
            <span>{t(node.bypass ? 'mixer.bypassed' : 'mixer.active')}</span>
            <button type="button" onClick={() => store.removeNode(index)}>
              {t('common.remove')}
            </button>
          </footer>
        </li>
      ))}
    </ol>
  );
}

const NORM_MODES: NormalizationMode[] = ['off', 'track', 'album'];

function Normalization() {
  const { t } = useI18n();
  const mixer = useMixer();
  const { normalization, applied, store } = mixer;
  let note: string;
  if (normalization.mode === 'off') note = t('mixer.normOff');
  else if (applied) note = t('mixer.normApplied', { db: signedDb(applied.gainDb), source: t(`mixer.norm.source.${applied.source}`) });
  else note = t('mixer.normNoTag');
  return (
    <section className="card normalization">
      <h2>{t('mixer.normHeading')}</h2>
      <Choices
        look="joined"
        options={NORM_MODES}
        chosen={(mode) => normalization.mode === mode}
        onChoose={(mode) => store.setNormalizationMode(mode)}
      >
        {(mode) => t(`mixer.norm.mode.${mode}`)}
      </Choices>
      <Knob
        label={t('mixer.normPreAmp')}
        value={normalization.preAmpDb}
        range={RANGES.preAmpDb}
        format={(v) => `${signedDb(v)} dB`}
        onChange={(v) => store.setNormalizationPreAmp(v)}
      />
      <p className="hint">{note}</p>
      {normalization.mode !== 'off' && applied?.cappedByPeak && <p className="hint">{t('mixer.normCapped')}</p>}
      {normalization.mode !== 'off' && !mixer.enabled && <p className="hint warning">{t('mixer.normNeedsRack')}</p>}
    </section>
  );
}

export function RackPage() {
  const { t } = useI18n();
  const mixer = useMixer();
  const player = usePlayer();
  const report = useEndpointReport(player.backend, mixer.supported);
  const full = mixer.chain.length >= MAX_NODES;
  return (
    <section className="mixer-page">
      <MixerHeader kicker={t('nav.group.system')} title={t('nav.mixer')} />
      <StatusBar report={report} />
      <NeedsApp />
      <Rack />
      <div className="rack-actions">
        {NODE_KINDS.map((kind) => (
          <button key={kind} type="button" disabled={full} onClick={() => mixer.store.addNode(kind, t(`mixer.kind.${kind}`))}>
            {t('mixer.addNode', { kind: t(`mixer.kind.${kind}`) })}
          </button>
        ))}
        <button type="button" disabled={mixer.chain.length === 0} onClick={() => mixer.store.setChain([])}>
          {t('mixer.clearChain')}
        </button>
        <button type="button" onClick={() => mixer.store.setChain(defaultChain())}>
          {t('mixer.defaultChain')}
        </button>
      </div>
      <Normalization />
      <section className="card note">
        <h2>{t('mixer.priceHeading')}</h2>
        <p>{t('mixer.priceBody')}</p>
        <p>{t('mixer.priceFader')}</p>
        <p>{t('mixer.priceRadio')}</p>
      </section>
    </section>
  );
}

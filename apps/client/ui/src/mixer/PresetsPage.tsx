// Presets: keep the current chain, apply, overwrite or delete one, and
// compare the equalisers of two side by side.

import './mixer.css';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { changes, reads } from '../api/calls';
import { useI18n } from '../i18n/I18nProvider';
import { usePlayer } from '../player/PlayerProvider';
import { MAX_NODES } from './dsp';
import type { DspNode, EqBand, Preset } from '../api/types/dsp';
import { EqGraph } from './EqGraph';
import { normalizeNode } from './mixerStore';
import { MixerHeader, NeedsApp, StatusBar } from './StatusBar';
import { useCurveRate } from './useCurveRate';
import { useEndpointReport } from './useMeters';
import { useMixer } from './useMixer';

type T = (key: string, values?: Record<string, string | number>) => string;

export function chainSummary(chain: DspNode[], t: T): string {
  if (chain.length === 0) return t('mixer.rackEmpty');
  return chain
    .map((node) => {
      const label = t(`mixer.kind.${node.kind}`);
      return node.kind === 'eq' ? `${label} ${node.params?.bands?.length ?? 0}` : label;
    })
    .join(' → ');
}

export const firstEqBands = (preset: Preset | undefined): EqBand[] =>
  preset ? (preset.chain.map(normalizeNode).find((n) => n.kind === 'eq')?.params.bands ?? []) : [];

export function PresetsPage() {
  const { t, errorMessage, formatDateTime } = useI18n();
  const cache = useQueryClient();
  const mixer = useMixer();
  const player = usePlayer();
  const rate = useCurveRate();
  const report = useEndpointReport(player.backend, mixer.supported);
  const list = useQuery(reads.presets());
  const presets = list.data ?? [];
  const [name, setName] = useState('');
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<unknown>(null);
  const [sides, setSides] = useState<{ a: string | null; b: string | null }>({ a: null, b: null });

  const attempt = async (call: () => Promise<unknown>) => {
    setFailure(null);
    try {
      await call();
      return true;
    } catch (error) {
      setFailure(error);
      return false;
    }
  };
  const save = async (e: FormEvent) => {
    e.preventDefault();
    const trimmed = name.trim();
    if (!trimmed || mixer.chain.length === 0 || saving) return;
    setSaving(true);
    const ok = await attempt(() => changes.createPreset(cache, { name: trimmed, chain: mixer.chain }));
    setSaving(false);
    if (ok) setName('');
  };
  const toggleSide = (side: 'a' | 'b', id: string) => setSides((s) => ({ ...s, [side]: s[side] === id ? null : id }));

  const a = presets.find((p) => p.id === sides.a);
  const b = presets.find((p) => p.id === sides.b);
  const error = list.error ?? failure;
  return (
    <section className="mixer-page">
      <MixerHeader kicker={t('nav.mixer')} title={t('mixer.tab.presets')} />
      <StatusBar report={report} />
      <NeedsApp />
      {error ? (
        <p className="error" role="alert">
          {errorMessage(error)}
        </p>
      ) : null}
      <form className="card preset-save" onSubmit={(e) => void save(e)}>
        <h2>{t('mixer.saveHeading')}</h2>
        <input
          aria-label={t('mixer.savePlaceholder')}
          placeholder={t('mixer.savePlaceholder')}
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
        <button type="submit" disabled={saving || name.trim() === '' || mixer.chain.length === 0}>
          {t('mixer.saveThis')}
        </button>
        <p className="hint">
          {mixer.chain.length === 0 ? t('mixer.saveDisabled') : t('mixer.chainOf', { nodes: mixer.chain.length, limit: MAX_NODES })}
        </p>
      </form>
      <section className="card">
        <h2>{t('mixer.listHeading')}</h2>
        {list.isPending ? (
          <p>{t('common.loading')}</p>
        ) : presets.length === 0 ? (
          <p className="empty">{t('mixer.noPresets')}</p>
        ) : (
          <ul className="preset-list">
            {presets.map((preset) => (
              <li key={preset.id} data-preset={preset.name}>
                <div className="preset-name">
                  <strong>{preset.name}</strong>
                  {mixer.presetId === preset.id && <span className="badge ok">{t('mixer.inUse')}</span>}
                </div>
                <div className="hint">{chainSummary(preset.chain, t)}</div>
                {preset.updatedAt && <div className="hint">{formatDateTime(preset.updatedAt)}</div>}
                <div className="preset-actions">
                  <button type="button" onClick={() => mixer.store.applyPreset(preset.id, preset.chain)}>
                    {t('mixer.apply')}
                  </button>
                  <button type="button" aria-pressed={sides.a === preset.id} onClick={() => toggleSide('a', preset.id)}>
                    A
                  </button>
                  <button type="button" aria-pressed={sides.b === preset.id} onClick={() => toggleSide('b', preset.id)}>
                    B
                  </button>
                  <button
                    type="button"
                    onClick={() => void attempt(() => changes.updatePreset(cache, preset.id, preset.name, mixer.chain))}
                  >
                    {t('mixer.overwrite')}
                  </button>
                  <button type="button" onClick={() => void attempt(() => changes.deletePreset(cache, preset.id))}>
                    {t('playlists.delete')}
                  </button>
                </div>
              </li>
            ))}
          </ul>
        )}
      </section>
      {(sides.a || sides.b) && (
        <section className="card compare">
          <h2>{t('mixer.compareHeading')}</h2>
          <EqGraph readOnly height={220} rate={rate} bands={firstEqBands(a)} compare={b ? firstEqBands(b) : undefined} />
          <p className="hint">{t('mixer.compareLegend', { a: a?.name ?? '—', b: b?.name ?? '—' })}</p>
        </section>
      )}
    </section>
  );
}

// What every mixer page shows on top: its tabs, the master switch and the
// facts of the signal the local endpoint reports.

import { useQuery } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { NavLink } from 'react-router-dom';
import { reads } from '../api/calls';
import { useI18n } from '../i18n/I18nProvider';
import { usePlayer } from '../player/PlayerProvider';
import { bitPerfectWords } from '../player/signalLines';
import type { EndpointStatus } from '../player/types';
import type { Zone } from '../api/types/zones';
import { faderDb, signedDb } from './format';
import { levelsOf } from './meters';
import { useMixer } from './useMixer';

const TABS = [
  { path: '/mixer', key: 'mixer.tab.rack', end: true },
  { path: '/mixer/eq', key: 'mixer.tab.eq', end: false },
  { path: '/mixer/meters', key: 'mixer.tab.meters', end: false },
  { path: '/mixer/presets', key: 'mixer.tab.presets', end: false },
];

export function MixerHeader({ kicker, title }: { kicker: string; title: string }) {
  const { t } = useI18n();
  return (
    <header className="mixer-header">
      <div>
        <p className="kicker">{kicker}</p>
        <h1>{title}</h1>
      </div>
      <nav className="mixer-tabs" aria-label={t('mixer.tabs')}>
        {TABS.map((tab) => (
          <NavLink key={tab.path} to={tab.path} end={tab.end}>
            {t(tab.key)}
          </NavLink>
        ))}
      </nav>
    </header>
  );
}

// The zone that holds the local endpoint, when it is not the selected one.
export function useForeignZone(): Zone | undefined {
  const player = usePlayer();
  const zones = useQuery(reads.zones());
  const id = player.localEndpointId;
  if (!id) return undefined;
  const holder = zones.data?.find((z) => z.endpoints?.some((e) => e.id === id));
  return holder && holder.id !== player.zone ? holder : undefined;
}

export const latencyMs = (frames: number, rate: number | undefined, decimals: number) =>
  rate && rate > 0 ? ((frames / rate) * 1000).toFixed(decimals) : (0).toFixed(decimals);

function Badge({ children, tone, title }: { children: ReactNode; tone?: string; title?: string }) {
  return (
    <span className={`badge${tone ? ` ${tone}` : ''}`} title={title}>
      {children}
    </span>
  );
}

export function StatusBar({ report }: { report: EndpointStatus | undefined }) {
  const { t } = useI18n();
  const mixer = useMixer();
  const player = usePlayer();
  const foreign = useForeignZone();
  const output = player.output;
  const levels = levelsOf(report?.levels);
  const peaks = levels?.post.map((c) => c.peakDb) ?? [];
  const rate = output?.actualFormat?.rate;
  const frames = report?.dspLatencyFrames ?? 0;
  const words = output ? bitPerfectWords(output, t) : null;
  return (
    <div className="mixer-status" role="status">
      <label className="master-switch">
        <input
          type="checkbox"
          checked={mixer.enabled}
          disabled={!mixer.supported}
          onChange={(e) => mixer.store.setEnabled(e.target.checked)}
        />
        <span>{t('mixer.master')}</span>
        <strong>{t(mixer.enabled ? 'mixer.masterOn' : 'mixer.masterOff')}</strong>
      </label>
      <div className="facts">
        {foreign && <Badge>{t('mixer.metersFromZone', { zone: foreign.name })}</Badge>}
        {!words ? <Badge>{t('mixer.outputUnknown')}</Badge> : <Badge tone={words.ok ? 'ok' : 'danger'}>{words.text}</Badge>}
        <Badge>{t('mixer.fader', { db: signedDb(faderDb(mixer.volume)) })}</Badge>
        {output?.dacVolumeDb !== null && output?.dacVolumeDb !== undefined && (
          <Badge title={t('mixer.dacVolumeHint')}>{t('mixer.dacVolume', { db: signedDb(output.dacVolumeDb) })}</Badge>
        )}
        <Badge>
          {levels && peaks.length > 0
            ? t('mixer.headroom', { db: Math.max(0, -Math.max(...peaks)).toFixed(1) })
            : t('mixer.headroomUnknown')}
        </Badge>
        <Badge tone={(levels?.clippedFrames ?? 0) > 0 ? 'warning' : undefined}>
          {t('mixer.clips', { count: levels?.clippedFrames ?? 0 })}
        </Badge>
        {frames > 0 && rate ? <Badge>{t('mixer.latency', { ms: latencyMs(frames, rate, 1) })}</Badge> : null}
        {output?.dsdBypass && <Badge tone="warning">{t('mixer.dsdBypass')}</Badge>}
        {output?.graphHeld && <Badge tone="warning">{t('mixer.graphHeld')}</Badge>}
        {!mixer.supported && <Badge>{t('mixer.unsupported')}</Badge>}
        {mixer.error ? (
          <span className="save-error">
            <span className="error">{mixer.error}</span>{' '}
            <button type="button" onClick={() => mixer.store.retry()}>
              {t('common.retry')}
            </button>
          </span>
        ) : mixer.dirty ? (
          <Badge>{t('mixer.saving')}</Badge>
        ) : null}
      </div>
    </div>
  );
}

export function NeedsApp() {
  const { t } = useI18n();
  const mixer = useMixer();
  if (mixer.supported) return null;
  return <p className="notice">{t('mixer.needsApp')}</p>;
}

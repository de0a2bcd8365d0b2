// The signal-path dialog: what the current track is, what was asked of the
// server, what the output does with it, its timing and its volume.

import { useQuery } from '@tanstack/react-query';
import { useRef, type ReactNode } from 'react';
import { reads } from '../api/calls';
import { codeText } from '../i18n/core';
import { useI18n } from '../i18n/I18nProvider';
import { useDialogFocus } from '../shell/dialogFocus';
import { sizeText } from '../library/units';
import { useMixer } from '../mixer/useMixer';
import { dsdFamily, formatRate, routeOf } from './format';
import { usePlayer } from './PlayerProvider';
import { bitPerfectWords, inputLine, outputLine, reachesNoDevice } from './signalLines';
import type { OutputStatus } from './types';

function Rows({ rows }: { rows: Array<[string, ReactNode | undefined | null]> }) {
  const { t } = useI18n();
  const shown = rows.filter(([, value]) => value !== undefined && value !== null && value !== '');
  if (shown.length === 0) return null;
  return (
    <dl className="facts-list">
      {shown.map(([key, value]) => (
        <div key={key} style={{ display: 'contents' }}>
          <dt>{t(key)}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

export function SignalDialog({ output, onClose }: { output: OutputStatus; onClose: () => void }) {
  const { t } = useI18n();
  const player = usePlayer();
  const mixer = useMixer();
  const panel = useRef<HTMLDivElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const current = player.current;
  const trackId = current?.trackId ?? '';
  const detail = useQuery({ ...reads.track(trackId), enabled: trackId !== '' });
  const tech = useQuery({ ...reads.trackTechnical(trackId), enabled: trackId !== '', retry: false });
  const file = detail.data?.format ?? null;
  const x = tech.data ?? {};

  // Its heading takes focus: the one button, at the end, would open a tall
  // dialog scrolled to its bottom.
  useDialogFocus(panel, onClose, heading);

  const words = bitPerfectWords(output, t);
  const route = routeOf(current?.quality);
  const isDsd = Boolean(file?.dsd);
  const rate = output.actualFormat?.rate;
  const frames = output.dspLatencyFrames;
  const cadence = output.cadence as { wakeups?: number; delivered?: number; silent?: number } | null;
  const noDevice = reachesNoDevice(output);
  const latency = frames > 0 && rate ? t('signal.latencyValue', { ms: ((frames / rate) * 1000).toFixed(1) }) : undefined;
  const cadenceText = cadence
    ? t('player.outputCadenceValue', { wakeups: cadence.wakeups ?? 0, delivered: cadence.delivered ?? 0, silent: cadence.silent ?? 0 })
    : undefined;
  return (
    <div
      className="dialog-backdrop"
      onMouseDown={(e) => {
        if (!panel.current?.contains(e.target as Node)) onClose();
      }}
    >
      <div ref={panel} className="dialog signal-dialog" role="dialog" aria-modal="true" aria-label={t('signal.title')}>
        <h2 ref={heading} tabIndex={-1}>
          {t('signal.title')}
        </h2>
        <div>
          <span className={`badge ${words.ok ? 'ok' : 'danger'}`}>{words.text}</span>{' '}
          {[current?.title || t('track.untitled'), current?.artist].filter(Boolean).join(' · ')}
        </div>
        <section>
          <h3>{t('signal.section.material')}</h3>
          <Rows
            rows={[
              ['signal.container', x.container?.toUpperCase()],
              ['signal.codec', x.codec],
              ['signal.rate', isDsd ? (dsdFamily(x.sampleRate) ?? formatRate(x.sampleRate)) : formatRate(x.sampleRate)],
              ['signal.depth', !isDsd && x.bitDepth ? `${x.bitDepth} bit` : undefined],
              ['signal.channels', x.channels ? String(x.channels) : undefined],
              ['track.bitrate', x.bitrateBps ? `${Math.round(x.bitrateBps / 1000)} kbps` : undefined],
              ['track.size', x.sizeBytes ? sizeText(x.sizeBytes) : undefined],
            ]}
          />
        </section>
        <section>
          <h3>{t('signal.section.route')}</h3>
          <Rows
            rows={[
              ['signal.routeRequested', route ? t(route.key, route.values) : undefined],
              ['player.lineInput', inputLine(file, current?.quality, t)],
              ['player.lineOutput', outputLine(output.arrival, t) ?? t('player.outputFormatNone')],
            ]}
          />
          {output.degraded.length > 0 && (
            <p className="hint warning">
              {t('player.outputDegraded', { axes: output.degraded.map((axis) => t(`player.axis.${axis}`)).join(', ') })}
            </p>
          )}
          {(output.clippedFrames ?? 0) > 0 && <p className="hint warning">{t('mixer.clips', { count: output.clippedFrames ?? 0 })}</p>}
          {output.fallbackReason && <p className="error">{t('player.outputFallback', { reason: codeText(output.fallbackReason, t) })}</p>}
        </section>
        <section>
          <h3>{t('signal.section.mode')}</h3>
          <Rows
            rows={[
              ['player.outputActive', output.device ?? t('player.outputNone')],
              // No device: no mixer nor device held either.
              [
                'player.outputMode',
                noDevice ? undefined : t(output.outputMode === 'exclusive' ? 'player.mode.exclusive' : 'player.mode.shared'),
              ],
              ['player.outputDsd', output.dsd ? t(`player.dsd.${output.dsd}`) : undefined],
            ]}
          />
          {output.dsdBypass && <span className="badge warning">{t('mixer.dsdBypass')}</span>}
          {output.graphHeld && <span className="badge warning">{t('mixer.graphHeld')}</span>}
        </section>
        {(latency || cadenceText) && (
          <section>
            <h3>{t('signal.section.timing')}</h3>
            <Rows
              rows={[
                ['signal.latency', latency],
                ['player.outputCadence', cadenceText],
              ]}
            />
          </section>
        )}
        <section>
          <h3>{t('signal.section.volume')}</h3>
          <Rows
            rows={[
              [
                'player.volume.software',
                output.volumeMode !== 'none' && output.dacVolumeDb === null ? `${Math.round(mixer.volume * 100)} %` : undefined,
              ],
              ['player.volume.hardware', output.dacVolumeDb !== null ? `${output.dacVolumeDb.toFixed(1)} dB` : undefined],
            ]}
          />
          <p className="hint">{t('mixer.priceFader')}</p>
        </section>
        <button type="button" onClick={onClose}>
          {t('signal.close')}
        </button>
      </div>
    </div>
  );
}

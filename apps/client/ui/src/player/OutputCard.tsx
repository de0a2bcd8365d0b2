// The state of the local output on the Audio tab: what plays through which
// device and how, or why nothing can.

import { codeText } from '../i18n/core';
import { useI18n } from '../i18n/I18nProvider';
import { isDesktop } from '../desktop/bridge';
import { usePlayer } from './PlayerProvider';
import { bitPerfectWords } from './signalLines';
import type { AudioFormat } from '../api/types/outputs';

const AXES = ['mode', 'dsd', 'rate', 'convert', 'volume'];

export function formatLine(format: AudioFormat | null): string | undefined {
  if (!format || !format.rate) return undefined;
  return [`${format.rate} Hz`, format.bits ? `${format.bits} bit` : undefined, format.channels ? `${format.channels} ch` : undefined]
    .filter(Boolean)
    .join(' · ');
}

interface Cadence {
  wakeups: number;
  delivered: number;
  silent: number;
}

const isCadence = (value: unknown): value is Cadence =>
  value !== null && typeof value === 'object' && 'wakeups' in value && 'delivered' in value && 'silent' in value;

export function OutputCard() {
  const { t } = useI18n();
  const player = usePlayer();
  const lookup = (key: string, values?: Record<string, string | number | boolean | Date | null | undefined>) => t(key, values) || undefined;
  const output = player.output;
  const refresh = (
    <button type="button" onClick={() => void player.refreshOutputs()}>
      {t('player.outputsRefresh')}
    </button>
  );

  let body;
  if (!output) {
    if (player.bridgeError) body = <p role="alert">{t('player.outputNoBridge', { reason: player.bridgeError })}</p>;
    else if (player.endpointError)
      body = (
        <>
          <p role="alert">{t('player.outputFailed', { reason: codeText(player.endpointError, lookup) })}</p>
          {refresh}
        </>
      );
    else if (!isDesktop()) body = <p>{t('player.outputUnavailable')}</p>;
    else if (player.localEndpointId !== null && player.outputs.length === 0)
      body = (
        <>
          <p>{t('player.outputNoDevices')}</p>
          {refresh}
        </>
      );
    else
      body = (
        <>
          <p>{t('common.loading')}</p>
          {refresh}
        </>
      );
  } else if (player.outputs.length === 0) {
    body = (
      <>
        <p>{t('player.outputNoDevices')}</p>
        {refresh}
      </>
    );
  } else {
    const chip = bitPerfectWords(output, t);
    const cadence = isCadence(output.cadence) ? output.cadence : null;
    const degraded = output.degraded.filter((axis) => AXES.includes(axis));
    body = (
      <>
        <div className="choices">
          {refresh}
          {output.device && (
            <button type="button" onClick={player.yieldOutput}>
              {t('player.outputRelease')}
            </button>
          )}
        </div>
        <dl className="output-facts">
          <dt>{t('player.outputActive')}</dt>
          <dd data-fact="device">{output.device ?? t('player.outputNone')}</dd>
          {player.outputReleased && <dd>{t('player.outputReleased')}</dd>}
          <dt>{t('player.outputMode')}</dt>
          <dd data-fact="mode">{t(`player.mode.${output.outputMode === 'exclusive' ? 'exclusive' : 'shared'}`)}</dd>
          {output.dsd && ['native', 'dop', 'pcm'].includes(output.dsd) && (
            <>
              <dt>{t('player.outputDsd')}</dt>
              <dd>{t(`player.dsd.${output.dsd}`)}</dd>
            </>
          )}
          <dt>{t('player.outputFormat')}</dt>
          <dd data-fact="format">{formatLine(output.arrival) ?? t('player.outputFormatNone')}</dd>
        </dl>
        <span className={`badge ${chip.ok ? 'ok' : 'danger'}`}>{chip.text}</span>
        {output.dsdBypass && <p>{t('mixer.dsdVolumeIdle')}</p>}
        {cadence && (
          <p>
            {t('player.outputCadence')}: {t('player.outputCadenceValue', { ...cadence })}
          </p>
        )}
        {degraded.length > 0 && (
          <p role="status">{t('player.outputDegraded', { axes: degraded.map((axis) => t(`player.axis.${axis}`)).join(', ') })}</p>
        )}
        {output.fallbackReason && <p role="alert">{t('player.outputFallback', { reason: codeText(output.fallbackReason, lookup) })}</p>}
      </>
    );
  }

  return (
    <section className="card" aria-labelledby="output-card-title">
      <h2 id="output-card-title">{t('player.outputHeading')}</h2>
      {body}
    </section>
  );
}

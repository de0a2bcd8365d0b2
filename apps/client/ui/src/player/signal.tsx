import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { reads } from '../api/calls';
import { useI18n } from '../i18n/I18nProvider';
import { dsdFamily, formatRate } from './format';
import { usePlayer } from './PlayerProvider';
import { inputLine, SignalDialog } from './SignalDialog';
import type { AudioFormat, OutputStatus } from './types';

type T = (key: string, values?: Record<string, string | number>) => string;

const REASONS = ['gain', 'peq', 'balance', 'limiter', 'crossfeed', 'normalization', 'resampled'];
// The endpoint's codes for a path that is untouched by the graph but still
// not bit-perfect: no device at all, or the system mixer in between.
const OUTPUT_REASONS: Record<string, string> = { 'output.null': 'nullOutput', 'output.shared': 'shared' };

// The output line: what arrives at the device.
export function outputLine(format: AudioFormat | null | undefined, t: T): string | undefined {
  if (!format) return undefined;
  const channels = format.channels ? `${format.channels} ch` : undefined;
  if (format.sampleFormat === 'dsd') {
    const family = dsdFamily(format.rate) ?? formatRate(format.rate);
    const name = family ? t('player.streamDsd', { family }) : t('player.streamDsdPlain');
    return [name, channels].filter(Boolean).join(' · ');
  }
  const depth = format.bits ? `${format.bits} bit` : undefined;
  return [t('player.streamPcm'), formatRate(format.rate), depth, channels].filter(Boolean).join(' · ');
}

// Sound that reaches no device is never called bit-perfect, whatever an
// older endpoint says; otherwise the endpoint's own verdict and reason hold.
export function bitPerfectWords(output: OutputStatus, t: T): { ok: boolean; text: string } {
  const nullOutput = !!output.fallbackReason;
  if (output.bitPerfect && !nullOutput) return { ok: true, text: t('player.bitPerfect') };
  const code = output.bitPerfectReason;
  const word =
    code && REASONS.includes(code)
      ? code
      : code && OUTPUT_REASONS[code]
        ? OUTPUT_REASONS[code]
        : nullOutput
          ? 'nullOutput'
          : !code && output.outputMode === 'shared'
            ? 'shared'
            : null;
  return { ok: false, text: word ? `${t('player.notBitPerfect')} · ${t(`mixer.reason.${word}`)}` : t('player.notBitPerfect') };
}

// The output's facts belong to this window only while the local endpoint
// plays for the selected zone.
export function useShownOutput(): OutputStatus | null {
  const player = usePlayer();
  const zones = useQuery({ ...reads.zones(), enabled: player.output !== null });
  if (!player.output) return null;
  const id = player.localEndpointId;
  const holder = zones.data?.find((z) => z.endpoints?.some((e) => e.id === id));
  if (holder && holder.id !== player.zone) return null;
  return player.output;
}

export function OutputLine() {
  const { t } = useI18n();
  const output = useShownOutput();
  const text = output ? outputLine(output.arrival, t) : undefined;
  if (!text) return null;
  return (
    <div className="signal-line">
      <strong>{t('player.lineOutput')}</strong> {text}
    </div>
  );
}

export function SignalChip() {
  const { t } = useI18n();
  const output = useShownOutput();
  const [open, setOpen] = useState(false);
  if (!output) return null;
  const words = bitPerfectWords(output, t);
  return (
    <>
      <button
        type="button"
        className={`badge signal-chip ${words.ok ? 'ok' : 'danger'}`}
        title={t('signal.title')}
        onClick={() => setOpen(true)}
      >
        {words.text}
      </button>
      {open && <SignalDialog output={output} onClose={() => setOpen(false)} />}
    </>
  );
}

export function InputLine() {
  const { t } = useI18n();
  const player = usePlayer();
  const trackId = player.current?.trackId ?? '';
  const detail = useQuery({ ...reads.track(trackId), enabled: trackId !== '' });
  const file = detail.data?.format;
  const text = player.current ? inputLine(file, player.current.quality, t) : undefined;
  if (!text) return null;
  return (
    <div className="signal-line">
      <strong>{t('player.lineInput')}</strong> {text}
    </div>
  );
}

// The signal path's lines as text: what the server sends for the item, what
// arrives at the device, and whether the path is bit-perfect. The chip, the
// status bar and the signal dialog all show them.

import { dsdFamily, formatRate } from './format';
import type { AudioFormat } from '../api/types/outputs';
import type { ItemQuality } from '../api/types/queue';
import type { OutputStatus } from './types';

type T = (key: string, values?: Record<string, string | number>) => string;

export interface FileFacts {
  dsd?: boolean | null;
  sampleRate?: number | null;
  bitDepth?: number | null;
  channels?: number | null;
  container?: string | null;
}

const joined = (name: string, parts: Array<string | undefined>) => [name, ...parts].filter(Boolean).join(' · ');

// The input line: what the server sends for this item.
export function inputLine(file: FileFacts | null | undefined, quality: ItemQuality | null | undefined, t: T): string | undefined {
  const f = file ?? {};
  const ch = f.channels ? `${f.channels} ch` : undefined;
  if (quality?.mode === 'transcode' && quality.format) {
    const rate = quality.sampleRate ?? (!f.dsd ? f.sampleRate : undefined);
    return joined(t('player.inputBuilt', { format: quality.format }), [formatRate(rate), !f.dsd ? ch : undefined]);
  }
  const family = dsdFamily(f.sampleRate) ?? formatRate(f.sampleRate);
  if (quality?.dsd === 'dop') {
    return joined(family ? t('player.inputDop', { family }) : t('player.inputDopPlain'), [ch]);
  }
  if (f.dsd) return joined(family ? t('player.inputDsd', { family }) : t('player.inputDsdPlain'), [ch]);
  if (f.container) {
    return joined(t('player.inputOriginal', { container: f.container }), [
      formatRate(f.sampleRate),
      f.bitDepth ? `${f.bitDepth} bit` : undefined,
      ch,
    ]);
  }
  return undefined;
}

const REASONS = ['gain', 'peq', 'balance', 'limiter', 'crossfeed', 'normalization', 'resampled'];
// The endpoint's codes for a path that is untouched by the graph but still
// not bit-perfect: no device at all, the system mixer in between, samples
// requantised to a device of fewer bits, or a conversion asked for that the
// device refused or that could not be built.
const OUTPUT_REASONS: Record<string, string> = {
  'output.null': 'nullOutput',
  'output.shared': 'shared',
  'output.dithered': 'dithered',
  'output.rate_refused': 'rateRefused',
  'output.convert_refused': 'convertRefused',
  'output.stage_not_built': 'stageNotBuilt',
};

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

// The endpoint renders into its null output: for want of any device (its
// verdict says only that), or after the chosen one failed to open.
export const reachesNoDevice = (output: OutputStatus) => !!output.fallbackReason || output.bitPerfectReason === 'output.null';

// Sound that reaches no device is never called bit-perfect, whatever an
// older endpoint says; otherwise the endpoint's own verdict and reason hold.
export function bitPerfectWords(output: OutputStatus, t: T): { ok: boolean; text: string } {
  const nullOutput = reachesNoDevice(output);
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

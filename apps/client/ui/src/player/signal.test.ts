import { describe, expect, it } from 'vitest';
import { createTranslate } from '../i18n/core';
import { bitPerfectWords, outputLine } from './signalLines';
import type { OutputStatus } from './types';

const translate = createTranslate('en', false);
const t = (key: string, values?: Record<string, string | number>) => translate(key, values) ?? key;

describe('the signal words', () => {
  it.each([
    [{ sampleFormat: 'pcm', rate: 96_000, bits: 24, channels: 2 }, 'PCM · 96 kHz · 24 bit · 2 ch'],
    [{ sampleFormat: 'dsd', rate: 5_644_800, channels: 2 }, 'DSD128 stream · 2 ch'],
    [{ sampleFormat: 'dsd', rate: 6_144_000, channels: 2 }, '6.14 MHz stream · 2 ch'],
    [{ sampleFormat: 'dsd' }, 'DSD stream'],
    [null, undefined],
  ])('output %o reads %s', (format, text) => {
    expect(outputLine(format, t)).toBe(text);
  });

  const status = (bitPerfect: boolean, bitPerfectReason: string | null, more: Partial<OutputStatus> = {}) =>
    ({ bitPerfect, bitPerfectReason, outputMode: 'exclusive', fallbackReason: null, ...more }) as OutputStatus;
  it.each([
    [status(true, null), { ok: true, text: 'Bit Perfect' }],
    [status(false, 'peq'), { ok: false, text: 'Processing · equalizer' }],
    [status(false, 'graph.modifying'), { ok: false, text: 'Processing' }],
    [status(false, 'output.null', { fallbackReason: 'shared.no_output_device' }), { ok: false, text: 'Processing · no output device' }],
    [status(false, 'output.shared', { outputMode: 'shared' }), { ok: false, text: 'Processing · system mixer' }],
    // An endpoint that still claims bit-perfect while its sound reaches no
    // device is not believed.
    [status(true, null, { fallbackReason: 'shared.no_output_device' }), { ok: false, text: 'Processing · no output device' }],
    [status(false, null, { outputMode: 'shared' }), { ok: false, text: 'Processing · system mixer' }],
    // A device of fewer bits, or a conversion it refused, is said in words.
    [status(false, 'output.dithered'), { ok: false, text: "Processing · requantised with dither to the device's bit depth" }],
    [
      status(false, 'output.rate_refused', { degraded: ['rate'] }),
      { ok: false, text: 'Processing · up-sampling not applied: the device does not take that rate' },
    ],
    [status(false, 'output.stage_not_built'), { ok: false, text: 'Processing · conversion not applied: its stage could not be built' }],
  ])('chip of %o', (output, words) => {
    expect(bitPerfectWords(output, t)).toEqual(words);
  });
});

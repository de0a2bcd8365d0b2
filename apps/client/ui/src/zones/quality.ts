// The zone quality form: its values are texts; what is sent is built from
// them, and Save compares that body with the one the stored values give.

import type { StoredQuality } from '../api/types/zones';

export const FORMATS = ['flac', 'wav', 'opus'] as const;
export const BITRATES = [128, 192, 256, 320] as const;
export const SAMPLE_RATES = [44100, 48000, 88200, 96000, 176400, 192000] as const;

export interface QualityForm {
  mode: 'original' | 'transcode';
  format: string;
  maxBitrate: string;
  sampleRate: string;
}

export interface QualityBody {
  mode: string;
  format?: string;
  maxBitrate?: number;
  sampleRate?: number;
}

const offered = (format: string) => (FORMATS as readonly string[]).includes(format);
const isNumber = (text: string) => text.trim() !== '' && Number.isFinite(Number(text));

// Format and bitrate kept consistent: Opus always has one, lossless none.
function settle(form: QualityForm): QualityForm {
  if (form.mode !== 'transcode') return form;
  const format = offered(form.format) ? form.format : 'flac';
  const maxBitrate = format === 'opus' ? (isNumber(form.maxBitrate) ? form.maxBitrate : '128') : '';
  return { ...form, format, maxBitrate };
}

export function initialForm(stored: StoredQuality | undefined): QualityForm {
  const text = (value: unknown) => (value === null || value === undefined ? '' : String(value));
  return settle({
    mode: stored?.mode === 'transcode' ? 'transcode' : 'original',
    format: text(stored?.format),
    maxBitrate: text(stored?.maxBitrate),
    sampleRate: text(stored?.sampleRate),
  });
}

export function chooseMode(form: QualityForm, mode: 'original' | 'transcode'): QualityForm {
  return settle({ ...form, mode });
}

export function chooseFormat(form: QualityForm, format: string): QualityForm {
  return settle({ ...form, format });
}

export function bodyOf(form: QualityForm): QualityBody {
  if (form.mode !== 'transcode') return { mode: 'original' };
  const body: QualityBody = { mode: 'transcode' };
  if (offered(form.format)) body.format = form.format;
  if (form.format === 'opus' && isNumber(form.maxBitrate)) body.maxBitrate = Number(form.maxBitrate);
  if (isNumber(form.sampleRate)) body.sampleRate = Number(form.sampleRate);
  return body;
}

export function sameBody(a: QualityBody, b: QualityBody): boolean {
  return a.mode === b.mode && a.format === b.format && a.maxBitrate === b.maxBitrate && a.sampleRate === b.sampleRate;
}

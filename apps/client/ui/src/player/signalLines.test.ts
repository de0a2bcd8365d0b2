import { describe, expect, it } from 'vitest';
import { inputLine, type FileFacts } from './signalLines';
import type { ItemQuality } from '../api/types/queue';

const t = (key: string, values?: Record<string, string | number>) =>
  ({
    'player.inputBuilt': `${values?.format} segment`,
    'player.inputDop': `DoP from ${values?.family}`,
    'player.inputDopPlain': 'DoP',
    'player.inputDsd': `${values?.family} stream`,
    'player.inputDsdPlain': 'DSD stream',
    'player.inputOriginal': `${values?.container}`,
  })[key] ?? key;

const flac: FileFacts = { container: 'flac', sampleRate: 96000, bitDepth: 24, channels: 2, dsd: false };
const dsf: FileFacts = { container: 'dsf', sampleRate: 5_644_800, channels: 2, dsd: true };

describe('the input line', () => {
  it.each<[string, FileFacts | null, ItemQuality | null, string | undefined]>([
    ['original PCM', flac, { mode: 'original' }, 'flac · 96 kHz · 24 bit · 2 ch'],
    ['a transcode takes the asked rate', flac, { mode: 'transcode', format: 'mp3', sampleRate: 44100 }, 'mp3 segment · 44.1 kHz · 2 ch'],
    ['a transcode without a rate keeps the file rate', flac, { mode: 'transcode', format: 'opus' }, 'opus segment · 96 kHz · 2 ch'],
    ['a transcoded DSD file gives neither its rate nor channels', dsf, { mode: 'transcode', format: 'flac' }, 'flac segment'],
    ['DoP names the DSD family', dsf, { dsd: 'dop' }, 'DoP from DSD128 · 2 ch'],
    ['a rate off the DSD family is written out', { ...dsf, sampleRate: 6_144_000 }, { dsd: 'native' }, '6.14 MHz stream · 2 ch'],
    ['DoP without a rate', { dsd: true }, { dsd: 'dop' }, 'DoP'],
    ['DSD without a rate', { dsd: true, channels: 6 }, null, 'DSD stream · 6 ch'],
    ['no container, no line', { sampleRate: 44100 }, null, undefined],
    ['nothing known yet', null, null, undefined],
  ])('%s', (_name, file, quality, expected) => {
    expect(inputLine(file, quality, t)).toBe(expected);
  });
});

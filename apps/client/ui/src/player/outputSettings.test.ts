import { describe, expect, it } from 'vitest';
import { en } from '../i18n/en';
import { editedFrom, offerOf, saveBody, summaryParts, validPair, type Edited } from './outputSettings';
import type { OutputInfo } from '../api/types/outputs';

const t = (key: string, values?: Record<string, string | number>) =>
  (en[key] ?? key).replace(/\{(\w+)\}/g, (_, name: string) => String(values?.[name] ?? ''));

const offer = offerOf({
  upsampleRates: [88200, 96000, 192000],
  upsampleFilters: ['soft', 'transparent', 'long'],
  dsdUpsampleRates: [5644800],
  dsdUpsampleFilters: ['heavy', 'extreme'],
  dsdConvertOrders: [64, 128],
  dsdModes: ['native', 'pcm'],
});

describe('a rate and filter pair', () => {
  it.each([
    { name: 'empty rate', rate: '', filter: 'soft', rates: [96000], filters: ['soft'], want: null },
    { name: 'not a whole number', rate: '96000.5', filter: 'soft', rates: [], filters: [], want: null },
    { name: 'words', rate: '96k', filter: 'soft', rates: [], filters: [], want: null },
    { name: 'zero', rate: '0', filter: 'soft', rates: [], filters: [], want: null },
    { name: 'negative', rate: '-96000', filter: 'soft', rates: [], filters: [], want: null },
    { name: 'not offered', rate: '48000', filter: 'soft', rates: [96000], filters: ['soft'], want: null },
    { name: 'offered', rate: '96000', filter: 'long', rates: [96000], filters: ['soft', 'long'], want: { rate: 96000, filter: 'long' } },
    {
      name: 'a filter not offered takes the first',
      rate: '96000',
      filter: 'odd',
      rates: [96000],
      filters: ['soft', 'long'],
      want: { rate: 96000, filter: 'soft' },
    },
    { name: 'no offered filters and none given', rate: '96000', filter: '', rates: [96000], filters: [], want: null },
    { name: 'no offered lists at all', rate: '96000', filter: 'long', rates: [], filters: [], want: { rate: 96000, filter: 'long' } },
  ])('$name', ({ rate, filter, rates, filters, want }) => {
    expect(validPair(rate, filter, rates, filters)).toEqual(want);
  });
});

describe('the save body', () => {
  const blank = editedFrom(undefined);
  it.each<{ name: string; edited: Partial<Edited>; want: Record<string, unknown> }>([
    { name: 'nothing edited sends only the device', edited: {}, want: {} },
    {
      name: 'known words go, unknown ones do not',
      edited: { mode: 'exclusive', dsd: 'dop', volumeMode: 'hardware' },
      want: { mode: 'exclusive', dsd: 'dop', volumeMode: 'hardware' },
    },
    { name: 'unknown words', edited: { mode: 'loud', dsd: 'dsd', volumeMode: 'max' }, want: {} },
    { name: 'a label of spaces is not sent', edited: { label: '   ' }, want: {} },
    { name: 'a label is trimmed', edited: { label: '  Desk DAC ' }, want: { label: 'Desk DAC' } },
    {
      name: 'upsampling, DSD upsampling and conversion each with their own lists',
      edited: { rate: '96000', filter: 'long', dsdRate: '5644800', dsdFilter: 'soft', convert: '128', convertFilter: 'extreme' },
      want: {
        upsample: { hz: 96000, filter: 'long' },
        dsdUpsample: { hz: 5644800, filter: 'heavy' },
        pcmToDsd: { order: 128, filter: 'extreme' },
      },
    },
    { name: 'a rate not offered sends no upsampling', edited: { rate: '44100', filter: 'soft' }, want: {} },
  ])('$name', ({ edited, want }) => {
    expect(saveBody('host:DAC', { ...blank, ...edited }, offer, false)).toEqual({ device: 'host:DAC', ...want, activate: false });
  });

  it('the edited values start from the device row, not the defaults', () => {
    expect(editedFrom({ device: 'host:DAC', upsample: { hz: 96000, filter: 'long' } })).toMatchObject({
      rate: '96000',
      filter: 'long',
      mode: '',
      label: '',
    });
  });
});

describe('the device summary', () => {
  const twoPaths: OutputInfo = {
    name: 'DAC',
    api: 'host',
    driver: 'wasapi',
    openModes: ['shared', 'exclusive'],
    dsdStrategies: ['dop', 'pcm'],
  };
  const onePath: OutputInfo = { name: 'ASIO', api: 'native', driver: 'asio', openModes: ['exclusive'], dsdStrategies: ['native'] };
  it.each([
    { name: 'nothing stored', device: twoPaths, rows: [], want: ['WASAPI', 'Through the OS mixer', 'As PCM'] },
    {
      name: 'dop stored opens around the mixer',
      device: twoPaths,
      rows: [{ device: 'host:DAC', dsd: 'dop', volumeMode: 'hardware' }],
      want: ['WASAPI', 'Around the mixer', 'DoP', 'DAC volume'],
    },
    {
      name: 'one path shows no mode; rates and order come from the defaults row, the volume does not',
      device: onePath,
      rows: [{ device: '', dsdUpsample: { hz: 5644800, filter: 'heavy' }, pcmToDsd: { order: 256, filter: 'heavy' }, volumeMode: 'none' }],
      want: ['ASIO', 'Native', 'DSD128 (5.64 MHz)', 'DSD256'],
    },
    {
      name: 'a PCM rate',
      device: twoPaths,
      rows: [{ device: 'host:DAC', upsample: { hz: 96000, filter: 'soft' } }],
      want: ['WASAPI', 'Through the OS mixer', 'As PCM', '96 kHz'],
    },
  ])('$name', ({ device, rows, want }) => {
    const key = `${device.api}:${device.name}`;
    expect(summaryParts(device, key, rows, t)).toEqual(want);
  });
});

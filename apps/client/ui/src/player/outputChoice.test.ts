import { describe, expect, it } from 'vitest';
import { automaticChoice, chooseOutput, OutputConfigurator, pickedChoice } from './outputChoice';
import type { StoredOutputRow, OutputInfo } from '../api/types/outputs';
import { outputChoice, outputStatus } from '../test/outputs';
import type { OutputChoice, OutputStatus } from './types';

const speakers: OutputInfo = {
  name: 'Speakers',
  api: 'host',
  isDefault: true,
  openModes: ['shared', 'exclusive'],
  dsdStrategies: ['dop', 'pcm'],
};
const usbDac: OutputInfo = { name: 'USB DAC', api: 'host', openModes: ['shared', 'exclusive'], dsdStrategies: ['native', 'dop', 'pcm'] };
const dopOnly: OutputInfo = { name: 'DoP box', api: 'host', openModes: ['exclusive'], dsdStrategies: ['dop'] };
const bare: OutputInfo = { name: 'Bare', api: 'host', openModes: [], dsdStrategies: [] };
const asio: OutputInfo = { name: 'ASIO DAC', api: 'native', driver: 'asio', openModes: ['exclusive'], dsdStrategies: ['native', 'pcm'] };

const status = (device: string | null, outputMode = 'shared', dsd: string | null = null) => outputStatus({ device, outputMode, dsd });

const choice = outputChoice;

describe('the automatic output choice', () => {
  it.each<{ name: string; outputs: OutputInfo[]; rows: StoredOutputRow[]; applied?: OutputStatus; want: Partial<OutputChoice> | null }>([
    { name: 'no outputs, no choice', outputs: [], rows: [], want: null },
    {
      name: 'no stored rows: the default device, its first mode, pcm, software volume',
      outputs: [usbDac, speakers],
      rows: [],
      want: {},
    },
    {
      name: 'no stored rows: the applied device stays',
      outputs: [usbDac, speakers],
      rows: [],
      applied: status('USB DAC'),
      want: { output: 'USB DAC' },
    },
    {
      name: 'the active row wins over the applied device',
      outputs: [usbDac, speakers],
      rows: [{ device: 'host:USB DAC', isActive: true, mode: 'exclusive', volumeMode: 'hardware' }],
      applied: status('Speakers'),
      want: { output: 'USB DAC', mode: 'exclusive', volumeMode: 'hardware' },
    },
    {
      name: 'a device without strategies keeps the stored one',
      outputs: [bare],
      rows: [{ device: 'host:Bare', isActive: true, dsd: 'native' }],
      want: { output: 'Bare', dsd: 'native' },
    },
    {
      name: 'native on a dop and pcm device becomes pcm',
      outputs: [speakers],
      rows: [{ device: 'host:Speakers', isActive: true, dsd: 'native' }],
      want: { dsd: 'pcm' },
    },
    {
      name: 'native on a dop-only device becomes dop, which opens exclusively',
      outputs: [dopOnly],
      rows: [{ device: 'host:DoP box', isActive: true, dsd: 'native', mode: 'shared' }],
      want: { output: 'DoP box', dsd: 'dop', mode: 'exclusive' },
    },
    {
      name: 'dop forces exclusive whatever mode is stored',
      outputs: [speakers],
      rows: [{ device: 'host:Speakers', isActive: true, dsd: 'dop', mode: 'shared' }],
      want: { dsd: 'dop', mode: 'exclusive' },
    },
    {
      name: 'exclusive on a device with no open modes becomes shared',
      outputs: [bare],
      rows: [{ device: 'host:Bare', isActive: true, mode: 'exclusive' }],
      want: { output: 'Bare', mode: 'shared' },
    },
    {
      name: 'members missing on the device row come from the defaults row',
      outputs: [speakers],
      rows: [
        { device: '', mode: 'exclusive', upsample: { hz: 96000, filter: 'long' }, volumeMode: 'none' },
        { device: 'host:Speakers', isActive: true, volumeMode: 'hardware' },
      ],
      want: { mode: 'exclusive', upsample: { hz: 96000, filter: 'long' }, volumeMode: 'hardware' },
    },
    {
      name: 'a native driver with no Windows row active plays with an empty output',
      outputs: [speakers, asio],
      rows: [{ device: 'native:ASIO DAC', isActive: true }],
      want: { output: '', nativeOutput: 'ASIO DAC', mode: 'exclusive' },
    },
  ])('$name', ({ outputs, rows, applied, want }) => {
    const got = automaticChoice(outputs, rows, applied ?? null);
    expect(got).toEqual(want === null ? null : choice(want));
  });

  it('Windows devices come before native drivers, the default first', () => {
    const other: OutputInfo = { name: 'Other', api: 'host' };
    expect(automaticChoice([asio, other, speakers], [], null)?.output).toBe('Speakers');
    expect(automaticChoice([asio, other], [], null)?.output).toBe('Other');
  });

  it('is nothing while the inputs are not settled', () => {
    const stored = { mode: null, dsd: null, upsample: null, dsdUpsample: null, pcmToDsd: null, volumeMode: null };
    const inputs = {
      outputs: [speakers],
      applied: { device: '', outputMode: 'shared', dsd: null },
      picked: '',
      hostPick: '',
      stored,
      activeKey: '',
    };
    expect(chooseOutput({ ...inputs, settled: false })).toBeNull();
  });

  it('a picked native driver pairs with the Windows device that plays', () => {
    const got = pickedChoice([speakers, asio], [{ device: 'native:ASIO DAC', dsd: 'native' }], status('Speakers'), 'native:ASIO DAC');
    expect(got).toEqual(choice({ output: 'Speakers', nativeOutput: 'ASIO DAC', mode: 'exclusive', dsd: 'native' }));
  });
});

describe('when a choice is sent', () => {
  function rig() {
    const sent: OutputChoice[] = [];
    let refuse = false;
    const configurator = new OutputConfigurator(async (c) => {
      sent.push(c);
      if (refuse) throw new Error('endpoint.busy|');
    });
    return { configurator, sent, refuse: () => (refuse = true) };
  }
  const a = choice({});
  const b = choice({ output: 'USB DAC' });

  it('the first choice goes at once, even while playing; the same one is not sent again', async () => {
    const { configurator, sent } = rig();
    await configurator.inputsChanged(a, true);
    await configurator.inputsChanged({ ...a }, true);
    await configurator.inputsChanged(a, false);
    expect(sent).toEqual([a]);
  });

  it('a change while playing waits for the next track; while paused it goes at once', async () => {
    const { configurator, sent } = rig();
    await configurator.inputsChanged(a, false);
    await configurator.inputsChanged(b, true);
    expect(sent).toEqual([a]);
    expect(configurator.takePending()).toEqual(b);
    expect(configurator.takePending()).toBeUndefined();
    // taken before the load: it now counts as applied
    await configurator.inputsChanged(b, false);
    expect(sent).toEqual([a]);
    await configurator.inputsChanged(a, false);
    expect(sent).toEqual([a, a]);
  });

  it('inputs coming back to the applied choice drop the pending one', async () => {
    const { configurator } = rig();
    await configurator.inputsChanged(a, false);
    await configurator.inputsChanged(b, true);
    await configurator.inputsChanged(a, true);
    expect(configurator.takePending()).toBeUndefined();
  });

  it('a refused configure counts as applied', async () => {
    const { configurator, sent, refuse } = rig();
    refuse();
    await configurator.inputsChanged(a, false);
    await configurator.inputsChanged(a, false);
    expect(sent).toEqual([a]);
  });

  it('a pick goes at once while playing and marks the outputs configured', async () => {
    const { configurator, sent } = rig();
    await configurator.pick(b);
    expect(configurator.isConfigured).toBe(true);
    await configurator.inputsChanged(a, true);
    expect(sent).toEqual([b]);
    expect(configurator.takePending()).toEqual(a);
  });

  it('no choice sends nothing and leaves the flag unset', async () => {
    const { configurator, sent } = rig();
    await configurator.inputsChanged(null, false);
    expect(sent).toEqual([]);
    expect(configurator.isConfigured).toBe(false);
  });
});

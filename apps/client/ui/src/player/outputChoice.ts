// Which device of the local endpoint plays and how: computed from the
// endpoint's outputs, what it applied last and the settings the server stores
// per device. Pure functions, plus the small state machine that decides when
// a choice is sent (at once, or held until the next track loads).

import type { OutputChoice, OutputStatus } from './types';
import type { OutputInfo, PcmToDsd, Upsample, StoredOutputRow } from '../api/types/outputs';

type Member = Exclude<keyof StoredOutputRow, 'device' | 'isActive'>;

export const deviceKey = (output: Pick<OutputInfo, 'api' | 'name'>) => `${output.api}:${output.name}`;

export const ownRow = (rows: readonly StoredOutputRow[], key: string) => rows.find((row) => row.device === key);

// The device's own member, else the default row's, else nothing.
export function lookup<M extends Member>(
  rows: readonly StoredOutputRow[],
  key: string,
  member: M,
): NonNullable<StoredOutputRow[M]> | undefined {
  const own = ownRow(rows, key)?.[member];
  if (own !== undefined && own !== null) return own as NonNullable<StoredOutputRow[M]>;
  const fallback = ownRow(rows, '')?.[member];
  return fallback !== undefined && fallback !== null ? (fallback as NonNullable<StoredOutputRow[M]>) : undefined;
}

export const activeKey = (rows: readonly StoredOutputRow[]) => rows.find((row) => row.isActive && row.device)?.device ?? '';

// The strategy a device plays DSD with, given the wanted one.
export function strategyFor(device: OutputInfo | undefined, wanted: string | null | undefined): string {
  const want = wanted || 'pcm';
  const declared = device?.dsdStrategies ?? [];
  if (declared.length === 0 || declared.includes(want)) return want;
  if (declared.includes('pcm')) return 'pcm';
  return declared[0];
}

export const openModesOf = (device: OutputInfo | undefined) =>
  device?.openModes && device.openModes.length > 0 ? device.openModes : ['shared'];

// DoP needs the device to itself: it forces exclusive where that is possible.
export function modeFor(device: OutputInfo | undefined, strategy: string, stored: string | null | undefined): string {
  const modes = openModesOf(device);
  if (strategy === 'dop' && modes.includes('exclusive')) return 'exclusive';
  if (stored && modes.includes(stored)) return stored;
  return modes[0];
}

// Windows devices first, and the default device first within each group.
export function orderOutputs(outputs: readonly OutputInfo[]): OutputInfo[] {
  const rank = (o: OutputInfo) => (o.api === 'native' ? 2 : 0) + (o.isDefault ? 0 : 1);
  return outputs
    .map((output, index) => ({ output, index }))
    .sort((a, b) => rank(a.output) - rank(b.output) || a.index - b.index)
    .map((entry) => entry.output);
}

export interface Applied {
  device: string;
  outputMode: string;
  dsd: string | null;
}

export const appliedOf = (status: OutputStatus | null): Applied =>
  status
    ? { device: status.device ?? '', outputMode: status.outputMode, dsd: status.dsd }
    : { device: '', outputMode: 'shared', dsd: null };

export interface StoredMembers {
  mode: string | null;
  dsd: string | null;
  upsample: Upsample | null;
  dsdUpsample: Upsample | null;
  pcmToDsd: PcmToDsd | null;
  volumeMode: string | null;
}

export function storedMembers(rows: readonly StoredOutputRow[], key: string): StoredMembers {
  return {
    mode: lookup(rows, key, 'mode') ?? null,
    dsd: lookup(rows, key, 'dsd') ?? null,
    upsample: lookup(rows, key, 'upsample') ?? null,
    dsdUpsample: lookup(rows, key, 'dsdUpsample') ?? null,
    pcmToDsd: lookup(rows, key, 'pcmToDsd') ?? null,
    volumeMode: lookup(rows, key, 'volumeMode') ?? null,
  };
}

export interface ChoiceInputs {
  outputs: readonly OutputInfo[];
  applied: Applied;
  picked: string;
  hostPick: string;
  stored: StoredMembers;
  activeKey: string;
  settled: boolean;
}

export function chooseOutput(inputs: ChoiceInputs): OutputChoice | null {
  const ordered = orderOutputs(inputs.outputs);
  if (ordered.length === 0 || !inputs.settled) return null;
  const current =
    ordered.find((o) => deviceKey(o) === inputs.activeKey) ??
    ordered.find((o) => o.name === inputs.applied.device) ??
    ordered.find((o) => o.isDefault) ??
    ordered[0];
  const chosen = (inputs.picked ? ordered.find((o) => deviceKey(o) === inputs.picked) : undefined) ?? current;
  const native = chosen.api === 'native';
  const dsd = strategyFor(chosen, inputs.stored.dsd);
  return {
    output: native ? inputs.hostPick : chosen.name,
    nativeOutput: native ? chosen.name : '',
    mode: modeFor(chosen, dsd, inputs.stored.mode ?? 'shared'),
    dsd,
    upsample: inputs.stored.upsample,
    dsdUpsample: inputs.stored.dsdUpsample,
    pcmToDsd: inputs.stored.pcmToDsd,
    volumeMode: inputs.stored.volumeMode ?? 'software',
  };
}

// The Windows device a native driver is paired with.
export function hostPick(rows: readonly StoredOutputRow[], outputs: readonly OutputInfo[], applied: Applied): string {
  const active = activeKey(rows);
  if (active.startsWith('host:')) return active.slice('host:'.length);
  if (applied.device && outputs.some((o) => o.api === 'host' && o.name === applied.device)) return applied.device;
  return '';
}

// The choice the player makes on its own, from the row marked active.
export function automaticChoice(
  outputs: readonly OutputInfo[],
  rows: readonly StoredOutputRow[],
  status: OutputStatus | null,
): OutputChoice | null {
  const applied = appliedOf(status);
  const key = activeKey(rows);
  return chooseOutput({
    outputs,
    applied,
    picked: '',
    hostPick: hostPick(rows, outputs, applied),
    stored: storedMembers(rows, key),
    activeKey: key,
    settled: true,
  });
}

// The choice for a device the user picked ("Play through this").
export function pickedChoice(
  outputs: readonly OutputInfo[],
  rows: readonly StoredOutputRow[],
  status: OutputStatus | null,
  key: string,
): OutputChoice | null {
  const applied = appliedOf(status);
  return chooseOutput({
    outputs,
    applied,
    picked: key,
    hostPick: hostPick(rows, outputs, applied),
    stored: storedMembers(rows, key),
    activeKey: key,
    settled: true,
  });
}

// Fixed member order, so that two equal choices have one text.
export const choiceText = (choice: OutputChoice) =>
  JSON.stringify([
    choice.output,
    choice.nativeOutput,
    choice.mode,
    choice.dsd,
    choice.upsample && [choice.upsample.hz, choice.upsample.filter],
    choice.dsdUpsample && [choice.dsdUpsample.hz, choice.dsdUpsample.filter],
    choice.pcmToDsd && [choice.pcmToDsd.order, choice.pcmToDsd.filter],
    choice.volumeMode,
  ]);

// When a choice is sent: the first one at once; later ones at once while the
// zone is not playing, else held until the next track loads, so what plays
// is never reopened mid-track.
export class OutputConfigurator {
  private configured = false;
  private applied: string | undefined;
  private pending: OutputChoice | undefined;

  constructor(private readonly apply: (choice: OutputChoice) => Promise<void>) {}

  get isConfigured() {
    return this.configured;
  }

  markConfigured() {
    this.configured = true;
  }

  pendingChoice(): OutputChoice | undefined {
    return this.pending;
  }

  // A failed configure still counts as applied: the same choice is not sent
  // again until the inputs change.
  private send(choice: OutputChoice): Promise<void> {
    this.applied = choiceText(choice);
    this.pending = undefined;
    return this.apply(choice).catch(() => undefined);
  }

  inputsChanged(choice: OutputChoice | null, playing: boolean): Promise<void> {
    if (!choice) return Promise.resolve();
    if (!this.configured) {
      this.configured = true;
      return this.send(choice);
    }
    if (choiceText(choice) === this.applied) {
      this.pending = undefined;
      return Promise.resolve();
    }
    if (playing) {
      this.pending = choice;
      return Promise.resolve();
    }
    return this.send(choice);
  }

  // Called just before a track loads.
  takePending(): OutputChoice | undefined {
    const choice = this.pending;
    if (choice) {
      this.applied = choiceText(choice);
      this.pending = undefined;
    }
    return choice;
  }

  // Playback stopped: nothing is held for a next track.
  dropPending() {
    this.pending = undefined;
  }

  pick(choice: OutputChoice | null): Promise<void> {
    if (!choice) return Promise.resolve();
    this.configured = true;
    return this.send(choice);
  }
}

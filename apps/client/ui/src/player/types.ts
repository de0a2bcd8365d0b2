// What the player reads of a zone's queue view and what its backends offer.

import type { QueueState } from '../api/types/queue';
import type { AudioFormat, OutputInfo, PcmToDsd, Upsample } from '../api/types/outputs';

export const EMPTY_STATE: QueueState = {
  currentItemId: null,
  positionMs: 0,
  status: 'stopped',
  repeat: 'off',
  shuffle: false,
};

export interface StreamRange {
  startOffsetMs: number | null;
  endOffsetMs: number | null;
  startFrame: number | null;
  frames: number | null;
  // The item's normalisation gain: the endpoint applies it from the item's
  // first sample, a gapless join included.
  gainDb?: number | null;
}

export interface EndpointIdentity {
  endpointId: string;
  name?: string;
  protoVersion?: number;
  capabilities?: unknown;
  outputs?: OutputInfo[];
}

export interface EndpointStatus {
  positionMs: number;
  accurate: boolean;
  state: string;
  bitPerfect: boolean;
  bitPerfectReason: string | null;
  outputMode: string;
  outputDsd: string | null;
  outputDegraded: string[];
  device: string | null;
  actualFormat: AudioFormat | null;
  outputFormat?: AudioFormat | null;
  fallbackReason: string | null;
  dspLatencyFrames: number;
  levels: unknown;
  spectrum: unknown;
  outputCadence: unknown;
  dsdBypass?: boolean;
  graphHeld?: boolean;
  hardwareVolumeDb?: number | null;
  volumeMode?: string | null;
  // The item the device renders now (the load's itemId), null when idle.
  itemId?: string | null;
}

export interface OutputStatus {
  outputMode: string;
  dsd: string | null;
  arrival: AudioFormat | null;
  degraded: string[];
  device: string | null;
  actualFormat: AudioFormat | null;
  bitPerfect: boolean;
  bitPerfectReason: string | null;
  fallbackReason: string | null;
  dspLatencyFrames: number;
  cadence: unknown;
  dsdBypass: boolean;
  graphHeld: boolean;
  dacVolumeDb: number | null;
  volumeMode: string | null;
  // Frames clipped to full scale, by the DSP chain or a conversion after it.
  clippedFrames?: number;
  // The stream comes slower than it plays: the endpoint waits for data.
  waitingForData: boolean;
}

// The members of the endpoint's `configure` request.
export interface OutputChoice {
  output: string;
  nativeOutput: string;
  mode: string;
  dsd: string;
  upsample: Upsample | null;
  dsdUpsample: Upsample | null;
  pcmToDsd: PcmToDsd | null;
  volumeMode: string;
}

export interface PlayerBackend {
  load(url: string, trackId: string, range: StreamRange): Promise<void>;
  play(): Promise<void>;
  pause(): Promise<void>;
  stop(): Promise<void>;
  seek(ms: number): Promise<void>;
  positionMs(): Promise<number | undefined>;
  durationMs(): number;
  isEnded(): boolean;
  listOutputs(): Promise<OutputInfo[]>;
  endpointInfo(): Promise<EndpointIdentity | undefined>;
  setOutput(choice: OutputChoice): Promise<void>;
  outputStatus(): OutputStatus | null;
  endpointFailure(): string | null;
  setVolume(value: number): Promise<void>;
  setDsp(enabled: boolean, chain: unknown, normalizationDb: number | null): Promise<void>;
  supportsDsp(): boolean;
  poll(): Promise<EndpointStatus | undefined>;
  releaseOutput?: () => Promise<void>;
  // Gapless: queues an item behind the one playing, and tells which item
  // the device renders now. Only the endpoint daemon has them.
  append?: (url: string, trackId: string, range: StreamRange) => Promise<void>;
  renderingItem?: () => string | null;
}

export const clamp01 = (value: number) => (Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0);

export function outputStatusOf(status: EndpointStatus): OutputStatus {
  return {
    outputMode: status.outputMode,
    dsd: status.outputDsd,
    arrival: status.outputFormat ?? status.actualFormat ?? null,
    degraded: status.outputDegraded ?? [],
    device: status.device,
    actualFormat: status.actualFormat,
    bitPerfect: status.bitPerfect,
    bitPerfectReason: status.bitPerfectReason,
    fallbackReason: status.fallbackReason,
    dspLatencyFrames: status.dspLatencyFrames,
    cadence: status.outputCadence,
    dsdBypass: status.dsdBypass ?? false,
    graphHeld: status.graphHeld ?? false,
    dacVolumeDb: status.hardwareVolumeDb ?? null,
    volumeMode: status.volumeMode ?? null,
    clippedFrames: clippedOf(status.levels),
    waitingForData: status.state === 'underrun',
  };
}

function clippedOf(levels: unknown): number {
  const n = (levels as { clippedFrames?: unknown } | null)?.clippedFrames;
  return typeof n === 'number' ? n : 0;
}

// A zone's DSP chain and its presets as the server stores and answers them.

export type NodeKind = 'gain' | 'eq' | 'balance' | 'limiter' | 'crossfeed';

export type BandKind = 'peak' | 'low_shelf' | 'high_shelf' | 'low_pass' | 'high_pass' | 'notch';

export type NormalizationMode = 'off' | 'track' | 'album';

export interface EqBand {
  kind: BandKind;
  freqHz: number;
  gainDb: number;
  q: number;
  enabled: boolean;
}

export interface DspParams {
  gainDb: number;
  bands: EqBand[];
  panDb: number;
  mono: boolean;
  thresholdDb: number;
  attackMs: number;
  releaseMs: number;
  crossfeedDb: number;
  crossfeedDelayMs: number;
}

export interface DspNode {
  kind: NodeKind;
  name: string;
  bypass: boolean;
  params: DspParams;
}

// A stored chain, as the preset list answers it.
export interface Preset {
  id: string;
  name: string;
  chain: DspNode[];
  createdAt?: string;
  updatedAt?: string;
}

export interface NormalizationSetting {
  mode: NormalizationMode;
  preAmpDb: number;
}

// GET and PUT /zones/{zone}/dsp.
export interface ZoneDspRecord {
  enabled: boolean;
  presetId?: string | null;
  chain: DspNode[];
  volume: number;
  normalization: NormalizationSetting;
}

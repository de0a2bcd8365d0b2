// An endpoint's output devices, and the output settings stored for them.

export interface AudioFormat {
  sampleFormat?: string;
  rate?: number;
  bits?: number;
  channels?: number;
}

// One output device the endpoint declares; its key is `api:name`.
export interface OutputInfo {
  name: string;
  description?: string;
  api: 'host' | 'native';
  driver?: string | null;
  isDefault?: boolean;
  openModes?: string[];
  dsdStrategies?: string[];
}

export interface Upsample {
  hz: number;
  filter: string;
}

export interface PcmToDsd {
  order: number;
  filter: string;
}

// A stored settings row; `device` empty is the row of defaults.
export interface StoredOutputRow {
  device: string;
  mode?: string | null;
  dsd?: string | null;
  upsample?: Upsample | null;
  dsdUpsample?: Upsample | null;
  pcmToDsd?: PcmToDsd | null;
  volumeMode?: string | null;
  label?: string | null;
  isActive?: boolean;
}

import type { OutputChoice, OutputStatus } from '../player/types';

// An endpoint status as the player sees it: nothing open unless given.
export const outputStatus = (over: Partial<OutputStatus> = {}): OutputStatus => ({
  outputMode: 'shared',
  dsd: null,
  arrival: null,
  degraded: [],
  device: null,
  actualFormat: null,
  bitPerfect: false,
  bitPerfectReason: null,
  fallbackReason: null,
  dspLatencyFrames: 0,
  cadence: null,
  dsdBypass: false,
  graphHeld: false,
  dacVolumeDb: null,
  volumeMode: null,
  waitingForData: false,
  ...over,
});

// A configure of a Windows device in shared mode unless given.
export const outputChoice = (over: Partial<OutputChoice> = {}): OutputChoice => ({
  output: 'Speakers',
  nativeOutput: '',
  mode: 'shared',
  dsd: 'pcm',
  upsample: null,
  dsdUpsample: null,
  pcmToDsd: null,
  volumeMode: 'software',
  ...over,
});

// What the now-playing screen reads of the endpoint's report. The polling,
// the peak hold and the scale are the meters' own.

import { levelsOf, spectrumOf as spectrumOfValue, type ChannelLevel, type Spectrum } from '../mixer/meters';
import type { EndpointStatus } from '../player/types';

export { useEndpointReport, usePeakHold } from '../mixer/useMeters';

// The output level of one channel (0 left, 1 right), when measured.
export function outputLevel(report: EndpointStatus | undefined, channel: number): Partial<ChannelLevel> | undefined {
  const level: unknown = levelsOf(report?.levels)?.post[channel];
  return level !== null && typeof level === 'object' ? (level as Partial<ChannelLevel>) : undefined;
}

export function spectrumOf(report: EndpointStatus | undefined): Spectrum | undefined {
  const spectrum = spectrumOfValue(report?.spectrum);
  return spectrum && spectrum.db.length > 0 ? spectrum : undefined;
}

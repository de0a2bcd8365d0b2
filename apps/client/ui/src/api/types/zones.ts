// Zones and endpoints as the server answers them.

import type { OutputInfo } from './outputs';

// A registered endpoint as the endpoint list answers it.
export interface EndpointView {
  id: string;
  name?: string | null;
  outputs?: OutputInfo[];
  lastSeenAt?: string | null;
}

export interface ZoneEndpoint {
  id: string;
  name?: string | null;
  state?: string | null;
  dsd?: string | null;
  outputs?: OutputInfo[];
  lastSeenAt?: string | null;
}

export interface Zone {
  id: string;
  name: string;
  kind: 'local' | 'network';
  endpoints?: ZoneEndpoint[];
}

export interface StoredQuality {
  mode?: string | null;
  format?: string | null;
  maxBitrate?: number | null;
  sampleRate?: number | null;
  updatedAt?: string | null;
}

import type { OutputInfo } from '../player/types';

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

type T = (key: string, values?: Record<string, string | number>) => string;

// A zone's name, marked when nothing would play its queue.
export function zoneLabel(zone: Zone, t: T): string {
  return (zone.endpoints?.length ?? 0) > 0 ? zone.name : `${zone.name} — ${t('zones.pickerNoOutput')}`;
}

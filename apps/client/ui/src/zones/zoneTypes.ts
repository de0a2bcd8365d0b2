import type { Zone } from '../api/types/zones';

type T = (key: string, values?: Record<string, string | number>) => string;

// A zone's name, marked when nothing would play its queue.
export function zoneLabel(zone: Zone, t: T): string {
  return (zone.endpoints?.length ?? 0) > 0 ? zone.name : `${zone.name} — ${t('zones.pickerNoOutput')}`;
}

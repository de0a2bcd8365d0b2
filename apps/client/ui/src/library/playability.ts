// Whether the selected zone can play a track, and if not, why.

import type { SystemInfo } from '../api/types/settings';
import type { StoredQuality, Zone } from '../api/types/zones';
import type { TrackFormat } from '../api/types/library';

export type Verdict = 'playable' | 'needsTranscode' | 'serverCannot' | 'needsNativeOutput';

export interface ZoneAbilities {
  // The zone quality's mode and transcode format.
  mode?: string | null;
  format?: string | null;
  // The server's lists; undefined while unknown.
  transcodeFormats?: string[];
  dsdModes?: string[];
  // The `dsd` way of the first endpoint of the zone that has one.
  dsdWay?: string | null;
  nativeDsdOutput: boolean;
}

export const VERDICT_CAPTION: Record<Exclude<Verdict, 'playable'>, string> = {
  needsTranscode: 'track.block.needsTranscode',
  serverCannot: 'track.block.serverCannot',
  needsNativeOutput: 'track.block.needsNativeOutput',
};

export function playability(format: TrackFormat | null | undefined, zone: ZoneAbilities): Verdict {
  const { transcodeFormats, dsdModes } = zone;
  if (format?.dsd === true && zone.dsdWay) {
    if (zone.dsdWay === 'native') return zone.nativeDsdOutput ? 'playable' : 'needsNativeOutput';
    return !dsdModes || dsdModes.includes(zone.dsdWay) ? 'playable' : 'serverCannot';
  }
  if (zone.mode === 'transcode' && zone.format) {
    return !transcodeFormats || transcodeFormats.includes(zone.format) ? 'playable' : 'serverCannot';
  }
  if (format?.decodable !== false || !transcodeFormats) return 'playable';
  return transcodeFormats.length > 0 ? 'needsTranscode' : 'serverCannot';
}

// Reads the abilities out of the zone list entry, its quality and the system
// information, whatever of them has arrived.
export function zoneAbilities(
  zone: Zone | undefined,
  quality: StoredQuality | undefined,
  system: Partial<SystemInfo> | undefined,
): ZoneAbilities {
  const endpoints = zone?.endpoints ?? [];
  return {
    mode: quality?.mode ?? null,
    format: quality?.format ?? null,
    transcodeFormats: system?.transcodeFormats,
    dsdModes: system?.dsdModes,
    dsdWay: endpoints.find((e) => e.dsd)?.dsd ?? null,
    nativeDsdOutput: endpoints.some((e) => e.outputs?.some((o) => o.dsdStrategies?.includes('native'))),
  };
}

// Whether the selected zone can play a track, and if not, why.

export type Verdict = 'playable' | 'needsTranscode' | 'serverCannot' | 'needsNativeOutput';

export interface TrackFormat {
  container?: string | null;
  dsd?: boolean | null;
  bitDepth?: number | null;
  sampleRate?: number | null;
  bitrateBps?: number | null;
  decodable?: boolean | null;
}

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
export function zoneAbilities(zone: unknown, quality: unknown, system: unknown): ZoneAbilities {
  const obj = (v: unknown) => (v !== null && typeof v === 'object' ? (v as Record<string, unknown>) : {});
  const list = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : undefined);
  const q = obj(quality);
  const s = obj(system);
  const endpoints = Array.isArray(obj(zone).endpoints) ? (obj(zone).endpoints as unknown[]) : [];
  const way = endpoints.map((e) => obj(e).dsd).find((d) => typeof d === 'string') as string | undefined;
  const native = endpoints.some((e) =>
    (Array.isArray(obj(e).outputs) ? (obj(e).outputs as unknown[]) : []).some((o) =>
      list(obj(o).dsdStrategies)?.includes('native'),
    ),
  );
  return {
    mode: typeof q.mode === 'string' ? q.mode : null,
    format: typeof q.format === 'string' ? q.format : null,
    transcodeFormats: list(s.transcodeFormats),
    dsdModes: list(s.dsdModes),
    dsdWay: way ?? null,
    nativeDsdOutput: native,
  };
}

// What each server event does in the UI: mark cached reads stale, hand radio
// changes to the radio player, or power the PC off.

import type { QueryClient } from '@tanstack/react-query';
import { staleLibraryAndSearch, staleRead, staleZonesAndEndpoints } from '../api/cache';
import { keys } from '../api/keys';
import { queueEchoes } from './echoes';
import type { ServerEvent } from './channel';

export interface RadioChange {
  zoneId: unknown;
  station: unknown;
}

type RadioListener = (change: RadioChange) => void;
const radioSet = new Set<RadioListener>();

export const radioListeners = {
  subscribe(listener: RadioListener): () => void {
    radioSet.add(listener);
    return () => {
      radioSet.delete(listener);
    };
  },
  notify(change: RadioChange): void {
    for (const listener of [...radioSet]) listener(change);
  },
};

export interface DispatchContext {
  cache: QueryClient;
  selectedZone: string;
  // Present in desktop mode only.
  powerOff?: () => void;
}

function member(payload: unknown, name: string): unknown {
  return payload !== null && typeof payload === 'object' ? (payload as Record<string, unknown>)[name] : undefined;
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' && value.length > 0 ? value : undefined;
}

export function dispatchEvent(event: ServerEvent, ctx: DispatchContext): void {
  const { cache } = ctx;
  const { payload } = event;
  switch (event.topic) {
    case 'scan.progress':
      if (member(payload, 'finished') === true) {
        // Null rather than removing the read: a mounted scan panel keeps
        // showing a removed read's last data.
        cache.setQueryData(keys.scanProgress(), null);
        void staleRead(cache, keys.activeJob());
        void cache.invalidateQueries({ queryKey: keys.scanJobsAll() });
        void staleRead(cache, keys.libraryPaths());
      } else {
        cache.setQueryData(keys.scanProgress(), payload);
      }
      return;
    case 'queue.updated':
    case 'playback.state.updated': {
      const zone = text(member(payload, 'zoneId'));
      // A run of additions already holds what its own events say.
      if (zone && !queueEchoes.absorb(event.topic, payload)) void staleRead(cache, keys.queue(zone));
      return;
    }
    case 'endpoint.updated':
    case 'zone.updated': {
      void staleZonesAndEndpoints(cache);
      const endpoint = event.topic === 'endpoint.updated' ? text(member(payload, 'endpointId')) : undefined;
      if (endpoint) void staleRead(cache, keys.endpointOutputs(endpoint));
      const zone = event.topic === 'zone.updated' ? text(member(payload, 'zoneId')) : undefined;
      if (zone) void staleRead(cache, keys.zoneDsp(zone));
      return;
    }
    case 'radio.updated':
      radioListeners.notify({ zoneId: member(payload, 'zoneId'), station: member(payload, 'station') ?? undefined });
      return;
    case 'power.off':
      if (member(payload, 'zoneId') === ctx.selectedZone && ctx.powerOff) ctx.powerOff();
      return;
    case 'fs.updated':
      void staleRead(cache, keys.fsRoots());
      return;
    default:
      // library.updated, and any topic this UI does not know yet
      void staleLibraryAndSearch(cache);
  }
}

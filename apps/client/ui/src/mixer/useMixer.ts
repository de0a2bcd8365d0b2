// React access to the page's mixer store and its server synchronisation.

import { useQuery, useQueryClient } from '@tanstack/react-query';
import { createContext, useContext, useEffect, useState, useSyncExternalStore } from 'react';
import { changes, reads } from '../api/calls';
import { mixerStore, type MixerState, type MixerStore } from './mixerStore';
import { ZoneDspSaver } from './zoneDspSync';

export const MixerStoreContext = createContext<MixerStore>(mixerStore);

export function useMixerStore(): MixerStore {
  return useContext(MixerStoreContext);
}

export function useMixer(): MixerState & { store: MixerStore } {
  const store = useMixerStore();
  const state = useSyncExternalStore(store.subscribe, store.getState, store.getState);
  return { ...state, store };
}

// Runs inside the player for the selected zone.
export function useZoneDspSync(zone: string, enabled = true) {
  const store = useMixerStore();
  const cache = useQueryClient();
  const [saver] = useState(() => new ZoneDspSaver(store, (z, request) => changes.setZoneDsp(cache, z, request)));
  useEffect(() => saver.start(), [saver]);

  // Declared before the read's effect: the zone change comes first, so the
  // new zone's record is always taken.
  useEffect(() => {
    saver.selectZone(zone);
  }, [saver, zone]);

  const record = useQuery({ ...reads.zoneDsp(zone), enabled });
  const data = record.data;
  useEffect(() => {
    if (data) store.hydrate(data);
  }, [store, data]);
}

// The zone this window controls: read once from storage at page start,
// then kept in memory; every change is stored and announced.

import { useSyncExternalStore } from 'react';
import { storage } from '../storage';

export const LOCAL_ZONE = 'local';

type Listener = () => void;

function createSelectedZone(initial: () => string) {
  let current: string | undefined;
  const listeners = new Set<Listener>();
  const get = () => {
    if (current === undefined) current = initial();
    return current;
  };
  return {
    get,
    set(zone: string) {
      if (zone === get()) return;
      current = zone;
      storage.setZone(zone);
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener: Listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    // Tests start each case from storage again.
    reset() {
      current = undefined;
    },
  };
}

export const selectedZone = createSelectedZone(() => storage.zone() || LOCAL_ZONE);

export function useSelectedZone(): string {
  return useSyncExternalStore(selectedZone.subscribe, selectedZone.get, selectedZone.get);
}

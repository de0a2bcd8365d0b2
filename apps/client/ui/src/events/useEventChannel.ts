import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { staleEverything } from '../api/cache';
import { connectEvents, type ChannelEnv, type ChannelStatus } from './channel';
import { dispatchEvent } from './dispatch';

// Owns the one event channel of the signed-in tree. A new selected zone
// closes the channel and opens another at once. After the channel comes back
// from `retrying`, every cached read is marked stale: the server keeps no
// history, so events of the gap are lost.
export function useEventChannel(options: {
  enabled: boolean;
  selectedZone: string;
  powerOff?: () => void;
  env?: ChannelEnv;
}): ChannelStatus {
  const { enabled, selectedZone, powerOff, env } = options;
  const cache = useQueryClient();
  const [status, setStatus] = useState<ChannelStatus>('offline');
  const last = useRef<ChannelStatus>('offline');

  useEffect(() => {
    if (!enabled) {
      last.current = 'offline';
      setStatus('offline');
      return;
    }
    const dispose = connectEvents(
      (event) => dispatchEvent(event, { cache, selectedZone, powerOff }),
      (next) => {
        if (next === 'open' && last.current === 'retrying') void staleEverything(cache);
        last.current = next;
        setStatus(next);
      },
      env,
    );
    return () => {
      dispose();
      last.current = 'offline';
      setStatus('offline');
    };
  }, [enabled, selectedZone, powerOff, env, cache]);

  return status;
}

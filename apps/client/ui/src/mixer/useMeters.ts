// The endpoint's measurements as the meters read them: one poll loop per
// consumer, and one held peak per meter.

import { useEffect, useRef, useState } from 'react';
import type { EndpointStatus, PlayerBackend } from '../player/types';
import { HOLD_START, HOLD_STEP_MS, holdStep, REPORT_EVERY_MS, type HoldState } from './meters';

type Reporter = Pick<PlayerBackend, 'poll' | 'supportsDsp'>;

// Polls at once and every 66 ms while active; nothing in browser mode.
export function useEndpointReport(backend: Reporter | null | undefined, active: boolean): EndpointStatus | undefined {
  const [report, setReport] = useState<EndpointStatus | undefined>(undefined);
  const polling = Boolean(backend && active && backend.supportsDsp());
  useEffect(() => {
    if (!polling || !backend) {
      setReport(undefined);
      return;
    }
    let live = true;
    let running = false;
    // One poll at a time: the client runs requests one after another, and a
    // failed poll keeps the last report.
    const once = () => {
      if (running) return;
      running = true;
      backend
        .poll()
        .then(
          (status) => {
            if (live && status) setReport(status);
          },
          () => undefined,
        )
        .finally(() => {
          running = false;
        });
    };
    once();
    const timer = setInterval(once, REPORT_EVERY_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [backend, polling]);
  return polling ? report : undefined;
}

// The held value of one meter; `epoch` restarts it at the floor.
export function usePeakHold(peakDb: number | null | undefined, epoch = 0): number {
  const peak = useRef(peakDb);
  peak.current = peakDb;
  const [state, setState] = useState<HoldState>(HOLD_START);
  useEffect(() => {
    setState(HOLD_START);
    const timer = setInterval(() => setState((s) => holdStep(s, peak.current)), HOLD_STEP_MS);
    return () => clearInterval(timer);
  }, [epoch]);
  return state.held;
}

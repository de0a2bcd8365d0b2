// The hand-over between the zone player and the radio player: one of them
// sounds at a time. Starting a station pauses a playing zone and frees the
// local output first; the zone turning to playing (from any client) stops
// the station; radio events for this window's zone start or stop it.

import { useCallback, useEffect, useRef, useState } from 'react';
import { radioListeners, type RadioChange } from '../events/dispatch';
import type { PlayStatus } from '../api/types/queue';
import { radioPlayer } from './radioPlayer';
import type { Station } from '../api/types/radio';

export interface RadioControl {
  play(station: Station): Promise<void> | void;
  stop(): void;
}

export interface HandoverDeps {
  radio: RadioControl;
  status: () => PlayStatus;
  zone: () => string;
  // The zone's `pause` command; a failure does not keep the station silent.
  pauseZone: () => Promise<unknown>;
  // Frees the local output device (desktop mode only; absent otherwise).
  releaseOutput?: () => Promise<unknown>;
}

// A station as an event carries it: outside input, taken only when it names
// a station.
export function stationOf(value: unknown): Station | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  if (typeof v.stationUuid !== 'string' || v.stationUuid === '') return null;
  const text = (x: unknown) => (typeof x === 'string' ? x : null);
  return {
    stationUuid: v.stationUuid,
    name: text(v.name) ?? '',
    favicon: text(v.favicon),
    codec: text(v.codec),
    bitrate: typeof v.bitrate === 'number' && Number.isFinite(v.bitrate) ? v.bitrate : null,
  };
}

export class RadioHandover {
  private lastStatus: PlayStatus | null = null;

  constructor(private readonly deps: HandoverDeps) {}

  async playRadio(station: Station): Promise<void> {
    if (this.deps.status() === 'playing') await this.deps.pauseZone().catch(() => undefined);
    await this.deps.releaseOutput?.().catch(() => undefined);
    await this.deps.radio.play(station);
  }

  // Called with the zone's status on every view the player sees.
  observe(status: PlayStatus): void {
    const previous = this.lastStatus;
    this.lastStatus = status;
    if (status === 'playing' && previous !== 'playing') this.deps.radio.stop();
  }

  onRadioEvent(change: RadioChange): void {
    if (change.zoneId !== this.deps.zone()) return;
    const station = stationOf(change.station);
    if (station) void this.playRadio(station);
    else this.deps.radio.stop();
  }
}

// The player's side of the hand-over, for PlayerProvider: `ready` is false
// until the zone's view has been read, so a cold start stops nothing.
export function useRadioHandover(deps: Omit<HandoverDeps, 'radio'>, status: PlayStatus, ready: boolean, radio: RadioControl = radioPlayer) {
  const depsRef = useRef(deps);
  depsRef.current = deps;
  const [handover] = useState(
    () =>
      new RadioHandover({
        radio,
        status: () => depsRef.current.status(),
        zone: () => depsRef.current.zone(),
        pauseZone: () => depsRef.current.pauseZone(),
        releaseOutput: () => depsRef.current.releaseOutput?.() ?? Promise.resolve(),
      }),
  );
  useEffect(() => {
    if (ready) handover.observe(status);
  }, [handover, status, ready]);
  useEffect(() => radioListeners.subscribe((change) => handover.onRadioEvent(change)), [handover]);
  return useCallback((station: Station) => handover.playRadio(station), [handover]);
}

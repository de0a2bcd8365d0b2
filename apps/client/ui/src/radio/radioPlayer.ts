// The page's internet-radio player: one audio element of its own, fed by the
// server's stream proxy, reused for every station. Screens subscribe to its
// state; the zone player hands over to it (see handover.ts).

import { useSyncExternalStore } from 'react';
import { ApiError, firstRefusal } from '../api/client';
import { mediaTokens } from '../session/mediaTokenCache';
import { onSignOut } from '../session/signOutHooks';
import { clamp01 } from '../player/types';
import type { Station } from '../api/types/radio';

export interface RadioState {
  station: Station | null;
  playing: boolean;
  loading: boolean;
  error: string;
  // Why the server would not stream the station, when it said so.
  refusal: ApiError | null;
  volume: number;
}

export const RADIO_IDLE: RadioState = { station: null, playing: false, loading: false, error: '', refusal: null, volume: 1 };

export interface RadioDeps {
  // The proxy address of a station with a freshly issued media token;
  // nothing when no server is set. A token that cannot be issued rejects.
  radioUrl: (stationUuid: string) => Promise<string | undefined>;
  createAudio: () => HTMLAudioElement;
  // After a failed stream: asks the proxy once more and gives its refusal,
  // or nothing when it would stream now or cannot be asked.
  refusal?: (stationUuid: string) => Promise<ApiError | null>;
}

export class RadioPlayer {
  private state: RadioState = RADIO_IDLE;
  private audio: HTMLAudioElement | null = null;
  // Every play, pause and stop counts; a start whose number is no longer
  // the latest stops once its address arrives, so the last choice wins.
  private starts = 0;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: RadioDeps) {}

  snapshot = (): RadioState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getStation(): Station | null {
    return this.state.station;
  }

  element(): HTMLAudioElement | null {
    return this.audio;
  }

  async play(station: Station): Promise<void> {
    const mine = ++this.starts;
    this.set({ station, loading: true, playing: false, error: '', refusal: null });
    let url: string | undefined;
    try {
      url = await this.deps.radioUrl(station.stationUuid);
    } catch {
      // No token: the start stays unfinished until the next command.
      return;
    }
    if (mine !== this.starts) return;
    if (!url) {
      this.set({ loading: false, error: 'radio.error.noServer' });
      return;
    }
    const audio = this.ensureAudio();
    audio.src = url;
    audio.load();
    try {
      await audio.play();
    } catch {
      if (mine !== this.starts) return;
      if (!audio.paused) this.set({ playing: true, loading: false });
      else this.set({ playing: false, loading: false });
    }
  }

  pause(): void {
    this.starts += 1;
    this.audio?.pause();
  }

  resume(): void {
    // A fresh address (and token): a paused station is never continued from
    // the element's stale buffer.
    if (this.state.station) void this.play(this.state.station);
  }

  toggle(): void {
    if (this.state.playing) this.pause();
    else this.resume();
  }

  stop(): void {
    this.starts += 1;
    const audio = this.audio;
    if (audio) {
      audio.pause();
      // Dropping the source and reloading closes the proxy connection.
      audio.removeAttribute('src');
      audio.load();
    }
    this.state = RADIO_IDLE;
    this.emit();
  }

  setVolume(value: number): void {
    const volume = clamp01(value);
    if (this.audio) this.audio.volume = volume;
    this.set({ volume });
  }

  private ensureAudio(): HTMLAudioElement {
    if (this.audio) return this.audio;
    const audio = this.deps.createAudio();
    audio.preload = 'none';
    audio.volume = this.state.volume;
    audio.addEventListener('playing', () => this.set({ playing: true, loading: false, error: '' }));
    audio.addEventListener('waiting', () => this.set({ loading: true }));
    audio.addEventListener('pause', () => this.set({ playing: false }));
    audio.addEventListener('error', () => {
      // The reload of a stop fires an error for the removed source.
      const station = this.state.station;
      if (!station) return;
      this.set({ playing: false, loading: false, error: 'radio.error.stream' });
      const mine = this.starts;
      void this.deps
        .refusal?.(station.stationUuid)
        .catch(() => null)
        .then((refusal) => {
          if (refusal && mine === this.starts && this.state.station === station) this.set({ refusal });
        });
    });
    this.audio = audio;
    return audio;
  }

  private set(change: Partial<RadioState>): void {
    this.state = { ...this.state, ...change };
    this.emit();
  }

  private emit(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

// In the page (hidden), so that it can be inspected like the zone player's.
function pageAudio(): HTMLAudioElement {
  const audio = new Audio();
  audio.hidden = true;
  audio.dataset.player = 'radio';
  document.body.appendChild(audio);
  return audio;
}

export const radioPlayer = new RadioPlayer({
  radioUrl: (stationUuid) => mediaTokens.radioUrl(stationUuid, true),
  createAudio: pageAudio,
  refusal: async (stationUuid) => {
    const url = await mediaTokens.radioUrl(stationUuid, true);
    return url ? firstRefusal(url) : null;
  },
});
onSignOut('radio', () => radioPlayer.stop());

export function useRadioPlayer(player: RadioPlayer = radioPlayer): RadioState {
  return useSyncExternalStore(player.subscribe, player.snapshot, player.snapshot);
}

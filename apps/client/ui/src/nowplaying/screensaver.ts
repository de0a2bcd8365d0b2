// The screensaver: the now-playing screen opening by itself when playback
// starts. Its flag has a small store of its own so that the settings card
// and the app shell see a change at once.

import { useSyncExternalStore } from 'react';
import { storage } from '../storage';

const listeners = new Set<() => void>();

export const screensaverFlag = {
  get: (): boolean => storage.screensaverAuto(),
  set(on: boolean): void {
    storage.setScreensaverAuto(on);
    for (const listener of [...listeners]) listener();
  },
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  },
};

export function useScreensaverAuto(): boolean {
  return useSyncExternalStore(screensaverFlag.subscribe, screensaverFlag.get, screensaverFlag.get);
}

// Compares each check's playing state with the previous one: only a turn to
// playing opens the screen, so a screen closed while music plays stays
// closed until the next start. Only where the levels can move (`levelsMove`,
// the desktop window): in a browser the screen would cover the page with an
// empty ladder, and its cover button still opens it there.
export class AutoOpen {
  private wasPlaying = false;

  check(playing: boolean, flagOn: boolean, levelsMove = true): boolean {
    const started = playing && !this.wasPlaying;
    this.wasPlaying = playing;
    return started && flagOn && levelsMove;
  }
}

// The screensaver: the now-playing screen opening by itself when playback
// starts, and after a while of no input while music plays. Its flag has a small store of its own so that the settings card
// and the app shell see a change at once.

import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import { storage } from '../storage';

// How long nothing is touched while music plays before the screen opens.
export const SCREENSAVER_IDLE_MS = 2 * 60_000;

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
// closed until the next start or the idle time. Only where the levels can
// move (`levelsMove`, the desktop window): in a browser the screen would
// cover the page at once with an empty ladder; there it waits for the idle
// time, and its cover button still opens it.
export class AutoOpen {
  private wasPlaying = false;

  check(playing: boolean, flagOn: boolean, levelsMove = true): boolean {
    const started = playing && !this.wasPlaying;
    this.wasPlaying = playing;
    return started && flagOn && levelsMove;
  }
}

// What counts as the user doing something.
const ACTIVITY = ['pointermove', 'pointerdown', 'keydown', 'wheel', 'touchstart'] as const;

// Calls `onIdle` once nothing was touched for `ms` while `armed`; any input
// starts the wait again, and so does arming.
function useIdle(armed: boolean, ms: number, onIdle: () => void) {
  useEffect(() => {
    if (!armed) return;
    let timer = setTimeout(onIdle, ms);
    const touched = () => {
      clearTimeout(timer);
      timer = setTimeout(onIdle, ms);
    };
    for (const type of ACTIVITY) window.addEventListener(type, touched, { capture: true, passive: true });
    return () => {
      clearTimeout(timer);
      for (const type of ACTIVITY) window.removeEventListener(type, touched, { capture: true });
    };
  }, [armed, ms, onIdle]);
}

// The now-playing screen's open state: opened by the player bar's cover and,
// while the screensaver flag is on, whenever the zone starts playing where the
// levels move, and anywhere once nothing was touched for the idle time while
// it plays. A track that `failed` to start opens nothing by itself, and a
// screen that opened by itself closes when it fails, so the player bar's
// error line stays in view.
export function useNowPlayingScreen(playing: boolean, levelsMove: boolean, failed = false): [boolean, () => void, () => void] {
  const [open, setOpen] = useState<false | 'auto' | 'asked'>(false);
  const [auto] = useState(() => new AutoOpen());
  const flag = useScreensaverAuto();
  const sounding = playing && !failed;
  useEffect(() => {
    if (auto.check(sounding, flag, levelsMove)) setOpen((was) => was || 'auto');
  }, [auto, sounding, flag, levelsMove]);
  useEffect(() => {
    if (failed) setOpen((was) => (was === 'auto' ? false : was));
  }, [failed]);
  const opened = useCallback(() => setOpen((was) => was || 'auto'), []);
  useIdle(flag && sounding && !open, SCREENSAVER_IDLE_MS, opened);
  return [open !== false, useCallback(() => setOpen('asked'), []), useCallback(() => setOpen(false), [])];
}

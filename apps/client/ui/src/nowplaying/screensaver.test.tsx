import { act, fireEvent, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { screensaverFlag, SCREENSAVER_IDLE_MS, useNowPlayingScreen } from './screensaver';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// The shell's now-playing state over a playing state and whether the levels
// move; `wait` lets time pass, `touch` is the user doing something.
function screen(initial: { playing: boolean; levelsMove: boolean }) {
  const hook = renderHook((p: { playing: boolean; levelsMove: boolean }) => useNowPlayingScreen(p.playing, p.levelsMove), {
    initialProps: initial,
  });
  return {
    open: () => hook.result.current[0],
    close: () => act(() => hook.result.current[2]()),
    set: (p: { playing: boolean; levelsMove: boolean }) => hook.rerender(p),
    wait: (ms: number) => act(() => void vi.advanceTimersByTime(ms)),
  };
}

describe('the screensaver after the idle time', () => {
  it.each([
    { name: 'in a browser while playing', levelsMove: false },
    { name: 'in the desktop window after the screen was closed', levelsMove: true },
  ])('opens $name once nothing was touched for the idle time', ({ levelsMove }) => {
    const s = screen({ playing: false, levelsMove });
    s.set({ playing: true, levelsMove });
    if (s.open()) s.close();
    s.wait(SCREENSAVER_IDLE_MS - 1000);
    expect(s.open()).toBe(false);
    s.wait(1000);
    expect(s.open()).toBe(true);
  });

  it.each(['pointermove', 'pointerdown', 'keydown', 'wheel', 'touchstart'])('a %s starts the wait again', (type) => {
    const s = screen({ playing: true, levelsMove: false });
    s.wait(SCREENSAVER_IDLE_MS - 1000);
    act(() => void fireEvent(window, new Event(type)));
    s.wait(SCREENSAVER_IDLE_MS - 1000);
    expect(s.open()).toBe(false);
    s.wait(1000);
    expect(s.open()).toBe(true);
  });

  it('stays closed while nothing plays, and waits anew from the next start', () => {
    const s = screen({ playing: false, levelsMove: false });
    s.wait(SCREENSAVER_IDLE_MS * 2);
    expect(s.open()).toBe(false);
    s.set({ playing: true, levelsMove: false });
    s.wait(SCREENSAVER_IDLE_MS - 1000);
    s.set({ playing: false, levelsMove: false });
    s.wait(SCREENSAVER_IDLE_MS);
    expect(s.open()).toBe(false);
  });

  it('stays closed with the flag off', () => {
    screensaverFlag.set(false);
    const s = screen({ playing: true, levelsMove: false });
    s.wait(SCREENSAVER_IDLE_MS * 2);
    expect(s.open()).toBe(false);
  });

  it('opens again after the idle time once closed while the music goes on', () => {
    const s = screen({ playing: true, levelsMove: false });
    s.wait(SCREENSAVER_IDLE_MS);
    expect(s.open()).toBe(true);
    s.close();
    s.wait(SCREENSAVER_IDLE_MS - 1000);
    expect(s.open()).toBe(false);
    s.wait(1000);
    expect(s.open()).toBe(true);
  });
});

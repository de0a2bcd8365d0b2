import { act, fireEvent, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { screensaverFlag, SCREENSAVER_IDLE_MS, useNowPlayingScreen } from './screensaver';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// The shell's now-playing state over a playing state and whether the levels
// move; `wait` lets time pass, `touch` is the user doing something.
type Shown = { playing: boolean; levelsMove: boolean; failed?: boolean };
function screen(initial: Shown) {
  const hook = renderHook((p: Shown) => useNowPlayingScreen(p.playing, p.levelsMove, p.failed ?? false), {
    initialProps: initial,
  });
  return {
    open: () => hook.result.current[0],
    show: () => act(() => hook.result.current[1]()),
    close: () => act(() => hook.result.current[2]()),
    set: (p: Shown) => hook.rerender(p),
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

// A track that did not start leaves its error line in view.
describe('the screensaver over a track that did not start', () => {
  it.each([
    { name: 'in a browser', levelsMove: false },
    { name: 'in the desktop window', levelsMove: true },
  ])('does not open by itself $name', ({ levelsMove }) => {
    const s = screen({ playing: false, levelsMove });
    s.set({ playing: true, levelsMove, failed: true });
    expect(s.open()).toBe(false);
    s.wait(SCREENSAVER_IDLE_MS * 2);
    expect(s.open()).toBe(false);
  });

  it('closes a screen it opened itself when the track fails after the start', () => {
    const s = screen({ playing: false, levelsMove: true });
    s.set({ playing: true, levelsMove: true });
    expect(s.open()).toBe(true);
    s.set({ playing: true, levelsMove: true, failed: true });
    expect(s.open()).toBe(false);
  });

  it('keeps a screen the listener opened', () => {
    const s = screen({ playing: true, levelsMove: false });
    s.show();
    s.set({ playing: true, levelsMove: false, failed: true });
    expect(s.open()).toBe(true);
  });
});

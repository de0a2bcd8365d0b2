import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IDLE_STATUS } from '../player/desktopBackend';
import type { EndpointStatus } from '../player/types';
import { useEndpointReport, usePeakHold } from './useMeters';

function reporter(dsp = true) {
  let n = 0;
  return {
    polls: () => n,
    supportsDsp: () => dsp,
    poll: vi.fn(async (): Promise<EndpointStatus> => {
      n += 1;
      if (n === 3) throw new Error('endpoint gone');
      return { ...IDLE_STATUS, dspLatencyFrames: n };
    }),
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('endpoint reports', () => {
  it('asks again only once the last answer came: a slow endpoint is never asked twice at once', async () => {
    let answer: ((status: EndpointStatus) => void) | undefined;
    const backend = {
      supportsDsp: () => true,
      poll: vi.fn(() => new Promise<EndpointStatus>((resolve) => (answer = resolve))),
    };
    const { result } = renderHook(() => useEndpointReport(backend, true));
    await act(async () => vi.advanceTimersByTime(66 * 5));
    expect(backend.poll).toHaveBeenCalledTimes(1);
    await act(async () => answer!({ ...IDLE_STATUS, dspLatencyFrames: 7 }));
    expect(result.current?.dspLatencyFrames).toBe(7);
    await act(async () => vi.advanceTimersByTime(66));
    expect(backend.poll).toHaveBeenCalledTimes(2);
  });

  it('polls at once and every 66 ms while active, keeps the last answer over a failure, and stops', async () => {
    const backend = reporter();
    const { result, rerender } = renderHook(({ active }) => useEndpointReport(backend, active), {
      initialProps: { active: true },
    });
    await act(async () => undefined);
    expect(backend.polls()).toBe(1);
    expect(result.current?.dspLatencyFrames).toBe(1);
    await act(async () => vi.advanceTimersByTime(66));
    await act(async () => vi.advanceTimersByTime(66));
    expect(backend.polls()).toBe(3);
    expect(result.current?.dspLatencyFrames).toBe(2);
    rerender({ active: false });
    expect(result.current).toBeUndefined();
    await act(async () => vi.advanceTimersByTime(1000));
    expect(backend.polls()).toBe(3);
  });

  it('never polls a backend without DSP', async () => {
    const backend = reporter(false);
    const { result } = renderHook(() => useEndpointReport(backend, true));
    await act(async () => vi.advanceTimersByTime(500));
    expect(backend.polls()).toBe(0);
    expect(result.current).toBeUndefined();
  });
});

describe('usePeakHold', () => {
  it('steps every 50 ms and restarts at the floor on a new epoch', async () => {
    const { result, rerender } = renderHook(({ peak, epoch }) => usePeakHold(peak, epoch), {
      initialProps: { peak: -3 as number | undefined, epoch: 0 },
    });
    expect(result.current).toBe(-60);
    await act(async () => vi.advanceTimersByTime(50));
    expect(result.current).toBe(-3);
    rerender({ peak: undefined, epoch: 0 });
    await act(async () => vi.advanceTimersByTime(200));
    expect(result.current).toBe(-4.5);
    rerender({ peak: undefined, epoch: 1 });
    expect(result.current).toBe(-60);
  });
});

import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { Fader, Knob } from './controls';
import { RANGES } from './dsp';

describe('the knob', () => {
  it.each([
    ['ArrowUp adds a step', { key: 'ArrowUp' }, -2.5],
    ['ArrowLeft takes one away', { key: 'ArrowLeft' }, -3.5],
    ['PageUp moves ten steps', { key: 'PageUp' }, 2],
    ['PageDown stops at the minimum', { key: 'PageDown' }, -8],
    ['Home sets the minimum', { key: 'Home' }, -24],
    ['End sets the maximum', { key: 'End' }, 12],
  ])('%s', (_name, key, expected) => {
    const change = vi.fn();
    render(<Knob label="Gain" value={-3} range={RANGES.gainDb} format={String} onChange={change} />);
    fireEvent.keyDown(screen.getByRole('slider', { name: 'Gain' }), key);
    expect(change).toHaveBeenCalledWith(expected);
  });

  it('resets on double-click, steps on the wheel and ignores input when disabled', () => {
    const change = vi.fn();
    const { rerender } = render(<Knob label="Q" value={3} range={RANGES.q} format={String} onChange={change} />);
    const knob = screen.getByRole('slider', { name: 'Q' });
    fireEvent.doubleClick(knob);
    fireEvent.wheel(knob, { deltaY: -10 });
    expect(change.mock.calls).toEqual([[1], [3.05]]);
    rerender(<Knob label="Q" value={3} range={RANGES.q} format={String} onChange={change} disabled />);
    fireEvent.keyDown(knob, { key: 'ArrowUp' });
    expect(change).toHaveBeenCalledTimes(2);
  });

  it('follows a vertical drag on its log scale, six times finer with Shift', () => {
    const change = vi.fn();
    render(<Knob label="Frequency" value={20} range={RANGES.freqHz} format={String} onChange={change} />);
    const knob = screen.getByRole('slider', { name: 'Frequency' });
    fireEvent.pointerDown(knob, { clientY: 300, pointerId: 1 });
    fireEvent.pointerMove(knob, { clientY: 215, pointerId: 1 });
    fireEvent.pointerMove(knob, { clientY: 130, pointerId: 1, shiftKey: true });
    fireEvent.pointerUp(knob, { pointerId: 1 });
    fireEvent.pointerMove(knob, { clientY: 0, pointerId: 1 });
    // Half the travel of 20..20000 Hz is their geometric mean; 170 px of
    // Shift-drag is a sixth of the travel.
    expect(change.mock.calls).toEqual([[632], [Math.round(20 * 1000 ** (1 / 6))]]);
  });
});

describe('the fader', () => {
  it('steps by its key step, ten times with Shift, and holds still when disabled', () => {
    const change = vi.fn();
    const { rerender } = render(<Fader label="Master" travel={0.5} ticks={[]} readout="" onChange={change} />);
    const fader = screen.getByRole('slider', { name: 'Master' });
    fireEvent.keyDown(fader, { key: 'ArrowUp' });
    fireEvent.keyDown(fader, { key: 'ArrowDown', shiftKey: true });
    expect(change.mock.calls.map(([v]) => Number(v.toFixed(6)))).toEqual([0.51, 0.4]);
    rerender(<Fader label="Master" travel={0.5} ticks={[]} readout="" onChange={change} disabled />);
    fireEvent.keyDown(fader, { key: 'ArrowUp' });
    fireEvent.pointerDown(fader, { clientY: 10, pointerId: 1 });
    expect(change).toHaveBeenCalledTimes(2);
  });
});

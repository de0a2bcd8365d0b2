import { fireEvent, render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import type { EqBand } from '../api/types/dsp';
import { EqGraph } from './EqGraph';

const bands: EqBand[] = [
  { kind: 'peak', freqHz: 1000, gainDb: 0, q: 1, enabled: true },
  { kind: 'peak', freqHz: 100, gainDb: 3, q: 1, enabled: false },
];

// The graph drawn 1:1: 720 × 280 with the plot from x 30 to 720 and y 0 to 258.
function draw(readOnly = false) {
  const onBand = vi.fn();
  const onSelect = vi.fn();
  const onAdd = vi.fn();
  const view = render(
    <I18nProvider>
      <EqGraph bands={bands} rate={48000} readOnly={readOnly} onBand={onBand} onSelect={onSelect} onAdd={onAdd} />
    </I18nProvider>,
  );
  const svg = view.container.querySelector('svg')!;
  svg.getBoundingClientRect = () => ({ left: 0, top: 0, width: 720, height: 280, right: 720, bottom: 280, x: 0, y: 0, toJSON: () => ({}) });
  const point = (n: number) => view.container.querySelector(`g[data-band="${n}"]`)!;
  return { svg, point, onBand, onSelect, onAdd };
}

const at = (fx: number, fy: number) => ({ clientX: 30 + fx * 690, clientY: fy * 258, pointerId: 1 });

describe('the equaliser graph', () => {
  it.each([
    ['the middle of the plot', at(0.5, 0.5), {}, { freqHz: 632, gainDb: 0 }],
    ['a quarter down', at(0, 0.25), {}, { freqHz: 20, gainDb: 12 }],
    ['above the top edge: +24 dB, past the band range', { clientX: 900, clientY: -40, pointerId: 1 }, {}, { freqHz: 20000, gainDb: 24 }],
    ['with Alt the middle sets Q', at(0.5, 0.9), { altKey: true }, { q: 1.0954 }],
    ['with Alt the right edge sets the largest Q', at(1, 0.9), { altKey: true }, { q: 12 }],
  ])('dragging a band to %s', (_name, where, keys, expected) => {
    const g = draw();
    fireEvent.pointerDown(g.point(2), at(0.33, 0.5));
    fireEvent.pointerMove(g.svg, { ...where, ...keys });
    expect(g.onSelect).toHaveBeenCalledWith(1);
    expect(g.onBand).toHaveBeenLastCalledWith(1, expected);
  });

  it('stops following the pointer once released, and adds a band on double-click', () => {
    const g = draw();
    fireEvent.pointerDown(g.point(1), at(0.5, 0.5));
    fireEvent.pointerUp(g.svg, at(0.5, 0.5));
    fireEvent.pointerMove(g.svg, at(0.9, 0.1));
    expect(g.onBand).not.toHaveBeenCalled();
    fireEvent.doubleClick(g.svg, at(1 / 3, 0.5));
    expect(g.onAdd).toHaveBeenCalledWith(200);
  });

  it('takes no input when read-only', () => {
    const g = draw(true);
    fireEvent.pointerDown(g.point(1), at(0.5, 0.5));
    fireEvent.pointerMove(g.svg, at(0.9, 0.1));
    fireEvent.doubleClick(g.svg, at(0.5, 0.5));
    expect([g.onBand, g.onSelect, g.onAdd].map((f) => f.mock.calls.length)).toEqual([0, 0, 0]);
  });
});

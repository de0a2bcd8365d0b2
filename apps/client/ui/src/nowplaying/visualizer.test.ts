import { describe, expect, it } from 'vitest';
import { holdStep, HOLD_START, type HoldState } from '../mixer/meters';
import { AutoOpen } from './screensaver';
import {
  auroraPoints,
  cellClass,
  curveColours,
  duneLayers,
  heldCell,
  ladderDb,
  ladderFraction,
  litCells,
  markerShown,
  meterFraction,
  mixColours,
  rainbowHue,
  scalePosition,
  smoothPath,
  stepMarkers,
} from './visualizer';

describe('level ladder', () => {
  it.each([
    { db: 0, fraction: 0.84, lit: 27 },
    { db: -60, fraction: 0, lit: 0 },
    { db: -80, fraction: 0, lit: 0 },
    { db: Number.NaN, fraction: 0, lit: 0 },
    { db: 4, fraction: 1, lit: 32 },
    { db: 12, fraction: 1, lit: 32 },
    { db: -36, fraction: 0.25, lit: 8 },
    { db: -4.5, fraction: 0.715, lit: 23 },
    { db: 1, fraction: 0.885, lit: 29 },
  ])('$db dB stands at $fraction and lights $lit cells', ({ db, fraction, lit }) => {
    expect(ladderFraction(db)).toBeCloseTo(fraction, 9);
    expect(litCells(db)).toBe(lit);
  });

  it('a peak exactly on a cell top lights that cell and no more', () => {
    // −48 dB sits at 0.10; 0.40 at −24 is 12.8 cells, so −24 lights 13.
    expect(litCells(ladderDb(8 / 32))).toBe(8);
    expect(litCells(-24)).toBe(13);
  });

  it('the inverse meets the table at its points', () => {
    for (const db of [-60, -48, -24, -12, -6, -3, 0, 2, 4]) expect(ladderDb(ladderFraction(db))).toBeCloseTo(db, 9);
  });

  it('cells take the level class of the value they stand for', () => {
    // Cell 24 stands for 25/32 (about −1.96 dB), cell 25 for 26/32 (about
    // −0.92 dB), cell 26 for 27/32, just above 0 dB.
    const classes = Array.from({ length: 32 }, (_, k) => cellClass(k));
    expect(classes.slice(0, 25)).toEqual(Array(25).fill('ok'));
    expect(classes[25]).toBe('warning');
    expect(classes.slice(26)).toEqual(Array(6).fill('risk'));
  });

  it.each([
    { lit: 10, held: -3, want: 23 },
    { lit: 24, held: -3, want: null },
    { lit: 0, held: -60, want: null },
    { lit: 5, held: 4, want: 31 },
  ])('held value $held above $lit lit cells marks $want', ({ lit, held, want }) => {
    expect(heldCell(lit, held)).toBe(want);
  });

  it('the scale sits half a cell below each point, never below 0', () => {
    expect(scalePosition(0)).toBeCloseTo(0.84 - 0.5 / 32, 9);
    expect(scalePosition(-48)).toBeCloseTo(0.1 - 0.5 / 32, 9);
    expect(scalePosition(-60)).toBe(0);
  });

  it('the peak hold keeps a new high three steps, then falls 1.5 dB a step to the current peak', () => {
    const peaks = [-10, -3, -20, -20, -20, -20, -20, -20];
    const held: number[] = [];
    let hold: HoldState = HOLD_START;
    for (const p of peaks) {
      hold = holdStep(hold, p);
      held.push(hold.held);
    }
    expect(held).toEqual([-10, -3, -3, -3, -3, -4.5, -6, -7.5]);
    for (let i = 0; i < 20; i += 1) hold = holdStep(hold, -20);
    expect(hold.held).toBe(-20);
    expect(holdStep({ held: -59, count: 0 }, null).held).toBe(-60);
  });
});

describe('spectrum curves', () => {
  it('one band draws its single point at x 0', () => {
    expect(auroraPoints([0.5])).toEqual([{ x: 0, y: 112 }]);
    expect(smoothPath(auroraPoints([0.5]))).toBe('M0,112');
  });

  it('control points follow the neighbours, ends clamped, one decimal', () => {
    const points = [
      { x: 0, y: 100 },
      { x: 500, y: 40 },
      { x: 1000, y: 160 },
    ];
    // Segment 0: c1 = P0 + (P1 − P0)/6, c2 = P1 − (P2 − P0)/6.
    expect(smoothPath(points)).toBe('M0,100 C83.3,90 333.3,30 500,40 C666.7,50 916.7,140 1000,160');
  });

  it('maps band fractions to the aurora picture', () => {
    expect(auroraPoints([0, 1, 0.25])).toEqual([
      { x: 0, y: 200 },
      { x: 500, y: 24 },
      { x: 1000, y: 156 },
    ]);
  });

  it('each dune layer takes its own stretch of the bands over the full width', () => {
    const fractions = Array.from({ length: 11 }, (_, i) => i / 10);
    const layers = duneLayers(fractions);
    // 11 bands: 6..10, 4..9, 3..7, 1..6 and 0..5 (round 5.5 = 6, 8.6 = 9, 2.6 = 3, 1.2 = 1, 4.6 = 5).
    expect(layers.map((l) => l.length)).toEqual([5, 6, 5, 6, 6]);
    expect(layers[0][0]).toEqual({ x: 0, y: 46 - 0.6 * 40 });
    expect(layers[0][4]).toEqual({ x: 1000, y: 46 - 1 * 40 });
    expect(layers[4][5]).toEqual({ x: 1000, y: 156 - 0.5 * 66 });
  });

  it('meter scale: −60 empty, 0 full, missing empty', () => {
    expect([-70, -60, -30, 0, 3, Number.NaN].map(meterFraction)).toEqual([0, 0, 0.5, 1, 1, 0]);
  });
});

describe('LED markers', () => {
  it('fall the full height in two seconds, pushed up at once by a band', () => {
    let markers = stepMarkers([], [1, 0.2], null);
    expect(markers[0]).toBeCloseTo(1, 9);
    // The first drawing counts 16 ms: a level of 0 leaves 0.2 − 0.008.
    expect(stepMarkers([0.2], [0], null)[0]).toBeCloseTo(0.192, 9);
    let elapsed = 0;
    while (markers[0] > 0 && elapsed < 5000) {
      markers = stepMarkers(markers, [0, 0.5], 100);
      elapsed += 100;
    }
    expect(elapsed).toBe(2000);
    expect(markers[1]).toBe(0.5);
  });

  it('a long pause between drawings counts as 200 ms', () => {
    expect(stepMarkers([0.9], [0], 5000)[0]).toBeCloseTo(0.8, 9);
  });

  it.each([
    [0.005, null],
    [0.01, null],
    [0.5, 0.5],
    [1, 0.99],
  ])('marker %s is drawn at %s', (value, want) => {
    expect(markerShown(value)).toBe(want);
  });
});

describe('palettes', () => {
  it('rainbow spreads 20..340 degrees and turns once in 9 s', () => {
    expect([0, 1, 2].map((i) => rainbowHue(i, 3, 0))).toEqual([20, 180, 340]);
    expect(rainbowHue(0, 1, 0)).toBe(20);
    expect(rainbowHue(0, 3, 4500)).toBeCloseTo(200, 9);
    expect(rainbowHue(0, 3, 9000)).toBeCloseTo(20, 9);
  });

  it('mixes colours by share', () => {
    expect(mixColours('#ff0000', '#0000ff', 0.7)).toBe('#b3004d');
    expect(mixColours('#fff', '#000', 0.45)).toBe('#737373');
    expect(mixColours('not a colour', '#000', 0.5)).toBeUndefined();
  });

  it.each([
    { palette: 'mono' as const, cover: '#123456', want: ['#f4f7fb', '#8b95a5'] },
    { palette: 'theme' as const, cover: '#123456', want: ['#0000ff', '#00ff00'] },
    { palette: 'cover' as const, cover: '#ff0000', want: ['#ff0000', '#73008c'] },
    { palette: 'cover' as const, cover: null, want: ['#00ff00', '#00738c'] },
  ])('$palette with cover $cover', ({ palette, cover, want }) => {
    expect(curveColours(palette, cover, { focus: '#0000ff', ok: '#00ff00' })).toEqual(want);
  });
});

describe('screensaver opening', () => {
  it.each([
    { name: 'opens when playback starts with the flag on', flag: true, seq: [false, true], want: [false, true] },
    { name: 'stays closed with the flag off', flag: false, seq: [false, true], want: [false, false] },
    {
      name: 'opens once per start, not on every check while playing',
      flag: true,
      seq: [false, true, true, true],
      want: [false, true, false, false],
    },
    { name: 'a pause and a new start open it again', flag: true, seq: [true, false, true], want: [true, false, true] },
    // In a browser the levels and the spectrum have no source: the screen
    // would cover the page with an empty ladder.
    {
      name: 'stays closed where the levels cannot move',
      flag: true,
      levels: false,
      seq: [false, true, false, true],
      want: [false, false, false, false],
    },
  ])('$name', ({ flag, levels = true, seq, want }) => {
    const auto = new AutoOpen();
    expect(seq.map((playing) => auto.check(playing, flag, levels))).toEqual(want);
  });
});

import { describe, expect, it } from 'vitest';
import {
  clipLit,
  HOLD_START,
  holdStep,
  levelClass,
  meterFraction,
  reductionFraction,
  reductionText,
  segments,
  spectrumHold,
  type HoldState,
} from './meters';
import { faderDb, formatFrequency, signedDb } from './format';

describe('meter scale and classes', () => {
  it.each([
    [-0.05, 'risk', true],
    [-0.1, 'risk', true],
    [-0.5, 'warning', false],
    [-1, 'warning', false],
    [-1.01, 'ok', false],
    [-70, 'ok', false],
  ])('a peak of %s dBFS is %s, lamp %s', (db, cls, lamp) => {
    expect(levelClass(db)).toBe(cls);
    expect(clipLit(db)).toBe(lamp);
  });

  it('fills the risk segment only above −0.1 dBFS', () => {
    const risky = segments(meterFraction(-0.05));
    expect(risky.risk).toBeGreaterThan(0);
    const warm = segments(meterFraction(-0.5));
    expect(warm.risk).toBe(0);
    expect(warm.warning).toBeGreaterThan(0);
    const quiet = segments(meterFraction(-30));
    expect(quiet).toEqual({ ok: 0.5, warning: 0, risk: 0 });
    expect([meterFraction(-80), meterFraction(0), meterFraction(6), meterFraction(null)]).toEqual([0, 1, 1, 0]);
  });

  it.each([
    [0.03, '0.0', 0.0025],
    [3.26, '\u22123.3', 3.26 / 12],
    [20, '\u221220.0', 1],
    [null, '—', 0],
  ])('a gain reduction of %s reads %s', (db, text, fill) => {
    expect(reductionText(db)).toBe(text);
    expect(reductionFraction(db)).toBeCloseTo(fill, 9);
  });
});

describe('peak hold', () => {
  it('holds a peak three steps, then falls 1.5 dB a step down to the signal', () => {
    const input = [-10, -3, -20, -20, -20, -20, -20, -20];
    const seen: number[] = [];
    let s: HoldState = HOLD_START;
    for (const peak of input) {
      s = holdStep(s, peak);
      seen.push(s.held);
    }
    expect(seen).toEqual([-10, -3, -3, -3, -3, -4.5, -6, -7.5]);
    for (let i = 0; i < 20; i += 1) s = holdStep(s, -20);
    expect(s.held).toBe(-20);
  });

  it('falls to the floor and no further without a signal', () => {
    let s: HoldState = { held: -59, count: 0 };
    s = holdStep(s, null);
    expect(s.held).toBe(-60);
    s = holdStep(s, undefined);
    expect(s.held).toBe(-60);
  });

  it('keeps a spectrum band falling 1.6 dB per new spectrum', () => {
    let held = spectrumHold(null, [-20, -30]);
    expect(held).toEqual([-20, -30]);
    held = spectrumHold(held, [-40, -10]);
    expect(held[0]).toBeCloseTo(-21.6, 9);
    expect(held[1]).toBe(-10);
    held = spectrumHold(held, [-40, -10, -50]);
    expect(held[0]).toBeCloseTo(-23.2, 9);
    expect(held[2]).toBe(-50);
  });
});

describe('formats', () => {
  it.each([
    [signedDb(0), '0.0'],
    [signedDb(-0.04), '0.0'],
    [signedDb(-3.26), '\u22123.3'],
    [signedDb(6), '+6.0'],
    [signedDb(6, 0), '+6'],
    [formatFrequency(999.6), '1000'],
    [formatFrequency(1000), '1k'],
    [formatFrequency(2500), '2.5k'],
    [formatFrequency(12000), '12k'],
    [formatFrequency(1234), '1.23k'],
    [signedDb(faderDb(0.125)), '\u221218.1'],
    [signedDb(faderDb(0)), '\u221260.0'],
  ])('%s is %s', (actual, expected) => {
    expect(actual).toBe(expected);
  });
});

import { describe, expect, it } from 'vitest';
import { createTranslate } from '../i18n/core';
import { shareNote, trendNote } from './stats';

const tr = createTranslate('en', false);
const t = (key: string, values?: Record<string, number | string>) => tr(key, values) ?? key;

describe('listening statistics notes', () => {
  it.each([
    [3, 0, undefined],
    [3, 1000, 'less than 1% of the library'],
    [5, 1000, '1% of the library'],
    [250, 1000, '25% of the library'],
  ])('share of %s out of %s', (unique, library, want) => expect(shareNote(unique, library, t)).toBe(want));

  it.each([
    [15, 10, '50% more than before'],
    [10, 10, 'same as the previous 30\u00a0days'],
    [5, 10, '50% less than before'],
    [7, 0, 'the previous 30\u00a0days have not happened yet'],
    [0, -1, 'the previous 30\u00a0days have not happened yet'],
  ])('trend %s against %s', (window, previous, want) => expect(trendNote(window, previous, t)).toBe(want));
});

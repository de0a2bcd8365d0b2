import { describe, expect, it } from 'vitest';
import { bodyOf, chooseFormat, chooseMode, initialForm, sameBody } from './quality';

describe('the zone quality form', () => {
  it.each([
    { stored: undefined, form: { mode: 'original', format: '', maxBitrate: '', sampleRate: '' } },
    { stored: { mode: 'transcode', format: 'mp3' }, form: { mode: 'transcode', format: 'flac', maxBitrate: '', sampleRate: '' } },
    { stored: { mode: 'transcode', format: 'opus' }, form: { mode: 'transcode', format: 'opus', maxBitrate: '128', sampleRate: '' } },
    {
      stored: { mode: 'transcode', format: 'wav', maxBitrate: 256, sampleRate: 96000 },
      form: { mode: 'transcode', format: 'wav', maxBitrate: '', sampleRate: '96000' },
    },
    // original keeps what is stored, unsent
    {
      stored: { mode: 'original', format: 'opus', maxBitrate: 192 },
      form: { mode: 'original', format: 'opus', maxBitrate: '192', sampleRate: '' },
    },
  ])('starts from the stored values: $stored', ({ stored, form }) => {
    expect(initialForm(stored)).toEqual(form);
  });

  it('Opus at 256 to WAV empties the bitrate; back to Opus gives 128', () => {
    const opus = initialForm({ mode: 'transcode', format: 'opus', maxBitrate: 256 });
    const wav = chooseFormat(opus, 'wav');
    expect(wav.maxBitrate).toBe('');
    expect(chooseFormat(wav, 'opus').maxBitrate).toBe('128');
  });

  it('choosing transcode keeps an offered format or takes flac', () => {
    expect(chooseMode(initialForm(undefined), 'transcode').format).toBe('flac');
    expect(chooseMode(initialForm({ format: 'opus' }), 'transcode')).toMatchObject({ format: 'opus', maxBitrate: '128' });
  });

  it.each([
    [{ mode: 'original', format: 'opus', maxBitrate: '192', sampleRate: '48000' }, { mode: 'original' }],
    [
      { mode: 'transcode', format: 'opus', maxBitrate: '320', sampleRate: '' },
      { mode: 'transcode', format: 'opus', maxBitrate: 320 },
    ],
    [
      { mode: 'transcode', format: 'flac', maxBitrate: '', sampleRate: '88200' },
      { mode: 'transcode', format: 'flac', sampleRate: 88200 },
    ],
  ] as const)('sends %o as %o', (form, body) => {
    expect(bodyOf({ ...form })).toEqual(body);
  });

  it('a form left at its stored values has nothing to save', () => {
    const stored = { mode: 'transcode', format: 'opus', maxBitrate: 192, sampleRate: 48000 };
    expect(sameBody(bodyOf(initialForm(stored)), bodyOf(initialForm(stored)))).toBe(true);
    expect(sameBody(bodyOf(chooseFormat(initialForm(stored), 'flac')), bodyOf(initialForm(stored)))).toBe(false);
  });
});

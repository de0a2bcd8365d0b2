// Latin words a translation keeps as they are: codes, units, format and
// product names, and the parts of the example paths. Everything else in
// Latin letters in a Russian, Chinese or Hindi text is English left over.

const KEPT = new Set(
  'A B L R ch Q Alt FFT DSP ms ReplayGain OS API ASIO WASAPI ALSA Bit Perfect CUE Corvantique DAC DoP English FLAC WAV Opus MP3 AAC Hi-Res ID M3U MusicBrainz PCM SACD DSF DFF User-Agent Windows HTTP ffmpeg kHz Hz kbit s dB C Music srv music nas'.split(
    ' ',
  ),
);

export const keptWord = (word: string) => KEPT.has(word) || /^DSD\d*$/.test(word);

// The Latin words of a text that are not kept ones.
export const LATIN_WORD = /[A-Za-z][A-Za-z0-9]*(?:-[A-Za-z0-9]+)*/g;
export const foreignWords = (text: string) => (text.match(LATIN_WORD) ?? []).filter((w) => !keptWord(w));

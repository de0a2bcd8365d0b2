/*
 * Writes the DSP chain's types as JSON objects appended to out. A node holds its params and these
 * hold the bands, so the FloatForm given at the top has to reach each nested value, or one text
 * would mix two spellings of floats.
 */
#include "shared_types/wire/dsp.hpp"

#include "shared_types/wire/object.hpp"

namespace shared_types::wire {

void append_json(std::string& out, const EqBand& v, FloatForm form) {
  Object(out, form).m("kind", v.kind).m("freqHz", v.freq_hz).m("gainDb", v.gain_db).m("q", v.q).m("enabled", v.enabled);
}

void append_json(std::string& out, const DspParams& v, FloatForm form) {
  Object(out, form)
      .m("gainDb", v.gain_db)
      .m("bands", v.bands)
      .m("panDb", v.pan_db)
      .m("mono", v.mono)
      .m("thresholdDb", v.threshold_db)
      .m("attackMs", v.attack_ms)
      .m("releaseMs", v.release_ms)
      .m("crossfeedDb", v.crossfeed_db)
      .m("crossfeedDelayMs", v.crossfeed_delay_ms);
}

void append_json(std::string& out, const DspNode& v, FloatForm form) {
  Object(out, form).m("kind", v.kind).m("name", v.name).m("bypass", v.bypass).m("params", v.params);
}

}  // namespace shared_types::wire

/*
 * Writes audio formats, conversion settings and output devices as JSON objects, and an audio
 * format also as plain text for diagnostics. The JSON writers append to the caller's string and
 * pass the float form on.
 */
#include "shared_types/wire/output.hpp"

#include "shared_types/wire/object.hpp"

namespace shared_types::wire {

void append_json(std::string& out, const AudioFormat& v, FloatForm form) {
  Object(out, form).m("rate", v.rate).m("bits", v.bits).m("channels", v.channels).m("sampleFormat", v.sample_format);
}

void append_json(std::string& out, const Upsample& v, FloatForm form) {
  Object(out, form).m("hz", v.hz).m("filter", v.filter);
}

void append_json(std::string& out, const PcmToDsd& v, FloatForm form) {
  Object(out, form).m("order", v.order).m("filter", v.filter);
}

void append_json(std::string& out, const OutputInfo& v, FloatForm form) {
  Object(out, form)
      .m("name", v.name)
      .m("description", v.description)
      .m("api", v.api)
      .present("driver", v.driver)
      .m("isDefault", v.is_default)
      .nonempty("openModes", v.open_modes)
      .nonempty("dsdStrategies", v.dsd_strategies);
}

// Spelled apart from the JSON keys above, as in "AudioFormat { rate: 44100, bits: 16, channels: 2,
// sample_format: Pcm }". Any kind other than dsd reads as Pcm.
std::string diagnostic_text(const AudioFormat& f) {
  return "AudioFormat { rate: " + std::to_string(f.rate) + ", bits: " + std::to_string(f.bits) +
         ", channels: " + std::to_string(f.channels) +
         ", sample_format: " + (f.sample_format == SignalKind::dsd ? "Dsd" : "Pcm") + " }";
}

}  // namespace shared_types::wire

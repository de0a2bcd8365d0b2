#include <charconv>
#include <cmath>
#include <cstdlib>

#include "json_out.hpp"

namespace protocol::endpoint {

DspParams zero_params() {
  DspParams p;
  p.crossfeed_db = 0;
  return p;
}

std::string diagnostic_text(const AudioFormat& f) {
  return "AudioFormat { rate: " + std::to_string(f.rate) + ", bits: " + std::to_string(f.bits) +
         ", channels: " + std::to_string(f.channels) +
         ", sample_format: " + (f.sample_format == SignalKind::dsd ? "Dsd" : "Pcm") + " }";
}

const char* tag_of(const FromController& message) noexcept {
  return detail::controller_tags[message.index()].data();
}

const char* tag_of(const FromEndpoint& message) noexcept { return detail::endpoint_tags[message.index()].data(); }

namespace detail {

void append_f32(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  // Scientific form gives the shortest round-trip digits and the exponent.
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (exp >= -6 && exp <= 12) {
    if (exp < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    } else {
      const auto whole = static_cast<std::size_t>(exp) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, whole);
        out += '.';
        out.append(digits, whole);
      }
    }
    return;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exp < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(exp));
}

void put(std::string& o, const AudioFormat& v) {
  Obj(o).m("rate", v.rate).m("bits", v.bits).m("channels", v.channels).m("sampleFormat", v.sample_format);
}

void put(std::string& o, const Upsample& v) { Obj(o).m("hz", v.hz).m("filter", v.filter); }

void put(std::string& o, const PcmToDsd& v) { Obj(o).m("order", v.order).m("filter", v.filter); }

void put(std::string& o, const OutputInfo& v) {
  Obj(o)
      .m("name", v.name)
      .m("description", v.description)
      .m("api", v.api)
      .present("driver", v.driver)
      .m("isDefault", v.is_default)
      .nonempty("openModes", v.open_modes)
      .nonempty("dsdStrategies", v.dsd_strategies);
}

void put(std::string& o, const EqBand& v) {
  Obj(o).m("kind", v.kind).m("freqHz", v.freq_hz).m("gainDb", v.gain_db).m("q", v.q).m("enabled", v.enabled);
}

void put(std::string& o, const DspParams& v) {
  Obj(o)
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

void put(std::string& o, const DspNode& v) {
  Obj(o).m("kind", v.kind).m("name", v.name).m("bypass", v.bypass).m("params", v.params);
}

void put(std::string& o, const BufferLevel& v) { Obj(o).m("size", v.size).m("filled", v.filled); }

void put(std::string& o, const BitPerfect& v) { Obj(o).m("value", v.value).present("reasonCode", v.reason_code); }

void put(std::string& o, const ChannelLevel& v) { Obj(o).m("peakDb", v.peak_db).m("rmsDb", v.rms_db); }

void put(std::string& o, const DspLevels& v) {
  Obj(o)
      .m("pre", v.pre)
      .m("post", v.post)
      .m("gainReductionDb", v.gain_reduction_db)
      .m("clippedFrames", v.clipped_frames);
}

void put(std::string& o, const DspSpectrum& v) {
  Obj(o).m("sampleRate", v.sample_rate).m("binHz", v.bin_hz).m("db", v.db);
}

void put(std::string& o, const OutputCadence& v) {
  Obj(o).m("wakeups", v.wakeups).m("delivered", v.delivered).m("silent", v.silent);
}

namespace {

struct ControllerFields {
  Obj& w;
  void operator()(const Auth& m) { w.m("secret", m.secret); }
  void operator()(const Configure& m) {
    w.m("output", m.output)
        .m("mode", m.mode)
        .m("dsd", m.dsd)
        .m("nativeOutput", m.native_output)
        .m("volumeMode", m.volume_mode)
        .present("upsample", m.upsample)
        .present("dsdUpsample", m.dsd_upsample)
        .present("pcmToDsd", m.pcm_to_dsd);
  }
  void operator()(const Load& m) {
    w.m("streamUrl", m.stream_url)
        .m("itemId", m.item_id)
        .present("expectedFormat", m.expected_format)
        .present("gainDb", m.gain_db)
        .present("headroomDb", m.headroom_db)
        .present("startOffsetMs", m.start_offset_ms)
        .present("endOffsetMs", m.end_offset_ms)
        .present("startFrame", m.start_frame)
        .present("frames", m.frames)
        .set("append", m.append);
  }
  void operator()(const RenewStream& m) { w.m("itemId", m.item_id).m("streamUrl", m.stream_url); }
  void operator()(const Seek& m) { w.m("positionMs", m.position_ms); }
  void operator()(const UnpauseAt& m) { w.m("endpointMonotonicMs", m.endpoint_monotonic_ms); }
  void operator()(const SkipAhead& m) { w.m("deltaMs", m.delta_ms); }
  void operator()(const PauseFor& m) { w.m("durationMs", m.duration_ms); }
  void operator()(const SetVolume& m) { w.m("value", m.value).m("mode", m.mode); }
  void operator()(const SetDsp& m) {
    w.m("enabled", m.enabled).m("chain", m.chain).m("normalizationDb", m.normalization_db);
  }
  // The messages without fields are the tag alone.
  template <class Empty>
  void operator()(const Empty&) {}
};

struct EndpointFields {
  Obj& w;
  void operator()(const Hello& m) {
    w.m("endpointId", m.endpoint_id)
        .present("name", m.name)
        .m("protoVersion", m.proto_version)
        .m("capabilities", m.capabilities)
        .m("clockTickHz", m.clock_tick_hz)
        .m("outputs", m.outputs);
  }
  void operator()(const Devices& m) { w.m("outputs", m.outputs); }
  void operator()(const Heartbeat& m) {
    w.m("monotonicMs", m.monotonic_ms)
        .present("serverTsEcho", m.server_ts_echo)
        .m("positionSamples", m.position_samples)
        .m("accurate", m.accurate)
        .m("inputBuffer", m.input_buffer)
        .m("outputBuffer", m.output_buffer)
        .m("state", m.state)
        .present("actualFormat", m.actual_format)
        .m("bitPerfect", m.bit_perfect)
        .m("outputMode", m.output_mode)
        .present("outputName", m.output_name)
        .present("fallbackReason", m.fallback_reason)
        .m("dspLatencyFrames", m.dsp_latency_frames)
        .present("levels", m.levels)
        .present("spectrum", m.spectrum)
        .present("outputCadence", m.output_cadence)
        .present("outputDsd", m.output_dsd)
        .present("outputFormat", m.output_format)
        .nonempty("outputDegraded", m.output_degraded)
        .m("dsdBypass", m.dsd_bypass)
        .m("graphHeld", m.graph_held)
        .m("volumeMode", m.volume_mode)
        .present("hardwareVolumeDb", m.hardware_volume_db)
        .present("itemId", m.item_id);
  }
  void operator()(const Event& m) { w.m("kind", m.kind).present("detail", m.detail); }
};

}  // namespace

void put(std::string& o, const FromController& message) {
  Obj w(o);
  w.m("t", controller_tags[message.index()]);
  std::visit(ControllerFields{w}, message);
}

void put(std::string& o, const FromEndpoint& message) {
  Obj w(o);
  w.m("t", endpoint_tags[message.index()]);
  std::visit(EndpointFields{w}, message);
}

}  // namespace detail
}  // namespace protocol::endpoint

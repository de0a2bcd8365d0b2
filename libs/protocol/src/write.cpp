#include "json_out.hpp"

namespace protocol::endpoint {

const char* tag_of(const FromController& message) noexcept { return detail::controller_tags[message.index()].data(); }

const char* tag_of(const FromEndpoint& message) noexcept { return detail::endpoint_tags[message.index()].data(); }

namespace detail {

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

/*
 * Tells the strict reader how JSON members map to struct fields, entirely through compile-time
 * specialisations. read_value() in read.cpp selects a table by the message's type, and fields that
 * are records themselves are read through their own tables. Writing goes through the put()
 * overloads declared in json_out.hpp, so a name or presence changed here has to agree with what
 * they write.
 */
#pragma once

// Member tables of every protocol record and message for the strict reader:
// names, declared order, and presence (required, optional: absent or null,
// defaulted: absent keeps the in-memory default, null refused).

#include <array>

#include "json_decode/record.hpp"
#include "names.hpp"
#include "shared_types/expected.hpp"

namespace json_decode {

// A pair: exactly two elements.
template <class T>
struct ValueReader<std::array<T, 2>> {
  // Elements are read straight into out, so a failure on the second leaves the first already
  // changed; read_alternative() drops the whole message in that case.
  static Result<void> read(Reader& r, std::array<T, 2>& out) {
    if (r.peek() != Token::array) return tl::unexpected(r.invalid_type("an array of two elements"));
    if (auto b = r.begin_array(); !b) return b;
    for (std::uint64_t i = 0; i < 2; ++i) {
      auto more = r.next_element();
      if (!more) return shared_types::forward_error(more);
      // i is the number of elements found so far: [] is reported as length 0, and an array with
      // one element as length 1.
      if (!*more) return tl::unexpected(r.data(texts::invalid_length(i, "an array of two elements")));
      if (auto got = read_value(r, out[i]); !got) {
        // The inner error knows only its place within the element; the index is put in front as
        // the error travels outward.
        got.error().path.prepend(PathSegment::at(i));
        return got;
      }
    }
    // The loop stops after two elements, so a third one is left for this call to refuse.
    return r.end_fixed_array();
  }
};

// The alias T lets each entry name its field as &T::field. JSON names are spelled out because they
// are camelCase while the fields are not.
#define PROTOCOL_RECORD(Type, ...)                                     \
  template <>                                                          \
  struct Record<protocol::endpoint::Type> {                            \
    using T = protocol::endpoint::Type;                                \
    static constexpr std::string_view name = #Type;                    \
    static constexpr auto members = json_decode::members(__VA_ARGS__); \
  }
// For messages without fields. They still need a table, since read_family() instantiates a reader
// for every alternative of the variant.
#define PROTOCOL_EMPTY_RECORD(Type)                         \
  template <>                                               \
  struct Record<protocol::endpoint::Type> {                 \
    static constexpr std::string_view name = #Type;         \
    static constexpr auto members = json_decode::members(); \
  }

PROTOCOL_RECORD(BufferLevel, required("size", &T::size), required("filled", &T::filled));
PROTOCOL_RECORD(BitPerfect, required("value", &T::value), optional("reasonCode", &T::reason_code));
// Both floats are required, so a null in either fails the read, and with it the entire heartbeat
// that carries the level.
PROTOCOL_RECORD(ChannelLevel, required("peakDb", &T::peak_db), required("rmsDb", &T::rms_db));
// pre and post go through the pair reader above, so a mono signal must still send two entries for
// each.
PROTOCOL_RECORD(DspLevels, required("pre", &T::pre), required("post", &T::post),
                required("gainReductionDb", &T::gain_reduction_db), required("clippedFrames", &T::clipped_frames));
PROTOCOL_RECORD(DspSpectrum, required("sampleRate", &T::sample_rate), required("binHz", &T::bin_hz),
                required("db", &T::db));
PROTOCOL_RECORD(OutputCadence, required("wakeups", &T::wakeups), required("delivered", &T::delivered),
                required("silent", &T::silent));

PROTOCOL_RECORD(Auth, required("secret", &T::secret));
// mode and volumeMode have in-memory defaults too, but leaving them out is an error. Only dsd and
// nativeOutput fall back, to pcm and to the empty text.
PROTOCOL_RECORD(Configure, required("output", &T::output), required("mode", &T::mode), defaulted("dsd", &T::dsd),
                defaulted("nativeOutput", &T::native_output), required("volumeMode", &T::volume_mode),
                optional("upsample", &T::upsample), optional("dsdUpsample", &T::dsd_upsample),
                optional("pcmToDsd", &T::pcm_to_dsd));
// startFrame and frames are independent here: one without the other is accepted, and telling a
// disc image by the pair is left to the user of the message. "append":null refuses the whole
// message, while leaving append out means false.
PROTOCOL_RECORD(Load, required("streamUrl", &T::stream_url), required("itemId", &T::item_id),
                optional("expectedFormat", &T::expected_format), optional("gainDb", &T::gain_db),
                optional("headroomDb", &T::headroom_db), optional("startOffsetMs", &T::start_offset_ms),
                optional("endOffsetMs", &T::end_offset_ms), optional("startFrame", &T::start_frame),
                optional("frames", &T::frames), defaulted("append", &T::append));
PROTOCOL_RECORD(RenewStream, required("itemId", &T::item_id), required("streamUrl", &T::stream_url));
PROTOCOL_EMPTY_RECORD(Play);
PROTOCOL_EMPTY_RECORD(Pause);
PROTOCOL_EMPTY_RECORD(Stop);
PROTOCOL_EMPTY_RECORD(ReleaseOutput);
PROTOCOL_EMPTY_RECORD(Flush);
PROTOCOL_EMPTY_RECORD(Ping);
PROTOCOL_EMPTY_RECORD(RescanOutputs);
PROTOCOL_EMPTY_RECORD(Bye);
PROTOCOL_RECORD(Seek, required("positionMs", &T::position_ms));
PROTOCOL_RECORD(UnpauseAt, required("endpointMonotonicMs", &T::endpoint_monotonic_ms));
PROTOCOL_RECORD(SkipAhead, required("deltaMs", &T::delta_ms));
PROTOCOL_RECORD(PauseFor, required("durationMs", &T::duration_ms));
PROTOCOL_RECORD(SetVolume, required("value", &T::value), required("mode", &T::mode));
// The null written for an absent normalization_db reads back as absent because the member is
// optional; as defaulted it would be refused.
PROTOCOL_RECORD(SetDsp, required("enabled", &T::enabled), required("chain", &T::chain),
                optional("normalizationDb", &T::normalization_db));

// protoVersion must be present, but its value is not compared with PROTO_VERSION here: a greeting
// announcing 3 decodes like one announcing 4.
PROTOCOL_RECORD(Hello, required("endpointId", &T::endpoint_id), optional("name", &T::name),
                required("protoVersion", &T::proto_version), required("capabilities", &T::capabilities),
                required("clockTickHz", &T::clock_tick_hz), required("outputs", &T::outputs));
PROTOCOL_RECORD(Devices, required("outputs", &T::outputs));
// A heartbeat without the defaulted members still decodes, for example with outputMode shared and
// dspLatencyFrames 0. outputDegraded must stay defaulted, since the sender leaves an empty list
// out. hardwareVolumeDb is optional, so the null written for a NaN becomes an absent value instead
// of failing the message.
PROTOCOL_RECORD(Heartbeat, required("monotonicMs", &T::monotonic_ms), optional("serverTsEcho", &T::server_ts_echo),
                required("positionSamples", &T::position_samples), required("accurate", &T::accurate),
                required("inputBuffer", &T::input_buffer), required("outputBuffer", &T::output_buffer),
                required("state", &T::state), optional("actualFormat", &T::actual_format),
                required("bitPerfect", &T::bit_perfect), defaulted("outputMode", &T::output_mode),
                optional("outputName", &T::output_name), optional("fallbackReason", &T::fallback_reason),
                defaulted("dspLatencyFrames", &T::dsp_latency_frames), optional("levels", &T::levels),
                optional("spectrum", &T::spectrum), optional("outputCadence", &T::output_cadence),
                optional("outputDsd", &T::output_dsd), optional("outputFormat", &T::output_format),
                defaulted("outputDegraded", &T::output_degraded), defaulted("dsdBypass", &T::dsd_bypass),
                defaulted("graphHeld", &T::graph_held), defaulted("volumeMode", &T::volume_mode),
                optional("hardwareVolumeDb", &T::hardware_volume_db), optional("itemId", &T::item_id));
// kind is required although the struct defaults to error, so an event that lacks it is refused and
// not taken for an error report.
PROTOCOL_RECORD(Event, required("kind", &T::kind), optional("detail", &T::detail));

#undef PROTOCOL_RECORD
#undef PROTOCOL_EMPTY_RECORD

}  // namespace json_decode

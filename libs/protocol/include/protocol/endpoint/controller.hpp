#pragma once

// What a controller says to an endpoint. The reader checks kinds and ranges
// only: negative positions, empty texts and the like reach the session as
// they were sent.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/endpoint/dsp.hpp"
#include "protocol/endpoint/format.hpp"

namespace protocol::endpoint {

struct Auth {
  std::string secret;
  friend bool operator==(const Auth&, const Auth&) = default;
};

struct Configure {
  std::string output;
  OutputMode mode = OutputMode::shared;
  DsdStrategy dsd = DsdStrategy::pcm;
  std::string native_output;  // empty: no native output chosen
  VolumeMode volume_mode = VolumeMode::software;
  std::optional<Upsample> upsample;
  std::optional<Upsample> dsd_upsample;
  std::optional<PcmToDsd> pcm_to_dsd;
  friend bool operator==(const Configure&, const Configure&) = default;
};

// start_frame and frames both present: the stream is an SACD disc image.
// append: queue the item behind the one playing, for a gapless join, instead
// of replacing it (absent on the wire means false; written only when true).
struct Load {
  std::string stream_url;
  std::string item_id;
  std::optional<AudioFormat> expected_format;
  std::optional<float> gain_db;
  std::optional<float> headroom_db;
  std::optional<std::int64_t> start_offset_ms;
  std::optional<std::int64_t> end_offset_ms;
  std::optional<std::int64_t> start_frame;
  std::optional<std::int64_t> frames;
  bool append = false;
  friend bool operator==(const Load&, const Load&) = default;
};

struct RenewStream {
  std::string item_id;
  std::string stream_url;
  friend bool operator==(const RenewStream&, const RenewStream&) = default;
};

#define PROTOCOL_ENDPOINT_EMPTY_MESSAGE(Name)                   \
  struct Name {                                                 \
    friend bool operator==(const Name&, const Name&) = default; \
  }
PROTOCOL_ENDPOINT_EMPTY_MESSAGE(Play);
PROTOCOL_ENDPOINT_EMPTY_MESSAGE(Pause);
PROTOCOL_ENDPOINT_EMPTY_MESSAGE(Stop);
PROTOCOL_ENDPOINT_EMPTY_MESSAGE(ReleaseOutput);
PROTOCOL_ENDPOINT_EMPTY_MESSAGE(Flush);
PROTOCOL_ENDPOINT_EMPTY_MESSAGE(Ping);
PROTOCOL_ENDPOINT_EMPTY_MESSAGE(RescanOutputs);
PROTOCOL_ENDPOINT_EMPTY_MESSAGE(Bye);
#undef PROTOCOL_ENDPOINT_EMPTY_MESSAGE

struct Seek {
  std::int64_t position_ms = 0;
  friend bool operator==(const Seek&, const Seek&) = default;
};

struct UnpauseAt {
  std::int64_t endpoint_monotonic_ms = 0;
  friend bool operator==(const UnpauseAt&, const UnpauseAt&) = default;
};

struct SkipAhead {
  std::int64_t delta_ms = 0;
  friend bool operator==(const SkipAhead&, const SkipAhead&) = default;
};

struct PauseFor {
  std::int64_t duration_ms = 0;
  friend bool operator==(const PauseFor&, const PauseFor&) = default;
};

// value is a linear factor; keep it finite (null is refused on reading).
struct SetVolume {
  float value = 1;
  VolumeMode mode = VolumeMode::software;
  friend bool operator==(const SetVolume&, const SetVolume&) = default;
};

// normalization_db is always written, as null when absent.
struct SetDsp {
  bool enabled = false;
  std::vector<DspNode> chain;
  std::optional<float> normalization_db;
  friend bool operator==(const SetDsp&, const SetDsp&) = default;
};

// Alternatives in declared order: the index is the message's position.
using FromController = std::variant<Auth, Configure, Load, RenewStream, Play, Pause, Stop, ReleaseOutput, Flush, Ping,
                                    RescanOutputs, Seek, UnpauseAt, SkipAhead, PauseFor, SetVolume, SetDsp, Bye>;

// The value of "t" for each alternative ("auth", "renew_stream", ...).
const char* tag_of(const FromController& message) noexcept;

}  // namespace protocol::endpoint

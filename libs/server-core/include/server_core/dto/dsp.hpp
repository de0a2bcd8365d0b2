#pragma once

// The DSP chain and loudness normalisation types. The chain is the shared
// wire form (shared_types/wire/dsp.hpp), in request bodies, in the chains
// the server stores, and in its answers; the server reads it with the API's
// rule that a number beyond the float range is refused rather than kept as
// an infinity the stored form could not hold.

#include "server_core/dto/common.hpp"
#include "shared_types/wire/dsp.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace server_core::dto {

using shared_types::wire::DspNode;
using shared_types::wire::DspNodeKind;
using shared_types::wire::DspParams;
using shared_types::wire::EqBand;
using shared_types::wire::EqBandKind;

enum class NormalizationMode : std::uint8_t { off, track, album };

// A zone's chain as the server stores it, and back. A stored text that does
// not read gives the reader's message (text and position, no member path).
std::string stored_chain_text(const std::vector<DspNode>& chain);
tl::expected<std::vector<DspNode>, std::string> read_stored_chain(std::string_view text);

struct NormalizationPolicy {
  NormalizationMode mode = NormalizationMode::off;
  float pre_amp_db = 0;

  void write(JsonWriter& w) const;
};

// The normalisation applied to one queue item.
struct NormalizationInfo {
  float gain_db = 0;
  NormalizationMode source = NormalizationMode::track;
  bool capped_by_peak = false;

  void write(JsonWriter& w) const;
};

}  // namespace server_core::dto

namespace json_decode {

template <>
struct Enumeration<server_core::dto::NormalizationMode> {
  static constexpr std::array<std::string_view, 3> spellings{"off", "track", "album"};
};

template <>
struct Record<server_core::dto::NormalizationPolicy> {
  using T = server_core::dto::NormalizationPolicy;
  static constexpr std::string_view name = "NormalizationPolicy";
  static constexpr auto members = json_decode::members(required("mode", &T::mode),
                                                       required("preAmpDb", &T::pre_amp_db, read_finite_f32));
};

}  // namespace json_decode

SERVER_CORE_DTO_BODY(std::vector<server_core::dto::DspNode>)

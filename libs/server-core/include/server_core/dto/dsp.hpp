#pragma once

// The DSP chain and loudness normalisation types: one JSON form in request
// bodies, in the chains the server stores, and in its answers. Every member
// is written, in declared order; readers fill absent members with the
// defaults below. Numbers are 32-bit floats and must be finite: a number
// beyond the float range is refused rather than kept as an infinity the
// stored form could not hold.

#include "server_core/dto/common.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace server_core::dto {

enum class DspNodeKind : std::uint8_t { gain, eq, balance, limiter, crossfeed };
enum class EqBandKind : std::uint8_t { peak, low_shelf, high_shelf, low_pass, high_pass, notch };
enum class NormalizationMode : std::uint8_t { off, track, album };

struct EqBand {
  EqBandKind kind = EqBandKind::peak;
  float freq_hz = 0;
  float gain_db = 0;
  float q = 0;
  bool enabled = true;

  void write(JsonWriter& w) const;
  friend bool operator==(const EqBand&, const EqBand&) = default;
};

// Settings of one stage, read and kept whatever the stage's kind; no range
// or kind is checked.
struct DspParams {
  float gain_db = 0;
  std::vector<EqBand> bands;
  float pan_db = 0;
  bool mono = false;
  float threshold_db = 0;
  float attack_ms = 0;
  float release_ms = 0;
  float crossfeed_db = -60;  // a params object without it
  float crossfeed_delay_ms = 0;

  // What a node without params gets: crossfeedDb 0 like every other number.
  static DspParams zero() {
    DspParams p;
    p.crossfeed_db = 0;
    return p;
  }

  void write(JsonWriter& w) const;
  friend bool operator==(const DspParams&, const DspParams&) = default;
};

struct DspNode {
  DspNodeKind kind = DspNodeKind::gain;
  std::string name;
  bool bypass = false;
  DspParams params = DspParams::zero();

  void write(JsonWriter& w) const;
  friend bool operator==(const DspNode&, const DspNode&) = default;
};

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
struct Enumeration<server_core::dto::DspNodeKind> {
  static constexpr std::array<std::string_view, 5> spellings{"gain", "eq", "balance", "limiter", "crossfeed"};
};
template <>
struct Enumeration<server_core::dto::EqBandKind> {
  static constexpr std::array<std::string_view, 6> spellings{"peak",     "low_shelf", "high_shelf",
                                                            "low_pass", "high_pass", "notch"};
};
template <>
struct Enumeration<server_core::dto::NormalizationMode> {
  static constexpr std::array<std::string_view, 3> spellings{"off", "track", "album"};
};

template <>
struct Record<server_core::dto::EqBand> {
  using T = server_core::dto::EqBand;
  static constexpr std::string_view name = "EqBand";
  static constexpr auto members = json_decode::members(
      required("kind", &T::kind), required("freqHz", &T::freq_hz, read_finite_f32),
      required("gainDb", &T::gain_db, read_finite_f32), required("q", &T::q, read_finite_f32),
      defaulted("enabled", &T::enabled));
};

template <>
struct Record<server_core::dto::DspParams> {
  using T = server_core::dto::DspParams;
  static constexpr std::string_view name = "DspParams";
  static constexpr auto members = json_decode::members(
      defaulted("gainDb", &T::gain_db, read_finite_f32), defaulted("bands", &T::bands),
      defaulted("panDb", &T::pan_db, read_finite_f32), defaulted("mono", &T::mono),
      defaulted("thresholdDb", &T::threshold_db, read_finite_f32),
      defaulted("attackMs", &T::attack_ms, read_finite_f32), defaulted("releaseMs", &T::release_ms, read_finite_f32),
      defaulted("crossfeedDb", &T::crossfeed_db, read_finite_f32),
      defaulted("crossfeedDelayMs", &T::crossfeed_delay_ms, read_finite_f32));
};

template <>
struct Record<server_core::dto::DspNode> {
  using T = server_core::dto::DspNode;
  static constexpr std::string_view name = "DspNode";
  static constexpr auto members = json_decode::members(required("kind", &T::kind), required("name", &T::name),
                                                       defaulted("bypass", &T::bypass),
                                                       defaulted("params", &T::params));
};

template <>
struct Record<server_core::dto::NormalizationPolicy> {
  using T = server_core::dto::NormalizationPolicy;
  static constexpr std::string_view name = "NormalizationPolicy";
  static constexpr auto members =
      json_decode::members(required("mode", &T::mode), required("preAmpDb", &T::pre_amp_db, read_finite_f32));
};

}  // namespace json_decode

SERVER_CORE_DTO_BODY(std::vector<server_core::dto::DspNode>)

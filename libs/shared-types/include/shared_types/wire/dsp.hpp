#pragma once

// One DSP chain form for the whole system: the UI edits it, the server keeps
// it and the desktop client passes it to the endpoint in set_dsp unchanged.
// One definition, one reader (the json_decode tables below) and one writer.
//
// Every member is written, in declared order; a reader fills absent members
// with the defaults below and refuses null for every member. Numbers are
// 32-bit floats: the API's reading refuses one beyond the float range, the
// protocol's keeps it as an infinity (wire/json.hpp).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json_decode/record.hpp"
#include "shared_types/wire/json.hpp"

namespace shared_types::wire {

enum class DspNodeKind : std::uint8_t { gain, eq, balance, limiter, crossfeed };
enum class EqBandKind : std::uint8_t { peak, low_shelf, high_shelf, low_pass, high_pass, notch };

// kind, freqHz, gainDb and q are required; enabled reads as true.
struct EqBand {
  EqBandKind kind = EqBandKind::peak;
  float freq_hz = 0;
  float gain_db = 0;
  float q = 0;
  bool enabled = true;
  friend bool operator==(const EqBand&, const EqBand&) = default;
};

// Every stage carries all nine members and uses those of its kind; no range
// or kind is checked. A params object that leaves out crossfeedDb reads as
// -60 (crossfeed off).
struct DspParams {
  float gain_db = 0;
  std::vector<EqBand> bands;
  float pan_db = 0;
  bool mono = false;
  float threshold_db = 0;
  float attack_ms = 0;
  float release_ms = 0;
  float crossfeed_db = -60;
  float crossfeed_delay_ms = 0;

  // What a node without params gets: crossfeedDb 0 like every other number.
  static DspParams zero() {
    DspParams p;
    p.crossfeed_db = 0;
    return p;
  }

  friend bool operator==(const DspParams&, const DspParams&) = default;
};

// kind and name are required (name may be empty).
struct DspNode {
  DspNodeKind kind = DspNodeKind::gain;
  std::string name;
  bool bypass = false;
  DspParams params = DspParams::zero();
  friend bool operator==(const DspNode&, const DspNode&) = default;
};

// Compact JSON objects; a float that is not finite is written as null.
void append_json(std::string& out, const EqBand& v, FloatForm form);
void append_json(std::string& out, const DspParams& v, FloatForm form);
void append_json(std::string& out, const DspNode& v, FloatForm form);

}  // namespace shared_types::wire

namespace json_decode {

template <>
struct Enumeration<shared_types::wire::DspNodeKind> {
  static constexpr std::array<std::string_view, 5> spellings{"gain", "eq", "balance", "limiter", "crossfeed"};
};
template <>
struct Enumeration<shared_types::wire::EqBandKind> {
  static constexpr std::array<std::string_view, 6> spellings{"peak",     "low_shelf", "high_shelf",
                                                             "low_pass", "high_pass", "notch"};
};

template <>
struct Record<shared_types::wire::EqBand> {
  using T = shared_types::wire::EqBand;
  static constexpr std::string_view name = "EqBand";
  static constexpr auto members = json_decode::members(required("kind", &T::kind), required("freqHz", &T::freq_hz),
                                                       required("gainDb", &T::gain_db), required("q", &T::q),
                                                       defaulted("enabled", &T::enabled));
};

template <>
struct Record<shared_types::wire::DspParams> {
  using T = shared_types::wire::DspParams;
  static constexpr std::string_view name = "DspParams";
  static constexpr auto members = json_decode::members(
      defaulted("gainDb", &T::gain_db), defaulted("bands", &T::bands), defaulted("panDb", &T::pan_db),
      defaulted("mono", &T::mono), defaulted("thresholdDb", &T::threshold_db), defaulted("attackMs", &T::attack_ms),
      defaulted("releaseMs", &T::release_ms), defaulted("crossfeedDb", &T::crossfeed_db),
      defaulted("crossfeedDelayMs", &T::crossfeed_delay_ms));
};

template <>
struct Record<shared_types::wire::DspNode> {
  using T = shared_types::wire::DspNode;
  static constexpr std::string_view name = "DspNode";
  static constexpr auto members = json_decode::members(required("kind", &T::kind), required("name", &T::name),
                                                       defaulted("bypass", &T::bypass),
                                                       defaulted("params", &T::params));
};

}  // namespace json_decode

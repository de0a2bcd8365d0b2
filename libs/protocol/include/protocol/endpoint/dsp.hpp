#pragma once

// One DSP chain form for the whole system: the server stores it, the UI edits
// it and set_dsp carries it here unchanged.

#include <cstdint>
#include <string>
#include <vector>

namespace protocol::endpoint {

enum class DspNodeKind : std::uint8_t { gain, eq, balance, limiter, crossfeed };
enum class EqBandKind : std::uint8_t { peak, low_shelf, high_shelf, low_pass, high_pass, notch };

struct EqBand {
  EqBandKind kind = EqBandKind::peak;
  float freq_hz = 0;
  float gain_db = 0;
  float q = 0;
  bool enabled = true;
  friend bool operator==(const EqBand&, const EqBand&) = default;
};

// Every stage carries all nine members; it uses those of its kind. A params
// object that leaves out crossfeedDb reads as -60 (crossfeed off).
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
  friend bool operator==(const DspParams&, const DspParams&) = default;
};

// The params of a node that has none: all zero, crossfeedDb too (not -60).
DspParams zero_params();

struct DspNode {
  DspNodeKind kind = DspNodeKind::gain;
  std::string name;
  bool bypass = false;
  DspParams params = zero_params();
  friend bool operator==(const DspNode&, const DspNode&) = default;
};

}  // namespace protocol::endpoint

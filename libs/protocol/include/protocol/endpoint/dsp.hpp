#pragma once

// The DSP chain that set_dsp carries: the system's one chain form, which the
// server stores and the UI edits (shared_types/wire/dsp.hpp).

#include "shared_types/wire/dsp.hpp"

namespace protocol::endpoint {

using shared_types::wire::DspNode;
using shared_types::wire::DspNodeKind;
using shared_types::wire::DspParams;
using shared_types::wire::EqBand;
using shared_types::wire::EqBandKind;

}  // namespace protocol::endpoint

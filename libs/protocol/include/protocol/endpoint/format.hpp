#pragma once

// Device and format values of the control channel: the outputs an endpoint
// offers, audio formats, and the rate and PCM-to-DSD conversion settings.
// They are the system's shared wire types; the server's API carries the same.

#include "shared_types/wire/output.hpp"

namespace protocol::endpoint {

using shared_types::wire::AudioFormat;
using shared_types::wire::DsdStrategy;
using shared_types::wire::OutputApi;
using shared_types::wire::OutputDriver;
using shared_types::wire::OutputInfo;
using shared_types::wire::OutputMode;
using shared_types::wire::PcmToDsd;
using shared_types::wire::SignalKind;
using shared_types::wire::Upsample;
using shared_types::wire::UpsampleFilter;
using shared_types::wire::VolumeMode;

using shared_types::wire::diagnostic_text;

}  // namespace protocol::endpoint

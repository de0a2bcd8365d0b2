#pragma once

// One track of an SACD disc image, addressed as a load gives it: the first
// frame and the frame count inside the image (4704 bytes a channel each).

#include <cstdint>
#include <memory>

#include <tl/expected.hpp>

#include "audio_engine/byte_stream.hpp"
#include "audio_engine/source.hpp"

namespace endpoint_daemon::sacd {

// A native DSD source of frames x 4704 bytes a channel, or the engine's
// "decoder.sacd_image|..." error (a negative frame or count included).
tl::expected<std::unique_ptr<audio_engine::AudioSource>, audio_engine::EngineError> open_image_track(
    std::unique_ptr<audio_engine::ByteStream> stream, std::int64_t start_frame, std::int64_t frames);

}  // namespace endpoint_daemon::sacd

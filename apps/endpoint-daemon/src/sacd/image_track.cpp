/*
 * Opens one track of an SACD image by checking the signed frame address and passing it, with the
 * stream, to the engine's SacdImageSource.
 */
#include "sacd/image_track.hpp"

#include <string>

#include "audio_engine/sources/sacd_image.hpp"

namespace endpoint_daemon::sacd {

namespace ae = audio_engine;

// Takes over the stream, which is destroyed with the parameter when the address is refused. A
// count of zero passes this check and is left to the engine.
tl::expected<std::unique_ptr<ae::AudioSource>, ae::EngineError> open_image_track(std::unique_ptr<ae::ByteStream> stream,
                                                                                 std::int64_t start_frame,
                                                                                 std::int64_t frames) {
  // A negative address can name no track of the catalogue.
  if (start_frame < 0 || frames < 0) {
    return tl::unexpected(ae::EngineError::coded("decoder.sacd_image", "дорожка вне каталога образа: кадр " +
                                                                           std::to_string(start_frame) + ", " +
                                                                           std::to_string(frames) + " кадров"));
  }
  // The casts come after the check because -1 would otherwise turn into 18446744073709551615.
  return ae::sacd_image::SacdImageSource::open(std::move(stream), static_cast<std::uint64_t>(start_frame),
                                               static_cast<std::uint64_t>(frames));
}

}  // namespace endpoint_daemon::sacd

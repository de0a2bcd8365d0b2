// Picture bytes from uploads and from tags through the decoder with its
// limits, and through the whole upload preparation: no crash, nothing past
// the limits decoded, and every variant fitted inside its box.

#include "cover_pipeline/image.hpp"
#include "cover_pipeline/upload.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace cp = cover_pipeline;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::uint32_t kSizes[] = {64, 300};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto decoded = cp::decode(bytes);
  if (decoded) {
    check(decoded->width() >= 1 && decoded->height() >= 1);
    check(decoded->width() <= cp::max_side && decoded->height() <= cp::max_side);
    check(std::uint64_t{decoded->width()} * decoded->height() <= cp::max_pixels);
    const auto small = cp::resize(*decoded, 8, 8);
    check(!small.complete() || small.pixels.size() == 8 * 8 * 3);
  }
  // Shrunk for a box: within it, its stored size the decoder's.
  if (auto shrunk = cp::decode_within(bytes, 64)) {
    check(shrunk->picture.width() >= 1 && shrunk->picture.height() >= 1);
    check(shrunk->picture.width() <= 64 && shrunk->picture.height() <= 64);
    check(decoded && shrunk->width == decoded->width() && shrunk->height == decoded->height());
  }
  auto prepared = cp::prepare_upload(bytes, kSizes);
  if (prepared) {
    check(prepared->variants.size() <= std::size(kSizes));
    for (const auto& v : prepared->variants) {
      check(v.width >= 1 && v.height >= 1 && v.width <= v.size && v.height <= v.size);
      check(!v.bytes.empty());
    }
    check(prepared->sha256.size() == 64);
  }
  return 0;
}

/*
 * Turns a decoded picture into tightly packed 8-bit RGB of an exact size. The layout is first
 * normalised to three 8-bit bands, then resampled, and last written out to memory. libvips builds
 * these steps lazily, so most pixel work, and its errors, may only surface at that final write.
 */
#include <algorithm>
#include <limits>
#include <string>

#include "cover_pipeline/image.hpp"
#include "shared_types/log.hpp"
#include "vips_runtime.hpp"

namespace cover_pipeline {

using detail::vips;

namespace {

using detail::ImageRef;

std::uint32_t target_dimension(std::int64_t value) noexcept {
  if (value < 1 || value > std::numeric_limits<std::uint32_t>::max()) return 1;
  return static_cast<std::uint32_t>(value);
}

// Brings any decoded layout to three 8-bit bands. Empty on failure.
ImageRef to_rgb8(VipsImage* in) {
  ImageRef current;
  VipsImage* source = in;
  // Runs one operation on source and makes its output the new source. current owns that output,
  // while the raw source pointer only follows it; on failure both stay as they were.
  auto step = [&](auto&& operation) {
    ImageRef next;
    if (operation(source, next.out()) != 0) return false;
    current = std::move(next);
    source = current.get();
    return true;
  };

  // Must come before the band cut: CMYK has four bands, and the cut would drop black as if it were
  // alpha.
  if (vips.image_get_interpretation(source) == VIPS_INTERPRETATION_CMYK) {
    if (!step([](VipsImage* s, VipsImage** o) { return vips.colourspace(s, o, VIPS_INTERPRETATION_sRGB, nullptr); }))
      return {};
  }
  const int bands = vips.image_get_bands(source);
  if (bands == 2 || bands > 3) {
    // Two bands are grey with alpha, so one is kept; four or more keep the first three.
    const int keep = bands == 2 ? 1 : 3;
    if (!step([keep](VipsImage* s, VipsImage** o) { return vips.extract_band(s, o, 0, "n", keep, nullptr); }))
      return {};
  }
  if (vips.image_get_format(source) == VIPS_FORMAT_USHORT) {
    // 65535 / 257 is 255, so the full 16-bit range maps onto 0..255. The added 0.5 turns the
    // truncating cast into rounding: 1000 gives 3.89 + 0.5, stored as 4.
    if (!step([](VipsImage* s, VipsImage** o) { return vips.linear1(s, o, 1.0 / 257.0, 0.5, "uchar", TRUE, nullptr); }))
      return {};
  } else if (vips.image_get_format(source) != VIPS_FORMAT_UCHAR) {
    if (!step([](VipsImage* s, VipsImage** o) { return vips.cast_uchar(s, o, nullptr); })) return {};
  }
  if (vips.image_get_bands(source) == 1) {
    if (!step([](VipsImage* s, VipsImage** o) {
          VipsImage* grey[3] = {s, s, s};
          return vips.bandjoin(grey, o, 3, nullptr);
        }))
      return {};
  }
  if (vips.image_get_bands(source) != 3) return {};
  // No step was needed, so the result is the input itself. It gets a reference of its own, because
  // the caller's picture keeps and later releases the first one.
  if (!current) {
    vips.object_ref(in);
    current = ImageRef(in);
  }
  return current;
}

// Lanczos3 to exactly width x height; libvips may round a side one off.
ImageRef resample(ImageRef rgb, std::uint32_t width, std::uint32_t height) {
  const int in_width = vips.image_get_width(rgb.get());
  const int in_height = vips.image_get_height(rgb.get());
  if (in_width == static_cast<int>(width) && in_height == static_cast<int>(height)) return rgb;
  ImageRef resized;
  if (vips.resize(rgb.get(), resized.out(), static_cast<double>(width) / in_width, "vscale",
                  static_cast<double>(height) / in_height, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0)
    return {};
  const int got_width = vips.image_get_width(resized.get());
  const int got_height = vips.image_get_height(resized.get());
  if (got_width == static_cast<int>(width) && got_height == static_cast<int>(height)) return resized;
  ImageRef cropped;
  // Cuts a side that came out too long; embed then fills one that came out too short by repeating
  // the edge pixels. For a wanted 64 x 43, a result of 64 x 42 gets its last row doubled.
  if (vips.crop(resized.get(), cropped.out(), 0, 0, std::min<int>(got_width, width), std::min<int>(got_height, height),
                nullptr) != 0)
    return {};
  ImageRef exact;
  if (vips.embed(cropped.get(), exact.out(), 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr) != 0) return {};
  return exact;
}

}  // namespace

RgbImage resize(const DecodedImage& image, std::int64_t width, std::int64_t height) {
  RgbImage out{target_dimension(width), target_dimension(height), {}};
  auto failed = [&] {
    shared_types::log::warn("cover_pipeline", "изображение не уменьшается", {{"error", detail::take_error()}});
    return out;
  };
  if (!detail::ensure_vips()) return failed();
  ImageRef rgb = to_rgb8(image.pixels().image.get());
  if (!rgb) return failed();
  ImageRef exact = resample(std::move(rgb), out.width, out.height);
  if (!exact) return failed();
  std::size_t size = 0;
  void* memory = vips.image_write_to_memory(exact.get(), &size);
  if (!memory) return failed();
  const auto* first = static_cast<const std::uint8_t*>(memory);
  out.pixels.assign(first, first + size);
  vips.free(memory);
  // A byte count other than width x height x 3 is treated as failure, and the pixels are cleared
  // so that encode_jpeg rejects the image.
  if (!out.complete()) {
    out.pixels.clear();
    return failed();
  }
  return out;
}

}  // namespace cover_pipeline

/*
 * Wraps finished RGB pixels as a libvips image, compresses them to JPEG in memory and copies the
 * result into a vector, with each failure logged and returned as empty bytes.
 */
#include "cover_pipeline/encode.hpp"

#include <string>

#include "shared_types/log.hpp"
#include "vips_runtime.hpp"

namespace cover_pipeline {

using detail::vips;

std::vector<std::uint8_t> encode_jpeg(const RgbImage& image) {
  auto failed = [](std::string error) {
    shared_types::log::warn("cover_pipeline", "JPEG-кодирование не удалось", {{"error", error}});
    return std::vector<std::uint8_t>{};
  };
  if (!image.complete()) return failed("неполное изображение");
  if (!detail::ensure_vips()) return failed("libvips не запущен");
  // libvips does not copy these pixels, it only points at them, so image must outlive in. The
  // complete() check above ensures the buffer holds exactly width x height x 3 bytes.
  detail::ImageRef in(vips.image_new_from_memory(image.pixels.data(), image.pixels.size(),
                                                 static_cast<int>(image.width), static_cast<int>(image.height), 3,
                                                 VIPS_FORMAT_UCHAR));
  if (!in) return failed(detail::take_error());
  void* buffer = nullptr;
  std::size_t length = 0;
  if (vips.jpegsave_buffer(in.get(), &buffer, &length, "Q", jpeg_quality, "interlace", FALSE, "strip", TRUE,
                           "optimize_coding", TRUE, nullptr) != 0)
    return failed(detail::take_error());
  const auto* first = static_cast<const std::uint8_t*>(buffer);
  std::vector<std::uint8_t> bytes(first, first + length);
  // The buffer was allocated by libvips through GLib, so g_free must release it, after the copy.
  vips.free(buffer);
  if (bytes.empty()) return failed("пустой вывод кодировщика");
  return bytes;
}

}  // namespace cover_pipeline

#include "cover_pipeline/format.hpp"
#include "cover_pipeline/image.hpp"
#include "vips_runtime.hpp"

namespace cover_pipeline {

namespace {

// The header has been read but no pixel yet: refuse what would take more
// memory than any cover deserves before libvips allocates it.
bool within_limits(VipsImage* header) {
  const auto width = static_cast<std::uint64_t>(vips_image_get_width(header));
  const auto height = static_cast<std::uint64_t>(vips_image_get_height(header));
  const auto bands = static_cast<std::uint64_t>(vips_image_get_bands(header));
  const auto sample = static_cast<std::uint64_t>(vips_format_sizeof(vips_image_get_format(header)));
  if (width == 0 || height == 0 || width > max_side || height > max_side) return false;
  if (width * height > max_pixels) return false;
  return width * height * bands * sample <= max_decoded_bytes;
}

}  // namespace

tl::expected<DecodedImage, DecodeError> decode(std::span<const std::uint8_t> bytes) {
  const auto format = sniff_format(bytes);
  if (!format || (*format != CoverFormat::jpeg && *format != CoverFormat::png)) return tl::unexpected(DecodeError{});
  if (!detail::ensure_vips()) return tl::unexpected(DecodeError{});

  // The loaders only read the buffer; libvips' signature is not const.
  void* data = const_cast<std::uint8_t*>(bytes.data());
  detail::ImageRef header;
  // Truncated data fails instead of decoding into grey rows.
  const int status = *format == CoverFormat::jpeg
                         ? vips_jpegload_buffer(data, bytes.size(), header.out(), "fail_on", VIPS_FAIL_ON_ERROR, nullptr)
                         : vips_pngload_buffer(data, bytes.size(), header.out(), "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
  if (status != 0 || !header || !within_limits(header.get())) {
    detail::take_error();
    return tl::unexpected(DecodeError{});
  }
  // Decodes every pixel now, while the caller's bytes are alive.
  detail::ImageRef memory(vips_image_copy_memory(header.get()));
  if (!memory) {
    detail::take_error();
    return tl::unexpected(DecodeError{});
  }
  const auto width = static_cast<std::uint32_t>(vips_image_get_width(memory.get()));
  const auto height = static_cast<std::uint32_t>(vips_image_get_height(memory.get()));
  auto pixels = std::make_shared<DecodedImage::Pixels>();
  pixels->image = std::move(memory);
  return DecodedImage(std::move(pixels), width, height);
}

}  // namespace cover_pipeline

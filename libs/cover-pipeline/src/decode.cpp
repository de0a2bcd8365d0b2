#include <algorithm>
#include <optional>

#include "cover_pipeline/format.hpp"
#include "cover_pipeline/image.hpp"
#include "vips_runtime.hpp"

namespace cover_pipeline {

using detail::vips;

namespace {

// The header has been read but no pixel yet: refuse what would take more
// memory than any cover deserves before libvips allocates it.
bool within_limits(VipsImage* header) {
  const auto width = static_cast<std::uint64_t>(vips.image_get_width(header));
  const auto height = static_cast<std::uint64_t>(vips.image_get_height(header));
  const auto bands = static_cast<std::uint64_t>(vips.image_get_bands(header));
  const auto sample = static_cast<std::uint64_t>(vips.format_sizeof(vips.image_get_format(header)));
  if (width == 0 || height == 0 || width > max_side || height > max_side) return false;
  if (width * height > max_pixels) return false;
  return width * height * bands * sample <= max_decoded_bytes;
}

// The loaders only read the buffer; libvips' signature is not const.
void* buffer(std::span<const std::uint8_t> bytes) { return const_cast<std::uint8_t*>(bytes.data()); }

// The header of a JPEG or PNG within the limits, or nothing.
detail::ImageRef open_header(std::span<const std::uint8_t> bytes, std::optional<CoverFormat>& format) {
  format = sniff_format(bytes);
  if (!format || (*format != CoverFormat::jpeg && *format != CoverFormat::png)) return {};
  if (!detail::ensure_vips()) return {};
  detail::ImageRef header;
  const int status =
      *format == CoverFormat::jpeg
          ? vips.jpegload_buffer(buffer(bytes), bytes.size(), header.out(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr)
          : vips.pngload_buffer(buffer(bytes), bytes.size(), header.out(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  if (status != 0 || !header || !within_limits(header.get())) {
    detail::take_error();
    return {};
  }
  return header;
}

// The JPEG decoder's own shrink for a box, as the thumbnail path picks it:
// the largest of 8, 4 and 2 that keeps the longer side at least the box.
std::uint32_t jpeg_shrink(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
  const std::uint32_t longer = std::max(width, height);
  for (const std::uint32_t s : {8u, 4u, 2u})
    if (longer / s >= std::max(box, 1u)) return s;
  return 1;
}

// Decodes every pixel now, while the caller's bytes are alive.
tl::expected<DecodedImage, DecodeError> in_memory(VipsImage* image) {
  detail::ImageRef memory(vips.image_copy_memory(image));
  if (!memory) {
    detail::take_error();
    return tl::unexpected(DecodeError{});
  }
  const auto width = static_cast<std::uint32_t>(vips.image_get_width(memory.get()));
  const auto height = static_cast<std::uint32_t>(vips.image_get_height(memory.get()));
  auto pixels = std::make_shared<DecodedImage::Pixels>();
  pixels->image = std::move(memory);
  return DecodedImage(std::move(pixels), width, height);
}

}  // namespace

tl::expected<PictureHeader, DecodeError> read_header(std::span<const std::uint8_t> bytes, std::uint32_t box) {
  std::optional<CoverFormat> format;
  const auto header = open_header(bytes, format);
  if (!header) return tl::unexpected(DecodeError{});
  PictureHeader out;
  out.width = static_cast<std::uint32_t>(vips.image_get_width(header.get()));
  out.height = static_cast<std::uint32_t>(vips.image_get_height(header.get()));
  const std::uint64_t shrink = *format == CoverFormat::jpeg ? jpeg_shrink(out.width, out.height, box) : 1;
  out.decode_pixels = (std::uint64_t{out.width} / shrink) * (std::uint64_t{out.height} / shrink);
  return out;
}

tl::expected<ShrunkImage, DecodeError> decode_within(std::span<const std::uint8_t> bytes, std::uint32_t box) {
  std::optional<CoverFormat> format;
  const auto header = open_header(bytes, format);
  if (!header) return tl::unexpected(DecodeError{});
  const auto width = static_cast<std::uint32_t>(vips.image_get_width(header.get()));
  const auto height = static_cast<std::uint32_t>(vips.image_get_height(header.get()));
  if (std::max(width, height) <= box) {
    auto whole = decode(bytes);
    if (!whole) return tl::unexpected(whole.error());
    return ShrunkImage{std::move(*whole), width, height};
  }
  // Not rotated by its orientation tag and not colour managed, as decode
  // leaves it; truncated data fails instead of decoding into grey rows.
  detail::ImageRef thumbnail;
  if (vips.thumbnail_buffer(buffer(bytes), bytes.size(), thumbnail.out(), static_cast<int>(box), "height",
                            static_cast<int>(box), "size", VIPS_SIZE_DOWN, "no_rotate", TRUE, "option_string",
                            "fail_on=error", nullptr) != 0 ||
      !thumbnail) {
    detail::take_error();
    return tl::unexpected(DecodeError{});
  }
  auto shrunk = in_memory(thumbnail.get());
  if (!shrunk) return tl::unexpected(shrunk.error());
  return ShrunkImage{std::move(*shrunk), width, height};
}

tl::expected<DecodedImage, DecodeError> decode(std::span<const std::uint8_t> bytes) {
  const auto format = sniff_format(bytes);
  if (!format || (*format != CoverFormat::jpeg && *format != CoverFormat::png)) return tl::unexpected(DecodeError{});
  if (!detail::ensure_vips()) return tl::unexpected(DecodeError{});

  // The loaders only read the buffer; libvips' signature is not const.
  void* data = const_cast<std::uint8_t*>(bytes.data());
  detail::ImageRef header;
  // Truncated data fails instead of decoding into grey rows.
  const int status =
      *format == CoverFormat::jpeg
          ? vips.jpegload_buffer(data, bytes.size(), header.out(), "fail_on", VIPS_FAIL_ON_ERROR, nullptr)
          : vips.pngload_buffer(data, bytes.size(), header.out(), "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
  if (status != 0 || !header || !within_limits(header.get())) {
    detail::take_error();
    return tl::unexpected(DecodeError{});
  }
  return in_memory(header.get());
}

}  // namespace cover_pipeline

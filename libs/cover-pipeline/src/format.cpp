/*
 * Tells a picture's format by comparing its leading bytes with fixed signatures, and maps each
 * format to its stored name.
 */
#include "cover_pipeline/format.hpp"

#include <array>
#include <cstring>

namespace cover_pipeline {

std::string_view format_name(CoverFormat format) noexcept {
  switch (format) {
    case CoverFormat::jpeg: return "jpeg";
    case CoverFormat::png: return "png";
    case CoverFormat::gif: return "gif";
    case CoverFormat::webp: return "webp";
    case CoverFormat::bmp: return "bmp";
  }
  // Reached only by a value outside the enum.
  return "jpeg";
}

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view magic) {
  // The length is tested first, so memcmp never reads past the end of short input.
  return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

}  // namespace

std::optional<CoverFormat> sniff_format(std::span<const std::uint8_t> bytes) noexcept {
  if (starts_with(bytes, 0, "\xFF\xD8\xFF")) return CoverFormat::jpeg;
  if (starts_with(bytes, 0, "\x89PNG\r\n\x1A\n")) return CoverFormat::png;
  if (starts_with(bytes, 0, "GIF8")) return CoverFormat::gif;
  // Bytes 4 to 7 hold the RIFF chunk size and are not compared; a match needs at least 12 bytes.
  if (starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP")) return CoverFormat::webp;
  if (starts_with(bytes, 0, "BM")) return CoverFormat::bmp;
  return std::nullopt;
}

}  // namespace cover_pipeline

#pragma once

// The format of a stored picture, told from its first bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace cover_pipeline {

enum class CoverFormat { jpeg, png, gif, webp, bmp };

// "jpeg", "png", "gif", "webp" or "bmp": the name stored with a picture.
std::string_view format_name(CoverFormat format) noexcept;

// JPEG (FF D8 FF), PNG signature, "GIF8", "RIFF"...."WEBP", "BM", first match
// wins; anything else (shorter than 2 bytes included) has no format.
std::optional<CoverFormat> sniff_format(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace cover_pipeline

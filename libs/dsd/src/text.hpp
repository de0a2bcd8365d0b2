#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace dsd::text {

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace dsd::text

#pragma once

// The content key that names a stored picture.

#include <cstdint>
#include <span>
#include <string>

namespace cover_pipeline {

// SHA-256 of the bytes as given, as 64 lowercase hexadecimal characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace cover_pipeline

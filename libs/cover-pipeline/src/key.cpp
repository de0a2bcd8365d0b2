/*
 * Hashes the whole input in one pass, so equal bytes get equal keys and any re-encoding changes
 * the key.
 */
#include "cover_pipeline/key.hpp"

#include "platform/digest.hpp"
#include "shared_types/text.hpp"

namespace cover_pipeline {

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  platform::digest::Hasher hasher(platform::digest::Algorithm::sha256);
  hasher.update(bytes);
  return shared_types::text::hex_lower(hasher.finish());
}

}  // namespace cover_pipeline

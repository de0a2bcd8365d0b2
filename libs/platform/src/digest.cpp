/*
 * Hashes text by viewing its characters as bytes; the one-call form runs a Hasher from
 * construction to finish.
 */
#include "platform/digest.hpp"

namespace platform::digest {

void Hasher::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> of(Algorithm algorithm, std::string_view bytes) {
  Hasher h(algorithm);
  h.update(bytes);
  return h.finish();
}

}  // namespace platform::digest

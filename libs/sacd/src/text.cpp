/*
 * Cuts and decodes the catalogue's text bytes into UTF-8 strings; both decoders end in trimmed, so
 * trailing white space goes and leading space stays.
 */
#include "text.hpp"

#include <algorithm>
#include <vector>

#include "shared_types/text.hpp"

namespace sacd::text {
namespace {

namespace shared = shared_types::text;

// The text without trailing White_Space characters, ready as UTF-8.
std::string trimmed(std::string s) {
  // Becomes the end of the last code point that is not white space. next_code_point moves i
  // forward, so the cut never splits a multi-byte character.
  std::size_t keep = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (!shared::is_white_space(shared::next_code_point(s, i))) keep = i;
  }
  s.resize(keep);
  return s;
}

}  // namespace

std::span<const std::uint8_t> up_to_zero(std::span<const std::uint8_t> bytes) noexcept {
  const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes.first(static_cast<std::size_t>(zero - bytes.begin()));
}

std::optional<std::string> decode(std::span<const std::uint8_t> bytes, std::uint8_t charset) {
  const bool utf8 = charset >= 3 && charset <= 6;
  std::string s = trimmed(utf8 ? shared::lossy_utf8(bytes) : shared::latin1_to_utf8(bytes));
  if (s.empty()) return std::nullopt;
  return s;
}

std::string catalog_number(std::span<const std::uint8_t> field) {
  return trimmed(shared::latin1_to_utf8(up_to_zero(field)));
}

}  // namespace sacd::text

#include "text.hpp"

namespace dsd::text {

std::string utf8_lossy(std::span<const std::uint8_t> b) {
  std::string out;
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // The longest valid prefix of a broken sequence becomes one replacement.
    std::size_t j = 1;
    for (; j <= need && i + j < b.size(); ++j) {
      const std::uint8_t x = b[i + j];
      const std::uint8_t l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
      if (x < l || x > h) break;
    }
    if (j == need + 1) {
      out.append(reinterpret_cast<const char*>(b.data() + i), need + 1);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += j;
  }
  return out;
}

}  // namespace dsd::text

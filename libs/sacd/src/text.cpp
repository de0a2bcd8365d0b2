#include "text.hpp"

#include <algorithm>
#include <vector>

namespace sacd::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

std::vector<char32_t> from_latin1(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }

// Each maximal invalid subsequence becomes one U+FFFD.
std::vector<char32_t> from_utf8(std::span<const std::uint8_t> b) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2, cp = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3, cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j <= need && i + j < b.size(); ++j) {
      const std::uint8_t x = b[i + j];
      if (x < (j == 1 ? lo : 0x80) || x > (j == 1 ? hi : 0xBF)) break;
      cp = (cp << 6) | (x & 0x3F);
    }
    out.push_back(j == need + 1 ? cp : kReplacement);
    i += j;
  }
  return out;
}

bool is_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string to_utf8(const std::vector<char32_t>& cps) {
  std::string out;
  for (char32_t c : cps) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string trimmed(std::vector<char32_t> cps) {
  while (!cps.empty() && is_space(cps.back())) cps.pop_back();
  return to_utf8(cps);
}

}  // namespace

std::span<const std::uint8_t> up_to_zero(std::span<const std::uint8_t> bytes) noexcept {
  const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes.first(static_cast<std::size_t>(zero - bytes.begin()));
}

std::optional<std::string> decode(std::span<const std::uint8_t> bytes, std::uint8_t charset) {
  const bool utf8 = charset >= 3 && charset <= 6;
  std::string s = trimmed(utf8 ? from_utf8(bytes) : from_latin1(bytes));
  if (s.empty()) return std::nullopt;
  return s;
}

std::string catalog_number(std::span<const std::uint8_t> field) { return trimmed(from_latin1(up_to_zero(field))); }

std::string lossy(std::span<const std::uint8_t> bytes) { return to_utf8(from_utf8(bytes)); }

}  // namespace sacd::text

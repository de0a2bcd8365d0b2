#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sacd {

// Error of reading an SACD disc image. text holds the detail of NotSacd and
// Unsupported and the system's text of Io; values[] the numbers the kind names,
// in the order of its message.
struct SacdReadError {
  enum class Kind {
    NotSacd,           // text: what is wrong
    Unsupported,       // text: what is not supported
    Truncated,         // values: sector
    Geometry,          // values: track number, frame, computed sector, listed sector
    OutsideCatalogue,  // values: frame, frame count (reading frames, never the catalogue)
    Io,                // text
  };

  Kind kind;
  std::string text;
  std::array<std::uint64_t, 4> values{};

  static SacdReadError with_text(Kind kind, std::string text) { return SacdReadError{kind, std::move(text), {}}; }
  static SacdReadError of(Kind kind, std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0, std::uint64_t d = 0) {
    return SacdReadError{kind, {}, {a, b, c, d}};
  }

  std::string message() const;
};

}  // namespace sacd

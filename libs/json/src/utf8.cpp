/*
 * Checks, encodes and repairs UTF-8. valid and repair share one byte-wise decoder and differ in
 * how they treat a bad sequence: the first stops, the second writes a replacement character and
 * goes on. append is the encoding side, used by repair for each decoded code point.
 */
#include "utf8.hpp"

#include <cstdint>
#include <cstring>

namespace json_decode::utf8 {

namespace {

// The WHATWG UTF-8 decoder, one byte at a time.
class Decoder {
 public:
  enum class Step { more, done, invalid, invalid_again };

  // invalid_again: the sequence broke off before this byte, which must be fed
  // once more on its own.
  Step feed(unsigned char b) noexcept {
    if (needed_ == 0) {
      if (b <= 0x7F) {
        cp_ = b;
        return Step::done;
      }
      if (b >= 0xC2 && b <= 0xDF) {
        needed_ = 1;
        cp_ = b & 0x1Fu;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // The narrowed range for the second byte refuses forms that plain bit patterns would
        // allow: E0 and F0 exclude overlong encodings, ED excludes surrogates, and F4 excludes
        // values above 0x10FFFF.
        if (b == 0xE0) lower_ = 0xA0;
        if (b == 0xED) upper_ = 0x9F;
        needed_ = 2;
        cp_ = b & 0x0Fu;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower_ = 0x90;
        if (b == 0xF4) upper_ = 0x8F;
        needed_ = 3;
        cp_ = b & 0x07u;
      } else {
        return Step::invalid;
      }
      return Step::more;
    }
    if (b < lower_ || b > upper_) {
      reset();
      return Step::invalid_again;
    }
    // The narrowed range applies to the second byte only; later ones may be any continuation byte.
    lower_ = 0x80;
    upper_ = 0xBF;
    cp_ = (cp_ << 6) | (b & 0x3Fu);
    if (++seen_ < needed_) return Step::more;
    // reset leaves cp_ alone, so code_point can still be read after done.
    reset();
    return Step::done;
  }

  bool pending() const noexcept { return needed_ != 0; }
  std::uint32_t code_point() const noexcept { return cp_; }

 private:
  void reset() noexcept {
    needed_ = seen_ = 0;
    lower_ = 0x80;
    upper_ = 0xBF;
  }

  std::uint32_t cp_ = 0;
  int needed_ = 0;
  int seen_ = 0;
  unsigned char lower_ = 0x80;
  unsigned char upper_ = 0xBF;
};

}  // namespace

bool valid(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  Decoder d;
  while (i < n) {
    // Most request text is ASCII: step over it eight bytes at a time.
    if (!d.pending()) {
      while (i + 8 <= n) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        // The mask tests the top bit of eight bytes at once, so byte order does not matter. The
        // shortcut is taken only between sequences, as an ASCII byte inside one is an error.
        if (word & 0x8080808080808080ull) break;
        i += 8;
      }
      if (i == n) break;
    }
    const Decoder::Step s = d.feed(p[i]);
    if (s == Decoder::Step::invalid || s == Decoder::Step::invalid_again) return false;
    ++i;
  }
  // Input that ends in the middle of a sequence is invalid; empty input is valid.
  return !d.pending();
}

// Expects a code point up to 0x10FFFF that is not a surrogate; the caller has to ensure this.
// U+20AC, for example, takes the three-byte branch and becomes E2 82 AC.
void append(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string repair(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  Decoder d;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    switch (d.feed(static_cast<unsigned char>(bytes[i]))) {
      case Decoder::Step::more: break;
      case Decoder::Step::done: append(out, d.code_point()); break;
      case Decoder::Step::invalid: out += "\xEF\xBF\xBD"; break;
      case Decoder::Step::invalid_again:
        out += "\xEF\xBF\xBD";
        // Feeds the same byte again, now as a possible start: E2 82 41 gives one replacement
        // character and then "A". This cannot loop, because a reset decoder does not answer
        // invalid_again.
        --i;
        break;
    }
  }
  // A sequence cut off by the end of input also leaves one replacement character.
  if (d.pending()) out += "\xEF\xBF\xBD";
  return out;
}

}  // namespace json_decode::utf8

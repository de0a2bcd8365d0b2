/*
 * Builds the message text of an engine error: decoder, device and format errors get a word for
 * their kind in front, unless their text already starts with a machine-readable code.
 */
#include "audio_engine/error.hpp"

namespace audio_engine {

bool looks_like_code(std::string_view text) noexcept {
  const std::string_view code = text.substr(0, text.find('|'));
  // Only the part before the bar is tested. A plain word like "timeout" lacks a dot or underscore
  // and gets the prefix, while "decoder.range_empty|..." passes as a code.
  if (code.find_first_of("._") == std::string_view::npos) return false;
  for (char c : code) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string EngineError::text() const {
  auto prefixed = [this](std::string_view word) {
    return looks_like_code(text_) ? text_ : std::string(word) + ": " + text_;
  };
  switch (kind_) {
    case Kind::Decoder: return prefixed("decoder");
    case Kind::DeviceUnavailable: return prefixed("device unavailable");
    case Kind::FormatNotSupported: return prefixed("format not supported");
    case Kind::Io: return "io: " + text_;
    case Kind::Coded: return detail_.empty() ? text_ : text_ + "|" + detail_;
    case Kind::Other: return text_;
  }
  return text_;
}

}  // namespace audio_engine

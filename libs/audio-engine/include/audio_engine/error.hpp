#pragma once

// The one error value of the engine and the outputs. Its text form is what the
// controller finally sees: a dotted code, optionally "|" and a detail, passes
// through unchanged; other texts get a plain-language prefix.

#include <string>
#include <string_view>
#include <system_error>

namespace audio_engine {

class EngineError {
 public:
  enum class Kind { Decoder, DeviceUnavailable, FormatNotSupported, Io, Coded, Other };

  static EngineError decoder(std::string text) { return {Kind::Decoder, std::move(text), {}}; }
  static EngineError device_unavailable(std::string text) { return {Kind::DeviceUnavailable, std::move(text), {}}; }
  static EngineError format_not_supported(std::string text) { return {Kind::FormatNotSupported, std::move(text), {}}; }
  // An I/O failure of a stream; text is the system's own text for it.
  static EngineError io(std::string text) { return {Kind::Io, std::move(text), {}}; }
  static EngineError io(const std::error_code& ec) { return io(ec.message()); }
  static EngineError coded(std::string code, std::string detail) {
    return {Kind::Coded, std::move(code), std::move(detail)};
  }
  static EngineError other(std::string text) { return {Kind::Other, std::move(text), {}}; }

  Kind kind() const noexcept { return kind_; }
  // The payload: the text, the I/O text, or the code of a Coded error.
  const std::string& payload() const noexcept { return text_; }
  const std::string& detail() const noexcept { return detail_; }

  // The text form shown to the controller.
  std::string text() const;

  friend bool operator==(const EngineError&, const EngineError&) = default;

 private:
  EngineError(Kind k, std::string t, std::string d) : kind_(k), text_(std::move(t)), detail_(std::move(d)) {}
  Kind kind_;
  std::string text_;
  std::string detail_;
};

// The part before the first "|" holds at least one "." or "_" and only a-z,
// 0-9, "-", "." and "_".
bool looks_like_code(std::string_view text) noexcept;

}  // namespace audio_engine

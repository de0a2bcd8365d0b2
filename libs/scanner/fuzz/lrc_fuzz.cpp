// Hostile LRC text, decoded as the lyrics readers decode a sidecar: the parser
// never fails or crashes, every text it keeps stays UTF-8 (no cut inside a
// character), times are never negative, and timed lines mark the document.

#include "scanner/lrc/document.hpp"

#include "shared_types/text.hpp"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256 * 1024) return 0;
  const std::string text = shared_types::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto doc = scanner::lrc::parse(text);
  for (const auto& line : doc.lines) {
    check(shared_types::text::is_valid_utf8(line.text));
    check(line.time_ms >= 0);
  }
  for (const auto& [name, value] : doc.tags) {
    check(shared_types::text::is_valid_utf8(name) && shared_types::text::is_valid_utf8(value));
  }
  if (!doc.lines.empty()) check(doc.synced);
  const auto again = scanner::lrc::parse(text);
  check(again.lines.size() == doc.lines.size() && again.offset_ms == doc.offset_ms);
  return 0;
}

#include "progress.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "shared_types/text.hpp"
#include "shared_types/wire/scan_progress.hpp"
#include "shared_types/expected.hpp"

namespace corvantique_scanner {
namespace {

// Why a text is not UTF-8, in the words of the JSON library that wrote these
// lines before: the byte where the text stops being a prefix of UTF-8, or
// the last byte of a text cut short inside a character.
std::optional<std::string> utf8_fault(std::string_view s) {
  auto hex = [](char b) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(b));
    return std::string(buf);
  };
  const std::string head = "[json.exception.type_error.316] ";
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const char32_t c = shared_types::text::next_code_point(s, i);
    if (c != U'\uFFFD' || s.substr(start, 3) == "\xEF\xBF\xBD") continue;
    // An ill-formed part that begins with a lead byte is a character cut
    // short: the fault is the byte after it, or the end of the text.
    const auto lead = static_cast<unsigned char>(s[start]);
    const std::size_t at = lead >= 0xC2 && lead <= 0xF4 ? i : start;
    if (at == s.size()) return head + "incomplete UTF-8 string; last byte: 0x" + hex(s.back());
    return head + "invalid UTF-8 byte at index " + std::to_string(at) + ": 0x" + hex(s[at]);
  }
  return std::nullopt;
}

}  // namespace

tl::expected<std::string, std::string> progress_line(const scanner::pipeline::ScanProgress& record) {
  for (const std::string* text : {&record.job_id, record.path_id ? &*record.path_id : nullptr}) {
    auto fault = text ? utf8_fault(*text) : std::nullopt;
    if (fault) return tl::unexpected("прогресс не сериализуется: " + *fault);
  }
  scanner::pipeline::ScanProgress clamped = record;
  clamped.files_total = std::max(record.files_total, record.files_seen);
  std::string line;
  line.reserve(128);
  shared_types::wire::append_json(line, clamped);
  line.push_back('\n');
  return line;
}

tl::expected<void, std::string> ProgressOutput::write_progress(const scanner::pipeline::ScanProgress& record) {
  auto line = progress_line(record);
  if (!line) return shared_types::forward_error(line);
  if (auto written = platform::write_all(out_, *line); !written)
    return tl::unexpected(std::move(written.error().message));
  return {};
}

void ProgressOutput::progress_callback(const scanner::pipeline::ScanProgress& record) {
  if (!write_progress(record)) failed_ = true;
}

}  // namespace corvantique_scanner

#include "server_core/user_data/m3u.hpp"

#include "shared_types/text.hpp"

#include <utility>

namespace server_core::library::user_data {
namespace {

// A label is one line: CR, LF and the other control characters would end
// it early or split the entry on import.
void append_label_text(std::string& out, std::string_view text) {
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    out.push_back(byte < 0x20 || byte == 0x7f ? ' ' : ch);
  }
}

}  // namespace

std::string joined_path(std::string_view library_path, std::string_view relative_path) {
  while (!library_path.empty() && library_path.back() == '/') library_path.remove_suffix(1);
  std::string out(library_path);
  out += '/';
  out += relative_path;
  return out;
}

std::string m3u_text(const std::vector<ExportEntry>& entries) {
  std::string out = "#EXTM3U\n";
  for (const auto& e : entries) {
    out += "#EXTINF:";
    const std::int64_t ms = e.duration_ms.value_or(0);
    out += std::to_string(ms > 0 ? ms / 1000 : 0);
    out += ',';
    append_label_text(out, e.artist.value_or(""));
    out += " - ";
    append_label_text(out, e.title.value_or(""));
    out += '\n';
    out += kIdLinePrefix;
    append_label_text(out, e.track_id);
    out += '\n';
    out += e.path ? *e.path : std::string(kMissingFilePath);
    out += '\n';
  }
  return out;
}

std::vector<ImportEntry> parse_m3u(std::string_view text) {
  std::vector<ImportEntry> out;
  // A plain flag and text: GCC 12 misreads moves out of an optional here.
  bool has_pending = false;
  std::string pending;
  auto take_pending = [&]() -> std::optional<std::string> {
    if (!has_pending) return std::nullopt;
    has_pending = false;
    return std::exchange(pending, std::string());
  };
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    line = shared_types::text::trim(line);
    if (line.empty()) continue;
    if (line.size() >= kIdLinePrefix.size() && line.substr(0, kIdLinePrefix.size()) == kIdLinePrefix) {
      // An id left without a path line is still an entry: its file was missing.
      if (has_pending) out.push_back(ImportEntry{take_pending(), std::nullopt});
      pending = std::string(shared_types::text::trim(line.substr(kIdLinePrefix.size())));
      has_pending = true;
      continue;
    }
    if (line.front() == '#') continue;
    out.push_back(ImportEntry{take_pending(), std::string(line)});
  }
  if (has_pending) out.push_back(ImportEntry{take_pending(), std::nullopt});
  return out;
}

}  // namespace server_core::library::user_data

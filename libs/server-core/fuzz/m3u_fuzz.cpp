// Imported playlist texts through the M3U reader: no crash, every entry
// trimmed and carrying something, nothing longer than a line of the input.
// And a text written by the export reads back as the entries it was made of.

#include "server_core/user_data/m3u.hpp"

#include "shared_types/text.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace ud = server_core::library::user_data;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool trimmed(std::string_view s) { return shared_types::text::trim(s).size() == s.size(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& e : ud::parse_m3u(text)) {
    check(e.id || e.path);
    if (e.id) check(trimmed(*e.id) && e.id->size() <= size);
    if (e.path) {
      check(!e.path->empty() && e.path->front() != '#' && trimmed(*e.path) && e.path->size() <= size);
      check(e.path->find('\n') == std::string::npos);
    }
  }

  // Entries the export can write: an id without line breaks or blanks at its
  // ends, a path line that is no comment and no id line.
  FuzzedDataProvider in(data, size);
  std::vector<ud::ExportEntry> written;
  while (in.remaining_bytes() > 0 && written.size() < 64) {
    ud::ExportEntry e;
    e.track_id = "tr_" + std::to_string(in.ConsumeIntegral<std::uint16_t>());
    if (in.ConsumeBool()) e.artist = in.ConsumeRandomLengthString(32);
    if (in.ConsumeBool()) e.title = in.ConsumeRandomLengthString(32);
    if (in.ConsumeBool()) e.duration_ms = in.ConsumeIntegral<std::int64_t>();
    std::string path = "/" + in.ConsumeRandomLengthString(48);
    for (auto& ch : path)
      if (ch == '\n' || ch == '\r') ch = '_';
    if (shared_types::text::trim(path).size() == path.size()) e.path = std::move(path);
    written.push_back(std::move(e));
  }
  const auto back = ud::parse_m3u(ud::m3u_text(written));
  check(back.size() == written.size());
  for (std::size_t i = 0; i < back.size(); ++i) {
    check(back[i].id == written[i].track_id);
    check(back[i].path == (written[i].path ? *written[i].path : std::string(ud::kMissingFilePath)));
  }
  return 0;
}

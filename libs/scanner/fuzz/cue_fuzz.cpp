// Hostile CUE sheets: the parser never crashes, and what it returns holds
// together (text fields UTF-8, every track pointing at one of the files,
// positions in range, track starts in order within a file).

#include "scanner/cue/sheet.hpp"

#include "shared_types/text.hpp"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_text(const std::optional<std::string>& text) {
  if (text) check(shared_types::text::is_valid_utf8(*text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256 * 1024) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto sheet = scanner::cue::parse_sheet(bytes);
  if (!sheet) {
    const auto [kind, message] = sheet.error().kind_and_message();
    check(!kind.empty() && shared_types::text::is_valid_utf8(message));
    return 0;
  }
  check(!sheet->files.empty() && !sheet->tracks.empty());
  check_text(sheet->title);
  check_text(sheet->performer);
  check_text(sheet->genre);
  for (const auto& file : sheet->files) check(shared_types::text::is_valid_utf8(file.name));
  for (std::size_t i = 0; i < sheet->tracks.size(); ++i) {
    const auto& track = sheet->tracks[i];
    check(track.file < sheet->files.size());
    check(track.start.seconds < 60 && track.start.frames < 75);
    check_text(track.title);
    check_text(track.performer);
    if (i > 0 && sheet->tracks[i - 1].file == track.file) {
      check(sheet->tracks[i - 1].start.total_frames() <= track.start.total_frames());
    }
  }
  // The parse is deterministic.
  auto again = scanner::cue::parse_sheet(bytes);
  check(again && again->tracks.size() == sheet->tracks.size() && again->files.size() == sheet->files.size());
  return 0;
}

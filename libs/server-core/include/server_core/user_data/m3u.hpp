#pragma once

// The M3U text of playlists: the export's extended form and the reader of
// imported texts. Pure text work, no state: outside input reaches the reader.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server_core::library::user_data {

inline constexpr std::string_view kIdLinePrefix = "#EXTCORVANTIQUE:";
// Shown on the path line of an entry whose file is missing, so the entry is
// still one item on import; never a path a library file can have.
inline constexpr std::string_view kMissingFilePath = "(missing file)";

struct ExportEntry {
  std::string track_id;
  std::optional<std::string> artist;
  std::optional<std::string> title;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> path;  // absent when the file is missing or unknown
};
// Extended M3U, LF line ends; control characters in labels become spaces.
std::string m3u_text(const std::vector<ExportEntry>& entries);

// One entry of an imported text: the id its id line carried, if any, and its
// path line, if any (an id line left pending at the next id line or at the
// end of the text is an entry without a path).
struct ImportEntry {
  std::optional<std::string> id;
  std::optional<std::string> path;
};
std::vector<ImportEntry> parse_m3u(std::string_view text);

// The library path without its trailing '/', '/', then the relative path.
std::string joined_path(std::string_view library_path, std::string_view relative_path);

}  // namespace server_core::library::user_data

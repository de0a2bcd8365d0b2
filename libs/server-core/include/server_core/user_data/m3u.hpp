#pragma once

// The M3U text of playlists: the export's extended form and the reader of
// imported texts. Pure text work, no state: outside input reaches the reader.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
  std::size_t line = 0;  // of the path line, else of the id line; from 1
};
// A leading byte-order mark is dropped.
std::vector<ImportEntry> parse_m3u(std::string_view text);

// The file a path line names: the line itself, or the path of a file URL
// (file:///..., file://localhost/...) percent-decoded, without the slash
// before a drive letter; none for a URL of another scheme or host.
std::optional<std::string> entry_file_path(std::string_view line);

enum class Skip { not_found, ambiguous, not_a_file };
std::string_view skip_reason(Skip why) noexcept;  // "not_found", ...

// One stream of a library file, the file by its full path as the export
// writes it.
struct LibraryFile {
  std::string path;
  std::string track_id;
  bool preferred = false;
  std::string stream_id;
};

// The library's files for the entries an exact match missed: names compared
// in one normalisation form (composed), separators unified, and an entry
// that is not a full path (relative to the playlist, "../" and "./" steps
// dropped) taken when exactly one file's path ends with it, at a folder
// boundary. Of several streams of one file, the preferred, then the first
// by id.
class FileIndex {
 public:
  explicit FileIndex(const std::vector<LibraryFile>& files);
  struct Found {
    std::optional<std::string> track_id;
    Skip why = Skip::not_found;  // when there is none
  };
  Found find(std::string_view path) const;

 private:
  struct Pick {
    std::string track_id;
    bool preferred = false;
    std::string stream_id;
  };
  std::unordered_map<std::string, Pick> by_path_;
  std::unordered_map<std::string, std::vector<std::string>> by_name_;  // last part -> full paths
};

// The library path without its trailing '/', '/', then the relative path.
std::string joined_path(std::string_view library_path, std::string_view relative_path);

}  // namespace server_core::library::user_data

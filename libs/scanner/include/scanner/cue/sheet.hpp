#pragma once

// CUE sheets: the pure parser of one sheet's bytes, and the helpers that turn
// a parsed sheet into the track rows of its audio files. Nothing here touches
// the file system or the database.

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace scanner::cue {

enum class CueFileType { Wave, Mp3, Unspecified, Flac, Aiff, Binary, Motorola, Other };

// The container a FILE type promises ("wav", "mp3", "flac", "aiff"), if any.
std::optional<std::string_view> declared_container(CueFileType type) noexcept;

struct CueFile {
  std::string name;  // as written, without the quotes
  CueFileType type = CueFileType::Unspecified;
  // The name with the sheet's bytes read as UTF-8 (each byte that is not
  // UTF-8 escaped, as stored names are), where the sheet was decoded from a
  // legacy encoding and that reads otherwise: a share kept in that encoding
  // names its files so too.
  std::optional<std::string> raw_name;
};

// An INDEX position: minutes, seconds (0-59) and frames (0-74) at 75 frames/s.
struct CuePosition {
  std::uint8_t minutes = 0;
  std::uint8_t seconds = 0;
  std::uint8_t frames = 0;

  std::int64_t total_frames() const noexcept { return (minutes * 60 + seconds) * 75 + frames; }
  // Milliseconds, rounded down.
  std::int64_t millis() const noexcept { return total_frames() * 1000 / 75; }
};

struct CueTrack {
  std::uint8_t number = 0;
  std::optional<std::string> title;
  std::optional<std::string> performer;
  std::size_t file = 0;  // index into CueSheet::files
  CuePosition start;     // its INDEX 01
};

struct CueSheet {
  std::vector<CueFile> files;
  std::vector<CueTrack> tracks;         // tracks with an INDEX 01, in sheet order
  std::vector<std::uint8_t> unindexed;  // numbers of tracks without one
  std::optional<std::string> title;
  std::optional<std::string> performer;
  std::optional<std::string> genre;         // REM GENRE; the last one counts
  std::optional<std::string> date;          // REM DATE; the last one counts
  std::optional<std::int64_t> disc_number;  // REM DISCNUMBER; the last one counts
};

struct NoTracks {};
struct NoFile {};
struct BadTime {
  std::string word;  // the position as written
};
struct Reversed {
  std::uint8_t later = 0;
  std::uint8_t earlier = 0;
};

struct CueError {
  std::variant<NoTracks, NoFile, BadTime, Reversed> value;

  // The scan error kind and its message, e.g. ("cue_reversed",
  // "трек 03 начинается раньше трека 02").
  std::pair<std::string, std::string> kind_and_message() const;
};

// Parses the whole file as read. Deterministic; unknown and malformed lines
// are skipped, and only the four conditions of CueError fail the parse (the
// first one met). A sheet that is not UTF-8 is decoded from the encoding the
// charset detector names (shared_types::text::legacy_to_utf8).
tl::expected<CueSheet, CueError> parse_sheet(std::string_view bytes);

// The library-relative path a FILE line names: the name trimmed, "\" turned
// into "/", placed in the sheet's folder. "." and ".." parts are kept.
std::string sheet_file_path(std::string_view sheet_relative_path, std::string_view file_name);

// "у треков 02, 05 нет INDEX 01 — они пропущены".
std::string missing_index_message(const std::vector<std::uint8_t>& unindexed);

// What a FILE line resolved to among the library's media files.
struct ResolvedFile {
  std::optional<std::int64_t> duration_ms;
  std::string media_file_id;
  std::string pid;
};

// One track of a sheet, as a range of its audio file.
struct SheetTrackRow {
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int64_t> end_offset_ms;
  std::int64_t start_offset_ms = 0;
  std::string media_file_id;
  std::string pid;
  std::uint8_t track_number = 0;
  std::optional<std::string> title;
  std::optional<std::string> performer;  // the track's, else the sheet's
  std::optional<std::string> album_title;
  std::optional<std::string> album_performer;
  std::optional<std::string> genre;
  std::optional<std::string> date;
  std::optional<std::int64_t> disc_number;
};

// Appends one row per track whose file resolved (resolved[i] belongs to
// sheet.files[i]; a missing entry or an index past the list skips the
// track). A track ends where the next track of the same file starts, the
// last one of a file at the file's duration (no end when it is unknown).
void track_streams(const CueSheet& sheet, const std::vector<std::optional<ResolvedFile>>& resolved,
                   std::vector<SheetTrackRow>& rows);

}  // namespace scanner::cue

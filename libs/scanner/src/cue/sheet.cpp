/*
 * Parses a cue sheet into files and tracks, then turns the tracks into rows with offsets in
 * milliseconds. parse_sheet decodes the bytes and hands them to a line parser, which keeps the
 * current track pending until the next TRACK or the end of the text. A track names its file by
 * index in the sheet's file list; track_streams uses that index on the resolved files, so both
 * lists must have the same order. Unknown keywords are skipped.
 */
#include "scanner/cue/sheet.hpp"

#include <fmt/format.h>

#include "shared_types/text.hpp"

namespace scanner::cue {
namespace {

// Changes ASCII letters alone, so the bytes of UTF-8 characters pass through unchanged and the
// locale has no say.
char ascii_upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// An optional "+", then decimal digits only, at most `max`.
std::optional<std::uint32_t> read_unsigned(std::string_view s, std::uint32_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so a long run of digits stops before it can overflow. With max
    // 255, "256" fails at its third digit, while "007" gives 7.
    if (v > max) return std::nullopt;
  }
  return v;
}

std::optional<std::uint8_t> read_u8(std::string_view s) {
  auto v = read_unsigned(s, 255);
  if (!v) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

// The words of one trimmed line: white space separates, a double quote opens
// a word that runs to the next quote (or the end of the line).
std::vector<std::string_view> split_words(std::string_view line) {
  // The words are views into the line, so the text must outlive them.
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    i = shared_types::text::skip_space(line, i);
    if (i >= line.size()) break;
    // FILE "My Disc.flac" WAVE gives three words, the second being My Disc.flac without its
    // quotes. An empty pair of quotes gives an empty word.
    if (line[i] == '"') {
      const std::size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) {
        words.push_back(line.substr(i + 1));
        break;
      }
      words.push_back(line.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    const std::size_t start = i;
    // Moves by whole code points, so white space outside ASCII separates too. A quote inside a
    // word is an ordinary character: ab"c stays one word.
    while (i < line.size()) {
      std::size_t after = i;
      if (shared_types::text::is_white_space(shared_types::text::next_code_point(line, after))) break;
      i = after;
    }
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

// A line without a type and the type AUDIO both give Unspecified, whereas a word not listed here
// gives Other.
CueFileType file_type(const std::vector<std::string_view>& words) {
  if (words.size() < 3) return CueFileType::Unspecified;
  const std::string_view w = words[2];
  if (iequals(w, "WAVE")) return CueFileType::Wave;
  if (iequals(w, "MP3")) return CueFileType::Mp3;
  if (iequals(w, "AUDIO")) return CueFileType::Unspecified;
  if (iequals(w, "FLAC")) return CueFileType::Flac;
  if (iequals(w, "AIFF") || iequals(w, "AIF")) return CueFileType::Aiff;
  if (iequals(w, "BINARY")) return CueFileType::Binary;
  if (iequals(w, "MOTOROLA")) return CueFileType::Motorola;
  return CueFileType::Other;
}

// Takes exactly minutes:seconds:frames, with 75 frames to the second. "03:25:74" is accepted;
// "03:25:75" and "03:25" are not. Minutes may run to 255, as each part is read as an 8-bit number.
std::optional<CuePosition> read_position(std::string_view word) {
  std::string_view parts[3];
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = word.find(':', start);
    // A fourth part is refused before it could be written past the array.
    if (count == 3) return std::nullopt;
    parts[count++] = word.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (count != 3) return std::nullopt;
  auto m = read_u8(parts[0]);
  auto s = read_u8(parts[1]);
  auto f = read_u8(parts[2]);
  if (!m || !s || !f || *s > 59 || *f > 74) return std::nullopt;
  return CuePosition{*m, *s, *f};
}

// A track whose lines are still being read. The flag is needed because 00:00:00 is a valid start
// and cannot stand for "none".
struct Pending {
  CueTrack track;
  bool has_start = false;
};

// Gives 0 while no FILE has been read. A sheet that ends without one is refused by parse_text, so
// the index is valid in each sheet returned.
std::size_t last_file(const CueSheet& sheet) noexcept { return sheet.files.empty() ? 0 : sheet.files.size() - 1; }

// Runs at each TRACK and once after the last line. A track without INDEX 01 leaves just its number
// in unindexed, from which missing_index_message can be built.
void finish_track(CueSheet& sheet, std::optional<Pending>& pending) {
  if (!pending) return;
  if (pending->has_start) {
    sheet.tracks.push_back(std::move(pending->track));
  } else {
    sheet.unindexed.push_back(pending->track.number);
  }
  pending.reset();
}

std::optional<std::string> word_at(const std::vector<std::string_view>& words, std::size_t i) {
  if (i >= words.size()) return std::nullopt;
  return std::string(words[i]);
}

}  // namespace

// Types without a container name here, such as Binary and Other, give nullopt.
std::optional<std::string_view> declared_container(CueFileType type) noexcept {
  switch (type) {
    case CueFileType::Wave: return "wav";
    case CueFileType::Mp3: return "mp3";
    case CueFileType::Flac: return "flac";
    case CueFileType::Aiff: return "aiff";
    default: return std::nullopt;
  }
}

// Pairs a fixed identifier with a message for people. std::visit needs an overload for each
// alternative, so a new error type does not compile until it has one here.
std::pair<std::string, std::string> CueError::kind_and_message() const {
  struct Visitor {
    std::pair<std::string, std::string> operator()(const NoTracks&) const {
      return {"cue_no_tracks", "в листе нет ни одного трека"};
    }
    std::pair<std::string, std::string> operator()(const NoFile&) const {
      return {"cue_no_file", "в листе нет ни одного FILE"};
    }
    std::pair<std::string, std::string> operator()(const BadTime& e) const {
      return {"cue_bad_time", fmt::format("некорректная позиция: {}", e.word)};
    }
    std::pair<std::string, std::string> operator()(const Reversed& e) const {
      return {"cue_reversed", fmt::format("трек {:02} начинается раньше трека {:02}", e.later, e.earlier)};
    }
  };
  return std::visit(Visitor{}, value);
}

namespace {

tl::expected<CueSheet, CueError> parse_text(std::string_view all) {
  CueSheet sheet;
  std::optional<Pending> pending;

  std::size_t line_start = 0;
  while (line_start < all.size()) {
    std::size_t end = all.find('\n', line_start);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(line_start, end - line_start);
    // After a last line without a newline this lands one past the size, which ends the loop.
    line_start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = shared_types::text::trim(line);
    if (line.empty()) continue;

    const auto words = split_words(line);
    if (words.empty()) continue;
    const std::string keyword = upper(words[0]);

    if (keyword == "REM") {
      if (words.size() >= 2 && iequals(words[1], "GENRE")) {
        // A repeated line replaces the value, and one without a value clears it.
        sheet.genre = word_at(words, 2);
      } else if (words.size() >= 2 && iequals(words[1], "DATE")) {
        sheet.date = word_at(words, 2);
      } else if (words.size() >= 2 && iequals(words[1], "DISCNUMBER")) {
        // Without the disc number, disc 2 of a set merges into disc 1.
        auto n = words.size() >= 3 ? read_unsigned(words[2], 9999) : std::nullopt;
        sheet.disc_number = n ? std::optional<std::int64_t>(*n) : std::nullopt;
      }
    } else if (keyword == "FILE" || keyword == "AUDIOFILE") {
      if (words.size() < 2) return tl::unexpected(CueError{NoFile{}});
      sheet.files.push_back(CueFile{std::string(words[1]), file_type(words), std::nullopt});
    } else if (keyword == "TRACK") {
      finish_track(sheet, pending);
      Pending next;
      next.track.file = last_file(sheet);
      auto number = words.size() >= 2 ? read_u8(words[1]) : std::nullopt;
      // Without a readable number the track gets the count of stored tracks plus one: after two,
      // it becomes 3. The previous track must already be finished above to be counted.
      next.track.number = number ? *number : static_cast<std::uint8_t>(sheet.tracks.size() + 1);
      pending = std::move(next);
    } else if (keyword == "TITLE" || keyword == "PERFORMER") {
      auto value = word_at(words, 1);
      const bool title = keyword == "TITLE";
      // Before the first TRACK these lines describe the album, afterwards the current track.
      if (pending) {
        (title ? pending->track.title : pending->track.performer) = std::move(value);
      } else {
        (title ? sheet.title : sheet.performer) = std::move(value);
      }
    } else if (keyword == "INDEX") {
      if (!pending || words.size() < 3) continue;
      const auto index = read_u8(words[1]);
      const auto position = read_position(words[2]);
      // A bad position ends the parse whatever the index number, while a line outside a track or
      // with too few words was skipped above.
      if (!position) return tl::unexpected(CueError{BadTime{std::string(words[2])}});
      // INDEX 00, the pregap, has its time checked but does not set the start.
      if (index && *index == 1) {
        pending->track.start = *position;
        // Set again because a FILE line may stand between TRACK and INDEX 01; the track then
        // begins in the later file.
        pending->track.file = last_file(sheet);
        pending->has_start = true;
      }
    }
  }
  finish_track(sheet, pending);

  // Also reached when there are tracks but none has INDEX 01.
  if (sheet.tracks.empty()) return tl::unexpected(CueError{NoTracks{}});
  if (sheet.files.empty()) return tl::unexpected(CueError{NoFile{}});
  // File indexes do not fall along the sheet, so comparing neighbours is enough; each file starts
  // its time anew. Starts at 02:00:00 and then 01:59:74 are 9000 and 8999 frames, hence Reversed.
  // Equal starts are refused as well.
  for (std::size_t i = 1; i < sheet.tracks.size(); ++i) {
    const CueTrack& earlier = sheet.tracks[i - 1];
    const CueTrack& later = sheet.tracks[i];
    if (earlier.file != later.file) continue;
    if (later.start.total_frames() <= earlier.start.total_frames()) {
      return tl::unexpected(CueError{Reversed{later.number, earlier.number}});
    }
  }
  return sheet;
}

}  // namespace

tl::expected<CueSheet, CueError> parse_sheet(std::string_view bytes) {
  // Left in place, the byte order mark would stick to the first keyword and that line would match
  // nothing.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  const std::string decoded = shared_types::text::legacy_to_utf8(bytes);
  auto sheet = parse_text(decoded);
  // Names as the walk stores them: each byte that is not UTF-8 escaped.
  const std::string escaped = shared_types::text::escaped_utf8(bytes);
  if (!sheet || escaped == decoded) return sheet;
  // The lines are the same, only the letters read differently.
  const auto raw = parse_text(escaped);
  // The raw names are an extra: if the second reading fails or has another number of files, they
  // cannot be paired by index and the sheet is returned without them.
  if (!raw || raw->files.size() != sheet->files.size()) return sheet;
  for (std::size_t i = 0; i < sheet->files.size(); ++i)
    if (raw->files[i].name != sheet->files[i].name) sheet->files[i].raw_name = raw->files[i].name;
  return sheet;
}

// Resolves a name against the sheet's folder: "CD1/disc.cue" with "wav\a.wav" gives
// "CD1/wav/a.wav". A sheet without a folder gives the name alone.
std::string sheet_file_path(std::string_view sheet_relative_path, std::string_view file_name) {
  std::string name(shared_types::text::trim(file_name));
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  const std::size_t slash = sheet_relative_path.rfind('/');
  if (slash == std::string_view::npos) return name;
  std::string out(sheet_relative_path.substr(0, slash));
  out += '/';
  out += name;
  return out;
}

// Numbers 2 and 11 are listed as "02, 11".
std::string missing_index_message(const std::vector<std::uint8_t>& unindexed) {
  std::string numbers;
  for (std::size_t i = 0; i < unindexed.size(); ++i) {
    if (i > 0) numbers += ", ";
    numbers += fmt::format("{:02}", unindexed[i]);
  }
  return fmt::format("у треков {} нет INDEX 01 — они пропущены", numbers);
}

void track_streams(const CueSheet& sheet, const std::vector<std::optional<ResolvedFile>>& resolved,
                   std::vector<SheetTrackRow>& rows) {
  for (std::size_t i = 0; i < sheet.tracks.size(); ++i) {
    const CueTrack& track = sheet.tracks[i];
    // A track whose file was not resolved gets no row, so there can be fewer rows than tracks.
    // Rows already in the vector stay.
    if (track.file >= resolved.size() || !resolved[track.file]) continue;
    const ResolvedFile& file = *resolved[track.file];

    SheetTrackRow row;
    row.start_offset_ms = track.start.millis();
    // A track ends where the next one in the same file begins, and the last one ends with the
    // file. Starts at 0 and 180000 in a file of 400000 ms give lengths of 180000 and 220000.
    for (std::size_t j = i + 1; j < sheet.tracks.size(); ++j) {
      if (sheet.tracks[j].file == track.file) {
        row.end_offset_ms = sheet.tracks[j].start.millis();
        break;
      }
    }
    if (!row.end_offset_ms) row.end_offset_ms = file.duration_ms;
    // If the file's duration is unknown too, the last track has neither end nor length.
    if (row.end_offset_ms) {
      const std::int64_t length = *row.end_offset_ms - row.start_offset_ms;
      // The file may be shorter than the track's start; the length is then 0 and the offsets stay
      // as read.
      row.duration_ms = length < 0 ? 0 : length;
    }
    row.media_file_id = file.media_file_id;
    row.pid = file.pid;
    row.track_number = track.number;
    row.title = track.title;
    // The performer falls back to the album's, while a missing title stays empty.
    row.performer = track.performer ? track.performer : sheet.performer;
    row.album_title = sheet.title;
    row.album_performer = sheet.performer;
    row.genre = sheet.genre;
    row.date = sheet.date;
    row.disc_number = sheet.disc_number;
    rows.push_back(std::move(row));
  }
}

}  // namespace scanner::cue

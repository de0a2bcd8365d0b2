/*
 * Turns library paths into a slash form, a sortable key and guesses about disc, artist, album,
 * title and track. path_hints peels the folders off a relative path, then hands the file's stem to
 * title_of and track_number_of. The splitting functions look for '/' alone, so a path with
 * backslashes has to pass through to_slash first. The string_view results, those inside PathHints
 * included, point into the caller's text, which has to outlive them.
 */
#include "shared_types/path.hpp"

#include "unicode.hpp"

namespace shared_types::path {

namespace {

constexpr std::size_t sort_digits = 15;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::string_view> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::string_view stem_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot alone names a hidden file, not an extension.
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Skips leading digits, then separators: "01 - Song" gives "Song". When nothing is left, as with
// "2001", the whole trimmed stem is the title, so only a blank stem yields nothing.
std::optional<std::string_view> title_of(std::string_view stem) {
  std::size_t i = 0;
  while (i < stem.size() && is_ascii_digit(stem[i])) ++i;
  constexpr std::string_view separators = "\t ),-.:]_";
  while (i < stem.size() && separators.find(stem[i]) != std::string_view::npos) ++i;
  const std::string_view rest = unicode::trim(stem.substr(i));
  if (!rest.empty()) return rest;
  return non_empty(unicode::trim(stem));
}

// The leading number of a stem that also holds a title: one to three ASCII
// digits, not all zeros ("2001" is a title, "01 - Song" is track 1).
std::optional<std::int64_t> track_number_of(std::string_view stem) {
  std::size_t digits = 0;
  while (digits < stem.size() && is_ascii_digit(stem[digits])) ++digits;
  if (digits == 0 || digits > 3 || digits == stem.size()) return std::nullopt;
  std::int64_t n = 0;
  for (std::size_t i = 0; i < digits; ++i) n = n * 10 + (stem[i] - '0');
  if (n == 0) return std::nullopt;
  const auto title = title_of(stem);
  // With nothing but separators after the digits, as in "01 -", title_of falls back to the trimmed
  // stem. Both views point into the same buffer, so equal data pointers reveal that fallback, and
  // the digits then belong to the title.
  if (!title || title->data() == unicode::trim(stem).data()) return std::nullopt;
  return n;
}

// "cd", "disc" or "disk" in any case, optional separators, one to three
// digits, then the end or a separator: "CDs", "Discography" and "CD1999"
// are no disc folders.
std::optional<std::int64_t> disc_number_of(std::string_view folder) {
  folder = unicode::trim(folder);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::size_t i = 0;
  for (std::string_view word : {"disc", "disk", "cd"}) {
    if (folder.size() < word.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < word.size(); ++k) same = same && lower(folder[k]) == word[k];
    if (same) {
      i = word.size();
      break;
    }
  }
  // The words are not empty, so i is still zero only when none of them matched.
  if (i == 0) return std::nullopt;
  constexpr std::string_view separators = " _-.#";
  while (i < folder.size() && separators.find(folder[i]) != std::string_view::npos) ++i;
  const std::size_t first = i;
  std::int64_t n = 0;
  while (i < folder.size() && is_ascii_digit(folder[i]) && i - first < 4) n = n * 10 + (folder[i++] - '0');
  if (i == first || i - first > 3 || n == 0) return std::nullopt;
  if (i < folder.size() && separators.find(folder[i]) == std::string_view::npos && folder[i] != '(' && folder[i] != '[')
    return std::nullopt;
  return n;
}

}  // namespace

// Drops empty and "." parts but keeps "..", so "/a//./b\" becomes "a/b". Leading and trailing
// slashes vanish with the empty parts.
std::string to_slash(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t start = 0;
  // The bound includes path.size() so that a last, possibly empty, part is still visited; start
  // then becomes size + 1 and ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out.push_back('/');
      out.append(part);
    }
    start = end + 1;
  }
  return out;
}

std::string to_slash_buf(std::string_view path) { return unicode::lower(to_slash(path)); }

// Expects '/' separators. A path without a slash, or whose only slash comes first, has no parent
// here.
std::optional<std::string_view> parent(std::string_view path) noexcept {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  return path.substr(0, slash);
}

std::string_view file_name(std::string_view path) noexcept {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return path;
  return path.substr(slash + 1);
}

// Pads digit runs with zeros to sort_digits places, so that plain string comparison puts "Track 2"
// before "Track 10". Leading zeros are dropped first, which gives "02" and "2" the same key. A run
// with more significant digits than that is kept whole.
std::string sort_key(std::string_view name) {
  const std::string lowered = unicode::lower(name);
  std::string key;
  key.reserve(lowered.size() + sort_digits);
  std::size_t i = 0;
  while (i < lowered.size()) {
    if (!is_ascii_digit(lowered[i])) {
      key.push_back(lowered[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < lowered.size() && is_ascii_digit(lowered[end])) ++end;
    // Stops one short of the end, so that a run of zeros keeps one digit and still counts as a
    // number.
    std::size_t first = i;
    while (first + 1 < end && lowered[first] == '0') ++first;
    const std::size_t significant = end - first;
    if (significant < sort_digits) key.append(sort_digits - significant, '0');
    key.append(lowered, first, significant);
    i = end;
  }
  return key;
}

// "Artist/Album/CD 2/03 - Song.flac" gives disc 2, artist "Artist", album "Album", title "Song"
// and track 3.
PathHints path_hints(std::string_view relative_path) noexcept {
  PathHints hints;
  const std::size_t slash = relative_path.rfind('/');
  const std::string_view name = file_name(relative_path);
  if (slash != std::string_view::npos) {
    std::string_view folders = relative_path.substr(0, slash);
    hints.disc_number = disc_number_of(file_name(folders));
    // A disc folder is a disc of the album above it, never an album itself.
    if (hints.disc_number) {
      // A disc folder at the top level leaves folders empty, and then neither artist nor album is
      // set.
      const std::size_t up = folders.rfind('/');
      folders = up == std::string_view::npos ? std::string_view() : folders.substr(0, up);
    }
    const std::size_t cut = folders.find('/');
    if (cut != std::string_view::npos) {
      const std::string_view rest = folders.substr(cut + 1);
      hints.artist = non_empty(unicode::trim(folders.substr(0, cut)));
      // The second folder alone is the album; deeper ones are ignored, so "Artist/Album/Extras"
      // still gives "Album".
      hints.album = non_empty(unicode::trim(rest.substr(0, rest.find('/'))));
    } else {
      // A folder of its own directly under the library path is an album
      // by nobody known.
      hints.album = non_empty(unicode::trim(folders));
    }
  }
  hints.title = title_of(stem_of(name));
  hints.track_number = track_number_of(stem_of(name));
  return hints;
}

}  // namespace shared_types::path

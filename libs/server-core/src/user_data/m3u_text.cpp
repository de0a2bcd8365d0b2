/*
 * Writes playlists as M3U text, parses such text into entries, and matches file paths to library
 * tracks. m3u_text puts an id line before each path line, and parse_m3u joins the two again, so an
 * exported entry can be found by id even if its file has moved. For matching by path,
 * entry_file_path first reduces a line to a plain path, which FileIndex::find then looks up. Index
 * and lookup normalize paths through the same match_key, without which equal paths could miss each
 * other.
 */
#include "server_core/user_data/m3u.hpp"

#include "shared_types/text.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace server_core::library::user_data {
namespace {

// A label is one line: CR, LF and the other control characters would end
// it early or split the entry on import.
void append_label_text(std::string& out, std::string_view text) {
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up are kept, so UTF-8 text survives. Each control byte becomes one space: CR
    // LF turns into two.
    out.push_back(byte < 0x20 || byte == 0x7f ? ' ' : ch);
  }
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences as their bytes; a '%' not followed by two hex digits stays.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the percent sign: "%41" gives 4 * 16 + 1 = 65, an 'A', while a
    // final "%4" is copied. Decoded bytes are not scanned again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Forward slashes and composed characters.
std::string match_key(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return shared_types::text::nfc(out);
}

// Expects a key from match_key: "C:\Music" is recognized only once its backslash is a slash.
bool is_full_path(std::string_view key) {
  return key.starts_with('/') ||
         (key.size() >= 3 && std::isalpha(static_cast<unsigned char>(key[0])) && key[1] == ':' && key[2] == '/');
}

std::string_view last_part(std::string_view key) {
  const auto slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

}  // namespace

// Trailing slashes are dropped first, so "/music/" and "a.mp3" give "/music/a.mp3", and a library
// at "/" gives "/a.mp3".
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
    // Whole seconds, rounded down: 215900 ms is written as 215. An unknown or negative duration
    // becomes 0.
    out += std::to_string(ms > 0 ? ms / 1000 : 0);
    out += ',';
    append_label_text(out, e.artist.value_or(""));
    out += " - ";
    append_label_text(out, e.title.value_or(""));
    out += '\n';
    out += kIdLinePrefix;
    append_label_text(out, e.track_id);
    out += '\n';
    // The placeholder keeps a path line after every id line when the file is missing.
    out += e.path ? *e.path : std::string(kMissingFilePath);
    out += '\n';
  }
  return out;
}

std::vector<ImportEntry> parse_m3u(std::string_view text) {
  std::vector<ImportEntry> out;
  // Left in place, the mark would hide the '#' of the first line, which would then be taken for a
  // path.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::size_t number = 0;
  // A plain flag and text: GCC 12 misreads moves out of an optional here.
  bool has_pending = false;
  std::string pending;
  std::size_t pending_line = 0;
  auto take_pending = [&]() -> std::optional<std::string> {
    if (!has_pending) return std::nullopt;
    has_pending = false;
    // Hands the id over and clears it, so it belongs to one path line and not to those after it.
    return std::exchange(pending, std::string());
  };
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    // Blank and comment lines count too, so the number matches the line in the client's text.
    ++number;
    line = shared_types::text::trim(line);
    if (line.empty()) continue;
    if (line.size() >= kIdLinePrefix.size() && line.substr(0, kIdLinePrefix.size()) == kIdLinePrefix) {
      // An id left without a path line is still an entry: its file was missing.
      if (has_pending) out.push_back(ImportEntry{take_pending(), std::nullopt, pending_line});
      pending = std::string(shared_types::text::trim(line.substr(kIdLinePrefix.size())));
      has_pending = true;
      pending_line = number;
      continue;
    }
    // Skips labels and other directives without touching a pending id, so they may stand between
    // an id and its path.
    if (line.front() == '#') continue;
    out.push_back(ImportEntry{take_pending(), std::string(line), number});
  }
  if (has_pending) out.push_back(ImportEntry{take_pending(), std::nullopt, pending_line});
  return out;
}

std::optional<std::string> entry_file_path(std::string_view line) {
  if (line.size() >= 5 && shared_types::text::equal_ascii_nocase(line.substr(0, 5), "file:")) {
    std::string_view rest = line.substr(5);
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      const auto slash = rest.find('/');
      const std::string_view host = rest.substr(0, slash);
      if (!host.empty() && !shared_types::text::equal_ascii_nocase(host, "localhost")) return std::nullopt;
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    std::string path = percent_decoded(rest);
    // file:///C:/Music/... names C:/Music/...
    if (path.size() >= 3 && path[0] == '/' && std::isalpha(static_cast<unsigned char>(path[1])) && path[2] == ':')
      path.erase(0, 1);
    return path;
  }
  // Another scheme: a letter, then at least one more before "://" (one
  // letter and a colon is a drive).
  const auto colon = line.find("://");
  if (colon != std::string_view::npos && colon >= 2 && std::isalpha(static_cast<unsigned char>(line[0])) &&
      std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      }))
    return std::nullopt;
  return std::string(line);
}

std::string_view skip_reason(Skip why) noexcept {
  switch (why) {
    case Skip::ambiguous: return "ambiguous";
    case Skip::not_a_file: return "not_a_file";
    case Skip::not_found: break;
  }
  return "not_found";
}

FileIndex::FileIndex(const std::vector<LibraryFile>& files) {
  for (const auto& f : files) {
    std::string key = match_key(f.path);
    Pick pick{f.track_id, f.preferred, f.stream_id};
    auto [at, fresh] = by_path_.try_emplace(key, pick);
    if (fresh) {
      // Done for new keys only, so several streams of one file do not look like several files to
      // find.
      by_name_[std::string(last_part(key))].push_back(key);
    } else if (pick.preferred != at->second.preferred ? pick.preferred : pick.stream_id < at->second.stream_id) {
      at->second = std::move(pick);
    }
  }
}

FileIndex::Found FileIndex::find(std::string_view path) const {
  std::string key = match_key(path);
  if (is_full_path(key)) {
    auto at = by_path_.find(key);
    if (at == by_path_.end()) return {};
    return {at->second.track_id};
  }
  // Leading "./" and "../" steps are dropped, since the playlist's own folder is unknown here:
  // "../Album/a.mp3" is searched as "Album/a.mp3".
  std::string_view rel = key;
  for (;;) {
    if (rel.starts_with("./")) {
      rel.remove_prefix(2);
    } else if (rel.starts_with("../")) {
      rel.remove_prefix(3);
    } else {
      break;
    }
  }
  if (rel.empty()) return {};
  auto named = by_name_.find(std::string(last_part(rel)));
  if (named == by_name_.end()) return {};
  const std::string* only = nullptr;
  for (const auto& full : named->second) {
    // The match must begin right after a slash: "Album/a.mp3" fits "/music/Album/a.mp3" but not
    // "/music/MyAlbum/a.mp3". The size test comes first and keeps the index before the match from
    // going below zero.
    if (full.size() <= rel.size() || !full.ends_with(rel) || full[full.size() - rel.size() - 1] != '/') continue;
    // A second fitting file ends the search, as choosing either would be a guess.
    if (only) return {std::nullopt, Skip::ambiguous};
    only = &full;
  }
  if (!only) return {};
  return {by_path_.at(*only).track_id};
}

}  // namespace server_core::library::user_data

#pragma once

// Library-relative paths: always "/"-separated, no empty or "." parts, no
// leading or trailing "/"; the top of a library path is "". Pure text
// functions: nothing here touches the file system.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shared_types::path {

// Cuts at every "/" and "\", drops empty and "." parts (".." stays), joins
// with "/". A drive letter stays a part; leading separators vanish.
std::string to_slash(std::string_view path);

// The stored match_key of a path: to_slash, then full Unicode lowercasing
// (malformed UTF-8 comes out as U+FFFD).
std::string to_slash_buf(std::string_view path);

// The text before the last "/"; nothing when there is none or it is the
// first character. Borrows from the argument.
std::optional<std::string_view> parent(std::string_view path) noexcept;

// The text after the last "/" (a trailing "/" gives ""), or the whole text.
// Only "/" separates. Borrows from the argument.
std::string_view file_name(std::string_view path) noexcept;

// Natural sort key, compared byte-wise: full Unicode lowercasing (with the
// final-sigma rule), then every run of ASCII digits without its leading
// zeros ("0" for zeros alone), left-padded with "0" to 15 digits unless 16 or
// more significant digits remain.
std::string sort_key(std::string_view name);

// Stable sort of the items by sort_key of text_of(item), each key made once;
// items with equal keys keep their order.
template <class T, class TextOf>
void sort_natural(std::vector<T>& items, TextOf text_of) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(sort_key(text_of(items[i])), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const auto& k : keys) sorted.push_back(std::move(items[k.second]));
  items = std::move(sorted);
}

// Fallback metadata from a file's place in the tree. All three borrow from the
// path given to path_hints and are absent when they would be empty.
struct PathHints {
  // First and second folder below the library path, trimmed, a disc folder
  // holding the file left out; a file one folder deep has that folder as
  // its album and no artist.
  std::optional<std::string_view> artist;
  std::optional<std::string_view> album;
  // The stem without its leading ASCII track number and the separators after
  // it; the whole stem when nothing else is left (a year stays a title).
  std::optional<std::string_view> title;
  // The leading number dropped from the title, when it has one to three
  // digits and is not zero: "10 - Ocean" gives 10, "2001" nothing.
  std::optional<std::int64_t> track_number;
  // The number of a disc folder holding the file: "CD1", "CD 2", "Disc 1",
  // "disk_2", "Disc 3 - Live" (one to three digits, not zero). A multi-disc
  // album kept in such folders without disc tags keeps its discs apart.
  std::optional<std::int64_t> disc_number;
};

PathHints path_hints(std::string_view relative_path) noexcept;

}  // namespace shared_types::path

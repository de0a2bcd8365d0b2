/*
 * Decides a file's type from its opening bytes or from its extension, both by walking the
 * file_types() table in order. Content behind an ID3v2 tag is judged by the 64 bytes that follow
 * the tag, so sniff_content calls skip_id3v2 before it reads again.
 */
#include "scanner/tags/sniff.hpp"

#include <algorithm>
#include <string>

#include "scanner/tags/file_types.hpp"
#include "shared_types/id3v2.hpp"

namespace scanner::tags {
namespace {

// The first type in table order whose signature the head shows.
std::optional<FileType> first_signature(const std::vector<std::uint8_t>& head, bool after_id3) {
  for (const auto& row : file_types())
    if ((!after_id3 || row.after_id3) && row.signature(head)) return row.type;
  return std::nullopt;
}

}  // namespace

std::uint64_t skip_id3v2(const ReadAt& read) {
  const auto tag = shared_types::id3v2::extent(read(0, 10), shared_types::id3v2::SizeRule::Strict);
  return tag ? tag->total() : 0;
}

std::optional<FileType> sniff_content(const ReadAt& read) {
  const auto head = read(0, 64);
  if (head.size() >= 3 && std::equal(head.begin(), head.begin() + 3, "ID3")) {
    const auto offset = skip_id3v2(read);
    // An "ID3" mark whose header gives no usable extent ends the search, since the audio's start
    // is unknown.
    if (offset == 0) return std::nullopt;
    return first_signature(read(offset, 64), true);
  }
  return first_signature(head, false);
}

std::optional<FileType> type_from_extension(std::string_view extension) {
  std::string e(extension);
  if (!e.empty() && e.front() == '.') e.erase(0, 1);
  for (char& c : e)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // ".MP3" arrives here as "mp3"; an extension in the table must be lower case to match.
  for (const auto& row : file_types())
    if (std::find(row.extensions.begin(), row.extensions.end(), e) != row.extensions.end()) return row.type;
  return std::nullopt;
}

}  // namespace scanner::tags

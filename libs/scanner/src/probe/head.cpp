/*
 * Reads bounded pieces of files for the probes and tells a cue sheet by its first line.
 * read_window opens the file anew on each call and keeps no state, and read_head is the same read
 * from the start with a fixed size.
 */
#include "scanner/probe/head.hpp"

#include "shared_types/file.hpp"
#include "shared_types/text.hpp"

#include <array>
#include <string>
#include <string_view>

namespace scanner::probe {

namespace {

// Entries must be upper case, as the line is folded before the comparison. A trailing space
// demands a whole word, so "TITLES" does not pass for "TITLE ".
constexpr std::array<std::string_view, 10> kCueKeywords{
    "CATALOG", "FILE ", "FLAGS ", "PERFORMER ", "POSTGAP ", "PREGAP ", "REM ", "SONGWRITER ", "TITLE ", "TRACK ",
};

}  // namespace

std::optional<Bytes> read_window(const std::filesystem::path& path, std::size_t size, std::uint64_t offset) {
  const auto file = shared_types::file::Reader::open(path);
  if (!file) return std::nullopt;
  Bytes buffer(size);
  const auto got = file->read_some(offset, buffer);
  if (!got) return std::nullopt;
  // The result can be shorter than asked for, so callers must check its size before indexing.
  buffer.resize(*got);
  return buffer;
}

std::optional<Bytes> read_head(const std::filesystem::path& path) {
  auto head = read_window(path, kHeadSize);
  // An empty file counts as having no head, the same as an unreadable one.
  if (!head || head->empty()) return std::nullopt;
  return head;
}

bool looks_like_cue_sheet(std::span<const std::uint8_t> head) {
  // A UTF-8 byte order mark would otherwise stand before the keyword and hide it.
  if (head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    head = head.subspan(3);
  }
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  if (!shared_types::text::is_valid_utf8(text)) return false;
  std::string_view rest = shared_types::text::trim(text);
  if (const auto lf = rest.find('\n'); lf != std::string_view::npos) rest = rest.substr(0, lf);
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  std::string line(shared_types::text::trim(rest));
  for (char& c : line) {
    // Folds ASCII letters only, so "rem genre" matches "REM " and multi-byte characters stay
    // intact.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const auto keyword : kCueKeywords) {
    if (line.starts_with(keyword)) return true;
  }
  return false;
}

}  // namespace scanner::probe

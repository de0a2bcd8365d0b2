/*
 * Turns paths into text for display. Bytes that are not valid UTF-8 come out as U+FFFD, so the
 * result need not name the same file again.
 */
#include "scanner/probe_paths.hpp"

#include "probe_utf8.hpp"
#include "shared_types/path.hpp"

#include <algorithm>

namespace scanner::probe {

std::string strip_verbatim_prefix(const std::filesystem::path& path) {
  std::string text = utf8::lossy(path.native());
  constexpr std::string_view kUnc = "\\\\?\\UNC\\";
  constexpr std::string_view kVerbatim = "\\\\?\\";
  // The UNC form goes first because it also starts with the shorter prefix: "\\?\UNC\server\share"
  // must become "\\server\share", not "UNC\server\share".
  if (text.starts_with(kUnc)) return "\\\\" + text.substr(kUnc.size());
  if (text.starts_with(kVerbatim)) return text.substr(kVerbatim.size());
  return text;
}

std::string display_path(const InspectedRoot& root) {
  const std::string text = strip_verbatim_prefix(root.canonical);
  return root.case_sensitive ? shared_types::path::to_slash(text)
                             : shared_types::path::to_slash_buf(text);
}

std::string full_display_path(const std::filesystem::path& root, std::string_view relative) {
  const std::string slashed = shared_types::path::to_slash(relative);
  for (std::size_t begin = 0; begin <= slashed.size();) {
    const auto end = std::min(slashed.find('/', begin), slashed.size());
    // Whole segments are compared, so "a/../b" is returned unjoined while "a..b" is joined.
    if (std::string_view(slashed).substr(begin, end - begin) == "..") return std::string(relative);
    begin = end + 1;
  }
  // Joining an empty path would add a trailing separator to the root.
  if (slashed.empty()) return strip_verbatim_prefix(root);
  // "/" is the generic separator: the path library turns it into the host's own.
  return strip_verbatim_prefix((root / std::filesystem::path(slashed)).make_preferred());
}

}  // namespace scanner::probe

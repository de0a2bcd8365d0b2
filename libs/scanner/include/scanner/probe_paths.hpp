#pragma once

// Path texts under which the library stores a root (match_path) and reports a
// file of a scan (scan errors). Pure text functions.

#include <filesystem>
#include <string>
#include <string_view>

namespace scanner::probe {

// The path's text (invalid Unicode replaced) without a Windows verbatim
// prefix: "\\?\UNC\" becomes "\\", "\\?\" is dropped, anything else is kept.
std::string strip_verbatim_prefix(const std::filesystem::path& path);

// A library root as inspected on the host: its canonical path and whether its
// file system tells `A.flac` from `a.flac`.
struct InspectedRoot {
  std::filesystem::path canonical;
  bool case_sensitive = true;
};

// The root's match_path: without the verbatim prefix, in "/" form, and
// lowercased (full Unicode) unless the file system is case-sensitive, so that
// one folder cannot be registered twice under two spellings.
std::string display_path(const InspectedRoot& root);

// The full display text of a path given relative to the library root (in any
// separator style): the root joined with it, without the verbatim prefix; the
// root itself for an empty text. A text with a ".." part cannot be resolved
// under the root and comes back unchanged.
std::string full_display_path(const std::filesystem::path& root, std::string_view relative);

}  // namespace scanner::probe

#pragma once

// The texts under which the library stores a root (match_path). Pure text
// functions.

#include "scanner/pipeline/paths.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace scanner::probe {

// The path's text (invalid Unicode replaced) without a Windows verbatim
// prefix: "\\?\UNC\" becomes "\\", "\\?\" is dropped, anything else is kept.
std::string strip_verbatim_prefix(const std::filesystem::path& path);

// The root's match_path: without the verbatim prefix, in "/" form, and
// lowercased (full Unicode) unless the file system is case-sensitive, so that
// one folder cannot be registered twice under two spellings.
std::string display_path(const pipeline::InspectedRoot& root);

}  // namespace scanner::probe

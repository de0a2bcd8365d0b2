/*
 * Turns file system paths into readable text, without the Windows verbatim prefix and with
 * separators handled by the shared slash helpers.
 */
#include "scanner/probe/paths.hpp"

#include "platform/path_text.hpp"
#include "scanner/pipeline/paths.hpp"
#include "shared_types/text.hpp"
#include "shared_types/path.hpp"

namespace scanner::probe {

std::string strip_verbatim_prefix(const std::filesystem::path& path) {
  std::string text = shared_types::text::lossy_utf8(platform::utf8_of(path));
  constexpr std::string_view kUnc = "\\\\?\\UNC\\";
  constexpr std::string_view kVerbatim = "\\\\?\\";
  // UNC goes first because it also begins with the plain prefix. \\?\UNC\server\share becomes
  // \\server\share, and \\?\C:\Music becomes C:\Music.
  if (text.starts_with(kUnc)) return "\\\\" + text.substr(kUnc.size());
  if (text.starts_with(kVerbatim)) return text.substr(kVerbatim.size());
  return text;
}

std::string display_path(const pipeline::InspectedRoot& root) {
  const std::string text = strip_verbatim_prefix(root.canonical);
  return root.case_sensitive ? shared_types::path::to_slash(text) : shared_types::path::to_slash_buf(text);
}

}  // namespace scanner::probe

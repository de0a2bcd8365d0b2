/*
 * Classifies paths by the extension of their last part, using a fixed table. The extension is
 * lowercased before the lookup, so table entries must be lowercase. Nothing is opened or read.
 */
#include "scanner/format/classify.hpp"

#include <utility>

namespace scanner::format {

namespace {

using enum MediaKind;

constexpr std::pair<std::string_view, MediaKind> kExtensions[] = {
    {"aac", Native},  {"aif", Native}, {"aifc", Native}, {"aiff", Native}, {"ape", Native},
    {"flac", Native}, {"m4a", Native}, {"m4b", Native},  {"mp3", Native},  {"oga", Native},
    {"ogg", Native},  {"wav", Native}, {"wave", Native}, {"wv", Native},   {"mka", Other},
    {"mkv", Other},   {"mp4", Other},  {"mpc", Other},   {"opus", Other},  {"tak", Other},
    {"wma", Other},   {"dsf", Dsd},    {"dff", Dsd},     {"iso", Iso},     {"cue", Cue},
};

}  // namespace

std::optional<std::string> extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The last dot counts: "a.tar.gz" gives "gz" and ".flac" gives "flac". In "x.y/song" the dot
  // lies before the slash, so there is no extension.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::optional<MediaKind> classify_extension(std::string_view path) {
  const auto ext = extension_of(path);
  if (!ext) return std::nullopt;
  for (const auto& [name, kind] : kExtensions) {
    if (name == *ext) return kind;
  }
  return std::nullopt;
}

// True for the table's Other kinds except the two named below. An unknown or absent extension
// fails the first comparison, so the extension is present when dereferenced.
bool classify_path(std::string_view path) {
  if (classify_extension(path) != MediaKind::Other) return false;
  const auto ext = extension_of(path);
  return *ext != "mkv" && *ext != "mp4";
}

// Compares exactly, without folding case: "DSF" is not matched.
bool is_dsd_container(std::optional<std::string_view> container) noexcept {
  return container && (*container == "dsf" || *container == "dff" || *container == "sacd");
}

}  // namespace scanner::format

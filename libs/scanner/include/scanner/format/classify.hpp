#pragma once

// The cheap tests that decide how a file is treated before any reader runs.
// All of them work on the path's text alone and never touch the file.

#include <optional>
#include <string>
#include <string_view>

namespace scanner::format {

// Class of a file by its extension.
enum class MediaKind {
  Native,  // played by the built-in decoders
  Other,   // needs ffprobe for its facts
  Dsd,     // DSF and DSDIFF files
  Iso,     // disc images, taken for SACD
  Cue,     // CUE sheets
};

// The extension of the file name (the text after the last '/'; '\' is no
// separator here): the text after its last '.', ASCII letters lower-cased.
// None when the name has no '.' or nothing follows the last one.
std::optional<std::string> extension_of(std::string_view path);

// The class of the path's extension, compared whole; none for every other
// extension and for a name without one.
std::optional<MediaKind> classify_extension(std::string_view path);

// True for the audio-only extensions of the Other class: mka, mpc, opus, tak
// and wma (mkv and mp4 may carry video).
bool classify_path(std::string_view path);

// True exactly for "dsf", "dff" and "sacd", case-sensitive; false for none.
bool is_dsd_container(std::optional<std::string_view> container) noexcept;

}  // namespace scanner::format

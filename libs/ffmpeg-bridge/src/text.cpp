/*
 * Cuts text by code points, stepping back over continuation bytes (10xxxxxx) so that no character
 * is split; trimming is left to the shared helper.
 */
#include "text.hpp"

#include "shared_types/text.hpp"

namespace ffmpeg_bridge::text {

std::string_view trim(std::string_view s) { return shared_types::text::trim(s); }

std::string_view last_chars(std::string_view s, std::size_t count) {
  std::size_t start = s.size();
  for (std::size_t seen = 0; seen < count && start > 0; ++seen) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  }
  return s.substr(start);
}

}  // namespace ffmpeg_bridge::text

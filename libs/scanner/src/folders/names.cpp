/*
 * Decides whether a name is ignored: it starts with a dot or equals a listed name, ASCII case
 * aside.
 */
#include "scanner/folders/names.hpp"

#include <array>
#include <string>

namespace scanner::folders {

bool is_ignored_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  if (name.front() == '.') return true;
  // Only the input is folded to lowercase, so entries here must be lowercase: "Thumbs.db" matches
  // now, but would match nothing if it were listed with its capital.
  static constexpr std::array<std::string_view, 9> kNames{"@tmp",        "@eadir",       "#recycle",
                                                          "#snapshot",   "thumbs.db",    "lost+found",
                                                          "desktop.ini", "$recycle.bin", "system volume information"};
  for (std::string_view known : kNames) {
    if (known.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == known[i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace scanner::folders

#pragma once

#include <string_view>

namespace scanner::folders {

// Names the walk skips (and never enters): hidden names beginning with ".",
// and, in any ASCII letter case, the system folders and files "@tmp",
// "@eadir", "#recycle", "#snapshot", "thumbs.db", "lost+found",
// "desktop.ini", "$recycle.bin", "system volume information".
bool is_ignored_name(std::string_view name) noexcept;

}  // namespace scanner::folders

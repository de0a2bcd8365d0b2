/*
 * Lists the drives with a coarse kind for each, sorted by path, and finds the user's home folder
 * from the environment. Both hand their paths on as UTF-8 or as a path made from it.
 */
#include "platform/volumes.hpp"

#include <algorithm>

#include "platform/environment.hpp"
#include "platform/path_text.hpp"
#include "windows.hpp"

namespace platform::volumes {

tl::expected<std::vector<Volume>, Error> list() {
  wchar_t drives[512] = {};
  const DWORD n = ::GetLogicalDriveStringsW(static_cast<DWORD>(std::size(drives) - 1), drives);
  if (n == 0 || n >= std::size(drives)) return tl::unexpected(win32::last_error());
  std::vector<Volume> out;
  // The buffer holds strings end to end, closed by an empty one: "C:\" has 3 characters, so the
  // next drive starts 4 further on.
  for (const wchar_t* d = drives; *d; d += std::wcslen(d) + 1) {
    VolumeKind kind;
    switch (::GetDriveTypeW(d)) {
      case DRIVE_FIXED:
      case DRIVE_RAMDISK: kind = VolumeKind::local; break;
      case DRIVE_REMOVABLE:
      case DRIVE_CDROM: kind = VolumeKind::removable; break;
      case DRIVE_REMOTE: kind = VolumeKind::network; break;
      default: continue;  // no root folder, or unknown
    }
    out.push_back({win32::narrow(d), kind});
  }
  std::sort(out.begin(), out.end(), [](const Volume& a, const Volume& b) { return a.path < b.path; });
  return out;
}

// An unset variable and an empty one both give no folder.
std::optional<std::filesystem::path> home_folder() {
  const auto home = environment::get("USERPROFILE");
  if (!home || home->empty()) return std::nullopt;
  return path_from_utf8(*home);
}

}  // namespace platform::volumes

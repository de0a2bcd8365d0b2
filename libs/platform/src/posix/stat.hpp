/*
 * Turns a stat result into the platform's own FileInfo, with the device and inode pair as the
 * file's identity.
 */
#pragma once

#include <sys/stat.h>

#include "platform/file.hpp"

namespace platform::posix {

inline FileKind kind_from(mode_t mode) noexcept {
  if (S_ISREG(mode)) return FileKind::file;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISLNK(mode)) return FileKind::symlink;
  return FileKind::other;
}

inline FileInfo info_from(const struct stat& st) noexcept {
  FileInfo info;
  info.kind = kind_from(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  // Widened before multiplying so the product is 64-bit: 2 s and 5 ns give 2000000005.
  info.modified_unix_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  info.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return info;
}

}  // namespace platform::posix

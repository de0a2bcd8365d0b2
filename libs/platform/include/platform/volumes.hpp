#pragma once

// The places the folder picker starts from: the file system's top, the
// user's home folder, and each volume worth choosing music from (a disk or a
// network share; not the system's own trees, not a read-only package image).

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace platform::volumes {

enum class VolumeKind { local, removable, network };

struct Volume {
  std::string path;  // UTF-8: "/media/disk", "D:\"
  VolumeKind kind = VolumeKind::local;
};

// Sorted by path, each once. POSIX lists "/" too; Windows each drive letter.
tl::expected<std::vector<Volume>, Error> list();

// The user's home folder; none when the system names none.
std::optional<std::filesystem::path> home_folder();

}  // namespace platform::volumes

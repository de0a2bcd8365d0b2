#pragma once

// The POSIX volume list read from a mount table's text (/proc/self/mounts),
// apart so that tests can give it their own table.

#include <string_view>
#include <vector>

#include "platform/volumes.hpp"

namespace platform::volumes {

std::vector<Volume> volumes_from_mount_table(std::string_view table);

}  // namespace platform::volumes

/*
 * Finds the volumes a user would recognise by filtering the kernel's mount table, and finds the
 * user's home folder. The listing reads the whole table as text and hands it to
 * volumes_from_mount_table, which works on the text alone and so needs no real mounts. Each line
 * is split into fields before its escapes are decoded, because an escaped blank must not count as
 * a separator.
 */
#include "platform/volumes.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "errors.hpp"
#include "platform/environment.hpp"
#include "mount_table.hpp"

namespace platform::volumes {
namespace {

// Mount tables escape blanks, tabs, newlines and backslashes as \ooo.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash without three octal digits after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a blank.
        out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Runs of blanks give no empty fields. The views point into line and live only as long as its
    // text.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool is_network_type(std::string_view type) {
  static constexpr std::array<std::string_view, 9> kNetwork{"nfs", "nfs4",       "cifs", "smb3",          "smbfs",
                                                            "9p",  "fuse.sshfs", "ceph", "fuse.glusterfs"};
  return std::find(kNetwork.begin(), kNetwork.end(), type) != kNetwork.end();
}

// Matches whole path parts: /dev and /dev/shm are under /dev, but /devices is not.
bool under_system_tree(std::string_view mount_point) {
  static constexpr std::array<std::string_view, 5> kSystem{"/proc", "/sys", "/dev", "/run", "/snap"};
  for (auto tree : kSystem)
    if (mount_point == tree || (mount_point.size() > tree.size() && mount_point.substr(0, tree.size()) == tree &&
                                mount_point[tree.size()] == '/'))
      return true;
  return false;
}

}  // namespace

std::vector<Volume> volumes_from_mount_table(std::string_view table) {
  // The root is listed even if the table lacks it. Keys keep each mount point once, in path order;
  // a network line replaces an earlier kind, while a local one leaves what is there.
  std::map<std::string, VolumeKind> found{{"/", VolumeKind::local}};
  while (!table.empty()) {
    const std::size_t end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view{} : table.substr(end + 1);
    const auto f = fields_of(line);
    // Device, mount point and type are the first three fields; a line with fewer is skipped.
    if (f.size() < 3) continue;
    const std::string device = unescape_mount_field(f[0]);
    const std::string point = unescape_mount_field(f[1]);
    if (point.empty() || point.front() != '/' || under_system_tree(point)) continue;
    // A block device (not a read-only package image) or a network share.
    if (is_network_type(f[2]))
      found[point] = VolumeKind::network;
    else if (device.starts_with("/dev/") && f[2] != "squashfs")
      found.emplace(point, VolumeKind::local);
  }
  std::vector<Volume> out;
  for (auto& [path, kind] : found) out.push_back({path, kind});
  return out;
}

tl::expected<std::vector<Volume>, Error> list() {
  std::ifstream in("/proc/self/mounts", std::ios::binary);
  if (!in) return tl::unexpected(posix::last_error());
  std::ostringstream table;
  table << in.rdbuf();
  return volumes_from_mount_table(table.str());
}

std::optional<std::filesystem::path> home_folder() {
  // An empty or relative HOME is passed over in favour of the user database.
  if (const auto home = environment::get("HOME"); home && home->starts_with('/')) return std::filesystem::path(*home);
  // Holds the strings that entry points to, so the path is copied out before returning.
  std::array<char, 4096> buffer{};
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A user without an entry also returns 0, with found left null, so both are checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

}  // namespace platform::volumes

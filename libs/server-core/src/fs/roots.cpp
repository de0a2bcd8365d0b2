#include "server_core/dto/outputs.hpp"
#include "server_core/fs/picker.hpp"
#include "server_core/state.hpp"

#include "db/db.hpp"
#include "db/settings.hpp"
#include "shared_types/file.hpp"
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"
#include "shared_types/time.hpp"
#include "shared_types/expected.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>

namespace server_core::fs {
namespace {

constexpr std::string_view kTarget = "server_core::fs";

// Mount tables escape blanks, tabs, newlines and backslashes as \ooo.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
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
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool is_network_type(std::string_view type) {
  static constexpr std::array<std::string_view, 9> kNetwork{"nfs", "nfs4",       "cifs", "smb3",          "smbfs",
                                                            "9p",  "fuse.sshfs", "ceph", "fuse.glusterfs"};
  return std::find(kNetwork.begin(), kNetwork.end(), type) != kNetwork.end();
}

bool under_system_tree(std::string_view mount_point) {
  static constexpr std::array<std::string_view, 5> kSystem{"/proc", "/sys", "/dev", "/run", "/snap"};
  for (auto tree : kSystem)
    if (mount_point == tree || (mount_point.size() > tree.size() && mount_point.substr(0, tree.size()) == tree &&
                                mount_point[tree.size()] == '/'))
      return true;
  return false;
}

// A mount worth choosing music from: a block device (not a read-only
// package image) or a network file system.
bool is_user_mount(std::string_view device, std::string_view type, std::string_view mount_point) {
  if (mount_point.empty() || mount_point.front() != '/' || under_system_tree(mount_point)) return false;
  if (is_network_type(type)) return true;
  return device.substr(0, 5) == "/dev/" && type != "squashfs";
}

std::optional<std::string> home_directory() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::string(home);
  std::array<char, 4096> buffer{};
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return std::string(found->pw_dir);
  return std::nullopt;
}

tl::expected<std::vector<std::string>, ApiError> parse_stored(const std::optional<std::string>& value) {
  if (!value) return std::vector<std::string>{};
  auto list = dto::read_stored_texts(*value);
  if (list) return std::move(*list);
  shared_types::log::error(kTarget, "нечитаемый список сетевых корней",
                           {{"error", list.error()}, {"key", kNetworkRootsKey}});
  return std::vector<std::string>{};
}

}  // namespace

std::vector<dto::FsRootEntry> drive_roots(std::string_view mount_table, const std::optional<std::string>& home) {
  std::vector<dto::FsRootEntry> roots;
  std::set<std::string> taken;
  auto add = [&](std::string path, dto::FsRootKind kind) {
    path = display_form(path);
    if (!taken.insert(path).second) return;
    roots.push_back({std::move(path), std::nullopt, kind, std::nullopt});
  };
  add("/", dto::FsRootKind::root);
  if (home) add(*home, dto::FsRootKind::volume);

  std::set<std::string> mounts;
  while (!mount_table.empty()) {
    const std::size_t end = mount_table.find('\n');
    const std::string_view line = mount_table.substr(0, end);
    mount_table = end == std::string_view::npos ? std::string_view{} : mount_table.substr(end + 1);
    const auto f = fields_of(line);
    if (f.size() < 3) continue;
    const std::string device = unescape_mount_field(f[0]);
    const std::string point = unescape_mount_field(f[1]);
    if (is_user_mount(device, f[2], point)) mounts.insert(point);
  }
  for (const auto& point : mounts) add(point, dto::FsRootKind::volume);
  return roots;
}

std::vector<dto::FsRootEntry> host_drive_roots() {
  auto table = shared_types::file::read_whole("/proc/self/mounts", 4u << 20);
  return drive_roots(table ? std::string_view(*table) : std::string_view{}, home_directory());
}

tl::expected<std::vector<std::string>, ApiError> load_network_roots(const db::Db& database) {
  auto value = db::settings::get(database.pool(), kNetworkRootsKey);
  if (!value) return tl::unexpected(from_db_error(std::move(value.error())));
  return parse_stored(*value);
}

tl::expected<bool, ApiError> change_network_roots(const db::Db& database, RootChange change, const std::string& path) {
  const std::string now = shared_types::now_utc();
  // Read, change and write inside one job: two concurrent additions both stay.
  auto outcome = database.writer().call([&](db::Connection& c) -> tl::expected<bool, db::DbError> {
    auto value = db::settings::get(c, kNetworkRootsKey);
    if (!value) return shared_types::forward_error(value);
    std::vector<std::string> list = *parse_stored(*value);
    bool changed = false;
    if (change == RootChange::add) {
      if (std::find(list.begin(), list.end(), path) != list.end()) return false;
      list.push_back(path);
      changed = true;
    } else {
      const auto before = list.size();
      list.erase(std::remove(list.begin(), list.end(), path), list.end());
      changed = list.size() != before;
    }
    if (auto put = db::settings::put(c, kNetworkRootsKey, dto::stored_texts_text(list), now); !put)
      return shared_types::forward_error(put);
    return changed;
  });
  if (!outcome) return tl::unexpected(from_write_error(outcome.error()));
  return *outcome;
}

tl::expected<std::vector<dto::FsRootEntry>, ApiError> allowed_roots(const state::AppState& state) {
  auto network = load_network_roots(*state.db);
  if (!network) return shared_types::forward_error(network);
  const auto& cache = *state.fs_probes;

  std::vector<dto::FsRootEntry> roots;
  for (auto& root : cache.host_roots()) {
    ensure_probe(state, root.path);
    if (cached_probe(cache, root.path) != std::optional<bool>(true)) continue;
    root.accessible = true;
    roots.push_back(std::move(root));
  }
  for (auto& path : *network) {
    const bool listed = std::any_of(roots.begin(), roots.end(),
                                    [&](const dto::FsRootEntry& r) { return r.path == path; });
    if (listed) continue;
    ensure_probe(state, path);
    dto::FsRootEntry root{path, std::nullopt, dto::FsRootKind::network, cached_probe(cache, path)};
    roots.push_back(std::move(root));
  }
  return roots;
}

}  // namespace server_core::fs

/*
 * Decides which folders can be chosen: the host's own roots, and network folders kept as a list in
 * the database settings. allowed_roots joins the two, reading each path's state from the probe
 * cache and starting a probe where no fresh answer exists. change_network_roots edits the stored
 * list, and it and load_network_roots both turn the stored text into paths through parse_stored.
 */
#include "server_core/dto/outputs.hpp"
#include "server_core/fs/picker.hpp"
#include "server_core/state.hpp"

#include "db/db.hpp"
#include "db/settings.hpp"
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"
#include "shared_types/time.hpp"
#include "shared_types/expected.hpp"

#include "platform/volumes.hpp"
#include "platform/path_text.hpp"

#include <algorithm>
#include <set>

namespace server_core::fs {
namespace {

constexpr std::string_view kTarget = "server_core::fs";

// Gives an empty list both for a missing value and for an unreadable one, the latter with a log
// entry, and does not return an error. change_network_roots relies on this when it dereferences
// the result unchecked.
tl::expected<std::vector<std::string>, ApiError> parse_stored(const std::optional<std::string>& value) {
  if (!value) return std::vector<std::string>{};
  auto list = dto::read_stored_texts(*value);
  if (list) return std::move(*list);
  shared_types::log::error(kTarget, "нечитаемый список сетевых корней",
                           {{"error", list.error()}, {"key", kNetworkRootsKey}});
  return std::vector<std::string>{};
}

}  // namespace

std::vector<dto::FsRootEntry> drive_roots(const std::vector<platform::volumes::Volume>& volumes,
                                          const std::optional<std::string>& home) {
  std::vector<dto::FsRootEntry> roots;
  std::set<std::string> taken;
  auto add = [&](std::string path, dto::FsRootKind kind) {
    path = display_form(path);
    // Paths are compared in display form and the first one wins. If display_form leaves them as
    // they are, home "/home/a" with volumes "/", "/home/a" and "/mnt/d" gives "/", "/home/a",
    // "/mnt/d", and "/" keeps the kind root.
    if (!taken.insert(path).second) return;
    roots.push_back({std::move(path), std::nullopt, kind, std::nullopt});
  };
  add("/", dto::FsRootKind::root);
  if (home) add(*home, dto::FsRootKind::volume);
  for (const auto& volume : volumes) add(volume.path, dto::FsRootKind::volume);
  return roots;
}

std::vector<dto::FsRootEntry> host_drive_roots() {
  // An unreadable list leaves "/" and the home folder.
  auto volumes = platform::volumes::list();
  const auto home = platform::volumes::home_folder();
  return drive_roots(volumes ? *volumes : std::vector<platform::volumes::Volume>{},
                     home ? std::optional<std::string>(platform::utf8_of(*home)) : std::nullopt);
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
      // Adding a known path ends here without a write; false tells the caller that the list is
      // unchanged.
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
    // A host root is listed only on a fresh yes: one that is closed, expired or not yet probed is
    // left out, so a first call may return few of them until the probes land.
    if (cached_probe(cache, root.path) != std::optional<bool>(true)) continue;
    root.accessible = true;
    roots.push_back(std::move(root));
  }
  for (auto& path : *network) {
    // roots also holds the network paths added so far, so a path stored twice is listed once. A
    // path equal to a host root that was left out above still gets its own network entry.
    const bool listed = std::any_of(roots.begin(), roots.end(),
                                    [&](const dto::FsRootEntry& r) { return r.path == path; });
    if (listed) continue;
    ensure_probe(state, path);
    // Unlike a host root, a network root stays listed whatever its probe says; accessible is empty
    // while there is no fresh answer.
    dto::FsRootEntry root{path, std::nullopt, dto::FsRootKind::network, cached_probe(cache, path)};
    roots.push_back(std::move(root));
  }
  return roots;
}

}  // namespace server_core::fs

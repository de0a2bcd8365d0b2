#pragma once

// The image store seen as a cache: a file is worth keeping while some album,
// artist or track links the picture whose key the file name carries. The
// inventory counts the store and lists what could go; the sweep deletes the
// unlinked picture rows, then those files.

#include "server_core/auth/extractor.hpp"
#include "server_core/error.hpp"
#include "server_core/http/message.hpp"
#include "server_core/state.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace server_core::library::image_cache {

// Files younger than this may belong to a write or a scan in progress (a
// scan stores a picture's files before it links its row).
inline constexpr std::chrono::seconds GRACE{1800};

struct RemovableFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
};

struct CacheInventory {
  std::vector<RemovableFile> removable;  // in walk order
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t removable_files = 0;
  std::uint64_t removable_bytes = 0;
};

struct SweepReport {
  std::uint64_t removed_files = 0;
  std::uint64_t removed_bytes = 0;
  std::uint64_t removed_rows = 0;
};

using KeySet = std::unordered_set<std::string>;

// The key a store file name carries: the first 64 characters of the name
// (without a trailing ".tmp") when they are lowercase hex and a "-" or "."
// follows; none for anything else, a bare key included.
std::optional<std::string_view> file_key(std::string_view name) noexcept;

// The image store beside the database file; neither created nor checked.
std::filesystem::path cache_dir(const state::AppState& state);

// Adds every regular file below dir to the inventory, depth first in
// listing order. Symbolic links are neither counted nor followed. A file
// younger than GRACE at `now` (a future time counts as age 0) stays; so does
// one whose key is in `keep`; every other file is removable. An unreadable
// folder or entry adds nothing. Blocking; never fails.
void walk_cache_dir(const std::filesystem::path& dir, const KeySet& keep, CacheInventory& inventory,
                    std::chrono::system_clock::time_point now);

// Deletes the files in order, then each emptied folder that held one.
// Returns the number deleted and the sum of their listed sizes; a file
// already gone is not counted, another failure is a warning.
std::pair<std::uint64_t, std::uint64_t> delete_cache_files(const std::vector<RemovableFile>& files);

// The referenced keys (read pool), then the walk. internal.database when
// the read fails.
tl::expected<CacheInventory, ApiError> inventory(const state::AppState& state);

// 409 library.scan_running while a scan is queued or running (a scan stores
// files before it links them); then the unlinked picture rows go in one
// writer job, then every removable file. A failure stops at that step; what
// was deleted before stays deleted.
tl::expected<SweepReport, ApiError> sweep(const state::AppState& state);

// GET /api/v1/library/images/cache: 200 ImageCacheStats.
http::Response cache_stats_handler(const state::AppState& state, const extract::AuthContext& caller,
                                   http::Request& request);
// POST /api/v1/library/images/cache/purge: 200 ImageCachePurgeResult.
http::Response purge_cache_handler(const state::AppState& state, const extract::AuthContext& caller,
                                   http::Request& request);

}  // namespace server_core::library::image_cache

/*
 * Measures the picture store on disk and deletes files whose key no database row refers to. A walk
 * of the store compares file names with the referenced keys and fills an inventory of all files
 * and of the removable ones. The stats handler only reports that inventory, while the purge
 * handler runs a sweep, which deletes unlinked rows first, takes a fresh inventory and then
 * deletes the files it lists. Recently written files are kept whatever their name, because their
 * rows may not be linked yet.
 */
#include "server_core/library/image_cache.hpp"

#include "../answers.hpp"
#include "images_common.hpp"

#include "server_core/dto/images.hpp"
#include "server_core/library/service.hpp"

#include "db/images.hpp"
#include "scanner/covers/store.hpp"
#include "shared_types/expected.hpp"
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"
#include "platform/path_text.hpp"

namespace server_core::library::image_cache {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "server_core::library::image_cache";
constexpr std::string_view kTmp = ".tmp";
constexpr std::size_t kKeyLength = 64;

// A write time at or after now counts as young, so a clock set back never makes a new file
// removable. The age is cut to whole seconds before the comparison.
bool young(fs::file_time_type written, std::chrono::system_clock::time_point now) {
  const auto at = std::chrono::file_clock::to_sys(written);
  if (at >= now) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - at) < GRACE;
}

}  // namespace

// Gets the content key from a store file name. A trailing ".tmp" is dropped first, so
// "<key>.jpeg.tmp" belongs to the same key as "<key>.jpeg", while "<key>.tmp" leaves exactly 64
// characters and yields nothing. The result is a view into name, so the caller's string must
// outlive it.
std::optional<std::string_view> file_key(std::string_view name) noexcept {
  std::string_view stem = name;
  if (stem.size() >= kTmp.size() && stem.substr(stem.size() - kTmp.size()) == kTmp) stem.remove_suffix(kTmp.size());
  if (stem.size() <= kKeyLength) return std::nullopt;
  const std::string_view key = stem.substr(0, kKeyLength);
  if (!scanner::covers::is_key(key)) return std::nullopt;
  if (stem[kKeyLength] != '-' && stem[kKeyLength] != '.') return std::nullopt;
  return key;
}

fs::path cache_dir(const state::AppState& state) { return images::store_dir(state); }

// Adds to the inventory it is given and recurses with the same one, so the first caller must pass
// an empty one. A folder or entry that cannot be read is skipped without an error.
void walk_cache_dir(const fs::path& dir, const KeySet& keep, CacheInventory& inventory,
                    std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    std::error_code entry_ec;
    // lstat: a link to a folder or file outside the store is never followed.
    const fs::file_status status = entry.symlink_status(entry_ec);
    if (entry_ec || fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      walk_cache_dir(entry.path(), keep, inventory, now);
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    const std::uint64_t size = entry.file_size(entry_ec);
    if (entry_ec) continue;
    const fs::file_time_type written = entry.last_write_time(entry_ec);
    if (entry_ec) continue;

    // Counted before the age and key tests, so the removable figures are always a part of these
    // totals.
    inventory.files += 1;
    inventory.bytes += size;
    if (young(written, now)) continue;
    // Kept in a local because the key below is a view into it.
    const std::string name = shared_types::text::lossy_utf8(platform::utf8_of(entry.path().filename()));
    const auto key = file_key(name);
    // A name without a valid key falls through and is listed as removable once it is old enough.
    if (key && keep.count(std::string(*key))) continue;
    inventory.removable_files += 1;
    inventory.removable_bytes += size;
    inventory.removable.push_back({entry.path(), size});
  }
}

// Returns the number of files removed and their bytes, using the sizes taken during the walk. A
// failure is logged and the loop goes on.
std::pair<std::uint64_t, std::uint64_t> delete_cache_files(const std::vector<RemovableFile>& files) {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  std::vector<fs::path> folders;
  folders.reserve(files.size());
  for (const RemovableFile& file : files) {
    folders.push_back(file.path.parent_path());
    std::error_code ec;
    const bool removed = fs::remove(file.path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      shared_types::log::warn(kTarget, "файл кэша обложек не удалён",
                              {{"path", platform::utf8_of(file.path)}, {"error", ec.message()}});
      continue;
    }
    // False without a real error means the file was already gone, so it is neither counted nor
    // warned about.
    if (!removed) continue;
    count += 1;
    bytes += file.size;
  }
  // Only an emptied folder goes; the next store write makes it again.
  for (const fs::path& folder : folders) {
    std::error_code ignored;
    // fs::remove refuses a folder that still has entries, and that error is ignored on purpose. A
    // folder listed several times is no longer a directory after its first removal, and a link is
    // left alone.
    if (fs::is_directory(fs::symlink_status(folder, ignored))) fs::remove(folder, ignored);
  }
  return {count, bytes};
}

tl::expected<CacheInventory, ApiError> inventory(const state::AppState& state) {
  auto keys = db::images::referenced_keys(state.db->pool());
  // Must return before the walk: with an empty keep set every old file would look removable.
  if (!keys) return tl::unexpected(from_db_error(std::move(keys.error())));
  KeySet keep(std::make_move_iterator(keys->begin()), std::make_move_iterator(keys->end()));
  CacheInventory out;
  walk_cache_dir(cache_dir(state), keep, out, std::chrono::system_clock::now());
  return out;
}

tl::expected<SweepReport, ApiError> sweep(const state::AppState& state) {
  // A scan writes a picture's files before its rows link them: sweeping
  // meanwhile would take files the scan is about to link.
  if (auto idle = service::ensure_no_active_scan(state); !idle) return shared_types::forward_error(idle);

  auto unlinked = db::images::list_unlinked_images(state.db->pool());
  if (!unlinked) return tl::unexpected(from_db_error(std::move(unlinked.error())));
  std::vector<std::string> ids;
  ids.reserve(unlinked->size());
  for (auto& row : *unlinked) ids.push_back(std::move(row.id));

  // The statement repeats the link test, so a row linked since the listing stays.
  auto deleted = state.db->writer().call([&](db::Connection& c) { return db::images::delete_unreferenced(c, ids); });
  if (!deleted) return tl::unexpected(from_write_error(deleted.error()));

  SweepReport report;
  report.removed_rows = deleted->size();
  // Taken after the rows are deleted, so the referenced keys are read anew. If this fails, the row
  // deletion stands although no report is returned.
  auto found = inventory(state);
  if (!found) return shared_types::forward_error(found);
  std::tie(report.removed_files, report.removed_bytes) = delete_cache_files(found->removable);
  shared_types::log::info(kTarget, "обход кэша обложек",
                          {{"removed_files", report.removed_files},
                           {"removed_bytes", report.removed_bytes},
                           {"removed_rows", report.removed_rows}});
  return report;
}

http::Response cache_stats_handler(const state::AppState& state, const extract::AuthContext&, http::Request&) {
  auto found = inventory(state);
  if (!found) return found.error().into_response();
  dto::ImageCacheStats stats;
  stats.dir = shared_types::text::lossy_utf8(platform::utf8_of(cache_dir(state)));
  stats.files = found->files;
  stats.bytes = found->bytes;
  stats.removable_files = found->removable_files;
  stats.removable_bytes = found->removable_bytes;
  return answers::json(200, stats);
}

// Answers 200 even when some files could not be deleted; those are only logged and left out of the
// counts.
http::Response purge_cache_handler(const state::AppState& state, const extract::AuthContext&, http::Request&) {
  auto report = sweep(state);
  if (!report) return report.error().into_response();
  dto::ImageCachePurgeResult result;
  result.removed_files = report->removed_files;
  result.removed_bytes = report->removed_bytes;
  result.removed_rows = report->removed_rows;
  return answers::json(200, result);
}

}  // namespace server_core::library::image_cache

#pragma once

// The folder projection built by the scan's folder phase from the files'
// relative paths. Reads run on the read pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"

namespace db::folders {

// Spliced after "SELECT "; kSubfolderCountSql follows after ", ".
extern const std::string_view kFolderColumns;
// Direct children only, computed on read; 0, never NULL, for a leaf.
extern const std::string_view kSubfolderCountSql;

struct FolderRow {
  std::string id;
  std::string library_path_id;
  std::string relative_path;  // "" for the root
  std::string name;
  std::optional<std::string> parent_id;  // absent for the root
  std::int64_t depth = 0;
  std::int64_t track_count = 0;  // direct tracks only
  std::int64_t duration_ms = 0;
  std::int64_t subfolder_count = 0;
  std::optional<std::string> representative_album_id;

  static tl::expected<FolderRow, DbError> from_row(const Row& row);
};

// A track whose preferred stream's file is present, with that file's path:
// the folder track list.
struct FolderTrackRow {
  std::string track_id;
  std::string relative_path;

  static tl::expected<FolderTrackRow, DbError> from_row(const Row& row);
};

// Where a track's file lies, for the folder phase.
struct TrackLocationRow {
  std::string library_path_id;
  std::string relative_path;
  std::optional<std::int64_t> duration_ms;
  std::string album_id;
  std::string track_id;

  static tl::expected<TrackLocationRow, DbError> from_row(const Row& row);
};

tl::expected<std::optional<FolderRow>, DbError> get_folder(const pool::Pool& pool, std::string_view id);

// The roots, by sort key and id.
tl::expected<std::vector<FolderRow>, DbError> root_folders(const pool::Pool& pool);
// The folder and its ancestors, the root first; empty for no such folder.
tl::expected<std::vector<FolderRow>, DbError> folder_chain(const pool::Pool& pool, std::string_view id);
// The folder's children, by sort key and id.
tl::expected<std::vector<FolderRow>, DbError> child_folders(const pool::Pool& pool, std::string_view id);

// The tracks whose preferred stream's present file lies in the folder (at
// `relative_path` of the library path, "" for its root), or anywhere below
// it when `recursive`; by relative path.
tl::expected<std::vector<FolderTrackRow>, DbError> folder_tracks(const pool::Pool& pool,
                                                                 std::string_view library_path_id,
                                                                 std::string_view relative_path, bool recursive);

}  // namespace db::folders
